// The skinned toolbars: the resource table, the frame a button shows for each state, strips
// cut into frames, and the bar under the pointer: clicks, drop-downs, right clicks,
// check buttons, tooltips, missing strips and a skin change.
#include "test_skin.h"
#include "viewer/toolbars/skin_toolbar.h"

#include <QContextMenuEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using testskin::App;

// Records commands and tooltip questions in order, so a test can check what arrived and also that
// nothing was asked.
struct Host : IToolbarHost {
  std::vector<int> commands;
  std::map<int, std::string> tips;
  std::vector<int> asked;
  void SendCommand(int id) override { commands.push_back(id); }
  std::string GetToolTipText(int id) override {
    asked.push_back(id);
    auto it = tips.find(id);
    return it == tips.end() ? std::string() : it->second;
  }
};

// An id without an entry is normal and in group 0. The count check comes before the index so that
// a question adds no entry to the maps.
struct Provider : IButtonStateProvider {
  std::map<int, int> state, group;
  int GetButtonImageGroup(int id) override { return group.count(id) ? group[id] : 0; }
  int GetButtonState(int id) override { return state.count(id) ? state[id] : 0; }
};

// A skin with a strip for every button of the resources, frames of width w (groups as
// the main window gives them).
testskin::Skin FullSkin(int w, int h = 15) {
  testskin::Skin skin;
  for (int res : {210, 211, 212, 213, 220, 221, 223, 224})
    for (int id : FindToolbarResource(res)->items)
      if (id) skin.images[id] = testskin::ButtonStrip(1, w, h, QString::number(id));
  // These two buttons are in none of the resource lists; the tests add them with AddButton. Their
  // strips hold 4 frames for each group, so they are drawn separately from the one-group strips
  // above.
  skin.images[kButtonSoundMode] = testskin::ButtonStrip(kSoundModeGroups, w, h, "364");
  skin.images[kButtonRecQuality] = testskin::ButtonStrip(kRecQualityGroups, w, h, "434");
  return skin;
}

// Paints the bar afresh and reads the button's pixel at the same (3, 2) offset that FramePixel
// uses on the strip, so equal colours mean the same frame was drawn. The fixed y relies on the
// buttons standing at the top of the bar.
QRgb PixelOf(CSkinToolBar& bar, int id) {
  const QImage shot = bar.grab().toImage();
  const QRect r = bar.ButtonRect(id);
  return shot.pixel(r.left() + 3, 2);
}

TEST(ToolbarTable, ResourcesListTheirButtonsInOrder) {
  // The order is part of the check, because it is the order on the bar: in 211 the button 363
  // comes before 362.
  const std::map<int, std::vector<int>> expected = {
      {210, {353, 354}},
      {211, {361, 363, 362}},
      {212, {371, 373, 374, 375}},
      {213, {381, 391, 393, 394, 395, 392}},
      {220, {441, 421, 422, 423, 435, 424, 425, 426, 427, 428, 429, 430, 436}},
      {221, {431, 432, 433, 439}},
      {223, {437, 438}},
      {224, {350}},
  };
  for (const auto& [id, items] : expected) {
    SCOPED_TRACE(id);
    const ToolbarResource* r = FindToolbarResource(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->items, items);
  }
  // 222 falls inside the range of ids in use but has no row, so the lookup must match ids exactly
  // and not by range.
  EXPECT_EQ(FindToolbarResource(222), nullptr);
  EXPECT_EQ(FindToolbarResource(0), nullptr);
}

