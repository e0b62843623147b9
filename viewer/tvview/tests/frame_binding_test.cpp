// The TV view in the real main window: the window's creation puts it in the view area and
// names it as the view the display modes drive; the live picture of a simulated 1500TV
// shows under the on-screen display inside the frame (build/screenshots/tvview_frame.png).
#include "engine/devices/capture_device_base.h"
#include "engine/tests/device_env.h"
#include "interface/settings.h"
#include "testkit/testkit.h"
#include "viewer/commands/frame_commands.h"
#include "viewer/frame/frame_rules.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/tests/frame_fakes.h"
#include "viewer/tvview/frame_binding.h"
#include "viewer/tvview/tests/osd_fixture.h"
#include "viewer/tvview/tv_view.h"
#include "viewer/tvview/video_display_engine.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

class FrameBinding : public devtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    SetAppController(&controller_);
    window_ = std::make_unique<CMainWindow>([] {});
    window_->AddCreateStep([](CMainWindow& w) { InstallTVView(w); });
    if (withCommands_) window_->AddCreateStep([](CMainWindow& w) { InstallCommands(w); });
    ASSERT_TRUE(window_->Create());
    window_->Show(SW_SHOWNORMAL);
    window_->Widget()->resize(960, 640);
    ASSERT_TRUE(tvtest::Until([this] { return controller_.mode == DM_TV; }));
  }
  void TearDown() override {
    if (device_) capdev::StopPreview(device_.get(), 1);
    device_.reset();
    window_.reset();
    SetAppController(nullptr);
    DeviceTest::TearDown();
  }

  bool withCommands_ = false;
  CFrameTestController controller_;
  std::unique_ptr<CMainWindow> window_;
  std::unique_ptr<ICaptureDevice> device_;
};

TEST_F(FrameBinding, TheCreationPutsTheViewInTheViewArea) {
  CTVView* view = InstalledTVView();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(window_->View(), nullptr);
  EXPECT_EQ(view->OuterSplitter()->parentWidget(), window_->ViewArea());
  EXPECT_EQ(view->VideoListHost()->parentWidget(), window_->ViewArea());
  EXPECT_EQ(view->CurrentWindow(), view->OuterSplitter());
  EXPECT_TRUE(view->OuterSplitter()->isVisible());
  // The video-list mode shows the video-list host alone; the TV mode the TV again.
  window_->Command(frame::kCmdModeRecordings);
  ASSERT_TRUE(tvtest::Until([this] { return controller_.mode == DM_Recordings; }));
  EXPECT_TRUE(view->VideoListHost()->isVisible());
  EXPECT_FALSE(view->OuterSplitter()->isVisible());
  window_->Command(frame::kCmdModeTV);
  ASSERT_TRUE(tvtest::Until([this] { return controller_.mode == DM_TV; }));
  EXPECT_TRUE(view->OuterSplitter()->isVisible());
  EXPECT_FALSE(view->VideoListHost()->isVisible());
}

// The window's HideOSD (a reservation starts recording) closes the display's open menu.
TEST_F(FrameBinding, HideOSDClosesTheOpenMenu) {
  CTVView* view = InstalledTVView();
  ASSERT_NE(view, nullptr);
  COSDHost* osd = view->OSDHost();
  ASSERT_NE(osd, nullptr);
  ASSERT_TRUE(tvtest::WaitAttached(*osd));
  osd->ShowOptionMenu();
  ASSERT_TRUE(tvtest::Until([osd] { return osd->PageMode() != 0; }));
  window_->HideOSD();
  EXPECT_TRUE(tvtest::Until([osd] { return osd->PageMode() == 0; })) << osd->PageMode();
}

// The window with its menu commands, and a recording that runs.
class FrameBindingCommands : public FrameBinding {
 protected:
  FrameBindingCommands() {
    withCommands_ = true;
    recorder_.recording = true;
    recorder_.elapsedDays = 5.0 / 86400.0;
    controller_.recorder = &recorder_;
  }
  tvtest::CFakeRecorder recorder_;
};

