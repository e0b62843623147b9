// The application engine: notification list, style, mute, volume and flags on the
// simulated mixer, still pictures and their folder, colour mode, the settings dialog of
// a settings object of our own, the capture-device lookup. The sub-engines are small
// recording fakes.
#include "tvengine/app_engine.h"
#include "platform/dshow/device_enum.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"
#include "tvengine/capture_lookup.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/fake_pref.h"
#include "tvengine/tests/tvengine_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;

struct Log {
  std::vector<std::string> calls;
  void Add(std::string s) { calls.push_back(std::move(s)); }
  bool Has(const std::string& s) const {
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  }
};

class CFakePlay final : public IPlayGraphEngine {
 public:
  explicit CFakePlay(Log* l) : l_(l) {}
  void MuteOn() override { l_->Add("play mute on"); }
  void MuteOff() override { l_->Add("play mute off"); }
  void SetVolume(DWORD v) override { l_->Add("play volume " + std::to_string(v)); }
  void LoadSettings(bool recent) override { l_->Add(recent ? "play load recent" : "play load"); }
  void Close() override { l_->Add("play close"); }
  Log* l_;
};

class CFakeTV final : public ITVGraphEngine {
 public:
  explicit CFakeTV(Log* l) : l_(l) {}
  void Initialize(const std::string& table) override { l_->Add("tv init " + table); }
  void Finalize() override { l_->Add("tv finalize"); }
  void ReloadSettings() override { l_->Add("tv reload"); }
  void AudioMute(bool on) override { l_->Add(on ? "tv mute on" : "tv mute off"); }
  bool IsRecording() override { return recording; }
  void Start() override { l_->Add("tv start"); }
  void Stop() override { l_->Add("tv stop"); }
  void SetProcAmp(LONG p, LONG v) override {
    l_->Add("procamp " + std::to_string(p) + "=" + std::to_string(v));
  }
  void ApplyProcAmp(int a) override { l_->Add("procamp apply " + std::to_string(a)); }
  bool recording = false;
  Log* l_;
};

class CFakeDisplay final : public IVideoDisplayEngine {
 public:
  explicit CFakeDisplay(Log* l) : l_(l) {}
  void Start() override { l_->Add("display start"); }
  void Finalize() override { l_->Add("display finalize"); }
  void SetOwnerWindow(LONG h) override { l_->Add("display owner " + std::to_string(h)); }
  void StartSnapshots(const std::string& path, LONG n, DWORD ms) override {
    snapshotPath = path;
    l_->Add("snapshots " + std::to_string(n) + " every " + std::to_string(ms));
  }
  void ApplyColours(DWORD h, DWORD s, DWORD b, DWORD c) override {
    l_->Add("colours " + std::to_string(h) + "," + std::to_string(s) + "," + std::to_string(b) +
            "," + std::to_string(c));
  }
  HRESULT ShowLive() override {
    l_->Add("display live");
    return S_OK;
  }
  void ShowPlayback(bool on) override { l_->Add(on ? "display playback" : "display no playback"); }
  std::string snapshotPath;
  Log* l_;
};

constexpr char kSimulated[] = "PELORIN Simulated Mixer";
const std::string kSetting = kSettingKey;

class AppEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    engine_.SetPlayGraph(&play_);
    engine_.SetTVGraph(&tv_);
    engine_.SetVideoDisplay(&display_);
  }
  void SelectSimulatedLineIn() {
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "MixerAudioDevice", kSimulated);
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "MixerAudioSelectControl", "Line In");
  }
  Log log_;
  CFakePlay play_{&log_};
  CFakeTV tv_{&log_};
  CFakeDisplay display_{&log_};
  CAppEngine engine_;
};

