// The bars in the real main window: made by its creation as bands of its two rows, their
// buttons' commands through its message map, the channel panel's menu, the balloon anchor
// at a button, the slider shown while playing and following the playback timer, and the
// window going with its bars. Writes a picture of the window's bars.
#include "fakes.h"
#include "test_skin.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/window_place.h"
#include "viewer/toolbars/frame/frame_bars.h"

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using testskin::App;
namespace fs = std::filesystem;
constexpr REFERENCE_TIME kSecond = 10000000;

testskin::Skin& Skin() {
  static testskin::Skin skin = [] {
    testskin::Skin s;
    for (int res : {210, 211, 212, 213, 220, 221, 223, 224})
      for (int id : FindToolbarResource(res)->items)
        if (id) s.images[id] = testskin::ButtonStrip(1, 26, 17, QString::number(id));
    s.images[kButtonSoundMode] = testskin::ButtonStrip(kSoundModeGroups, 34, 17, "364");
    s.images[kButtonRecQuality] = testskin::ButtonStrip(kRecQualityGroups, 34, 17, "434");
    QImage bg(260, 17, QImage::Format_RGB32);
    bg.fill(QColor(0x18, 0x1A, 0x24));
    s.images[kPanelBackground] = bg;
    s.images[kPanelIcons] = testskin::ButtonStrip(1, 12, 12, "");
    QImage track(8, 12, QImage::Format_RGB32);
    track.fill(QColor(0x30, 0x34, 0x40));
    s.images[kSliderBackground] = track;
    QImage thumb(10, 12, QImage::Format_RGB32);
    thumb.fill(QColor(0xE0, 0xE0, 0xF0));
    s.images[kSliderThumb] = thumb;
    return s;
  }();
  return skin;
}

class Controller : public tbfake::Controller {
 public:
  int GetDisplayMode() override { return mode; }
  void SetDisplayMode(int m, bool* changed) override {
    if (changed) *changed = m != mode;
    mode = m;
  }
  DWORD* GetEnableFlags() override { return &flags; }
  int mode = 0;
  DWORD flags = 0xFFFFFFFF;
};

class MainWindowBars : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    MainBarsSkinLoader() = Skin().Loader();
    channels.stations = {CStationRecord(2, 1, 1, "ＮＨＫ総合", "", 0), CStationRecord(2, 4, 4, "日本テレビ", "", 0)};
    channels.current = 1;
    controller.channels = &channels;
    controller.player = &player;
    player.duration = 3600 * kSecond;
    SetAppController(&controller);
    WriteLastWindowMode(DM_TV);  // the bars show in the TV mode
    window = std::make_unique<CMainWindow>(nullptr);
    window->AddCommandRange(0, 0xFFFF, [this](WORD, WORD id, HWND, bool&) -> LRESULT {
      commands.push_back(id);
      return 0;
    });
    ASSERT_TRUE(window->Create());
    window->Widget()->resize(900, 400);
    window->Show(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->Widget()));
    bars = dynamic_cast<CFrameBars*>(window->Toolbars());
    ASSERT_NE(bars, nullptr);
    QCoreApplication::processEvents();
    commands.clear();
  }
  void TearDown() override {
    window.reset();
    SetAppController(nullptr);
    MainBarsSkinLoader() = nullptr;
  }
  CSkinToolBar* Bar(int id) { return bars->Bars().Bar(id); }

  tbfake::Channels channels;
  tbfake::Player player;
  Controller controller;
  std::unique_ptr<CMainWindow> window;
  CFrameBars* bars = nullptr;
  std::vector<int> commands;
};

TEST_F(MainWindowBars, CreationMakesTheBandsOfBothRows) {
  for (int id : {kToolbarSound, kToolbarMode, kToolbarWindow}) {
    SCOPED_TRACE(id);
    ASSERT_NE(Bar(id), nullptr);
    EXPECT_EQ(Bar(id)->parentWidget(), window->TopRebar());
  }
  EXPECT_EQ(bars->Bars().Container()->parentWidget(), window->TopRebar());
  EXPECT_EQ(Bar(kToolbarCaption)->parentWidget(), bars->Bars().Container());
  for (int id : {kToolbarPlayback, kToolbarRecording}) EXPECT_EQ(Bar(id)->parentWidget(), window->BottomRebar());
  EXPECT_EQ(Bar(kToolbarEdition), nullptr);
  EXPECT_FALSE(bars->Bars().Slider()->isVisible());
  EXPECT_EQ(bars->Bars().Panel()->Text(), QString::fromUtf8("4 日本テレビ"));
  EXPECT_EQ(bars->Bars().Panel()->ChannelMenu(), window->ChannelMenu());
  EXPECT_EQ(GetMainPlayTimeModel(), &bars->Model());
}

