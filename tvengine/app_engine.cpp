#include "tvengine/app_engine.h"

#include "platform/com/class_table.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/product_registry.h"
#include "platform/win/program_path.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"
#include "tvengine/object_dispatch.h"
#include "tvengine/path_join.h"
#include "tvengine/play_graph_obj.h"
#include "tvengine/play_video_display.h"
#include "tvengine/reg_key.h"
#include "tvengine/tune_objects.h"
#include "tvengine/tv_graph_obj.h"
#include "tvengine/video_display.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

PEL_TRACE_CHANNEL(appengine);

namespace pelsetup2 {

namespace {

constexpr int kSwShow = 5;
constexpr LONG kAspectNormal = 1027, kAspectWide = 4105;
using pel::reg::kRendererKey;

// The engine that opened the settings dialog, for the dialog's callback.
CAppEngine* gDialogEngine = nullptr;

// A DWORD value read without a type test (the first four bytes of whatever is stored).
DWORD ReadDword(HKEY key, const char* name, DWORD def) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      size == 0)
    return def;
  return value;
}

}  // namespace

HRESULT ModuleFileName(ULONG_PTR hModule, std::string& path) {
  path.clear();
  if (hModule == 0) {
    path = pel::ProgramPath().string();
    return path.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : S_OK;
  }
  // A module handle is the handle dlopen gave: one of the process's loaded objects.
  void* self = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  if (!self || ::dlinfo(self, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    if (self) ::dlclose(self);
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  ::dlclose(self);
  while (map->l_prev) map = map->l_prev;
  for (; map; map = map->l_next) {
    if (reinterpret_cast<ULONG_PTR>(map) != hModule) continue;
    if (!map->l_name || !*map->l_name) return ModuleFileName(0, path);
    path = map->l_name;
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

HRESULT CreatePrefObject(IPELPref** pref) {
  *pref = nullptr;
  CComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(CLSID_CPELPref, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
  if (SUCCEEDED(hr)) hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IPELPref::kIid, reinterpret_cast<void**>(pref));
  if (FAILED(hr))
    PEL_TRACE(appengine, "settings object not available (%08x)", static_cast<unsigned>(hr));
  return hr;
}

CAppEngine::CAppEngine() = default;

CAppEngine::~CAppEngine() {
  if (gDialogEngine == this) gDialogEngine = nullptr;
}

void CAppEngine::AddListener(const AppEngineListener* listener) {
  listeners_.push_back(listener);
}

void CAppEngine::RemoveListener(const AppEngineListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

bool CAppEngine::Notify(DWORD code) {
  const std::vector<const AppEngineListener*> copy = listeners_;
  for (const AppEngineListener* l : copy)
    if (l && *l && !(*l)(code, this)) return false;
  return true;
}

void CAppEngine::SetFlag(ENABLE_FLAGS flag, bool on) {
  const DWORD bit = 1u << flag;
  flags_ = on ? (flags_ | bit) : (flags_ & ~bit);
}

HRESULT CAppEngine::Initialize2(ULONG_PTR hModule) {
  std::string module;
  const HRESULT hr = ModuleFileName(hModule, module);
  if (FAILED(hr)) return hr;
  const std::size_t sep = module.find_last_of("\\/");
  deviceTable_ =
      (sep == std::string::npos ? std::string() : module.substr(0, sep + 1)) + "HWSET.INI";
  // The running program's own files are not beside its binary here but in the install
  // folder, where the device table and the frequency table are installed.
  if (hModule == 0) deviceTable_ = (pel::FolderPath(pel::Folder::Install) / "HWSET.INI").string();

  std::string device, control;
  DWORD volume = 1500, recordLevel = 1000;
  {
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ) == ERROR_SUCCESS) {
      ReadRegistryString(key.Handle(), pel::reg::kMixerDevice.name, device);
      ReadRegistryString(key.Handle(), pel::reg::kMixerLine.name, control);
      volume = ReadDword(key.Handle(), pel::reg::kAudioSelectVolume.name, volume);
      recordLevel = ReadDword(key.Handle(), pel::reg::kAudioSelectRecordLevel.name, recordLevel);
    }
  }
  if (mixer_.Initialize3(device, control, volume) == 0) {
    if (CMixerControlObj* record = mixer_.SelectedRecord()) record->SetVolume(recordLevel);
    SetFlag(EF_VolumeUp, true);
    SetFlag(EF_VolumeDown, true);
    SetFlag(EF_Mute, true);
  }
  store_.Load();
  if (tv_) tv_->Initialize(deviceTable_);
  if (play_) play_->LoadSettings(true);
  if (display_) display_->Start();
  if (channels_) channels_->LoadPresets();
  SetFlag(EF_Style_ClipShelf, true);
  SetFlag(EF_CaptureStill, false);
  SetVolume(volume);
  PEL_TRACE(appengine, "initialised: device table %s, flags %08x", deviceTable_.c_str(), flags_);
  return S_OK;
}

HRESULT CAppEngine::Finalize2() {
  if (display_) display_->Finalize();
  if (play_) play_->Close();
  if (tv_) tv_->Finalize();
  mixer_.Finalize();
  if (channels_) channels_->SaveIndex();
  style_ = AS_Unknown;
  active_ = kActiveNone;
  deviceTable_.clear();
  return S_OK;
}

HRESULT CAppEngine::SetStyle(APP_STYLE style) {
  const APP_STYLE old = style_;
  style_ = style;
  if (Notify(kNotifyStyleChanging)) {
    Notify(kNotifyStyle);
  } else {
    style_ = old;
  }
  return 11;
}

HRESULT CAppEngine::SetMuteState(MUTE_STATE state) {
  mute_ = state;
  if (state == MS_MuteOff) {
    if (play_) play_->MuteOff();
    if (active_ == kActiveLiveTV && tv_) tv_->AudioMute(false);
  } else if (state == MS_MuteOn) {
    if (play_) play_->MuteOn();
    if (active_ == kActiveLiveTV && tv_) tv_->AudioMute(true);
  }
  Notify(kNotifyMute);
  return S_OK;
}

HRESULT CAppEngine::GetVolume(ULONG& volume) {
  CMixerControlObj* c = mixer_.SelectedSpeaker();
  if (!c) return 1;
  DWORD v = 0;
  const UINT r = c->GetVolume(v);
  if (r == 0) volume = v;
  return static_cast<HRESULT>(r);
}

HRESULT CAppEngine::SetVolume(ULONG volume) {
  CMixerControlObj* c = mixer_.SelectedSpeaker();
  const bool set = c && c->SetVolume(volume) == 0;
  if (play_) play_->SetVolume(volume);
  if (!set) return 1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    const DWORD v = volume;
    RegSetValueExA(key, pel::reg::kAudioSelectVolume.name, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
  }
  SetFlag(EF_VolumeUp, volume < 10000);
  SetFlag(EF_VolumeDown, volume != 0);
  Notify(kNotifyVolume);
  return S_OK;
}

std::string CAppEngine::StillName(const SYSTEMTIME& t) {
  char name[128];
  std::snprintf(name, sizeof name, "Capture %d年%02d月%02d日 %02d時%02d分%02d秒", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond);
  return name;
}

std::string CAppEngine::StillFolder() const {
  CRegKey key;
  if (key.Open(HKEY_CURRENT_USER, kSettingKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
    return "C:\\";
  std::string folder;
  if (ReadRegistryString(key.Handle(), pel::reg::kStillFilePath.name, folder) == 0 &&
      !folder.empty())
    return folder;
  char pictures[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, pictures, CSIDL_MYPICTURES, TRUE)) {
    folder = pictures;
    key.SetString(pel::reg::kStillFilePath.name, folder);
  }
  return folder;
}

HRESULT CAppEngine::StillCapture2() {
  LONG number = 1;
  DWORD interval = 1000;
  {
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ) == ERROR_SUCCESS) {
      std::string text;
      if (ReadRegistryString(key.Handle(), pel::reg::kStillCaptureNumber.name, text) == 0 &&
          !text.empty())
        number = std::strtol(text.c_str(), nullptr, 10);
      if (ReadRegistryString(key.Handle(), pel::reg::kStillCaptureInterval.name, text) == 0 &&
          !text.empty()) {
        const double seconds = std::strtod(text.c_str(), nullptr);
        if (seconds >= 0 && seconds * 1000 < 4294967295.0)
          interval = static_cast<DWORD>(seconds * 1000);
      }
    }
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string path = JoinFolder(StillFolder(), StillName(now));
  PEL_TRACE(appengine, "still series %s: %ld pictures every %u ms", path.c_str(),
            static_cast<long>(number), interval);
  if (display_) display_->StartSnapshots(path, number, interval);
  return S_OK;
}

HRESULT CAppEngine::OpenStillCaptureFolder2() {
  const std::string folder = StillFolder();
  ShellExecuteA(nullptr, "open", folder.c_str(), nullptr, folder.c_str(), kSwShow);
  return S_OK;
}

HRESULT CAppEngine::OpenVideoCaptureFolder2() {
  const std::string folder = store_.GetFolder();
  ShellExecuteA(nullptr, "open", folder.c_str(), nullptr, folder.c_str(), kSwShow);
  return S_OK;
}

HRESULT CAppEngine::SetVideoOwnerWindow2(LONG hwnd) {
  if (display_) display_->SetOwnerWindow(hwnd);
  SetFlag(EF_Style_TV, true);
  SetFlag(EF_Style_FullTV, true);
  SetFlag(EF_Style_MiniTV, true);
  return S_OK;
}

HRESULT CAppEngine::GetTVAspectRatio(ASPECT_RATIO& ratio) {
  CComPtr<IPELPref> pref;
  if (FAILED(CreatePrefObject(&pref))) return 1;
  pref->Load();
  CComBSTR name(pel::reg::kAspectRatio.name);
  LONG value = 0;
  if (FAILED(pref->get_dispProp(name, &value))) return 1;
  if (value == kAspectNormal) {
    ratio = AR_Normal;
  } else if (value == kAspectWide) {
    ratio = AR_Wide;
  } else {
    return 1;
  }
  return S_OK;
}

HRESULT CAppEngine::SetTVAspectRatio(ASPECT_RATIO ratio) {
  if (ratio != AR_Normal && ratio != AR_Wide) return 1;
  CComPtr<IPELPref> pref;
  if (FAILED(CreatePrefObject(&pref))) return 1;
  pref->Load();
  CComBSTR name(pel::reg::kAspectRatio.name);
  if (FAILED(pref->put_dispProp(name, ratio == AR_Wide ? kAspectWide : kAspectNormal))) return 1;
  pref->Save();
  return S_OK;
}

HRESULT CAppEngine::SetTVColorMode(DISPLAY_COLOR_MODE mode) {
  const std::string name = mode == DC_Setting2 ? "Display02" : "Display01";
  DWORD hue = 0, saturation = 5000, brightness = 750, contrast = 5000;
  {
    CRegKey sub;
    if (sub.Create(HKEY_CURRENT_USER, std::string(kSettingKey) + "\\" + name,
                   KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
      hue = sub.GetDwordOr(pel::reg::kPictureHue.prefix, hue);
      saturation = sub.GetDwordOr(pel::reg::kPictureSaturation.prefix, saturation);
      brightness = sub.GetDwordOr(pel::reg::kPictureBrightness.prefix, brightness);
      contrast = sub.GetDwordOr(pel::reg::kPictureContrast.prefix, contrast);
    }
  }
  {
    CRegKey setting;
    if (setting.Create(HKEY_CURRENT_USER, kSettingKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
      setting.SetString(pel::reg::kDisplaySetting.name, name);
  }
  {
    CRegKey renderer;
    if (renderer.Create(HKEY_LOCAL_MACHINE, kRendererKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
      renderer.SetDword(pel::reg::kPictureHue.prefix, hue);
      renderer.SetDword(pel::reg::kPictureSaturation.prefix, saturation);
      renderer.SetDword(pel::reg::kPictureBrightness.prefix, brightness);
      renderer.SetDword(pel::reg::kPictureContrast.prefix, contrast);
    }
  }
  if (display_) display_->ApplyColours(hue, saturation, brightness, contrast);
  return S_OK;
}

HRESULT CAppEngine::GetTVColorMode(DISPLAY_COLOR_MODE& mode) {
  CRegKey setting;
  std::string name;
  if (setting.Create(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    setting.GetString(pel::reg::kDisplaySetting.name, name, false);
  mode = name == "Display01" ? DC_Setting1 : DC_Setting2;
  return S_OK;
}

HRESULT CAppEngine::DoPrefDialog2(HWND hwnd) {
  gDialogEngine = this;
  CComPtr<IPELPref> pref;
  if (FAILED(CreatePrefObject(&pref))) return S_OK;
  pref->SetCallback(reinterpret_cast<void*>(&CAppEngine::PrefCallback));
  pref->DoModal(hwnd);
  if (tv_) tv_->ReloadSettings();
  if (play_) play_->LoadSettings(false);
  // The callback is the dialog's: once it has closed no call may reach this engine.
  if (gDialogEngine == this) gDialogEngine = nullptr;
  return S_OK;
}

HRESULT CAppEngine::ClosePrefDialog2(HWND hwnd) {
  CComPtr<IPELPref> pref;
  if (SUCCEEDED(CreatePrefObject(&pref))) pref->CloseDialog(hwnd);
  return S_OK;
}

void CAppEngine::PrefCallback(LONG code, LONG a1, LONG a2, LONG a3, LONG a4, LONG a5, LONG) {
  CAppEngine* e = gDialogEngine;
  if (!e || code != 0 || !e->tv_) return;
  // VideoProcAmp properties: brightness 0, contrast 1, hue 2, saturation 3, sharpness 4.
  e->tv_->SetProcAmp(2, a1);
  e->tv_->SetProcAmp(3, a2);
  e->tv_->SetProcAmp(0, a3);
  e->tv_->SetProcAmp(1, a4);
  e->tv_->SetProcAmp(4, a5);
  e->tv_->ApplyProcAmp(1);
}

void CAppEngine::PlaybackStarted() {
  active_ = kActivePlayback;
  if (display_) display_->ShowPlayback(true);
  if (tv_ && !tv_->IsRecording()) tv_->Stop();
  SetFlag(EF_CaptureStill, true);
}

void CAppEngine::PlaybackEnded() {
  SetFlag(EF_CaptureStill, false);
  if (display_) display_->ShowPlayback(false);
  if (CMixerControlObj* c = mixer_.SelectedSpeaker()) c->SetMute(false);
  if (tv_ && !tv_->IsRecording()) tv_->Start();
  if (display_) display_->ShowLive();
}

HRESULT CAppEngine::LiveStarted() {
  const HRESULT hr = display_ ? display_->ShowLive() : S_OK;
  active_ = kActiveLiveTV;
  SetFlag(EF_CaptureStill, true);
  return hr;
}

void CAppEngine::LiveStopped() {
  SetFlag(EF_CaptureStill, false);
}

// ---- COM face ----

CAppEngineObj::CAppEngineObj() {
  AddAppEngineDispatch(table_, this);
  display_ = std::make_unique<CEngineVideoDisplay>(engine_);
  engine_.SetVideoDisplay(display_.get());
  engine_.Links().display = display_.get();

  CTVGraphObj* tv = nullptr;
  if (SUCCEEDED(CreateObject<CTVGraphObj>(ITVGraph2::kIid, reinterpret_cast<void**>(&tvGraph_), &engine_))) {
    tv = static_cast<CTVGraphObj*>(tvGraph_.Get());
    engine_.SetTVGraph(&tv->Engine());
    engine_.Links().tv = &tv->Engine();
  }
  if (SUCCEEDED(CreateObject<CPlayGraphObj>(IPlayGraph2::kIid, reinterpret_cast<void**>(&playGraph_), engine_))) {
    CPlayGraph& play = static_cast<CPlayGraphObj*>(playGraph_.Get())->Engine();
    playOutput_ = std::make_unique<CVideoDisplayPlayOutput>(*display_);
    play.SetVideoOutput(playOutput_.get());
    engine_.SetPlayGraph(&play);
    engine_.Links().play = &play;
  }
  CChManagerObj* channels = nullptr;
  if (SUCCEEDED(CreateObject<CChManagerObj>(IChannelManager2::kIid, reinterpret_cast<void**>(&channels_)))) {
    channels = static_cast<CChManagerObj*>(channels_.Get());
    channels->Attach(&engine_);
  }
}

CAppEngineObj::~CAppEngineObj() {
  // Objects a client still holds live on without this engine.
  if (channels_) static_cast<CChManagerObj*>(channels_.Get())->Attach(nullptr);
  if (tvGraph_) static_cast<CTVGraphObj*>(tvGraph_.Get())->Orphan();
  if (playGraph_) static_cast<CPlayGraphObj*>(playGraph_.Get())->Orphan();
  engine_.SetPlayGraph(nullptr);
  engine_.SetChannelManager(nullptr);
  engine_.SetTVGraph(nullptr);
  engine_.SetVideoDisplay(nullptr);
  engine_.Links() = EngineLinks{};
  channels_.Release();
  playGraph_.Release();
  tvGraph_.Release();
  playOutput_.reset();
  display_.reset();
}

HRESULT CAppEngineObj::get_ChannelManager(IChannelManager2** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = channels_.Get();
  if (*ppVal) (*ppVal)->AddRef();
  return S_OK;
}
HRESULT CAppEngineObj::get_TVGraph(ITVGraph2** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = tvGraph_.Get();
  if (*ppVal) (*ppVal)->AddRef();
  return S_OK;
}
HRESULT CAppEngineObj::get_PlayGraph(IPlayGraph2** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = playGraph_.Get();
  if (*ppVal) (*ppVal)->AddRef();
  return S_OK;
}
HRESULT CAppEngineObj::get_Style(APP_STYLE* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = engine_.Style();
  return S_OK;
}
HRESULT CAppEngineObj::put_Style(APP_STYLE newVal) {
  return engine_.SetStyle(newVal);
}
HRESULT CAppEngineObj::get_MuteState(MUTE_STATE* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = engine_.MuteState();
  return S_OK;
}
HRESULT CAppEngineObj::put_MuteState(MUTE_STATE newVal) {
  return engine_.SetMuteState(newVal);
}
HRESULT CAppEngineObj::get_Volume(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  return engine_.GetVolume(*pVal);
}
HRESULT CAppEngineObj::put_Volume(ULONG newVal) {
  return engine_.SetVolume(newVal);
}
HRESULT CAppEngineObj::StillCapture2() {
  return engine_.StillCapture2();
}
HRESULT CAppEngineObj::OpenStillCaptureFolder2() {
  return engine_.OpenStillCaptureFolder2();
}
HRESULT CAppEngineObj::OpenVideoCaptureFolder2() {
  return engine_.OpenVideoCaptureFolder2();
}
HRESULT CAppEngineObj::get_EnableFlags(ENABLE_FLAGS* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<ENABLE_FLAGS>(engine_.EnableFlags());
  return S_OK;
}
HRESULT CAppEngineObj::SetVideoOwnerWindow2(LONG hwnd) {
  return engine_.SetVideoOwnerWindow2(hwnd);
}
HRESULT CAppEngineObj::get_TVAspectRatio(ASPECT_RATIO* pVal) {
  if (!pVal) return E_POINTER;
  ASPECT_RATIO r{};
  const HRESULT hr = engine_.GetTVAspectRatio(r);
  if (hr == S_OK) *pVal = r;
  return hr;
}
HRESULT CAppEngineObj::put_TVAspectRatio(ASPECT_RATIO newVal) {
  return engine_.SetTVAspectRatio(newVal);
}
HRESULT CAppEngineObj::get_TVColorMode(DISPLAY_COLOR_MODE* pVal) {
  if (!pVal) return E_POINTER;
  return engine_.GetTVColorMode(*pVal);
}
HRESULT CAppEngineObj::put_TVColorMode(DISPLAY_COLOR_MODE newVal) {
  return engine_.SetTVColorMode(newVal);
}
HRESULT CAppEngineObj::DoPrefDialog2(HWND hwnd) {
  engine_.DoPrefDialog2(hwnd);
  return S_OK;
}
HRESULT CAppEngineObj::ClosePrefDialog2(HWND hwnd) {
  engine_.ClosePrefDialog2(hwnd);
  return S_OK;
}
HRESULT CAppEngineObj::Initialize2(ULONG_PTR hModule) {
  return engine_.Initialize2(hModule);
}
HRESULT CAppEngineObj::Finalize2() {
  return engine_.Finalize2();
}

}  // namespace pelsetup2