TEST_F(AppEngine, StylePutAsksTheListenersAndAnswers11) {
  std::vector<DWORD> codes;
  bool allow = true;
  AppEngineListener recorder = [&](DWORD code, CAppEngine*) {
    codes.push_back(code);
    return true;
  };
  AppEngineListener gate = [&](DWORD code, CAppEngine*) {
    return code != kNotifyStyleChanging || allow;
  };
  AppEngineListener never = [&](DWORD, CAppEngine*) {
    ADD_FAILURE() << "called after a refusal";
    return true;
  };

  EXPECT_EQ(engine_.SetStyle(AS_TV), 11);  // no listener: accepted
  EXPECT_EQ(engine_.Style(), AS_TV);
  engine_.AddListener(&recorder);
  engine_.AddListener(&gate);
  EXPECT_EQ(engine_.SetStyle(AS_MiniTV), 11);
  EXPECT_EQ(engine_.Style(), AS_MiniTV);
  EXPECT_EQ(codes, (std::vector<DWORD>{kNotifyStyleChanging, kNotifyStyle}));
  allow = false;
  engine_.AddListener(&never);
  EXPECT_EQ(engine_.SetStyle(AS_FullTV), 11);
  EXPECT_EQ(engine_.Style(), AS_MiniTV);  // refused: the old style stays
  engine_.RemoveListener(&never);
  engine_.AddListener(&recorder);  // duplicates are kept, and removed together
  codes.clear();
  allow = true;
  EXPECT_TRUE(engine_.Notify(kNotifyChannel));
  EXPECT_EQ(codes, (std::vector<DWORD>{kNotifyChannel, kNotifyChannel}));
  engine_.RemoveListener(&recorder);
  codes.clear();
  EXPECT_TRUE(engine_.Notify(kNotifyChannel));
  EXPECT_TRUE(codes.empty());
}

TEST_F(AppEngine, InitializeBindsTheMixerAndSetsFlagsFinalizePutsItBack) {
  SelectSimulatedLineIn();
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSetting, "AudioSelectVolume", 4000);
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSetting, "AudioSelectRecordLevel", 3000);
  ASSERT_EQ(engine_.Initialize2(0), S_OK);
  // The running program (handle 0) has its device table in the install folder, where the
  // suite installs it, not beside the program's binary.
  EXPECT_EQ(engine_.DeviceTablePath(), (pel::FolderPath(pel::Folder::Install) / "HWSET.INI").string());
  EXPECT_TRUE(log_.Has("tv init " + engine_.DeviceTablePath()));
  EXPECT_TRUE(log_.Has("play load recent"));
  EXPECT_TRUE(log_.Has("display start"));
  EXPECT_TRUE(log_.Has("play volume 4000"));
  const DWORD want =
      1u << EF_Mute | 1u << EF_VolumeUp | 1u << EF_VolumeDown | 1u << EF_Style_ClipShelf;
  EXPECT_EQ(engine_.EnableFlags(), want);
  ULONG volume = 0;
  EXPECT_EQ(engine_.GetVolume(volume), S_OK);
  EXPECT_EQ(volume, 4000u);
  DWORD record = 0;
  ASSERT_NE(engine_.Mixer().SelectedRecord(), nullptr);
  EXPECT_EQ(engine_.Mixer().SelectedRecord()->GetVolume(record), 0u);
  EXPECT_EQ(record, 3000u);
  bool muted = false;
  EXPECT_EQ(engine_.Mixer().SelectedSpeaker()->GetMute(muted), 0u);
  EXPECT_TRUE(muted);  // the input is heard through the graph, not the speaker line

  EXPECT_EQ(engine_.SetStyle(AS_TV), 11);
  EXPECT_EQ(engine_.Finalize2(), S_OK);
  EXPECT_EQ(engine_.Style(), AS_Unknown);
  EXPECT_TRUE(engine_.DeviceTablePath().empty());
  EXPECT_TRUE(log_.Has("tv finalize") && log_.Has("play close") && log_.Has("display finalize"));
  CMixerDeviceEngine after;
  ASSERT_EQ(after.Open(kSimulated, false), 0u);
  const std::string line = "Line In";
  ASSERT_EQ(after.SpeakerSelection(&line, 0)->GetMute(muted), 0u);
  EXPECT_FALSE(muted);
}