// The menu item 32803 stores the opposite of ShowRecOSD and the recording panel over the
// picture follows at once, in both directions, while the recording runs.
TEST_F(FrameBindingCommands, TheRecordingStateItemShowsAndHidesThePanelAtOnce) {
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "ShowRecOSD", 1), 0);
  CTVView* view = InstalledTVView();
  ASSERT_NE(view, nullptr);
  COSDHost* osd = view->OSDHost();
  ASSERT_NE(osd, nullptr);
  ASSERT_TRUE(tvtest::WaitAttached(*osd));
  auto panelShown = [osd] {
    return tvtest::Js(osd->Page(), QStringLiteral("!document.getElementById('rec').classList.contains('hidden')"))
        .toBool();
  };
  // Attaching toggles the item twice: the setting stays and the panel shows the recording.
  ASSERT_TRUE(tvtest::Until(panelShown));
  const struct { DWORD stored; bool shown; } steps[] = {{0, false}, {1, true}, {0, false}, {1, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.stored);
    window_->PostCommand(32803);
    EXPECT_TRUE(tvtest::Until([&] {
      DWORD v = 9;
      ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "ShowRecOSD", v);
      return v == step.stored;
    }));
    EXPECT_TRUE(tvtest::Until([&] { return panelShown() == step.shown; })) << "panel shown: " << panelShown();
  }
}

TEST_F(FrameBinding, PanesHiddenByTheUserStayHiddenThoseOfFullScreenComeBack) {
  IFrameView* frameView = window_->View();
  ASSERT_NE(frameView, nullptr);
  const struct { int mode; int show; bool flag; } cases[] = {
      {DM_TV, -1, true}, {DM_TV, 0, false}, {DM_TV, -1, true}, {DM_FullScreen, 0, true},
      {DM_MiniTV, 0, true}, {DM_Guide, 0, true}, {DM_Recordings, 0, false}};
  for (const auto& c : cases) {
    controller_.mode = c.mode;
    frameView->ShowProgramList(c.show);
    frameView->ShowInfoBar(c.show);
    EXPECT_EQ(frameView->ProgramListFlag(), c.flag) << c.mode << " " << c.show;
    EXPECT_EQ(frameView->InfoBarFlag(), c.flag) << c.mode << " " << c.show;
  }
  controller_.mode = DM_TV;  // the window remembers the mode it closes in
}

TEST_F(FrameBinding, TheLivePictureInTheFrame) {
  CTVView* view = InstalledTVView();
  ASSERT_NE(view, nullptr);
  COSDHost& osd = *view->OSDHost();
  ASSERT_TRUE(tvtest::WaitAttached(osd));
  // The program's display with the view's video owner window, bound to the card's renderer.
  CProgramVideoDisplay display(&controller_);
  display.SetOwnerWindow(reinterpret_cast<HWND>(&osd));
  AddCard("1500TV");
  int result = -1;
  device_.reset(CreateCaptureDevice(devtest::VideoPath(*cards_.back()), result, 0, false));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(capdev::StartPreview(device_.get(), 1, Input_Antenna, 1), S_OK);
  IVideoDisplay& live = display;
  live.AddGraph(device_->GetCaptureDevice()->Graph());
  ASSERT_EQ(live.AttachRenderer(device_->GetCaptureDevice()->Graph(), true), S_OK);
  live.SetLiveFilterName(device_->GetCaptureFilterName());
  live.ShowVideo(true);
  live.LayoutVideo();
  QDir().mkpath(QStringLiteral(PEL_BINARY_DIR "/screenshots"));
  ASSERT_EQ(capdev::GrabRendererPng(device_.get(), PEL_BINARY_DIR "/screenshots/tvview_frame_renderer.png", 10000),
            S_OK);
  osd.Call(osd::PageCall::EnableAnimation, {0});
  osd.Call(osd::PageCall::ShowTvTitle, {QString::fromUtf8(" 1  総合テレビ"), 0});
  osd.Call(osd::PageCall::ShowTvOperate, {5, 0});
  tvtest::Until([] { return false; }, 800);
  const QImage shot = window_->Widget()->grab().toImage();
  ASSERT_TRUE(shot.save(QStringLiteral(PEL_BINARY_DIR "/screenshots/tvview_frame.png")));
  // The card's yellow bar shows in the view area.
  const QRect area(osd.mapTo(window_->Widget(), QPoint(0, 0)), osd.size());
  int yellow = 0;
  for (int y = area.top(); y < area.bottom(); y += 2)
    for (int x = area.left(); x < area.right(); x += 2) {
      const QRgb p = shot.pixel(x, y);
      if (qRed(p) > 150 && qGreen(p) > 120 && qBlue(p) < 60) ++yellow;
    }
  EXPECT_GT(yellow, 500);
}

}  // namespace

TVVIEW_TEST_MAIN()
