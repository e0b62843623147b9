// The application controller over small engines: its device identity, the event source,
// display modes, volume bits, power messages, the registry values it reads and writes,
// the automation object's methods and the settings host.
#include "fake_engines.h"
#include "interface/settings.h"
#include "options/pelpref_stubs.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"
#include "viewer/app/controller.h"
#include "viewer/app/pref_host.h"
#include "viewer/app/sound_owner.h"
#include "viewer/app/velmora_tv.h"

#include "engine/runtime/capture_runtime.h"
#include "foundation/content/content_host.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_config.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/messages.h"
#include "platform/win/thread_id.h"
#include "testkit/pump.h"
#include "viewer/app/message_box.h"

#include "viewer/app/power_watch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using pel::testkit::SetRegDword;
using pel::testkit::SetRegString;

class CListener final : public IEventListener {
 public:
  explicit CListener(bool answer = true, DWORD refuse = 0) : answer_(answer), refuse_(refuse) {}
  bool OnEvent(DWORD code, IEventSource*) override {
    codes.push_back(code);
    return code == refuse_ ? answer_ : true;
  }
  std::vector<DWORD> codes;

 private:
  bool answer_;
  DWORD refuse_;
};

// A controller of the process, initialised for device 0 over fake engines.
// ViewMode is written first (as a DWORD) unless the test wrote its own.
struct Viewer {
  explicit Viewer(int device = 0, bool ownViewMode = false) : controller(&engines) {
    if (!ownViewMode) SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 0);
    SetAppController(&controller);
    EXPECT_EQ(controller.Initialize(device), S_OK);
  }
  ~Viewer() { SetAppController(nullptr); }
  CFakeEngines engines;
  CAppController controller;
};

TEST(Controller, DeviceIdentityFromDeviceOrder) {
  const std::string value = "@device:pnp:\\\\?\\pci#ven_1461&dev_a836#{65e8773d}\\global";
  SetRegString(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "2", value);
  Viewer v(2);
  std::string path;
  pel::Utf16ToUtf8(v.controller.GetDevicePath(), path);
  EXPECT_EQ(path, "\\\\?\\pci#ven_1461&dev_a836#{65e8773d}\\global");
  EXPECT_EQ(v.controller.GetDeviceKey(), "@device:pnp://?/pci#ven_1461&dev_a836#{65e8773d}/global");
  EXPECT_EQ(v.engines.devicePath, v.controller.GetDevicePath());
  // ViewMode absent: one viewer, no shared-state slot even for device 2.
  EXPECT_EQ(v.controller.GetViewMode(), kViewModeSingle);
  EXPECT_EQ(v.controller.GetSharedStateSlot(), -1);
  // Initialize's bits: mute, volume up and down, video list and guide.
  EXPECT_EQ(*v.controller.GetEnableFlags(), EfaBit(EFA_Mute) | EfaBit(EFA_VolumeUp) | EfaBit(EFA_VolumeDown) |
                                                EfaBit(EFA_ModeRecordings) | EfaBit(EFA_ModeGuide));
  // The shared state: this process attended slot 2 with its process id.
  ULONG pids[16];
  ASSERT_EQ(GetStateBoard().GetDataAll(DllSh::DI_ProcessId, pids, 16), S_OK);
  EXPECT_EQ(pids[2], GetCurrentProcessId());
}

TEST(Controller, ViewModeOfAStringValueIsOne) {
  SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", "1");
  Viewer v(1, true);
  EXPECT_EQ(v.controller.GetViewMode(), kViewModeSingle);
  SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 1);
  Viewer w(1, true);
  EXPECT_EQ(w.controller.GetViewMode(), kViewModeSeveral);
  EXPECT_EQ(w.controller.GetSharedStateSlot(), 1);
}

TEST(Controller, AMissingEngineFailsInitialize) {
  CFakeEngines engines;
  engines.noRecorder = true;
  CAppController c(&engines);
  EXPECT_EQ(c.Initialize(0), E_FAIL);
  EXPECT_EQ(c.GetVolume(), -1);
  EXPECT_EQ(c.GetMuteState(), MS_Unknown);
}