TEST_F(AppEngine, ModuleHandlesThatAreNotLoadedModulesFail) {
  std::string path;
  EXPECT_EQ(engine_.Initialize2(0x1234), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(engine_.DeviceTablePath().empty());
  void* h = ::dlopen(tvtest::kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(h);
  ASSERT_EQ(ModuleFileName(reinterpret_cast<ULONG_PTR>(h), path), S_OK);
  EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical(tvtest::kModule));
  ::dlclose(h);
}

TEST_F(AppEngine, VolumePutSetsTheFlagsByRange) {
  SelectSimulatedLineIn();
  ASSERT_EQ(engine_.Initialize2(0), S_OK);
  int volumeNotices = 0;
  AppEngineListener count = [&](DWORD code, CAppEngine*) {
    volumeNotices += code == kNotifyVolume;
    return true;
  };
  engine_.AddListener(&count);
  struct Case {
    ULONG volume;
    bool up, down;
  } cases[] = {{0, true, false},
               {1, true, true},
               {5000, true, true},
               {9999, true, true},
               {10000, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(engine_.SetVolume(c.volume), S_OK);
    EXPECT_EQ((engine_.EnableFlags() >> EF_VolumeUp) & 1, c.up ? 1u : 0u);
    EXPECT_EQ((engine_.EnableFlags() >> EF_VolumeDown) & 1, c.down ? 1u : 0u);
    EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kSetting, "AudioSelectVolume"), c.volume);
  }
  EXPECT_EQ(volumeNotices, 5);
  engine_.Finalize2();

  // Without a speaker line: only the play graph's level changes, the answer is 1.
  CAppEngine bare;
  bare.SetPlayGraph(&play_);
  log_.calls.clear();
  EXPECT_EQ(bare.SetVolume(7000), 1);
  EXPECT_TRUE(log_.Has("play volume 7000"));
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, kSetting, "AudioSelectVolume"), 10000u);
  EXPECT_EQ(bare.EnableFlags(), 0u);
  ULONG v = 0;
  EXPECT_EQ(bare.GetVolume(v), 1);
}

TEST_F(AppEngine, MuteReachesTheLiveGraphOnlyWhileLiveTVIsTheSource) {
  EXPECT_EQ(engine_.SetMuteState(MS_MuteOn), S_OK);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"play mute on"}));
  EXPECT_EQ(engine_.LiveStarted(), S_OK);
  EXPECT_EQ(engine_.ActiveSource(), kActiveLiveTV);
  EXPECT_TRUE((engine_.EnableFlags() >> EF_CaptureStill) & 1);
  log_.calls.clear();
  EXPECT_EQ(engine_.SetMuteState(MS_MuteOff), S_OK);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"play mute off", "tv mute off"}));
  log_.calls.clear();
  EXPECT_EQ(engine_.SetMuteState(MS_Unknown), S_OK);  // only stored
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(engine_.MuteState(), MS_Unknown);
  engine_.LiveStopped();
  EXPECT_FALSE((engine_.EnableFlags() >> EF_CaptureStill) & 1);

  // Playback stops the live graph unless it records, and gives it back at the end.
  log_.calls.clear();
  engine_.PlaybackStarted();
  EXPECT_EQ(engine_.ActiveSource(), kActivePlayback);
  EXPECT_TRUE(log_.Has("tv stop"));
  engine_.PlaybackEnded();
  EXPECT_TRUE(log_.Has("tv start") && log_.Has("display live"));
  tv_.recording = true;
  log_.calls.clear();
  engine_.PlaybackStarted();
  engine_.PlaybackEnded();
  EXPECT_FALSE(log_.Has("tv stop") || log_.Has("tv start"));
}