TEST(ToolbarTable, FrameForProviderAndItemStates) {
  // The expected frame is 4 × group + state: group 7 under the pointer gives 28 + 1 = 29, and
  // group 2 disabled gives 8 + 3 = 11.
  struct Case {
    int group, provider;
    unsigned item;
    int frame;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 0, kItemHot, 1},
      {0, 0, kItemHot | kItemSelected, 2},   // held under the pointer
      {0, 0, kItemSelected, 0},              // held, pointer moved off
      {0, 0, kItemChecked, 2},
      {0, 0, kItemChecked | kItemHot, 2},
      {0, 3, kItemHot, 3},                   // disabled stays disabled under the pointer
      {0, 3, kItemHot | kItemSelected, 3},
      {0, 2, 0, 2},                          // active shows pressed without the pointer
      {0, 2, kItemHot, 2},
      {0, 2, kItemHot | kItemSelected, 2},
      {7, 0, 0, 28},                         // recording quality above 6
      {7, 0, kItemHot, 29},
      {2, 3, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << " provider " << c.provider << " item " << c.item);
    EXPECT_EQ(ButtonFrameIndex(c.group, c.provider, c.item), c.frame);
  }
}

TEST(ToolbarTable, StripsCutIntoEqualFrames) {
  // The edge cases are in the widths: 97 pixels in 4 frames give 24 each and drop the last column,
  // while 3 pixels in 4 frames, or a null image, give no frames at all.
  struct Case {
    int width, count, frames, frameWidth;
  } cases[] = {{96, 4, 4, 24}, {288, 12, 12, 24}, {768, 32, 32, 24}, {97, 4, 4, 24}, {3, 4, 0, 0}, {0, 4, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const QImage strip = c.width ? QImage(c.width, 15, QImage::Format_RGB32) : QImage();
    const std::vector<QImage> frames = CutFrames(strip, c.count);
    ASSERT_EQ(static_cast<int>(frames.size()), c.frames);
    for (const QImage& f : frames) EXPECT_EQ(f.size(), QSize(c.frameWidth, 15));
  }
  // Black on the left and red on the right show that each frame is copied from its own place,
  // which the size checks above can't tell.
  QImage two(8, 1, QImage::Format_RGB32);
  two.fill(Qt::black);
  for (int x = 4; x < 8; ++x) two.setPixel(x, 0, qRgb(255, 0, 0));
  const std::vector<QImage> halves = CutFrames(two, 2);
  EXPECT_EQ(halves[0].pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(halves[1].pixel(0, 0), qRgb(255, 0, 0));
}

TEST(SkinToolBar, ButtonsTakeTheirSizeFromTheStrips) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarSound, &host, skin.Loader()));
  // Without a position the button goes to the end: index 3, after the three buttons of the
  // resource. Its 3 groups make 12 frames.
  bar.AddButton(kButtonSoundMode, kSoundModeGroups);
  EXPECT_EQ(bar.ButtonCount(), 4);
  EXPECT_EQ(bar.CommandAt(3), kButtonSoundMode);
  EXPECT_EQ(bar.FrameCount(kButtonSoundMode), 12);
  EXPECT_EQ(bar.FrameCount(361), 4);
  // 362 is third in the resource's order, so it starts at 2 × 24 = 48.
  EXPECT_EQ(bar.ButtonRect(362), QRect(48, 0, 24, 15));
  EXPECT_EQ(bar.sizeHint(), QSize(96, 15));

  CSkinToolBar recording;
  ASSERT_TRUE(recording.Create(kToolbarRecording, &host, skin.Loader()));
  // The last argument is the position: the recording resource has four buttons, so index 4 puts
  // this one right after them. Its 8 groups make 32 frames.
  recording.AddButton(kButtonRecQuality, kRecQualityGroups, 4);
  EXPECT_EQ(recording.CommandAt(4), kButtonRecQuality);
  EXPECT_EQ(recording.FrameCount(kButtonRecQuality), 32);

  CSkinToolBar missing;
  EXPECT_FALSE(missing.Create(222, &host, skin.Loader()));
  EXPECT_EQ(missing.ButtonCount(), 0);
}

