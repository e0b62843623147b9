// The on-screen display page in Qt WebEngine: texts from titles and stations show as they
// are and run nothing, window.external offers three checked calls, the page cannot leave
// its bundled files, and its modes reach the host.
#include "interface/settings.h"
#include "viewer/tvview/osd_host.h"
#include "viewer/tvview/tests/osd_fixture.h"

#include <QApplication>
#include <QDir>
#include <QUrlQuery>
#include <QUrlQuery>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

using tvtest::Js;

// The user's renderer key (created when missing), open for the test's run.
HKEY RendererKey() {
  static HKEY key = [] {
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kRendererKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    return k;
  }();
  return key;
}

// Titles and station names that broke pages built from spliced script text. The last
// two characters are CP932 0x83 0x5C and 0x95 0x5C: their trail byte is a backslash.
const QString kHostile = QString::fromUtf8(
    "It's \"live\" \\ C:\\rec\\\r\nline2\u2028sep\u2029para ');window.__ran=1;(' "
    "</div><img src=x onerror=\"window.__ran=2\"><script>window.__ran=3</script> ソ表");

class OsdPage : public ::testing::Test {
 protected:
  void SetUp() override {
    channels_.stations.emplace_back(2, 1, 1, kHostile.toStdString(), "x", 0);
    channels_.stations.emplace_back(4, 2, 3, "ビデオ", "v", 0);
    channels_.current = 0;
    controller_.channels = &channels_;
    site_.controller = &controller_;
    host_ = std::make_unique<COSDHost>(&site_);
    host_->resize(800, 600);
    host_->show();
    ASSERT_TRUE(tvtest::WaitAttached(*host_));
  }
  QWebEnginePage* Page() { return host_->Page(); }
  int Mode() { return Js(Page(), QStringLiteral("pelorinOsd.mode()")).toInt(); }

  tvtest::CFixedChannels channels_;
  tvtest::CRecordingController controller_;
  tvtest::CRecordingSite site_;
  std::unique_ptr<COSDHost> host_;
};

TEST_F(OsdPage, NothingRunsBeforeThePageIsAttached) {
  tvtest::CRecordingSite site;
  COSDHost host(&site);
  EXPECT_FALSE(host.IsAttached());
  EXPECT_EQ(host.Call(osd::PageCall::ShowRec, {-1}), 1);
  // Attaching posts the recording-indicator toggle twice, as the main window expects.
  ASSERT_TRUE(tvtest::WaitAttached(host));
  EXPECT_EQ(host.Call(osd::PageCall::ShowRec, {-1}), 0);
  EXPECT_EQ(site.commands, (std::vector<int>{32803, 32803}));
}