TEST_F(AppEngine, StillSeriesNameNumberIntervalAndFolder) {
  SYSTEMTIME t{};
  t.wYear = 2006, t.wMonth = 1, t.wDay = 2, t.wHour = 3, t.wMinute = 4, t.wSecond = 5;
  EXPECT_EQ(CAppEngine::StillName(t), "Capture 2006年01月02日 03時04分05秒");

  // No folder set: the user's pictures folder, written back.
  std::string pictures = engine_.StillFolder();
  EXPECT_FALSE(pictures.empty());
  EXPECT_EQ(tvtest::RegString(HKEY_CURRENT_USER, kSetting, "StillFilePath"), pictures);

  const std::string folder = pel::testkit::RootPath("stills");
  pel::testkit::SetRegString(HKEY_CURRENT_USER, kSetting, "StillFilePath", folder);
  struct Case {
    const char* number;
    const char* interval;
    const char* expect;
  } cases[] = {
      {nullptr, nullptr, "snapshots 1 every 1000"},
      {"3", "0.5", "snapshots 3 every 500"},
      {"2", "1.25", "snapshots 2 every 1250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    if (c.number)
      pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "StillCaptureNumber", c.number);
    if (c.interval)
      pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "StillCaptureInterval", c.interval);
    log_.calls.clear();
    EXPECT_EQ(engine_.StillCapture2(), S_OK);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{c.expect}));
    EXPECT_EQ(display_.snapshotPath.rfind(folder + "/Capture ", 0), 0u) << display_.snapshotPath;
  }
}

TEST_F(AppEngine, ColourModeReadsTheUserPictureAndWritesTheRenderer) {
  pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSetting + "\\Display02", "Hue", 12);
  pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSetting + "\\Display02", "Contrast", 4444);
  EXPECT_EQ(engine_.SetTVColorMode(DC_Setting2), S_OK);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"colours 12,5000,750,4444"}));
  EXPECT_EQ(tvtest::RegString(HKEY_CURRENT_USER, kSetting, "DisplaySetting"), "Display02");
  const std::string renderer = kSetting + "\\Renderer";
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, renderer, "Hue"), 12u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, renderer, "Saturation"), 5000u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, renderer, "Brightness"), 750u);
  EXPECT_EQ(tvtest::RegDword(HKEY_LOCAL_MACHINE, renderer, "Contrast"), 4444u);
  EXPECT_TRUE(tvtest::KeyExists(HKEY_CURRENT_USER, kSetting + "\\Display02"));

  // The mode read back is the machine's setting, which the put does not write.
  DISPLAY_COLOR_MODE mode = DC_Setting1;
  EXPECT_EQ(engine_.GetTVColorMode(mode), S_OK);
  EXPECT_EQ(mode, DC_Setting2);  // missing
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "DisplaySetting", "Display01");
  EXPECT_EQ(engine_.GetTVColorMode(mode), S_OK);
  EXPECT_EQ(mode, DC_Setting1);
  log_.calls.clear();
  EXPECT_EQ(engine_.SetTVColorMode(static_cast<DISPLAY_COLOR_MODE>(7)),
            S_OK);  // any other: Display01
  EXPECT_EQ(tvtest::RegString(HKEY_CURRENT_USER, kSetting, "DisplaySetting"), "Display01");
}

TEST_F(AppEngine, SettingsDialogWithoutTheSettingsObject) {
  EXPECT_EQ(engine_.DoPrefDialog2(reinterpret_cast<HWND>(5)), S_OK);
  EXPECT_EQ(engine_.ClosePrefDialog2(reinterpret_cast<HWND>(5)), S_OK);
  EXPECT_TRUE(log_.calls.empty());  // nothing refreshed: no dialog ran
  ASPECT_RATIO r = static_cast<ASPECT_RATIO>(42);
  EXPECT_EQ(engine_.GetTVAspectRatio(r), S_FALSE);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(engine_.SetTVAspectRatio(AR_Wide), S_FALSE);
}

