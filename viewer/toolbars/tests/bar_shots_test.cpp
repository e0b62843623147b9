// The bars as the main window lines them up, drawn offscreen and written as PNGs under the
// build folder (viewer/toolbars/shots): the toolbars with buttons in each state, the
// channel panel's marquee with a Japanese title, and the seek slider during playback.
// The checks make sure each picture shows what it should.
#include "fakes.h"
#include "test_skin.h"
#include "viewer/toolbars/channel_panel.h"
#include "viewer/toolbars/repeat_toolbar.h"
#include "viewer/toolbars/seek_slider.h"
#include "viewer/toolbars/toolbar_container.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using testskin::App;
namespace fs = std::filesystem;
// REFERENCE_TIME counts units of 100 nanoseconds, so one second is 10,000,000 of them.
constexpr REFERENCE_TIME kSecond = 10000000;

std::string ShotPath(const std::string& name) {
  const fs::path dir = fs::path(PEL_BINARY_DIR) / "viewer" / "toolbars" / "shots";
  // An existing folder is no error here, so repeated runs write into the same place.
  fs::create_directories(dir);
  return (dir / name).string();
}

struct NullHost : IToolbarHost {
  void SendCommand(int) override {}
  std::string GetToolTipText(int) override { return {}; }
};

// Answers from two maps the test fills in. An id without an entry gets state 0 and group 0, and
// the count() check keeps a lookup from adding entries.
struct Provider : IButtonStateProvider {
  std::map<int, int> state, group;
  int GetButtonImageGroup(int id) override { return group.count(id) ? group[id] : 0; }
  int GetButtonState(int id) override { return state.count(id) ? state[id] : 0; }
};

// Builds a complete skin in memory: a numbered strip for each button of the listed toolbar
// resources, then the panel's background and icons and the slider's four images. The sizes chosen
// here return in the tests, such as the 11-pixel thumb in SliderDuringPlayback.
testskin::Skin DemoSkin() {
  testskin::Skin skin;
  for (int res : {210, 211, 212, 213, 220, 221, 223, 224})
    for (int id : FindToolbarResource(res)->items)
      if (id) skin.images[id] = testskin::ButtonStrip(1, 26, 17, QString::number(id));
  // These two need one set of four frames per group. They are stored after the loop so that a
  // one-group strip under the same id cannot replace them.
  skin.images[kButtonSoundMode] = testskin::ButtonStrip(kSoundModeGroups, 34, 17, "364");
  skin.images[kButtonRecQuality] = testskin::ButtonStrip(kRecQualityGroups, 34, 17, "434");
  QImage bg(320, 24, QImage::Format_RGB32);
  {
    // The inner scope ends the painter before the image is copied into the skin.
    QPainter p(&bg);
    QLinearGradient g(0, 0, 0, 24);
    g.setColorAt(0, QColor(0x30, 0x34, 0x44));
    g.setColorAt(1, QColor(0x10, 0x12, 0x1A));
    p.fillRect(bg.rect(), g);
    p.setPen(QColor(0x60, 0x68, 0x80));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so the
    // rectangle is shrunk to keep the right and bottom edges inside the 320 × 24 image.
    p.drawRect(bg.rect().adjusted(0, 0, -1, -1));
  }
  skin.images[kPanelBackground] = bg;
  // Four icons of 16 × 16 side by side; icon 2, for example, fills columns 32 to 47.
  QImage icons(64, 16, QImage::Format_RGB32);
  {
    QPainter p(&icons);
    const QColor colours[4] = {QColor(0x40, 0xC0, 0x60), QColor(0x40, 0x90, 0xE0), QColor(0x80, 0x90, 0xE0),
                               QColor(0xE0, 0xA0, 0x40)};
    const char* labels[4] = {"▶", "TV", "TV", "FM"};
    QFont f;
    f.setPixelSize(9);
    p.setFont(f);
    for (int i = 0; i < 4; ++i) {
      p.fillRect(i * 16, 0, 16, 16, colours[i]);
      p.setPen(Qt::white);
      p.drawText(QRect(i * 16, 0, 16, 16), Qt::AlignCenter, QString::fromUtf8(labels[i]));
    }
  }
  skin.images[kPanelIcons] = icons;
  QImage sbg(8, 14, QImage::Format_RGB32);
  sbg.fill(QColor(0x22, 0x24, 0x2C));
  // A lighter line along row 7, halfway down the 14 rows, draws the channel the thumb runs on.
  for (int x = 0; x < 8; ++x) sbg.setPixel(x, 7, qRgb(0x70, 0x78, 0x90));
  skin.images[kSliderBackground] = sbg;
  QImage ends(4, 14, QImage::Format_RGB32);
  ends.fill(QColor(0x70, 0x78, 0x90));
  skin.images[kSliderLeftEnd] = ends;
  skin.images[kSliderRightEnd] = ends;
  QImage thumb(11, 14, QImage::Format_RGB32);
  thumb.fill(QColor(0xE8, 0xE8, 0xF0));
  skin.images[kSliderThumb] = thumb;
  return skin;
}