TEST(Controller, EventSourceOrderRefusalAndDuplicates) {
  Viewer v;
  CListener first, refuser(false, VE_DisplayModeChanging);
  v.controller.AddListener(&first);
  v.controller.AddListener(&first);
  bool changed = true;
  v.controller.SetDisplayMode(DM_TV, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(v.controller.GetDisplayMode(), DM_TV);
  EXPECT_EQ(first.codes, (std::vector<DWORD>{VE_DisplayModeChanging, VE_DisplayModeChanging, VE_DisplayModeChanged,
                                              VE_DisplayModeChanged}));
  v.controller.AddListener(&refuser);
  first.codes.clear();
  v.controller.SetDisplayMode(DM_Guide, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(v.controller.GetDisplayMode(), DM_TV);
  EXPECT_EQ(refuser.codes, std::vector<DWORD>{VE_DisplayModeChanging});
  v.controller.RemoveListener(&first);
  v.controller.RemoveListener(&refuser);
  EXPECT_TRUE(v.controller.Notify(VE_MuteChanged));
}

TEST(Controller, VolumeBitsFollowTheVolume) {
  Viewer v;
  struct Case {
    int volume;
    bool up, down;
  };
  for (const Case& c : {Case{10000, false, true}, Case{0, true, false}, Case{5000, true, true}, Case{20000, false, true}}) {
    SCOPED_TRACE(c.volume);
    v.controller.SetVolume(c.volume);
    const DWORD f = *v.controller.GetEnableFlags();
    EXPECT_EQ((f & EfaBit(EFA_VolumeUp)) != 0, c.up);
    EXPECT_EQ((f & EfaBit(EFA_VolumeDown)) != 0, c.down);
  }
}

TEST(Controller, PowerMessages) {
  Viewer v;  // one viewer: the restart previews as the single view
  CallLog& log = v.engines.log;
  v.engines.recorder->recording = true;
  EXPECT_EQ(v.controller.OnPowerBroadcast(PBT_APMQUERYSUSPEND, 0), BROADCAST_QUERY_DENY);
  v.engines.recorder->recording = false;
  EXPECT_EQ(v.controller.OnPowerBroadcast(PBT_APMQUERYSTANDBY, 0), 1);
  log.calls.clear();
  EXPECT_EQ(v.controller.OnPowerBroadcast(PBT_APMSUSPEND, 0), 1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"Player.Stop", "StopGraph", "ReleaseDevice"}));
  log.calls.clear();
  // Two resume messages after one suspend restart once.
  EXPECT_EQ(v.controller.OnPowerBroadcast(PBT_APMRESUMEAUTOMATIC, 0), 1);
  EXPECT_EQ(v.controller.OnPowerBroadcast(PBT_APMRESUMESUSPEND, 0), 1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"CreateDevice", "StartPreview single"}));
  EXPECT_EQ(v.controller.OnPowerBroadcast(0x30, 0), 1);
}

TEST(Controller, DisplaySettingsAndAspectRatio) {
  Viewer v;
  HKEY key = nullptr;
  const std::string stored = std::string(kRendererKey) + "\\Display01";
  SetRegDword(HKEY_CURRENT_USER, stored, "Hue", 7);
  struct Case {
    int index;
    const char* display;
    std::string applied;
  };
  const Case cases[] = {
      {0, "DisplayOSD", "ApplyColorValues 0 10000 750 10000"},
      {1, "Display01", "ApplyColorValues 7 10818 1440 10272"},
      {2, "Display02", "ApplyColorValues 0 10000 750 10000"},
      {5, "Display01", "ApplyColorValues 7 10818 1440 10272"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    v.engines.log.calls.clear();
    v.controller.SelectDisplaySetting(c.index);
    EXPECT_EQ(v.engines.log.calls, std::vector<std::string>{c.applied});
    Utlo::CLogRegKey r;
    ASSERT_EQ(r.Open(HKEY_CURRENT_USER, kRendererKey, KEY_READ), S_OK);
    std::string name;
    ASSERT_EQ(r.QueryCString("DisplaySetting", name, 128, 7), S_OK);
    EXPECT_EQ(name, c.display);
  }
  (void)key;
  for (auto [ratio, want] : {std::pair{0, 0x403u}, std::pair{1, 0x1009u}, std::pair{2, 0u}}) {
    v.controller.SetAspectRatio(ratio);
    DWORD value = 99;
    EXPECT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kRendererKey, "aspect ratio", value));
    EXPECT_EQ(value, want);
  }
}

