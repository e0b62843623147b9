// The TV view in a stand-in main window: its panes and their remembered layout, the guide
// rectangle, and the on-screen display in each of its modes over the live picture of a
// simulated 1500TV (the program's video display binds the card's renderer to the view's
// video owner window). The pictures go to build/screenshots/tvview_*.png.
#include "engine/devices/capture_device_base.h"
#include "engine/tests/device_env.h"
#include "interface/settings.h"
#include "platform/win/loop/message_queue.h"
#include "viewer/app/message_box.h"
#include "viewer/tvview/tests/osd_fixture.h"
#include "viewer/tvview/tv_view.h"
#include "viewer/tvview/video_display_engine.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>


namespace {

using tvtest::Js;

QString ShotPath(const char* name) {
  const QString dir = QStringLiteral(PEL_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  return dir + QStringLiteral("/tvview_") + QString::fromLatin1(name) + QStringLiteral(".png");
}

// Pixels of the test card's yellow and green bars (the page paints neither colour outside
// the video list).
int CardBarPixels(const QImage& img, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) {
      const QRgb p = img.pixel(x, y);
      const bool green = qGreen(p) > 140 && qRed(p) < 90 && qBlue(p) < 90;
      const bool yellow = qRed(p) > 150 && qGreen(p) > 120 && qBlue(p) < 60;
      if (green || yellow) ++n;
    }
  return n;
}

class TVView : public devtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    channels_.stations.emplace_back(2, 1, 1, "総合テレビ", "総合", 0);
    channels_.stations.emplace_back(2, 3, 3, "教育テレビ", "教育", 0);
    channels_.stations.emplace_back(4, 4, 1, "ビデオ入力", "", 0);
    channels_.current = 0;
    controller_.channels = &channels_;
    controller_.onVideoWindow = [this](HWND w) { display_.SetOwnerWindow(w); };
    site_.controller = &controller_;
    site_.main = &main_;
    main_.resize(960, 600);
    main_.show();
  }
  void TearDown() override {
    if (device_) capdev::StopPreview(device_.get(), 1);
    device_.reset();
    DeviceTest::TearDown();
  }

  // The card's live picture, bound to the view's video owner window as the recorder does.
  void StartLivePicture() {
    AddCard("1500TV");
    int result = -1;
    device_.reset(CreateCaptureDevice(devtest::VideoPath(*cards_.back()), result, 0, false));
    ASSERT_EQ(result, 0);
    ASSERT_EQ(capdev::StartPreview(device_.get(), 1, Input_Antenna, 1), S_OK);
    IGraphBuilder* graph = device_->GetCaptureDevice()->Graph();
    IVideoDisplay* live = &display_;
    live->AddGraph(graph);
    ASSERT_EQ(live->AttachRenderer(graph, true), S_OK);
    live->SetLiveFilterName(device_->GetCaptureFilterName());
    live->ShowVideo(true);
    live->LayoutVideo();
    ASSERT_EQ(capdev::GrabRendererPng(device_.get(), ShotPath("renderer").toStdString(), 10000), S_OK);
  }

  tvtest::CFixedChannels channels_;
  tvtest::CRecordingController controller_;
  tvtest::CRecordingSite site_;
  QWidget main_;
  CProgramVideoDisplay display_{&controller_};
  std::unique_ptr<ICaptureDevice> device_;
};