// The page's render process ended by a signal (killed, crashed): the display's view goes
// so that it covers nothing, the page loads anew and attaches again with its state (the
// recording panel of a running recording, a menu's picture profile undone), and a page
// whose process keeps ending stays hidden after a few loads while the host lives on.
TEST(OsdRenderProcess, AnEndedPageIsHiddenAndLoadedAgainAFewTimes) {
  tvtest::CFakeRecorder recorder;
  recorder.recording = true;
  recorder.elapsedDays = 3.0 / 86400.0;
  tvtest::CRecordingController controller;
  controller.recorder = &recorder;
  tvtest::CRecordingSite site;
  site.controller = &controller;
  COSDHost host(&site);
  host.resize(640, 480);
  host.show();
  ASSERT_TRUE(tvtest::WaitAttached(host));
  ASSERT_TRUE(host.View()->isVisible());
  for (int ended = 1; ended <= 4; ++ended) {
    SCOPED_TRACE(ended);
    ASSERT_TRUE(tvtest::WaitBridge(host)) << "window.external is there";
    host.ShowOptionMenu();
    ASSERT_TRUE(tvtest::Until([&] { return host.PageMode() != 0; }));
    const qint64 pid = host.Page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    const QWebEnginePage* before = host.Page();
    QSignalSpy attached(&host, &COSDHost::pageAttached);
    controller.profiles.clear();
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(tvtest::Until([&] { return !host.IsAttached(); }));
    EXPECT_FALSE(host.View()->isVisible());
    EXPECT_EQ(host.PageMode(), 0);
    ASSERT_FALSE(controller.profiles.empty()) << "the open menu's picture profile stays";
    EXPECT_NE(controller.profiles.back(), 0);
    if (ended > 3) {
      // No new page: the ended one stays, hidden, and nothing runs in it.
      QCoreApplication::processEvents();
      QCoreApplication::processEvents();
      EXPECT_EQ(host.Page(), before);
      EXPECT_FALSE(host.View()->isVisible()) << "a page that keeps ending stays hidden";
      break;
    }
    ASSERT_TRUE(attached.wait(30000) || attached.count() > 0) << "the page came back";
    EXPECT_NE(host.Page(), before);
    EXPECT_TRUE(host.IsAttached());
    EXPECT_TRUE(host.View()->isVisible());
    EXPECT_TRUE(Js(host.Page(), QStringLiteral("!document.getElementById('rec').classList.contains('hidden')")).toBool())
        << "the running recording's panel shows again";
  }
  EXPECT_FALSE(host.IsAttached());
  EXPECT_EQ(host.Call(osd::PageCall::ShowRec, {-1}), 1);
}

// The recording state that changed while the page was still loading (the recording began
// before it was ready) is shown once it is: the panel comes with the elapsed time, or stays
// hidden when nothing records any more.
TEST_F(OsdPage, TheRecordingStateFromBeforeThePageLoadedShowsOnceItIs) {
  struct Case {
    bool recording;
    bool panelShown;
    const char* line;
  };
  for (const Case& c : {Case{true, true, "録画 00:00:02"}, Case{false, false, "録画停止"}}) {
    SCOPED_TRACE(c.recording ? "recording" : "not recording");
    tvtest::CFakeRecorder recorder;
    recorder.recording = c.recording;
    recorder.elapsedDays = 2.0 / 86400.0;
    tvtest::CRecordingController controller;
    controller.channels = &channels_;
    controller.recorder = &recorder;
    tvtest::CRecordingSite site;
    site.controller = &controller;
    site.plannedMinutes = 0;  // no planned length
    COSDHost host(&site);
    host.resize(800, 600);
    host.show();
    ASSERT_FALSE(host.IsAttached());
    host.OnEvent(VE_RecordingChanged, nullptr);  // the recorder's news, before the page is there
    ASSERT_TRUE(tvtest::WaitAttached(host));
    EXPECT_EQ(Js(host.Page(), QStringLiteral("!document.getElementById('rec').classList.contains('hidden')")).toBool(),
              c.panelShown);
    EXPECT_EQ(Js(host.Page(), QStringLiteral("document.getElementById('recLine').textContent")).toString().toStdString(),
              c.line);
  }
}

TEST_F(OsdPage, TheBlankPageTakesNoCalls) {
  tvtest::CRecordingSite site;
  COSDHost host(&site, nullptr, QUrl(QStringLiteral("qrc:/osd/null.htm")));
  QSignalSpy loaded(host.Page(), &QWebEnginePage::loadFinished);
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_FALSE(host.IsAttached());
  EXPECT_EQ(host.Call(osd::PageCall::ShowTvTitle, {QStringLiteral("x"), -1}), 1);
  EXPECT_TRUE(site.commands.empty());
}