TEST_F(AppEngine, SettingsDialogRunsModallyAndItsCallbackSetsThePicture) {
  tvtest::PrefLog pref;
  tvtest::PrefRegistration registration(&pref);
  pref.duringModal = [](PELOPTIONS_CALLBACK cb) {
    ASSERT_TRUE(cb);
    cb(0, 10, 20, 30, 40, 50, 0);  // hue, saturation, brightness, contrast, sharpness
    cb(1, 1, 1, 1, 1, 1, 1);       // other codes do nothing
  };
  EXPECT_EQ(engine_.DoPrefDialog2(reinterpret_cast<HWND>(77)), S_OK);
  EXPECT_EQ(pref.calls, (std::vector<std::string>{"SetCallback", "DoModal 77"}));
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"procamp 2=10", "procamp 3=20", "procamp 0=30",
                                                  "procamp 1=40", "procamp 4=50", "procamp apply 1",
                                                  "tv reload", "play load"}));
  // The dialog has closed: a late call reaches nobody.
  log_.calls.clear();
  pref.callback(0, 1, 2, 3, 4, 5, 0);
  EXPECT_TRUE(log_.calls.empty());

  pref.calls.clear();
  EXPECT_EQ(engine_.ClosePrefDialog2(reinterpret_cast<HWND>(78)), S_OK);
  EXPECT_EQ(pref.calls, (std::vector<std::string>{"CloseDialog 78"}));
}

TEST_F(AppEngine, AspectRatioThroughTheSettingsObject) {
  tvtest::PrefLog pref;
  tvtest::PrefRegistration registration(&pref);
  ASPECT_RATIO r = static_cast<ASPECT_RATIO>(42);
  // As the settings library answers: not implemented, so nothing is read or saved.
  EXPECT_EQ(engine_.GetTVAspectRatio(r), S_FALSE);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(engine_.SetTVAspectRatio(AR_Wide), S_FALSE);
  EXPECT_EQ(pref.calls, (std::vector<std::string>{"Load", "get_dispProp aspect ratio", "Load",
                                                  "put_dispProp aspect ratio"}));
  // A settings object that answers.
  pref.dispResult = S_OK;
  struct Case {
    LONG stored;
    HRESULT result;
    ASPECT_RATIO ratio;
  } cases[] = {
      {1027, S_OK, AR_Normal}, {4105, S_OK, AR_Wide}, {5, S_FALSE, static_cast<ASPECT_RATIO>(42)}};
  for (const Case& c : cases) {
    r = static_cast<ASPECT_RATIO>(42);
    pref.dispValue = c.stored;
    EXPECT_EQ(engine_.GetTVAspectRatio(r), c.result);
    EXPECT_EQ(r, c.ratio);
  }
  pref.calls.clear();
  EXPECT_EQ(engine_.SetTVAspectRatio(AR_Wide), S_OK);
  EXPECT_EQ(pref.putValue, 4105);
  EXPECT_EQ(pref.calls.back(), "Save");
  EXPECT_EQ(engine_.SetTVAspectRatio(AR_Normal), S_OK);
  EXPECT_EQ(pref.putValue, 1027);
  pref.calls.clear();
  EXPECT_EQ(engine_.SetTVAspectRatio(static_cast<ASPECT_RATIO>(2)), S_FALSE);
  EXPECT_TRUE(pref.calls.empty());
}

TEST_F(AppEngine, OwnerWindowSetsTheStyleFlags) {
  EXPECT_EQ(engine_.SetVideoOwnerWindow2(1234), S_OK);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"display owner 1234"}));
  EXPECT_EQ(engine_.EnableFlags(),
            1u << EF_Style_TV | 1u << EF_Style_FullTV | 1u << EF_Style_MiniTV);
}