TEST_F(TVView, FirstStartLayoutAndResize) {
  RegDeleteTreeA(HKEY_CURRENT_USER, CTVView::LayoutKey(kViewModeSingle, 0).c_str());
  {
    CTVView view(&site_);
    ASSERT_TRUE(view.Create(&main_, 1));
    ASSERT_TRUE(view.Create(&main_, 2));
    // No per-user key: the programme list and the info bar are hidden.
    EXPECT_EQ(view.InnerSplitter()->SinglePaneMode(), 0);
    EXPECT_EQ(view.OuterSplitter()->SinglePaneMode(), 0);
    EXPECT_FALSE(view.ShowTVProgramListFlag());
    EXPECT_EQ(view.OSDHost()->width(), 960);
    EXPECT_EQ(controller_.videoWindows.front(), reinterpret_cast<HWND>(view.OSDHost()));
    view.ShowProgramList(-1);
    view.ShowInfoBar(-1);
    EXPECT_EQ(view.ProgramListPane()->width(), 100);
    EXPECT_EQ(view.InfoBar()->height(), 16);
    // A wider and taller window keeps the pane's width and the bar's height.
    main_.resize(1200, 700);
    view.OuterSplitter()->setGeometry(main_.rect());
    EXPECT_EQ(view.ProgramListPane()->width(), 100);
    EXPECT_EQ(view.InfoBar()->height(), 16);
    EXPECT_EQ(view.OSDHost()->width(), 1200 - 100 - 4);
    // The guide rectangle: all four -1 hides the picture, a rectangle shows it again
    // at 9 pixels below the control bar.
    site_.controlBar = 40;
    view.MoveGuideWindow(-1, -1, -1, -1);
    EXPECT_FALSE(view.OuterSplitter()->isVisible());
    const QPoint origin = main_.mapToGlobal(QPoint(0, 0));
    view.MoveGuideWindow(origin.x() + 20, origin.y() + 300, origin.x() + 340, origin.y() + 540);
    EXPECT_TRUE(view.OuterSplitter()->isVisible());
    EXPECT_EQ(view.OuterSplitter()->geometry(), QRect(20, 49, 320, 240));
    // Mode 2 shows the video-list host alone; mode 1 the TV again.
    EXPECT_EQ(view.ShowMode(2), view.VideoListHost());
    EXPECT_FALSE(view.OuterSplitter()->isVisible());
    EXPECT_EQ(view.ShowMode(1), view.OuterSplitter());
    EXPECT_TRUE(view.OuterSplitter()->isVisible());
  }
  // The destructor remembered the layout.
  DWORD v = 0;
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, CTVView::LayoutKey(kViewModeSingle, 0).c_str(), "LastTVSplitterPos", v));
  EXPECT_EQ(v, 100u);
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, CTVView::LayoutKey(kViewModeSingle, 0).c_str(), "ShowTVProgramList", v));
  EXPECT_EQ(v, 1u);
  CTVView again(&site_);
  ASSERT_TRUE(again.Create(&main_, 1));
  EXPECT_EQ(again.InnerSplitter()->SinglePaneMode(), -1);
  EXPECT_EQ(again.OuterSplitter()->SinglePaneMode(), -1);
}

TEST_F(TVView, AViewMadeBeforeTheWindowIsLaidOutKeepsTheRememberedWidth) {
  const std::string key = CTVView::LayoutKey(kViewModeSingle, 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const DWORD width = 180, shown = 1;
  RegSetValueExA(k, "LastTVSplitterPos", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&width), 4);
  RegSetValueExA(k, "ShowTVProgramList", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shown), 4);
  RegSetValueExA(k, "ShowInfoBar", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shown), 4);
  RegCloseKey(k);
  // The main window's view area during the window's creation: a child not laid out yet.
  QWidget window;
  auto* area = new QWidget(&window);
  {
    CTVView view(&site_);
    ASSERT_TRUE(view.Create(area, 1));
    window.resize(900, 500);
    window.show();
    area->setGeometry(window.rect());
    view.OuterSplitter()->setGeometry(area->rect());
    ASSERT_EQ(view.InnerSplitter()->width(), 900);
    EXPECT_EQ(view.ProgramListPane()->width(), 180);
    EXPECT_EQ(view.InfoBar()->height(), 16);
    // Hiding leaves the remembered flag; the destructor keeps what the user last had.
    view.ShowProgramList(0);
    EXPECT_TRUE(view.ShowTVProgramListFlag());
    view.InnerSplitter()->SetSplitterPos(900 - 4 - 250);
  }
  DWORD v = 0;
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, key.c_str(), "LastTVSplitterPos", v));
  EXPECT_EQ(v, 250u);
}