TEST(SkinToolBar, DrawsTheFrameOfEachState) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  Provider provider;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarRecording, &host, skin.Loader(), &provider));
  bar.AddButton(kButtonRecQuality, kRecQualityGroups, 4);
  bar.show();
  const QImage& strip = skin.images[431];
  const QImage& quality = skin.images[kButtonRecQuality];

  // The pointer hasn't touched the bar yet, so this is the normal frame.
  EXPECT_EQ(PixelOf(bar, 431), testskin::FramePixel(strip, 24, 0));
  const QPoint on431 = bar.ButtonRect(431).center();
  QTest::mouseMove(&bar, on431);
  EXPECT_EQ(bar.FrameShown(431), 1);
  EXPECT_EQ(PixelOf(bar, 431), testskin::FramePixel(strip, 24, 1));
  QTest::mousePress(&bar, Qt::LeftButton, {}, on431);
  EXPECT_EQ(PixelOf(bar, 431), testskin::FramePixel(strip, 24, 2));
  // Ends the press, so that the checks below see the provider's state and not a held button.
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, on431);

  // The bar isn't told of the change: PixelOf paints it again, and the provider is asked anew for
  // that picture.
  provider.state[431] = kToolButtonDisabled;
  EXPECT_EQ(PixelOf(bar, 431), testskin::FramePixel(strip, 24, 3));  // under the pointer
  provider.state[431] = kToolButtonActive;
  // Takes the pointer off 431, so the pressed look can come only from the provider's active state.
  QTest::mouseMove(&bar, bar.ButtonRect(433).center());
  EXPECT_EQ(PixelOf(bar, 431), testskin::FramePixel(strip, 24, 2));  // pointer elsewhere

  // Group and state add up: group 7 normal is frame 28, and below, group 3 disabled is 4 × 3 + 3 =
  // 15.
  provider.group[kButtonRecQuality] = 7;
  EXPECT_EQ(PixelOf(bar, kButtonRecQuality), testskin::FramePixel(quality, 24, 28));
  provider.group[kButtonRecQuality] = 3;
  provider.state[kButtonRecQuality] = kToolButtonDisabled;
  EXPECT_EQ(PixelOf(bar, kButtonRecQuality), testskin::FramePixel(quality, 24, 15));
}

TEST(SkinToolBar, WithoutItsOwnProviderAsksTheProcessWideOne) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  Provider provider;
  provider.state[371] = kToolButtonActive;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarMode, &host, skin.Loader()));
  // The provider already says active, but it isn't published yet and the bar was created without
  // one, so the button draws normal.
  EXPECT_EQ(bar.FrameShown(371), 0);
  SetButtonStateProvider(&provider);
  EXPECT_EQ(bar.FrameShown(371), 2);
  // The slot is shared by the whole process and the provider is a local of this test; left in
  // place, the pointer would dangle for the tests that follow.
  SetButtonStateProvider(nullptr);
}

TEST(SkinToolBar, ClicksDropDownsAndRightClicks) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  Provider provider;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarWindow, &host, skin.Loader(), &provider));
  bar.SetDropDown(381);
  bar.show();

  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.ButtonRect(393).center());
  EXPECT_EQ(host.commands, std::vector<int>{393});

  // A drop-down sends its command at the press (the command opens the menu).
  QTest::mousePress(&bar, Qt::LeftButton, {}, bar.ButtonRect(381).center());
  EXPECT_EQ(host.commands, (std::vector<int>{393, 381}));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.ButtonRect(381).center());
  // The count stays at two: the release of a drop-down must not send the command a second time.
  EXPECT_EQ(host.commands.size(), 2u);

  // Right clicks do nothing; a press moved off the button before the release sends nothing.
  QTest::mouseClick(&bar, Qt::RightButton, {}, bar.ButtonRect(394).center());
  QTest::mousePress(&bar, Qt::LeftButton, {}, bar.ButtonRect(394).center());
  QTest::mouseMove(&bar, bar.ButtonRect(395).center());
  EXPECT_EQ(bar.FrameShown(394), 0);  // held, pointer off: normal frame
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.ButtonRect(395).center());
  EXPECT_EQ(host.commands.size(), 2u);

  // A button drawn disabled still sends its command: the command's guard refuses it.
  provider.state[392] = kToolButtonDisabled;
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.ButtonRect(392).center());
  // The provider's disabled state changes only the drawing. EnableButton is what stops a click, as
  // HiddenAndNotEnabledButtons checks.
  EXPECT_EQ(host.commands.back(), 392);
}