TEST(Controller, PresetTitlesAndStorageFolder) {
  // A simulated 1500TV: its video input's friendly name names the preset key.
  ASSERT_TRUE(pel::testkit::WriteFile(pel::hw::CardConfigPath().string(), "[Card0]\nModel=1500TV\n"));
  ASSERT_EQ(capdev::RegisterCaptureRuntime(), S_OK);
  std::string path;
  pel::Utf16ToUtf8(pel::hw::DevicePath(*pel::hw::FindCardModel("1500TV"), 0, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}", "global"), path);
  SetRegString(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "0", "@device:pnp:" + path);
  Viewer v;
  std::string name;
  pel::Utf16ToUtf8(v.controller.GetDeviceName(), name);
  EXPECT_EQ(name, "ELSA EX-VISION 1500TV Video Capture");
  for (int i = 0; i < 4; ++i) {
    char sub[16];
    std::snprintf(sub, sizeof sub, "\\Capture\\%02d", i);
    SetRegString(HKEY_LOCAL_MACHINE, std::string(kSettingKey) + "\\" + name + sub, "Title",
                 "preset " + std::to_string(i));
  }
  const auto titles = v.controller.GetRecordingPresetTitles();
  EXPECT_EQ(titles, (std::vector<std::string>{"preset 0", "preset 1", "preset 2", "preset 3"}));

  const std::string storage = pel::reg::kVideoStorageKey;
  const std::string there = pel::testkit::RootPath("rec2");
  std::filesystem::create_directories(there);
  SetRegString(HKEY_LOCAL_MACHINE, storage, "00Path", pel::testkit::RootPath("missing"));
  SetRegDword(HKEY_LOCAL_MACHINE, storage, "00Enable", 1);
  SetRegString(HKEY_LOCAL_MACHINE, storage, "01Path", there);
  SetRegDword(HKEY_LOCAL_MACHINE, storage, "01Enable", 0);
  SetRegString(HKEY_LOCAL_MACHINE, storage, "02Path", there);
  SetRegDword(HKEY_LOCAL_MACHINE, storage, "02Enable", 1);
  std::string folder;
  EXPECT_EQ(v.controller.GetStorageFolder(folder), there);
}

TEST(Controller, StillPicturePrefix) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(StillPicturePrefix("/p", 0), "/p/Capture 1970年01月01日 09時00分00秒");
  Viewer v;
  SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "StillCaptureNumber", "3");
  v.controller.TakeStillPicture();
  EXPECT_TRUE(v.engines.log.Has("Snapshots 3 1000"));
}

// ---- the automation object on the controller

struct Automation : Viewer {
  Automation() { object = new CVELMORATV(); }
  ~Automation() { object->Release(); }
  CVELMORATV* object;
};

TEST(Automation, StartCaptureBuildsTheRequest) {
  struct Case {
    const char* genre;
    DWORD language;
    const char* wantGenre;
    const char* wantSub;
    DWORD wantLanguage;
  };
  const Case cases[] = {
      {"G::S", 1, "G", "S", 2}, {"G::S::T", 2, "G", "S::T", 3}, {"ドラマ", 3, "ドラマ", "", 4},
      {"", 0, "", "", 2},       {"a::", 7, "a", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genre);
    Automation a;
    BSTR title = pel::SysAllocString(std::string_view("番組")), genre = pel::SysAllocString(std::string_view(c.genre));
    BSTR leave = pel::SysAllocString(std::string_view("leave"));
    ASSERT_EQ(a.object->put_StartCapture(&title, &genre, 4, c.language, 45000.5, 45000.75, leave), S_OK);
    const RecordRequest& r = a.engines.recorder->last;
    EXPECT_EQ(r.genre, c.wantGenre);
    EXPECT_EQ(r.subGenre, c.wantSub);
    EXPECT_EQ(r.tvLanguage, c.wantLanguage);
    EXPECT_EQ(r.quality, 4);
    EXPECT_EQ(r.leaveCondition, "leave");
    EXPECT_DOUBLE_EQ(static_cast<DATE>(r.start), 45000.5);
    // The strings come back as the recording uses them.
    EXPECT_EQ(std::string(pel::BstrView(title)), "番組");
    EXPECT_EQ(std::string(pel::BstrView(genre)), std::string(c.wantGenre) + "::" + c.wantSub);
    SysFreeString(title), SysFreeString(genre), SysFreeString(leave);
  }
}