TEST_F(TVView, TheDisplayTakesWidgetsOnlyAsItsOwner) {
  // The main window names its message window; the display takes no owner from it.
  const HWND message = pel::CreateMessageWindow("TVViewTest", "test", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    return 0;
  });
  ASSERT_NE(message, nullptr);
  IVideoDisplayEngine& engine = display_;
  engine.SetOwnerWindow(message);
  EXPECT_EQ(static_cast<IVideoDisplay&>(display_).GetWindow(), nullptr);
  QWidget owner;
  engine.SetOwnerWindow(reinterpret_cast<HWND>(&owner));
  EXPECT_EQ(static_cast<IVideoDisplay&>(display_).GetWindow(), reinterpret_cast<HWND>(&owner));
  // ... and after the view's video owner: that owner stays.
  engine.SetOwnerWindow(message);
  EXPECT_EQ(static_cast<IVideoDisplay&>(display_).GetWindow(), reinterpret_cast<HWND>(&owner));
  engine.SetOwnerWindow(nullptr);
  EXPECT_EQ(static_cast<IVideoDisplay&>(display_).GetWindow(), nullptr);
  DestroyWindow(message);
}

TEST_F(TVView, WithoutTheGuideControlTheOutsideBrowserStartsOrTheUserIsTold) {
  std::vector<std::string> shown;
  SetMessageSink([&](const std::string& caption, const std::string& text) { shown.push_back(caption + "|" + text); });
  CTVView view(&site_);
  ASSERT_TRUE(view.Create(&main_, 1));
  // No guide control is installed and no EPG browser either.
  EXPECT_FALSE(view.Create(&main_, 3));
  EXPECT_EQ(view.GuideHost(), nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{std::string(GetProductDisplayName()) + "|起動に失敗しました"}));
  SetMessageSink(nullptr);
}

TEST_F(TVView, SeveralViewersShowTheLogoWhileRecording) {
  SetMessageSink([](const std::string&, const std::string&) {});
  tvtest::CFakeRecorder recorder;
  tvtest::CFakePlayer player;
  controller_.recorder = &recorder;
  controller_.player = &player;
  controller_.viewMode = kViewModeSeveral;
  recorder.recording = true;
  CTVView view(&site_);
  ASSERT_TRUE(view.Create(&main_, 1));
  EXPECT_TRUE(view.LogoShown());
  EXPECT_EQ(view.InnerSplitter()->Pane(0), view.Logo());
  EXPECT_FALSE(view.OSDHost()->isVisible());
  // A playback hides the logo while the recording runs; its end shows it again.
  player.state = PS_Play;
  view.OnEvent(VE_PlayStateChanged, nullptr);
  EXPECT_FALSE(view.LogoShown());
  player.state = PS_Unknown;
  view.OnEvent(VE_PlayStateChanged, nullptr);
  EXPECT_TRUE(view.LogoShown());
  // The recording ends: the video comes back.
  recorder.recording = false;
  view.OnEvent(VE_RecordingChanged, nullptr);
  EXPECT_FALSE(view.LogoShown());
  EXPECT_EQ(view.InnerSplitter()->Pane(0), view.OSDHost());

  // Modes 1 and 3 bring the live picture back to the main display.
  const struct { int mode; HWND owner; int status; std::vector<std::string> calls; } cases[] = {
      {1, nullptr, 0, {"StartPreview 0 main", "LayoutVideo"}},
      {1, reinterpret_cast<HWND>(&main_), 0, {"StopGraph", "StartPreview 0 main", "LayoutVideo"}},
      {1, nullptr, 1, {"LayoutVideo"}},
      {3, nullptr, 1, {"StartPreview 0 main", "LayoutVideo"}},
      {2, nullptr, 0, {"LayoutVideo"}},
  };
  for (const auto& c : cases) {
    recorder.calls.clear();
    recorder.videoOwner = c.owner;
    recorder.deviceStatus = c.status;
    view.ShowMode(c.mode);
    EXPECT_EQ(recorder.calls, c.calls) << "mode " << c.mode << " status " << c.status;
  }
  // During a playback nothing of the live picture changes.
  player.state = PS_Play;
  recorder.calls.clear();
  view.ShowMode(1);
  EXPECT_TRUE(recorder.calls.empty());
  SetMessageSink(nullptr);
}