// The folders are handed to the desktop's opener (here a script that notes its argument).
TEST_F(AppEngine, FoldersOpenInTheDesktopsOpener) {
  const std::string script = pel::testkit::RootPath("opener.sh"),
                    note = pel::testkit::RootPath("opened.txt");
  ASSERT_TRUE(
      pel::testkit::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + note + "'\n"));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("PELORIN_OPENER", script.c_str(), 1);
  const std::string stills = pel::testkit::RootPath("stills"),
                    videos = pel::testkit::RootPath("videos");
  std::filesystem::create_directories(stills);
  std::filesystem::create_directories(videos);
  pel::testkit::SetRegString(HKEY_CURRENT_USER, kSetting, "StillFilePath", stills);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "VideoFilePath", videos);
  EXPECT_EQ(engine_.OpenStillCaptureFolder2(), S_OK);
  EXPECT_EQ(engine_.OpenVideoCaptureFolder2(), S_OK);
  // The opener runs on its own; wait for both notes (bounded).
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = pel::testkit::ReadFile(note);
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
    ::usleep(50000);
  }
  ::unsetenv("PELORIN_OPENER");
  EXPECT_NE(text.find(stills + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(videos + "\n"), std::string::npos) << text;
}

TEST(CaptureLookup, EveryPieceMustOccurInTheDevicePath) {
  struct Case {
    const char* path;
    const char* id;
    bool match;
  } cases[] = {
      {"\\\\?\\pci#ven_1131&dev_7134#4&1#{65e8773d}\\global", "pci\\ven_1131", true},
      {"\\\\?\\pci#ven_1131&dev_7134#4&1#{65e8773d}\\global", "ven_1131\\pci", true},  // any order
      {"\\\\?\\pci#ven_1131&dev_7134#4&1#{65e8773d}\\global", "PCI\\ven_1131",
       false},  // case-sensitive
      {"\\\\?\\usb#vid_1048&pid_0600#1", "pci\\ven_1131", false},
      {"\\\\?\\usb#vid_1048&pid_0600#1", "", true},
      {"\\\\?\\usb#vid_1048&pid_0600#1", "\\\\", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DevicePathMatches(c.path, c.id), c.match) << c.path << " / " << c.id;
  EXPECT_EQ(DevicePathPieces("a\\\\b\\"), (std::vector<std::string>{"a", "b"}));
}

TEST(CaptureLookup, FirstMatchingDeviceOfTheVideoInputCategory) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD cookie = pel::AddDeviceProvider([](const GUID& category) {
    std::vector<pel::DeviceEntry> v;
    if (category != CLSID_VideoInputDeviceCategory) return v;
    pel::DeviceEntry noPath;
    noPath.friendlyName = u"No Path";
    v.push_back(noPath);
    pel::DeviceEntry usb;
    usb.friendlyName = u"USB Card";
    usb.devicePath = u"\\\\?\\usb#vid_1048&pid_0600#1";
    v.push_back(usb);
    pel::DeviceEntry pci;
    pci.friendlyName = u"PCI Card";
    pci.devicePath = u"\\\\?\\pci#ven_1131&dev_7134#4&1";
    v.push_back(pci);
    return v;
  });
  auto nameOf = [](IMoniker* m) {
    CComPtr<IPropertyBag> bag;
    m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag));
    CComVariant v;
    bag->Read(u"FriendlyName", &v, nullptr);
    return std::string(pel::BstrView(v.bstrVal));
  };
  IMoniker* m = nullptr;
  ASSERT_TRUE(FindCaptureDevice("pci\\ven_1131", &m));
  EXPECT_EQ(nameOf(m), "PCI Card");
  m->Release();
  ASSERT_TRUE(FindCaptureDevice("", &m));
  EXPECT_EQ(nameOf(m), "USB Card");  // the first with a readable device path
  m->Release();
  EXPECT_FALSE(FindCaptureDevice("pci\\ven_9999", &m));
  EXPECT_EQ(m, nullptr);
  pel::RemoveDeviceProvider(cookie);
}

}  // namespace