TEST(Automation, RefusedStartLeavesTheStringsAndFails) {
  Automation a;
  a.engines.recorder->startAnswer = 12;
  BSTR title = pel::SysAllocString(std::string_view("t")), genre = pel::SysAllocString(std::string_view("g"));
  BSTR before = title;
  EXPECT_EQ(a.object->put_StartCapture(&title, &genre, 0, 0, 0, 0, nullptr), E_FAIL);
  EXPECT_EQ(title, before);
  SysFreeString(title), SysFreeString(genre);
  EXPECT_EQ(a.object->StopCapture(), S_OK);
}

TEST(Automation, LockCapture) {
  struct Case {
    bool recording;
    int answer;  // -1: no dialog expected
    HRESULT want;
    bool locked, stopped;
  };
  const Case cases[] = {{false, -1, S_OK, true, false},
                        {true, 6, E_FAIL, false, false},
                        {true, 0, E_FAIL, false, false},
                        {true, 7, S_OK, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Automation a;
    a.engines.recorder->recording = c.recording;
    int prompts = 0;
    SetCountdownPrompt([&](int resource, int seconds) {
      ++prompts;
      EXPECT_EQ(resource, 194);
      EXPECT_EQ(seconds, 30);
      return c.answer;
    });
    EXPECT_EQ(a.object->LockCapture(), c.want);
    EXPECT_EQ(prompts, c.answer < 0 ? 0 : 1);
    EXPECT_EQ(a.engines.recorder->locked, c.locked);
    EXPECT_EQ(a.engines.log.Has("StopCapture"), c.stopped);
  }
}

TEST(Automation, SwitchOsdOptions) {
  Automation a;
  struct Case {
    LONG index, option;
    const char* value;  // the HKCU Setting DWORD written, or nullptr
    DWORD want;
  };
  const Case cases[] = {{2, 0, "use OSD", 1},    {2, 1, "use OSD", 0},        {6, 0, "AnimateOSD", 1},
                        {6, 3, "AnimateOSD", 0}, {9, 0, "BackgroundOSD", 1}, {7, 0, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index * 10 + c.option);
    EXPECT_EQ(a.object->putref_SwitchOSDOption(c.index, c.option), S_OK);
    if (!c.value) continue;
    DWORD v = 99;
    EXPECT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, c.value, v));
    EXPECT_EQ(v, c.want);
  }
  // 0 and 1 go to the display settings and the aspect ratio.
  a.engines.log.calls.clear();
  EXPECT_EQ(a.object->putref_SwitchOSDOption(0, 1), S_OK);
  EXPECT_TRUE(a.engines.log.Has("ApplyColorValues 0 10000 750 10000"));  // Display02
}

TEST(Automation, PlayVideoAndSetChannel) {
  Automation a;
  EXPECT_EQ(a.object->PlayVideo(42, 1), S_OK);
  EXPECT_EQ(a.object->SetChannel(2, 12), S_OK);
  EXPECT_TRUE(a.engines.log.Has("OpenContent 42 head"));
  EXPECT_TRUE(a.engines.log.Has("Player.Start"));
  EXPECT_TRUE(a.engines.log.Has("tune 2 12"));
}

TEST(Automation, NoControllerAnswersEPointer) {
  CVELMORATV* object = new CVELMORATV();
  EXPECT_EQ(object->Initialize(0), E_POINTER);
  EXPECT_EQ(object->put_Show(1), E_POINTER);
  object->Release();
}