TEST_F(TVView, TheDisplayInEachModeOverTheLivePicture) {
  RegDeleteTreeA(HKEY_CURRENT_USER, CTVView::LayoutKey(kViewModeSingle, 0).c_str());
  CTVView view(&site_);
  ASSERT_TRUE(view.Create(&main_, 1));
  view.ShowProgramList(-1);
  view.ShowInfoBar(-1);
  view.SetInfoText(QString::fromUtf8("総合テレビ  ニュース7  19:00-19:30"));
  COSDHost& osd = *view.OSDHost();
  ASSERT_TRUE(tvtest::WaitAttached(osd));
  ASSERT_NO_FATAL_FAILURE(StartLivePicture());
  osd.Call(osd::PageCall::EnableAnimation, {0});
  OsdVideo v;
  v.genre = "ニュース";
  v.format = "MPEG2";
  v.stationName = "総合テレビ";
  v.thumbnail = "";
  for (int i = 1; i <= 4; ++i) {
    v.contentId = i;
    v.title = "ニュース7 第" + std::to_string(i) + "回";
    v.created = "2026/12/1" + std::to_string(i) + " 19:00:00";
    v.channel = 1;
    v.durationSeconds = 1770 + i * 600;
    v.playCount = i % 2;
    v.statusFlag = i == 4 ? 2 : 0;
    osd.AddVideo(v);
  }
  osd.AddGenre("ニュース");

  const QRect video(osd.geometry());
  auto shoot = [&](int mode, const char* name) {
    ASSERT_TRUE(tvtest::Until([&] { return Js(osd.Page(), QStringLiteral("pelorinOsd.mode()")).toInt() == mode; }))
        << name;
    // Let the page paint the change (the menus slide in 0.01 s here).
    tvtest::Until([] { return false; }, 600);
    const QImage shot = main_.grab().toImage();
    ASSERT_TRUE(shot.save(ShotPath(name))) << name;
    // The live picture shows through the page where no panel covers it.
    if (mode != 30 && mode != 31) EXPECT_GT(CardBarPixels(shot, video), 1000) << name;
  };
  // 0: nothing open; the title, the recording line and the volume bar.
  osd.ShowTitle();
  osd.Call(osd::PageCall::SetRecPosition, {QStringLiteral("00:12:34"), 60});
  osd.Call(osd::PageCall::ShowRec, {-1});
  osd.ShowVolume();
  osd.Call(osd::PageCall::ShowTvOperate, {5, 0});
  osd.OnTimeChanged("00:31:05 / 01:00:00", 51);
  shoot(0, "mode00");
  osd.ShowProgramMenu();
  shoot(10, "mode10");
  osd.ShowProgramMenu();
  osd.ShowOptionMenu();
  shoot(20, "mode20");
  osd.ShowOptionMenu();
  osd.ShowVideo(0);
  osd.SendArrowKey(40);
  shoot(30, "mode30");
  osd.ShowOptionMenu();
  shoot(31, "mode31");

  // The display forgets a graph the recorder tears down.
  IGraphBuilder* graph = device_->GetCaptureDevice()->Graph();
  ASSERT_TRUE(display_.Display().HasGraph(graph));
  static_cast<IVideoDisplay&>(display_).EraseGraph(graph);
  EXPECT_FALSE(display_.Display().HasGraph(graph));
  EXPECT_EQ(static_cast<IVideoDisplay&>(display_).GetWindow(), reinterpret_cast<HWND>(&osd));
}

}  // namespace

TVVIEW_TEST_MAIN()