TEST(SkinToolBar, RightClickMenuRequestsStayOnTheBar) {
  App();
  // Qt hands a context menu event that a child ignores on to its parent, so this window counts the
  // requests that get past the bar.
  struct Window : QWidget {
    int menus = 0;
    void contextMenuEvent(QContextMenuEvent*) override { ++menus; }
  } window;
  testskin::Skin skin = FullSkin(24);
  Host host;
  // The window is the parent and deletes the bar, so the test doesn't.
  auto* bar = new CSkinToolBar(&window);
  ASSERT_TRUE(bar->Create(kToolbarMode, &host, skin.Loader()));
  window.show();
  const QPoint at = bar->ButtonRect(373).center();
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
  QApplication::sendEvent(bar, &menu);
  EXPECT_EQ(window.menus, 0);
  EXPECT_TRUE(host.commands.empty());
}

TEST(SkinToolBar, CheckedButtonShowsPressed) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  Provider provider;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarWindow, &host, skin.Loader(), &provider));
  bar.CheckButton(391, true);
  EXPECT_TRUE(bar.IsChecked(391));
  // Checked shows frame 2, the same one as pressed, though no pointer is near and the provider
  // answers normal.
  EXPECT_EQ(bar.FrameShown(391), 2);
  bar.CheckButton(391, false);
  EXPECT_EQ(bar.FrameShown(391), 0);
}

TEST(SkinToolBar, TooltipsComeFromTheHost) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  host.tips[362] = "音量を上げる (Up)";
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarSound, &host, skin.Loader()));
  bar.show();
  const QPoint at = bar.ButtonRect(362).center();
  // The help event is sent straight to the bar, so the test needs no hover and no wait for the
  // tooltip delay.
  QHelpEvent help(QEvent::ToolTip, at, bar.mapToGlobal(at));
  QApplication::sendEvent(&bar, &help);
  EXPECT_EQ(host.asked, std::vector<int>{362});
  // The bar's three buttons end at x = 72, far to the left of 500.
  const QPoint gap(500, 5);  // outside every button: nobody is asked
  QHelpEvent none(QEvent::ToolTip, gap, bar.mapToGlobal(gap));
  QApplication::sendEvent(&bar, &none);
  EXPECT_EQ(host.asked.size(), 1u);
}

TEST(SkinToolBar, ButtonWithoutStripIsNotDrawnButKeepsItsPlace) {
  App();
  testskin::Skin skin = FullSkin(24);
  // Takes away one strip in the middle of the bar, so that a button follows the gap and its place
  // can be checked.
  skin.images.erase(374);
  Host host;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarMode, &host, skin.Loader()));
  EXPECT_EQ(bar.FrameCount(374), 0);
  // -1 means there is no frame to draw, as distinct from 0, the normal frame.
  EXPECT_EQ(bar.FrameShown(374), -1);
  // 374 is third and keeps a full 24 × 15 place at 48, so 375 stays at 72 and doesn't slide left.
  EXPECT_EQ(bar.ButtonRect(374), QRect(48, 0, 24, 15));
  EXPECT_EQ(bar.ButtonRect(375), QRect(72, 0, 24, 15));
}