// ---- the settings host

TEST(PrefHost, DefaultsByName) {
  Viewer v;
  CPrefHost* host = new CPrefHost(&v.controller);
  struct Case {
    const char* display;  // nullptr: GetDefaultRenderDWORD / GetDefaultSettingDWORD
    const char* name;
    bool setting;
    HRESULT want;
    long value;
  };
  const Case cases[] = {
      {"Display02", "hue", false, S_OK, 0},
      {"DISPLAY02", "HUE", false, S_OK, 0},
      {"displayosd", "Contrast", false, S_OK, 10000},
      {"Display01", "saturation", false, S_OK, 10818},
      {"Display03", "hue", false, E_INVALIDARG, 0},
      {"Display01", "sharpness", false, E_INVALIDARG, 0},
      {nullptr, "aspect ratio", false, S_OK, 1027},
      {nullptr, "USE DEINTERLACE", false, S_OK, -1},
      {nullptr, "brightness", false, S_OK, 1440},
      {nullptr, "nothing", false, E_INVALIDARG, 0},
      {nullptr, "SkipOnce", true, S_OK, 15000},
      {nullptr, "sleep timer", true, S_OK, 60},
      {nullptr, "aspect ratio", true, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "-") + "/" + c.name);
    long value = 0;
    const HRESULT hr = c.display ? host->GetDefaultRenderDisplayDWORD(c.display, c.name, &value)
                       : c.setting ? host->GetDefaultSettingDWORD(c.name, &value)
                                   : host->GetDefaultRenderDWORD(c.name, &value);
    EXPECT_EQ(hr, c.want);
    if (SUCCEEDED(c.want)) EXPECT_EQ(value, c.value);
  }
  char buffer[16];
  SetRegString(HKEY_CURRENT_USER, kRendererKey, "DisplaySetting", "Display02");
  EXPECT_EQ(host->GetDefaultRenderString("DisplaySetting", buffer, sizeof buffer), S_OK);
  EXPECT_STREQ(buffer, "Display01");
  EXPECT_EQ(host->GetDefaultRenderString("DisplaySetting", buffer, 4), E_UNEXPECTED);
  EXPECT_EQ(host->GetDefaultRenderString("DisplaySetting", buffer, 0x80000000u), E_UNEXPECTED);
  EXPECT_EQ(host->GetDefaultRenderString("other", buffer, sizeof buffer), E_INVALIDARG);
  host->Release();
}

TEST(PrefHost, CallbackSetsThePictureForCodeZeroOnly) {
  Viewer v;
  PrefOptionsCallback(0, 1, 2, 3, 4, 5, 6);
  PrefOptionsCallback(1, 9, 9, 9, 9, 9, 9);
  EXPECT_EQ(v.engines.log.Count("SetVideoQuality 1 2 3 4 5"), 1);
  EXPECT_EQ(v.engines.log.Count("SetVideoQuality 9 9 9 9 9"), 0);
}

// A settings dialog in the process: records what the viewer hands it and what it does.
struct DialogScript {
  IUnknown* host = nullptr;
  int extraHostRefs = 0;  // references the dialog keeps (and forgets)
  DWORD setQuality = 0;   // LastRecQuality the dialog writes, 0 none
  CAppController* controller = nullptr;
  bool sawOpen = false;
  bool secondShowRefused = false;
};
DialogScript gScript;

struct CFakePref final : CPELPrefStubs<CFakePref> {
  HRESULT SetInterface(IUnknown* host) override {
    if (host) {
      gScript.host = host;
      for (int i = 0; i < gScript.extraHostRefs; ++i) host->AddRef();
    }
    return S_OK;
  }
  HRESULT SetCallback(void*) override { return S_OK; }
  HRESULT DoModal(HWND) override {
    gScript.sawOpen = gScript.controller->PreferencesOpen();
    if (gScript.setQuality)
      SetRegDword(HKEY_CURRENT_USER, LastRecQualityKey(kViewModeSingle, -1), "LastRecQuality", gScript.setQuality);
    // A second dialog meanwhile, in this or any process, is refused.
    std::string said;
    SetMessageSink([&](const std::string&, const std::string& text) { said = text; });
    gScript.controller->ShowPreferences(nullptr);
    SetMessageSink({});
    gScript.secondShowRefused = said == pel::viewer::kTextAlreadyOpen;
    return S_OK;
  }
  HRESULT CloseDialog(HWND) override { return S_OK; }
};