TEST_F(OsdPage, TitlesAndStationsShowLiterallyAndRunNothing) {
  // Through the host's own path: the current station's name is the title.
  host_->ShowTitle();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('title').textContent")).toString(),
            QStringLiteral(" 1  ") + kHostile);
  // A playback title, a programme menu row and a video of the list.
  host_->Call(osd::PageCall::ShowTvTitle, {kHostile, -1});
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('title').textContent")).toString(), kHostile);
  host_->ShowProgramMenu();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.querySelector('#programRows li').children[1].textContent")).toString(),
            QStringLiteral(" ") + kHostile);
  EXPECT_EQ(Js(Page(), QStringLiteral("document.querySelectorAll('#programRows li')[1].children[0].textContent"))
                .toString(),
            QStringLiteral("V3"));
  OsdVideo v;
  v.contentId = 7;
  v.title = kHostile.toStdString();
  v.genre = "ニュース";
  v.created = "2026/12/19 21:00:00";
  v.format = "MPEG2";
  host_->AddVideo(v);
  host_->ShowVideo(0);
  EXPECT_EQ(Js(Page(), QStringLiteral("document.querySelector('#videoRows li').textContent")).toString(), kHostile);
  // No markup was made from the text and nothing of it ran.
  EXPECT_EQ(Js(Page(), QStringLiteral("document.querySelectorAll('img').length")).toInt(), 1) << "only the preview";
  EXPECT_EQ(Js(Page(), QStringLiteral("document.querySelectorAll('script').length")).toInt(), 1) << "only osd.js";
  EXPECT_EQ(Js(Page(), QStringLiteral("typeof window.__ran")).toString(), QStringLiteral("undefined"));
  // The picture for the record (build/screenshots).
  host_->ShowVideo(-1);
  host_->Call(osd::PageCall::ShowTvTitle, {kHostile, -1});
  tvtest::Until([] { return false; }, 500);
  QDir().mkpath(QStringLiteral(PEL_BINARY_DIR "/screenshots"));
  host_->grab().save(QStringLiteral(PEL_BINARY_DIR "/screenshots/tvview_hostile_title.png"));
}

TEST_F(OsdPage, ExternalOffersThreeCheckedCalls) {
  ASSERT_TRUE(tvtest::WaitBridge(*host_));
  EXPECT_EQ(Js(Page(), QStringLiteral("Object.keys(window.external).join(',')")).toString(),
            QStringLiteral("SetChannel,PlayVideo,SwitchOSDOption"));
  EXPECT_EQ(Js(Page(), QStringLiteral("typeof window.external.DeleteVideo")).toString(), QStringLiteral("undefined"));
  EXPECT_EQ(Js(Page(), QStringLiteral("window.external = {}; typeof window.external.SetChannel")).toString(),
            QStringLiteral("function"))
      << "the page cannot replace it";
  const struct { const char* call; bool reaches; } cases[] = {
      {"window.external.SetChannel(2, 12)", true},
      {"window.external.SetChannel(4, 3)", true},
      {"window.external.SetChannel('2; rm', 12)", false},
      {"window.external.SetChannel(2.5, 12)", false},
      {"window.external.SetChannel(9, 12)", false},
      {"window.external.SetChannel(2)", false},
      {"window.external.PlayVideo(41, false)", true},
      {"window.external.PlayVideo(41, 1)", true},
      {"window.external.PlayVideo(-1, false)", false},
      {"window.external.PlayVideo({}, false)", false},
      {"window.external.PlayVideo(41, 'yes')", false},
      {"window.external.SwitchOSDOption(3, 2)", true},
      {"window.external.SwitchOSDOption(9, 1)", true},
      {"window.external.SwitchOSDOption(7, 1)", false},
      {"window.external.SwitchOSDOption(10, 0)", false},
      {"window.external.SwitchOSDOption(1, -1)", false},
  };
  int expected = 0;
  for (const auto& c : cases) {
    Js(Page(), QString::fromLatin1(c.call));
    expected += c.reaches;
  }
  // The channel's calls are delivered in order; a last good call marks the end.
  Js(Page(), QStringLiteral("window.external.SwitchOSDOption(6, 0)"));
  ASSERT_TRUE(tvtest::Until([&] { return site_.calls.size() == static_cast<size_t>(expected + 1); }));
  EXPECT_EQ(site_.calls, (std::vector<std::string>{"SetChannel 2 12", "SetChannel 4 3", "PlayVideo 41 0",
                                                   "PlayVideo 41 1", "SwitchOSDOption 3 2", "SwitchOSDOption 9 1",
                                                   "SwitchOSDOption 6 0"}));
  EXPECT_EQ(host_->External().Refused(), static_cast<int>(std::size(cases)) - expected);
}