TEST_F(MainWindowBars, ButtonsReachTheWindowsCommands) {
  QTest::mouseClick(Bar(kToolbarRecording), Qt::LeftButton, {}, Bar(kToolbarRecording)->ButtonRect(433).center());
  QTest::mouseClick(Bar(kToolbarChannel), Qt::LeftButton, {}, Bar(kToolbarChannel)->ButtonRect(353).center());
  QTest::mousePress(Bar(kToolbarSound), Qt::LeftButton, {}, Bar(kToolbarSound)->ButtonRect(362).center());
  QTest::mouseRelease(Bar(kToolbarSound), Qt::LeftButton, {}, Bar(kToolbarSound)->ButtonRect(362).center());
  EXPECT_EQ(commands, (std::vector<int>{433, 353, 362}));
  // The frame's own ids are the frame's: 373 switches the display mode.
  QTest::mouseClick(Bar(kToolbarMode), Qt::LeftButton, {}, Bar(kToolbarMode)->ButtonRect(373).center());
  EXPECT_EQ(controller.mode, DM_MiniTV);
  // What the frame presses from code: the menu button's drop-down command.
  bars->PressButton(kToolbarWindow, 381);
  EXPECT_EQ(commands.back(), 381);
}

TEST_F(MainWindowBars, ChannelPanelOpensTheWindowsChannelMenu) {
  CChannelPanel* panel = bars->Bars().Panel();
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(30, 8));
  QMenu* menu = window->ChannelMenu();
  ASSERT_TRUE(menu->isVisible());
  ASSERT_EQ(menu->actions().size(), 2);
  // Its items are the channel commands (chosen, they reach the window as those).
  EXPECT_EQ(menu->actions().at(0)->data().toInt(), 32700);
  EXPECT_EQ(menu->actions().at(1)->data().toInt(), 32701);
  menu->hide();
}

TEST_F(MainWindowBars, BalloonPointsAtTheButton) {
  QRect button, toolbar;
  ASSERT_TRUE(bars->GetButtonRect(kToolbarRecording, 433, button, toolbar));
  EXPECT_EQ(button.size(), QSize(26, 17));
  window->ShowWarningAtButton(kToolbarRecording, 433, "録画できません");
  EXPECT_EQ(window->LastWarningAnchor(), QPoint(button.left() + 13, toolbar.top()));
  bars->HideButton(kToolbarWindow, 394, true);
  EXPECT_FALSE(bars->GetButtonRect(kToolbarWindow, 394, button, toolbar));
}

TEST_F(MainWindowBars, SliderWhilePlaying) {
  player.state = PS_Play;
  player.title = "ドラマ「青い空」第3話";
  window->OnEvent(VE_PlayStateChanged, nullptr);
  SeekSlider* slider = bars->Bars().Slider();
  EXPECT_TRUE(slider->isVisible());
  EXPECT_EQ(bars->Bars().Panel()->Text(), QString::fromUtf8("ドラマ「青い空」第3話"));
  player.position = 900 * kSecond;
  SendMessageA(window->Handle(), WM_TIMER, kTimerPlayback, 0);
  EXPECT_EQ(slider->Value(), 12288);
  EXPECT_EQ(bars->Model().FormatTime(), "00:15:00/01:00:00");
  window->Widget()->resize(1000, 240);  // room for every band in one row
  window->UpdateLayout();
  QCoreApplication::processEvents();
  const fs::path dir = fs::path(PEL_BINARY_DIR) / "viewer" / "toolbars" / "shots";
  fs::create_directories(dir);
  window->Widget()->grab().save(QString::fromStdString((dir / "main_window_bars.png").string()));
  // Back to TV: the slider goes.
  player.state = PS_Unknown;
  window->OnEvent(VE_PlayStateChanged, nullptr);
  EXPECT_FALSE(slider->isVisible());
}

TEST_F(MainWindowBars, PlaybackTimerRefreshesAndRecordingTickResets) {
  struct View : IPlayTimeView {
    int changed = 0, reset = 0;
    void OnTimeChanged() override { ++changed; }
    void OnTimeReset() override { ++reset; }
  } view;
  GetMainPlayTimeModel()->AddView(&view);
  SendMessageA(window->Handle(), WM_TIMER, kTimerPlayback, 0);
  EXPECT_EQ(view.changed, 1);
  EXPECT_EQ(view.reset, 0);
  SendMessageA(window->Handle(), WM_TIMER, kTimerRecording, 0);
  EXPECT_EQ(view.changed, 1);
  EXPECT_EQ(view.reset, 1);
  bars->AdvanceTimeDisplay();  // outside a timer: the position
  EXPECT_EQ(view.changed, 2);
  GetMainPlayTimeModel()->RemoveView(&view);
}

TEST_F(MainWindowBars, ClosingTheWindowTakesTheBarsAway) {
  QPointer<CSkinToolBar> bar = Bar(kToolbarSound);
  SendMessageA(window->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(window->Toolbars(), nullptr);
  EXPECT_EQ(GetMainPlayTimeModel(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(bar.isNull());
  // Made again, the window has its bars again.
  ASSERT_TRUE(window->Create());
  EXPECT_NE(window->Toolbars(), nullptr);
}

}  // namespace