TEST(PrefHost, ShowPreferences) {
  Viewer v;
  // Without the settings library nothing is shown, and the guard is given back.
  v.controller.ShowPreferences(nullptr);
  HANDLE probe = OpenMutexA(SYNCHRONIZE, FALSE, pel::viewer::kPrefMutexName);
  EXPECT_EQ(probe, nullptr);
  // With a dialog: LastRecQuality 9 is put back, the host lives on only by the dialog's
  // own references, the engines reload their settings.
  auto* factory = new pel::CClassFactory(pel::CreatorOf<CFakePref>());
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(pel::viewer::CLSID_PELPref, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  factory->Release();
  SetRegDword(HKEY_CURRENT_USER, LastRecQualityKey(kViewModeSingle, -1), "LastRecQuality", 3);
  gScript = {};
  gScript.controller = &v.controller;
  gScript.setQuality = 9;
  gScript.extraHostRefs = 1;
  v.controller.ShowPreferences(nullptr);
  EXPECT_TRUE(gScript.sawOpen);
  EXPECT_TRUE(gScript.secondShowRefused);
  EXPECT_FALSE(v.controller.PreferencesOpen());
  DWORD quality = 0;
  EXPECT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, LastRecQualityKey(kViewModeSingle, -1).c_str(), "LastRecQuality", quality));
  EXPECT_EQ(quality, 3u);
  EXPECT_TRUE(v.engines.log.Has("ApplyVideoQuality"));
  EXPECT_TRUE(v.engines.log.Has("LoadTrickPlaySettings"));
  EXPECT_TRUE(v.engines.log.Has("ReloadRendererSettings"));
  // The dialog's own reference still holds the host: releasing it is the last release.
  ASSERT_NE(gScript.host, nullptr);
  EXPECT_EQ(gScript.host->Release(), 0u);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, pel::viewer::kPrefMutexName), nullptr);
  CoRevokeClassObject(cookie);
}


// ---- sound ownership on the board (one process: its own slot)

TEST(SoundOwner, TheRuleOnTheOwnSlot) {
  SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 1);
  Viewer v(0, true);
  DllSh::CStateBoard board;
  ASSERT_EQ(board.SetData(DllSh::DI_MainWindow, 1, nullptr), S_OK);
  struct Step {
    const char* name;
    bool active, apply;
    ULONG mainWindow;
    bool muted;
  };
  const Step steps[] = {
      {"activated", true, true, 1, false},
      {"deactivated", false, true, 1, true},
      {"broadcast: none active, the most recent with a window sounds", false, false, 1, false},
      {"broadcast: without a main window nobody sounds", false, false, 0, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(board.SetData(DllSh::DI_MainWindow, s.mainWindow, nullptr), S_OK);
    v.controller.UpdateSoundOwner(s.active, s.apply);
    EXPECT_EQ(v.engines.audio->muted, s.muted);
    ULONG active = 9;
    ASSERT_EQ(board.GetData(DllSh::DI_Active, active), S_OK);
    if (s.apply) EXPECT_EQ(active, s.active ? 1u : 0u);
  }
  EXPECT_EQ(FindSoundOwner(), -1);
  ASSERT_EQ(board.SetData(DllSh::DI_MainWindow, 1, nullptr), S_OK);
  EXPECT_EQ(FindSoundOwner(), 0);
  EXPECT_TRUE(IsSoundFree());
  SetInstanceActive(true);
  EXPECT_FALSE(IsSoundFree());
  // In view mode 1 the rule does nothing.
  SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", 0);
  Viewer single(0);
  single.engines.log.calls.clear();
  single.controller.UpdateSoundOwner(false, true);
  single.controller.UpdateSoundOwner(false, false);
  EXPECT_TRUE(single.engines.log.calls.empty());
}