TEST_F(OsdPage, ThePageCannotLeaveItsFiles) {
  QSignalSpy refused(host_.get(), &COSDHost::navigationRefused);
  const QUrl page = Page()->url();
  EXPECT_TRUE(Js(Page(), QStringLiteral("window.open('https://example.com/') === null")).toBool()) << "no pop-ups";
  for (const char* script : {"location.href = 'https://example.com/'", "location.href = 'qrc:/osd/../other.html'"}) {
    const int before = refused.count();
    Js(Page(), QString::fromLatin1(script));
    ASSERT_TRUE(tvtest::Until([&] { return refused.count() > before; })) << script;
  }
  // A local file is refused before it is asked for (the engine does not let a bundled
  // page open one).
  Js(Page(), QStringLiteral("location.href = 'file:///etc/passwd'"));
  EXPECT_EQ(Js(Page(), QStringLiteral("location.href")).toString(), page.toString());
  EXPECT_EQ(Page()->url(), page);
  EXPECT_TRUE(host_->IsAttached());
  // A picture outside the thumbnail folders does not load.
  Js(Page(), QStringLiteral("window.__img = new Image(); window.__img.onload = function(){window.__loaded=1};"
                            "window.__img.onerror = function(){window.__loaded=0};"
                            "window.__img.src = 'file:///usr/share/pixmaps/debian-logo.png'"));
  ASSERT_TRUE(tvtest::Until([&] { return Js(Page(), QStringLiteral("typeof window.__loaded")).toString() == "number"; }));
  EXPECT_EQ(Js(Page(), QStringLiteral("window.__loaded")).toInt(), 0);
}

TEST_F(OsdPage, ModesReachTheHostAndSwitchThePictureProfile) {
  ASSERT_TRUE(tvtest::WaitBridge(*host_));
  ASSERT_EQ(RegSetValueExA(RendererKey(), "DisplaySetting", 0, REG_SZ, reinterpret_cast<const BYTE*>("Display01"), 10),
            ERROR_SUCCESS);
  QSignalSpy modes(host_.get(), &COSDHost::pageModeChanged);
  auto expectMode = [&](int mode) {
    ASSERT_TRUE(tvtest::Until([&] { return host_->PageMode() == mode && modes.count() > 0; })) << mode;
    modes.clear();
  };
  host_->ShowProgramMenu();
  expectMode(10);
  host_->SendArrowKey(40);
  host_->SendArrowKey(13);  // the second station: V3
  expectMode(0);
  ASSERT_TRUE(tvtest::Until([&] { return !site_.calls.empty(); }));
  EXPECT_EQ(site_.calls.back(), "SetChannel 4 3");
  host_->ShowOptionMenu();
  expectMode(20);
  host_->SendArrowKey(39);  // visual: the next profile
  ASSERT_TRUE(tvtest::Until([&] { return site_.calls.size() == 2; }));
  EXPECT_EQ(site_.calls.back(), "SwitchOSDOption 0 1");
  host_->ShowOptionMenu();
  expectMode(0);
  host_->ShowVideo(0);
  expectMode(30);
  host_->ShowOptionMenu();
  expectMode(31);
  host_->ShowOptionMenu();
  expectMode(30);
  host_->ShowVideo(-1);
  expectMode(0);
  // Menus select the OSD profile (0); closing restores the stored one (1); the video-list
  // options change nothing.
  EXPECT_EQ(controller_.profiles, (std::vector<int>{0, 1, 0, 1, 0, 0, 1}));
}