TEST(SkinToolBar, SkinChangeKeepsEveryButtonsGroups) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  CSkinToolBar sound, recording;
  ASSERT_TRUE(sound.Create(kToolbarSound, &host, skin.Loader()));
  sound.AddButton(kButtonSoundMode, kSoundModeGroups);
  ASSERT_TRUE(recording.Create(kToolbarRecording, &host, skin.Loader()));
  recording.AddButton(kButtonRecQuality, kRecQualityGroups, 4);

  // The new skin's strips are 30 pixels a frame: a strip of width w gives w / (4 × groups).
  testskin::Skin wide = FullSkin(30, 18);
  // The reload must remember the groups given to AddButton. The sound mode strip is now 360 pixels
  // wide: cut into 12 frames it gives 30 each, but taken as one group it would give 90.
  sound.ReloadImages(wide.Loader());
  recording.ReloadImages(wide.Loader());
  EXPECT_EQ(sound.FrameCount(kButtonSoundMode), 12);
  EXPECT_EQ(recording.FrameCount(kButtonRecQuality), 32);
  // The places follow the new width: index 3 starts at 3 × 30 = 90, and the quality button at
  // index 4 starts at 120.
  EXPECT_EQ(sound.ButtonRect(kButtonSoundMode), QRect(90, 0, 30, 18));
  EXPECT_EQ(recording.ButtonRect(kButtonRecQuality), QRect(120, 0, 30, 18));
  EXPECT_EQ(sound.sizeHint(), QSize(120, 18));
}

TEST(SkinToolBar, HiddenAndNotEnabledButtons) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarWindow, &host, skin.Loader()));
  bar.SetDropDown(381);
  bar.show();
  // Hidden: no room, no frame, no click; the buttons after it move left.
  bar.HideButton(394, true);
  EXPECT_TRUE(bar.ButtonRect(394).isEmpty());
  EXPECT_EQ(bar.FrameShown(394), -1);
  // 395 is fifth, normally at 96; with 394 hidden it moves to 72, and five visible buttons of 24
  // make the hint 120.
  EXPECT_EQ(bar.ButtonRect(395), QRect(72, 0, 24, 15));
  EXPECT_EQ(bar.sizeHint(), QSize(120, 15));
  // The middle of the place where 394 stood; the click must reach 395, which has moved there.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(72 + 12, 7));
  EXPECT_EQ(host.commands, std::vector<int>{395});
  // Click tells whether a command was sent, so a hidden button answers false from code as well.
  EXPECT_FALSE(bar.Click(394));
  bar.HideButton(394, false);
  EXPECT_EQ(bar.ButtonRect(395), QRect(96, 0, 24, 15));

  // Not enabled: sends nothing, from the pointer or from code.
  bar.EnableButton(393, false);
  // This click must leave the command list as it was; the comparison two lines below covers it
  // together with the call from code.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.ButtonRect(393).center());
  EXPECT_FALSE(bar.Click(393));
  EXPECT_EQ(host.commands, std::vector<int>{395});
  bar.EnableButton(393, true);
  EXPECT_TRUE(bar.Click(393));
  EXPECT_TRUE(bar.Click(381));  // a drop-down clicked from code sends its command
  EXPECT_EQ(host.commands, (std::vector<int>{395, 393, 381}));
  // An id that isn't on the bar answers false and sends nothing.
  EXPECT_FALSE(bar.Click(999));
}

TEST(SkinToolBar, DeletedButtonLeavesTheBar) {
  App();
  testskin::Skin skin = FullSkin(24);
  Host host;
  CSkinToolBar bar;
  ASSERT_TRUE(bar.Create(kToolbarPlayback, &host, skin.Loader()));
  EXPECT_TRUE(bar.DeleteButton(436));
  // The second call finds nothing to delete and says so, which leaves 12 of the 13 playback
  // buttons.
  EXPECT_FALSE(bar.DeleteButton(436));
  EXPECT_EQ(bar.ButtonCount(), 12);
  EXPECT_EQ(bar.IndexOf(436), -1);
}

}  // namespace
