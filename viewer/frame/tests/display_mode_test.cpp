// Display-mode switching on a real main window (offscreen): the commands 371-375 with
// their guards, the placement kept per mode, the panes, bars and buttons of each mode.
#include "frame_fakes.h"
#include "frame_test_app.h"

#include "interface/settings.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"
#include "viewer/frame/window_place.h"

#include <QWidget>

#include <QScreen>

#include <gtest/gtest.h>

namespace {

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// Full screen is the window in its normal state covering its monitor (no window manager
// needed to honour a full-screen request).
bool CoversMonitor(QWidget* w) {
  return !w->isFullScreen() && !w->isMaximized() && w->screen() && w->geometry() == w->screen()->geometry();
}

class DisplayMode : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    RegDeleteTreeA(HKEY_CURRENT_USER, kGeneralKey);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 0), ERROR_SUCCESS);
    ResetProcessWindowPlaceTable();
  }
  // Makes the window and lets it enter its first mode.
  void Open() {
    window = std::make_unique<CMainWindow>(nullptr);
    window->SetView(&view);
    ASSERT_TRUE(window->Create());
    // The program's bars come with the creation; the test's stand in for them.
    window->SetToolbars(&toolbars);
    window->Show(1);
    ASSERT_TRUE(PumpUntil([this] { return controller.mode != 0; }));
    Drain();
  }
  void TearDown() override {
    window.reset();
    ResetProcessWindowPlaceTable();
  }
  QWidget* W() { return window->Widget(); }
  CFrameTestController controller;
  ScopedController scoped{&controller};
  CFakeView view;
  CFakeToolbars toolbars;
  std::unique_ptr<CMainWindow> window;
};

TEST_F(DisplayMode, EachModeLaysTheWindowOut) {
  Open();
  ASSERT_EQ(controller.mode, DM_TV);
  struct Case {
    int command, mode, pane;
    bool bars, topmost, fullScreen;
    bool infoBar;  // after the command
  };
  const Case cases[] = {
      {373, DM_MiniTV, 1, false, true, false, false},  // "force topmost" defaults to on
      {374, DM_Recordings, 2, true, false, false, false},  // the panes are left as they were
      {375, DM_Guide, 3, true, false, false, false},       // (the guide with the edition flag)
      {371, DM_TV, 1, true, false, false, true},           // the information bar's flag is set
      {372, DM_FullScreen, 1, false, true, true, false},   // button 391 unchecked: bars hidden
      {371, DM_TV, 1, true, false, false, true},
  };
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 1), ERROR_SUCCESS);
  window.reset();
  Open();  // again, with the edition flag
  for (const Case& c : cases) {
    EXPECT_EQ(window->Command(c.command), 0);
    Drain();
    EXPECT_EQ(controller.mode, c.mode) << c.command;
    EXPECT_EQ(view.pane, c.pane) << c.command;
    EXPECT_EQ(window->ControlBarsShown(), c.bars) << c.command;
    EXPECT_EQ(W()->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.topmost) << c.command;
    EXPECT_EQ(CoversMonitor(W()), c.fullScreen) << c.command;
    EXPECT_EQ(view.infoBarShown, c.infoBar) << c.command;
    EXPECT_FALSE(view.programListShown) << c.command;
    // The caption buttons: 394 shown and 395 hidden outside a maximised frame.
    EXPECT_EQ(toolbars.hidden[std::make_pair(213, 391)], c.command != 372) << c.command;
    EXPECT_EQ(window->SystemMenuRestricted(), c.command == 372) << c.command;
  }
  EXPECT_TRUE(view.launched.empty());
  EXPECT_EQ(window->PreviousDisplayMode(), DM_FullScreen);
}

TEST_F(DisplayMode, EachModeKeepsItsOwnRectangle) {
  Open();
  W()->setGeometry(40, 50, 600, 450);
  window->Command(373);
  Drain();
  W()->setGeometry(60, 70, 320, 240);
  window->Command(374);
  Drain();
  W()->setGeometry(10, 20, 700, 500);
  window->Command(371);
  Drain();
  EXPECT_EQ(Text(W()->geometry()), "40,50 600x450");
  // Full screen covers the monitor and gives the TV mode its rectangle back.
  window->Command(372);
  Drain();
  EXPECT_TRUE(CoversMonitor(W()));
  window->Command(371);
  Drain();
  EXPECT_EQ(Text(W()->geometry()), "40,50 600x450");
  window->Command(373);
  Drain();
  EXPECT_EQ(Text(W()->geometry()), "60,70 320x240");
  window->Command(374);
  Drain();
  EXPECT_EQ(Text(W()->geometry()), "10,20 700x500");
  const WindowPlaceTable& t = GetWindowPlaceTable();
  EXPECT_TRUE(t.changed[PI_TV]);
  EXPECT_TRUE(t.changed[PI_Mini]);
  EXPECT_TRUE(t.changed[PI_ClipShelf]);
  EXPECT_FALSE(t.changed[PI_EPG]);
}