TEST_F(OsdPage, VolumeAndRecordingLine) {
  controller_.volume = 10000;
  host_->ShowVolume();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('volNumber').textContent")).toString(), "25");
  controller_.volume = 0;
  controller_.mute = MS_MuteOn;
  host_->ShowVolume();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('volNumber').textContent")).toString(), "0");
  EXPECT_FALSE(Js(Page(), QStringLiteral("document.getElementById('volMute').classList.contains('hidden')")).toBool());
  host_->OnTimeReset();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('recLine').textContent")).toString(),
            QString::fromUtf8("録画停止"));
  host_->Call(osd::PageCall::SetRecPosition, {QStringLiteral("01:02:03"), 150});
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('recLine').textContent")).toString(),
            QString::fromUtf8("録画 01:02:03 / 150分"));
}

// The display is a view of the main window's play-time model: each refresh moves the play
// position, each recording tick the recording line.
TEST_F(OsdPage, TheDisplayFollowsThePlayTimeModel) {
  tvtest::CFakePlayer player;
  player.state = PS_Play;
  player.position = 65 * 10000000LL;
  player.duration = 130 * 10000000LL;
  controller_.player = &player;
  tvtest::CFakeRecorder recorder;
  recorder.recording = true;
  controller_.recorder = &recorder;
  site_.plannedMinutes = 30;
  PlayTimeModel model(&controller_);
  SetMainPlayTimeModel(&model);
  host_->OnEvent(VE_PlayStateChanged, nullptr);
  const auto text = [this](const char* id) {
    return Js(Page(), QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id))).toString();
  };
  model.Refresh();
  EXPECT_EQ(text("posText"), "00:01:05/00:02:10");
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('posFill').style.width")).toString(), "50%");
  player.position = 66 * 10000000LL;
  model.Refresh();
  EXPECT_EQ(text("posText"), "00:01:06/00:02:10");
  for (int seconds : {5, 6, 3725}) {
    recorder.elapsedDays = seconds / 86400.0;
    model.NotifyReset();
    const int h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    EXPECT_EQ(text("recLine"), QString::asprintf("録画 %02d:%02d:%02d / 30分", h, m, sec));
  }
  SetMainPlayTimeModel(nullptr);
  host_.reset();
  controller_.player = nullptr;
  controller_.recorder = nullptr;
}

TEST_F(OsdPage, PlayStatesShowTheirOperation) {
  tvtest::CFakePlayer player;
  player.title = "録画した番組";
  player.entry = 41;
  player.ff = 2;
  controller_.player = &player;
  const struct { PlayGraphState state; const char* word; } cases[] = {
      {PS_Play, "再生"}, {PS_Pause, "一時停止"}, {PS_FastPlay, "１．５"}, {PS_FF, "早送り3"},
      {PS_REW, "巻き戻し1"}, {PS_Unknown, "停止"}};
  for (const auto& c : cases) {
    player.state = c.state;
    host_->OnEvent(VE_PlayStateChanged, nullptr);
    EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('opWord').textContent")).toString(),
              QString::fromUtf8(c.word))
        << c.state;
  }
  // Playing showed the playback's title.
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('title').textContent")).toString(),
            QString::fromUtf8("録画した番組"));
}