// ---- suspend and resume from logind, on a stand-in system bus

TEST(PowerWatch, PrepareForSleepStopsAndRestartsThePreview) {
  // The test's private bus stands in for the system bus; this test owns logind's name there.
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session, nullptr);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  QDBusConnection logind = QDBusConnection::connectToBus(QString::fromUtf8(session), QStringLiteral("logind"));
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
  Viewer v;
  CPowerWatch watch(&v.controller);
  ASSERT_TRUE(watch.IsWatching());
  auto sleep = [&](bool start) {
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                QStringLiteral("org.freedesktop.login1.Manager"),
                                                QStringLiteral("PrepareForSleep"));
    m << start;
    ASSERT_TRUE(logind.send(m));
  };
  auto until = [&](const std::string& call) {
    return pel::testkit::PumpUntil([&] { return v.engines.log.Has(call); }, 6000);
  };
  v.engines.log.calls.clear();
  sleep(true);
  ASSERT_TRUE(until("ReleaseDevice"));
  EXPECT_EQ(v.engines.log.calls, (std::vector<std::string>{"Player.Stop", "StopGraph", "ReleaseDevice"}));
  v.engines.log.calls.clear();
  sleep(false);
  ASSERT_TRUE(until("StartPreview single"));
  EXPECT_EQ(v.engines.log.calls, (std::vector<std::string>{"CreateDevice", "StartPreview single"}));
  // A signal from anyone but logind's name is not a suspend.
  QDBusConnection other = QDBusConnection::connectToBus(QString::fromUtf8(session), QStringLiteral("other"));
  v.engines.log.calls.clear();
  QDBusMessage fake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                 QStringLiteral("org.freedesktop.login1.Manager"),
                                                 QStringLiteral("PrepareForSleep"));
  fake << true;
  ASSERT_TRUE(other.send(fake));
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(v.engines.log.calls.empty());
  QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
  QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

// ---- the recording-quality choice of the on-screen display

class CFakeWindow final : public IMainWindow {
 public:
  bool Create() override { return true; }
  bool Exists() override { return true; }
  void Show(DWORD) override {}
  void RestoreAndRaise() override {}
  void SetRecordingQualityChoice(int index) override { choices.push_back(index); }
  void SetProgramSpanChoice(int span) override { spans.push_back(span); }
  void SendCommand(int) override {}
  void TileWindow(int) override {}
  void HideOSD() override {}
  HWND Handle() override { return nullptr; }
  std::vector<int> choices, spans;
};

TEST(Automation, RecordingQualityChoiceStaysWithinThePresets) {
  // Four presets (00 to 03) under the simulated card's name.
  ASSERT_TRUE(pel::testkit::WriteFile(pel::hw::CardConfigPath().string(), "[Card0]\nModel=1500TV\n"));
  ASSERT_EQ(capdev::RegisterCaptureRuntime(), S_OK);
  std::string path;
  pel::Utf16ToUtf8(pel::hw::DevicePath(*pel::hw::FindCardModel("1500TV"), 0, "{65E8773D-8F56-11D0-A3B9-00A0C9223196}",
                                       "global"),
                   path);
  SetRegString(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "0", "@device:pnp:" + path);
  for (int i = 0; i < 4; ++i)
    SetRegString(HKEY_LOCAL_MACHINE,
                 std::string(kSettingKey) + "\\ELSA EX-VISION 1500TV Video Capture\\Capture\\0" + std::to_string(i),
                 "Title", "q" + std::to_string(i));
  Automation a;
  auto* window = new CFakeWindow();
  MainWindowSlot().reset(window);
  for (LONG option : {0, 2, 3, 4, -1, 6, 1}) EXPECT_EQ(a.object->putref_SwitchOSDOption(3, option), S_OK);
  EXPECT_EQ(window->choices, (std::vector<int>{0, 2, 3, 1}));
  EXPECT_EQ(a.object->putref_SwitchOSDOption(4, 2), S_OK);
  EXPECT_EQ(window->spans, std::vector<int>{3});
  MainWindowSlot().reset();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