TEST_F(DisplayMode, RepeatingTheModeOrARefusalChangesNothing) {
  Open();
  W()->setGeometry(40, 50, 600, 450);
  controller.calls.clear();
  window->Command(371);
  EXPECT_FALSE(controller.Called("SetDisplayMode 16"));
  EXPECT_FALSE(GetWindowPlaceTable().changed[PI_TV]);
  // A listener refuses: the mode, the placement and the layout stay.
  CRefusingListener refusing;
  refusing.refuse = true;
  controller.AddListener(&refusing);
  window->Command(373);
  Drain();
  EXPECT_TRUE(controller.Called("SetDisplayMode 32"));
  EXPECT_EQ(controller.mode, DM_TV);
  EXPECT_FALSE(GetWindowPlaceTable().changed[PI_TV]);
  EXPECT_EQ(Text(W()->geometry()), "40,50 600x450");
  EXPECT_TRUE(window->ControlBarsShown());
  controller.RemoveListener(&refusing);
  // An enable bit that is clear: nothing either.
  controller.flags &= ~(1u << 8);
  controller.calls.clear();
  window->Command(373);
  EXPECT_TRUE(controller.calls.empty());
  EXPECT_EQ(controller.mode, DM_TV);
  // A controller without enable flags lets no mode be entered.
  controller.noFlags = true;
  for (int command : {372, 373, 374}) window->Command(command);
  EXPECT_TRUE(controller.calls.empty());
  EXPECT_EQ(controller.mode, DM_TV);
}

TEST_F(DisplayMode, FullScreenInMultiViewIsRefusedWithTheBalloon) {
  controller.viewMode = kViewModeSeveral;
  controller.slot = 2;
  Open();
  window->Command(372);
  EXPECT_EQ(controller.mode, DM_TV);
  EXPECT_EQ(window->LastWarning(), "このモードでは機能しません");
  // Centre of button 381, three quarters down toolbar 213 (the fake's rectangles).
  QRect b, bar;
  toolbars.GetButtonRect(213, 381, b, bar);
  EXPECT_EQ(window->LastWarningAnchor(), QPoint(b.center().x(), bar.top() + 3 * (bar.height() / 4)));
  // The maximise system command is refused the same way.
  SendMessageA(window->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  Drain();
  EXPECT_EQ(controller.mode, DM_TV);
  EXPECT_FALSE(W()->isMaximized());
}

TEST_F(DisplayMode, GuideWithoutTheEditionFlagStartsTheBrowser) {
  Open();
  window->Command(375);
  EXPECT_EQ(view.launched, std::vector<std::string>{"-browse"});
  EXPECT_EQ(controller.mode, DM_TV);
  EXPECT_EQ(W()->windowTitle().toStdString(), "PELORIN");
}

TEST_F(DisplayMode, TVFromAMaximisedListIsFullScreen) {
  Open();
  window->Command(374);
  Drain();
  W()->showMaximized();
  Drain();
  ASSERT_TRUE(W()->isMaximized());
  window->Command(371);
  Drain();
  EXPECT_EQ(controller.mode, DM_FullScreen);
  EXPECT_TRUE(CoversMonitor(W())) << Text(W()->geometry());
}

TEST_F(DisplayMode, FirstModeSwitchesAnUnknownSoundOn) {
  controller.mute = MS_Unknown;
  Open();
  EXPECT_TRUE(controller.Called("SetMute 0"));
  EXPECT_EQ(controller.mute, MS_MuteOff);
}

TEST_F(DisplayMode, FullScreenBarsFollowTheAutoHideButton) {
  Open();
  toolbars.checked[std::make_pair(213, 391)] = true;
  window->Command(372);
  Drain();
  EXPECT_TRUE(window->ControlBarsShown());
  window->Command(371);
  toolbars.checked[std::make_pair(213, 391)] = false;
  window->Command(372);
  Drain();
  EXPECT_FALSE(window->ControlBarsShown());
}

TEST_F(DisplayMode, EditionFlagTitleInMultiView) {
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 1), ERROR_SUCCESS);
  controller.viewMode = kViewModeSeveral;
  controller.slot = 2;
  Open();
  EXPECT_EQ(W()->windowTitle().toStdString(), "PELORIN Veru  3");
  window->Command(375);
  EXPECT_EQ(controller.mode, DM_Guide);
  EXPECT_TRUE(view.launched.empty());
}

}  // namespace