TEST_F(OsdPage, OptionMenuArguments) {
  tvtest::CFakeRecorder recorder;
  controller_.recorder = &recorder;
  auto item = [&](int row) {
    return Js(Page(), QStringLiteral("(function(){var r=document.querySelector('#optionRows tr[data-row=\"%1\"]');"
                                     "return r ? (r.classList.contains('greyed') ? 'greyed' : r.children[1].textContent)"
                                     " : 'absent';})()")
                          .arg(row))
        .toString()
        .toStdString();
  };
  // No recording: the quality choice shows, the length row is greyed.
  host_->ShowOptionMenu();
  EXPECT_EQ(item(3), "標準");
  EXPECT_EQ(item(4), "greyed");
  EXPECT_EQ(item(5), "absent") << "no picture-in-picture outside the Veru edition";
  host_->ShowOptionMenu();
  // A 150-minute recording: the quality is greyed and the length shows.
  recorder.recording = true;
  site_.plannedMinutes = 150;
  host_->ShowOptionMenu();
  EXPECT_EQ(item(3), "greyed");
  EXPECT_EQ(item(4), "150分");
  host_->ShowOptionMenu();
  // The recording line: elapsed time and the planned minutes.
  recorder.elapsedDays = (3600.0 + 2 * 60 + 3) / 86400.0;
  host_->OnTimeReset();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.getElementById('recLine').textContent")).toString(),
            QString::fromUtf8("録画 01:02:03 / 150分"));
  // While recording the programme menu does not open.
  host_->ShowProgramMenu();
  EXPECT_EQ(Js(Page(), QStringLiteral("document.querySelectorAll('#programRows li').length")).toInt(), 0);
}

TEST_F(OsdPage, PictureInPictureInTheVeruEdition) {
  HKEY machine = nullptr, user = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1, corner = 3;
  RegSetValueExA(machine, "Veru", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  RegSetValueExA(user, "pip pos", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&corner), 4);
  tvtest::CFakeRecorder recorder;
  controller_.recorder = &recorder;
  {
    COSDHost host(&site_);
    host.resize(800, 600);
    host.show();
    ASSERT_TRUE(tvtest::WaitAttached(host));
    EXPECT_EQ(QUrlQuery(host.Page()->url()).queryItemValue(QStringLiteral("plus")), QStringLiteral("1"));
    ASSERT_NE(host.PinPWindow(), nullptr);
    recorder.calls.clear();
    host.ShowPinP(true);
    host.ShowPinP(true);  // no change, nothing done
    EXPECT_TRUE(host.PinPShown());
    EXPECT_EQ(host.PinPWindow()->geometry(), QRect(520, 390, 240, 180));
    EXPECT_EQ(recorder.lastOwner, reinterpret_cast<HWND>(host.PinPWindow()));
    host.ShowPinP(false);
    EXPECT_FALSE(host.PinPWindow()->isVisible());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"SetVideoWindow 240x180", "StartPreview 0 owner", "StopGraph"}));
  }
  RegDeleteValueA(machine, "Veru");
  RegDeleteValueA(user, "pip pos");
  RegCloseKey(machine);
  RegCloseKey(user);
}

TEST_F(OsdPage, WithoutTheOverlayThePageStaysHiddenAndGatedCallsDoNothing) {
  HKEY renderer = RendererKey();
  const DWORD off = 0;
  ASSERT_EQ(RegSetValueExA(renderer, "use hardware overlay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), 4),
            ERROR_SUCCESS);
  tvtest::CRecordingSite site;
  site.controller = &controller_;
  COSDHost host(&site);
  host.resize(640, 480);
  host.show();
  ASSERT_TRUE(tvtest::WaitAttached(host));
  EXPECT_FALSE(host.View()->isVisible());
  controller_.volume = 10000;
  host.ShowVolume();
  host.ShowProgramMenu();
  EXPECT_EQ(Js(host.Page(), QStringLiteral("document.getElementById('volNumber').textContent")).toString(), "");
  EXPECT_EQ(Js(host.Page(), QStringLiteral("document.querySelectorAll('#programRows li').length")).toInt(), 0);
  RegDeleteValueA(renderer, "use hardware overlay");
}

TEST_F(OsdPage, SeveralViewersLeaveTheDisplayInactive) {
  tvtest::CRecordingController several;
  several.viewMode = kViewModeSeveral;
  tvtest::CRecordingSite site;
  site.controller = &several;
  COSDHost host(&site);
  QSignalSpy loaded(host.Page(), &QWebEnginePage::loadFinished);
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_FALSE(host.IsAttached());
  EXPECT_EQ(host.Call(osd::PageCall::ShowRec, {-1}), 1);
}

}  // namespace

TVVIEW_TEST_MAIN()