// Pixels of roughly the colour inside the rectangle.
int CountColour(const QImage& image, const QRect& r, QColor c) {
  int n = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
  // both loops.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // The tolerance lets smoothed glyph edges count too: for a red of 255, values from 216 up
      // match.
      if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 && std::abs(p.blue() - c.blue()) < 40)
        ++n;
    }
  return n;
}

TEST(BarShots, ToolbarsInTheirStates) {
  App();
  testskin::Skin skin = DemoSkin();
  // Host and provider are declared before the window, so they are destroyed after it and outlive
  // the bars that point to them.
  NullHost host;
  Provider provider;
  provider.state[361] = kToolButtonActive;    // mute on
  provider.state[371] = kToolButtonActive;    // TV mode
  // The provider's disabled state only chooses the frame. EnableButton is not called, so the bar
  // itself still counts these buttons as enabled.
  provider.state[375] = kToolButtonDisabled;  // guide not available
  provider.state[421] = kToolButtonDisabled;
  provider.state[422] = kToolButtonDisabled;
  provider.state[433] = kToolButtonActive;
  provider.group[kButtonSoundMode] = 1;
  // Group 7 with state 0 leads to frame 7 × 4 + 0 = 28, which is checked below.
  provider.group[kButtonRecQuality] = 7;

  QWidget window;
  window.setStyleSheet("background: #1c1e26;");
  auto* rows = new QVBoxLayout(&window);
  auto* top = new QHBoxLayout;
  auto* bottom = new QHBoxLayout;
  rows->addLayout(top);
  rows->addLayout(bottom);
  auto* container = new CToolBarContainer;
  auto* caption = new CSkinToolBar;
  auto* channel = new CSkinToolBar;
  caption->Create(kToolbarCaption, &host, skin.Loader(), &provider);
  channel->Create(kToolbarChannel, &host, skin.Loader(), &provider);
  tbfake::Channels channels;
  channels.stations = {CStationRecord(2, 1, 1, "ＮＨＫ総合", "", 0), CStationRecord(6, 3, 800, "FM東京", "", 0)};
  channels.current = 0;
  tbfake::Controller controller;
  controller.channels = &channels;
  auto* panel = new CChannelPanel(&controller, nullptr, skin.Loader());
  panel->ReloadSkin(nullptr, QColor(0xFF, 0xF0, 0xA0));
  container->AddPane(0, caption);
  container->AddPane(1, panel);
  container->AddPane(2, channel);
  panel->UpdateText();
  top->addWidget(container);
  std::map<int, CSkinToolBar*> bars;
  for (int res : {211, 212, 213, 220, 221, 223}) {
    // Made without a parent; adding the bar to a layout of the window makes the window its owner.
    auto* bar = new CSkinToolBar;
    bar->Create(res, &host, skin.Loader(), &provider);
    bars[res] = bar;
    (res < 220 ? top : bottom)->addWidget(bar);
  }
  // Sound mode and recording quality are added by hand because Create gives its buttons one image
  // group each.
  bars[211]->AddButton(kButtonSoundMode, kSoundModeGroups);
  bars[213]->SetDropDown(381);
  // A checked button shows the pressed frame although the provider reports state 0 for it.
  bars[213]->CheckButton(391, true);
  bars[221]->AddButton(kButtonRecQuality, kRecQualityGroups, 4);
  top->addStretch();
  bottom->addStretch();
  window.resize(1100, 80);
  window.show();
  // The layouts have to be in effect before ButtonRect centres are used as pointer positions.
  QTest::qWaitForWindowExposed(&window);
  // The pointer over 362 (hot) and the mouse held on 423 (pressed).
  QTest::mouseMove(bars[211], bars[211]->ButtonRect(362).center());
  // The button stays down until the end of the test, so the picture catches 423 pressed. Each bar
  // has its own hot item, so 362 remains hot on the other bar.
  QTest::mousePress(bars[220], Qt::LeftButton, {}, bars[220]->ButtonRect(423).center());
  EXPECT_EQ(bars[211]->FrameShown(362), 1);
  EXPECT_EQ(bars[220]->FrameShown(423), 2);
  EXPECT_EQ(bars[211]->FrameShown(361), 2);
  EXPECT_EQ(bars[213]->FrameShown(391), 2);
  EXPECT_EQ(bars[212]->FrameShown(375), 3);
  EXPECT_EQ(bars[221]->FrameShown(kButtonRecQuality), 28);
  const QImage shot = window.grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ShotPath("toolbars_states.png"))));
  // Ends the press begun above before the window is destroyed.
  QTest::mouseRelease(bars[220], Qt::LeftButton, {}, bars[220]->ButtonRect(423).center());
}

TEST(BarShots, MarqueeWithAJapaneseTitle) {
  App();
  testskin::Skin skin = DemoSkin();
  tbfake::Player player;
  player.state = PS_Play;
  player.title = "ニュースウオッチ９　特集：冬の日本海と港町の暮らし〜雪の朝に";
  // 12:34 is 754 seconds, or 7,540,000,000 units. That is too large for 32 bits, but kSecond makes
  // the product 64-bit.
  player.position = (12 * 60 + 34) * kSecond;
  player.duration = 3600 * kSecond;
  tbfake::Controller controller;
  controller.player = &player;
  PlayTimeModel model(&controller);
  CChannelPanel panel(&controller, &model, skin.Loader());
  panel.ReloadSkin(nullptr, QColor(0xFF, 0xF0, 0xA0));
  model.AddView(&panel);
  model.Refresh();
  panel.UpdateText();
  panel.show();
  // A title that fits would never scroll, and the later pictures would then all show the same
  // thing.
  ASSERT_TRUE(panel.Marquee().startTimer) << "the title should be wider than its room";

  const QImage start = panel.grab().toImage();
  start.save(QString::fromStdString(ShotPath("panel_marquee_0_start.png")));
  // The timers are fired by hand, so the test does not wait for real time and the number of steps
  // is exact.
  panel.StartTimerFired();
  for (int i = 0; i < 120; ++i) panel.ScrollTimerFired();
  const QImage middle = panel.grab().toImage();
  middle.save(QString::fromStdString(ShotPath("panel_marquee_1_scrolled.png")));
  const int period = MarqueePeriod(panel.TextWidth(), panel.TextRect().width());
  // Counts on from the 120 ticks already done and stops 60 short of the full turn, to picture the
  // title as it comes round again.
  for (int i = 120; i < period - 60; ++i) panel.ScrollTimerFired();
  const QImage wrap = panel.grab().toImage();
  wrap.save(QString::fromStdString(ShotPath("panel_marquee_2_wrapping.png")));
  // For a period of at least 180 this brings the total to period + 1 ticks, one more than a turn
  // takes, so the scroll timer must have stopped.
  for (int i = period - 60; i <= period; ++i) panel.ScrollTimerFired();
  EXPECT_FALSE(panel.Marquee().scrollTimer);
  const QImage end = panel.grab().toImage();
  end.save(QString::fromStdString(ShotPath("panel_marquee_3_stopped.png")));

  const QColor text(0xFF, 0xF0, 0xA0);
  EXPECT_GT(CountColour(start, panel.TextRect(), text), 30);
  EXPECT_GT(CountColour(middle, panel.TextRect(), text), 30);
  EXPECT_NE(start, middle);
  // The play time right of the title.
  const QRect timeRoom(QPoint(panel.TextRect().right() + 1, 0), QPoint(panel.width() - 31, panel.height() - 1));
  // On the 320-pixel panel the room checked ends at column 289, leaving out the last 30 columns.
  EXPECT_GT(CountColour(start, timeRoom, text), 30);
}

TEST(BarShots, SliderDuringPlayback) {
  App();
  testskin::Skin skin = DemoSkin();
  tbfake::Player player;
  player.state = PS_Play;
  player.title = "ドラマ「青い空」第3話";
  player.duration = 3600 * kSecond;
  tbfake::Controller controller;
  controller.player = &player;
  PlayTimeModel model(&controller);
  QWidget window;
  window.setStyleSheet("background: #1c1e26;");
  auto* rows = new QVBoxLayout(&window);
  auto* panel = new CChannelPanel(&controller, &model, skin.Loader());
  panel->ReloadSkin(nullptr, QColor(0xFF, 0xF0, 0xA0));
  auto* slider = new SeekSlider(&model, skin.Loader());
  rows->addWidget(panel);
  rows->addWidget(slider);
  // Panel and slider watch the same model, so one Refresh moves both on.
  model.AddView(panel);
  model.AddView(slider);
  window.resize(520, 70);
  window.show();
  QTest::qWaitForWindowExposed(&window);
  panel->UpdateText();
  // Playback moves on: the model's timer refreshes.
  for (int s : {0, 600, 1234, 2700}) {
    player.position = s * kSecond;
    // Refresh stands in for the model's timer. At 2700 of 3600 seconds the slider should be at
    // three quarters of 49152, which is 36864.
    model.Refresh();
    const QImage shot = window.grab().toImage();
    shot.save(QString::fromStdString(ShotPath("slider_playback_" + std::to_string(s) + "s.png")));
    EXPECT_EQ(slider->Value(), TimeToSliderValue(player.position, player.duration, kSeekRange));
  }
  // Dragged to three quarters: the player follows.
  QTest::mousePress(slider, Qt::LeftButton, {}, slider->ThumbRect().center());
  // SliderThumbLeft gives the left edge; adding 5 reaches the centre of the 11-pixel thumb, the
  // point where the press took hold of it.
  const int x = SliderThumbLeft(36864, kSeekRange, slider->width(), 11) + 5;
  QTest::mouseMove(slider, QPoint(x, 7));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, 7));
  // The window is 520 pixels wide, so the thumb can travel 509 at most and one pixel is worth
  // about 7 seconds. The tolerance of 10 covers that rounding.
  EXPECT_NEAR(static_cast<double>(player.position) / kSecond, 2700, 10);
  window.grab().toImage().save(QString::fromStdString(ShotPath("slider_dragged.png")));
}

}  // namespace
