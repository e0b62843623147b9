#include "viewer/app/controller.h"

#include "engine/recorder/killed_recordings.h"
#include "foundation/content/content_host.h"
#include "foundation/content/content_service.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "interface/settings.h"
#include "platform/com/automation.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/messages.h"
#include "platform/win/product_registry.h"
#include "platform/win/thread_id.h"
#include "platform/win/trace.h"
#include "viewer/app/sound_owner.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

PEL_TRACE_CHANNEL(viewer);

using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCatTrace = 0x20000000;
constexpr UINT kStateBoardMessage = 0x8020;  // WM_STATEBOARD_NOTIFY

// The controller also tells the content library who it is (device number, player).
class CContentHostOf final : public IContentHost {
 public:
  explicit CContentHostOf(CAppController* c) : c_(c) {}
  std::int32_t GetDeviceNumber() override { return c_->GetDeviceNumber(); }
  IPlayGraph* GetPlayGraph() override { return c_->GetPlayGraph(); }

 private:
  CAppController* c_;
};

// FriendlyName of the video-input moniker whose DevicePath equals path (ignoring case).
std::u16string FriendlyNameOf(const std::u16string& path) {
  CComPtr<ICreateDevEnum> devices;
  if (FAILED(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER))) return {};
  CComPtr<IEnumMoniker> e;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) != S_OK || !e) return {};
  std::string wanted;
  pel::Utf16ToUtf8(path, wanted);
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK && m) {
    CComPtr<IMoniker> moniker;
    moniker.Attach(m);
    m = nullptr;
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) || !bag)
      continue;
    VARIANT v;
    VariantInit(&v);
    bool match = SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr)) && v.vt == VT_BSTR &&
                 pel::AsciiEqualNoCase(std::string(pel::BstrView(v.bstrVal)), wanted);
    VariantClear(&v);
    if (!match) continue;
    std::u16string name;
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
      pel::Utf8ToUtf16(pel::BstrView(v.bstrVal), name);
    VariantClear(&v);
    return name;
  }
  return {};
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  pel::Utf16ToUtf8(text, out);
  return out;
}

}  // namespace

CAppController* GetViewerController() { return static_cast<CAppController*>(GetAppController()); }

bool& PowerResumedMark() {
  static bool resumed = false;
  return resumed;
}

std::string StripMonikerPrefix(const std::string& value) {
  static constexpr std::string_view kPrefix = "@device:pnp:";
  size_t i = 0;
  while (i < value.size() && kPrefix.find(value[i]) != std::string_view::npos) ++i;
  return value.substr(i);
}

std::string StillPicturePrefix(const std::string& folder, time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char name[128];
  std::strftime(name, sizeof name, "Capture %Y年%m月%d日 %H時%M分%S秒", &local);
  return pel::PathJoin(folder, name);
}

CAppController::CAppController(IEngineFactory* factory) : factory_(factory) {}

CAppController::~CAppController() {
  ShutdownEngines();
  if (attended_) {
    ULONG old = 0;
    if (SUCCEEDED(GetStateBoard().SetData(DllSh::DI_Active, 0, &old)) && old != 0)
      GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
    GetStateBoard().Leave();
  }
  // The audio control saves its settings in its destructor.
  audio_.reset();
  channels_.reset();
  display_.reset();
  recorder_.reset();
  player_.reset();
  if (contentHost_ && GetContentHost() == contentHost_.get()) SetContentHost(nullptr);
}

void CAppController::ReadDeviceIdentity() {
  // View mode: Setting\ViewMode non-zero gives 3, else (also when absent) 1.
  DWORD viewMode = 0;
  ReadRegDWORD(HKEY_LOCAL_MACHINE, pel::reg::kViewMode.key, pel::reg::kViewMode.name, viewMode);
  viewMode_ = viewMode ? kViewModeSeveral : kViewModeSingle;
  // The DeviceOrder value named by the device number.
  std::string value;
  {
    Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
    if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, kDeviceOrderKey, KEY_READ)))
      if (FAILED(key.QueryCString(std::to_string(deviceNumber_).c_str(), value, 128, 7))) value.clear();
  }
  if (value.empty()) return;
  pel::Utf8ToUtf16(StripMonikerPrefix(value), devicePath_);
  deviceKey_ = value;
  for (char& c : deviceKey_)
    if (c == '\\') c = '/';
  deviceName_ = FriendlyNameOf(devicePath_);
}

HRESULT CAppController::Initialize(int deviceNumber) {
  deviceNumber_ = deviceNumber;
  ReadDeviceIdentity();
  contentHost_ = std::make_unique<CContentHostOf>(this);
  SetContentHost(contentHost_.get());
  // The engines, in this order; the ones made stay when a later one fails.
  display_ = factory_->MakeDisplay(this);
  if (!display_) return E_FAIL;
  recorder_ = factory_->MakeRecorder(this, &callback_, display_.get(), devicePath_, deviceName_);
  if (!recorder_) return E_FAIL;
  player_ = factory_->MakePlayer(this, &callback_, display_.get());
  if (!player_) return E_FAIL;
  channels_ = std::make_unique<CChannelTable>(&callback_, recorder_->Tuner());
  // The shared instance state: slot = device number (a failure leaves the viewer without one).
  attended_ = true;
  StateBoardAttend(deviceNumber_, GetCurrentThreadId(), kStateBoardMessage, GetCurrentProcessId());
  // A recording of this device whose program died while it ran still says 0 bytes and no
  // length: both are read from its files before its recording mark is cleared.
  RecoverKilledRecordings();
  CContentService().ResetStaleRecordingFlags();
  recorder_->CreateDevice();
  audio_ = factory_->MakeAudio(recorder_.get(), player_.get(), recorder_->IsAnalogAudioOutput());
  if (!audio_) return E_OUTOFMEMORY;
  SetFlag(EFA_VolumeUp, true);
  SetFlag(EFA_VolumeDown, true);
  SetFlag(EFA_Mute, true);
  player_->Initialize();
  display_->MarkLiveShown();
  channels_->LoadLastChannel(static_cast<DWORD>(viewMode_), static_cast<DWORD>(deviceNumber_));
  SetFlag(EFA_ModeRecordings, true);
  SetFlag(EFA_ModeGuide, true);
  SetFlag(EFA_SourceActive, false);
  GetStillFolder();
  return S_OK;
}

void CAppController::ShutdownEngines() {
  if (player_) player_->Close();
  if (recorder_) recorder_->ReleaseDevice();
  if (display_) display_->StopTimer();
  if (channels_) channels_->SaveLastChannel(static_cast<DWORD>(viewMode_), static_cast<DWORD>(deviceNumber_));
  displayMode_ = 0;
  activeSource_ = 0;
}

// ---- IEventSource

void CAppController::RemoveListener(IEventListener* listener) {
  std::erase(listeners_, listener);
}

bool CAppController::Notify(DWORD code) {
  // A copy: a listener may add or remove listeners while it is told.
  const std::vector<IEventListener*> listeners = listeners_;
  for (IEventListener* l : listeners)
    if (!l->OnEvent(code, this)) return false;
  return true;
}

// ---- IAppController

void CAppController::SetDisplayMode(int mode, bool* changed) {
  const int old = displayMode_;
  displayMode_ = mode;
  if (Notify(VE_DisplayModeChanging)) {
    if (changed) *changed = true;
    Notify(VE_DisplayModeChanged);
  } else {
    displayMode_ = old;
    if (changed) *changed = false;
  }
}

void CAppController::SetMute(bool mute) {
  if (!audio_) return;
  if (mute) audio_->MuteOn(activeSource_);
  else audio_->MuteOff(activeSource_);
  Notify(VE_MuteChanged);
}

void CAppController::SetVolume(int volume) {
  if (!audio_) return;
  audio_->SetVolume(volume, activeSource_);
  const int now = audio_->GetVolume();
  SetFlag(EFA_VolumeUp, now < 10000);
  SetFlag(EFA_VolumeDown, now > 0);
  Notify(VE_VolumeChanged);
}

void CAppController::TakeStillPicture() {
  int number = 1, interval = 1000;
  GetStillPictureSettings(number, interval);
  const std::string prefix = StillPicturePrefix(GetStillFolder(), std::time(nullptr));
  if (display_) display_->StartSnapshotSeries(prefix, number, interval);
}

std::string& CAppController::GetStorageFolder(std::string& folder) {
  folder.clear();
  Utlo::CLogRegKey key;
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, pel::reg::kVideoStorageKey, KEY_READ))) return folder;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%02dEnable", i);
    DWORD enable = 0;
    if (FAILED(key.QueryDWORD(name, &enable)) || !enable) continue;
    std::snprintf(name, sizeof name, "%02dPath", i);
    std::string path;
    if (FAILED(key.QueryCString(name, path, 128, 7)) || path.empty()) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      folder = path;
      break;
    }
  }
  return folder;
}

void CAppController::SetVideoWindow(HWND window) {
  if (display_) display_->SetOwnerWindow(window);
  SetFlag(EFA_ModeTV, true);
  SetFlag(EFA_ModeFullScreen, true);
  SetFlag(EFA_ModeMini, true);
}

std::vector<std::string> CAppController::GetRecordingPresetTitles() {
  presetTitles_.clear();
  Utlo::CLogRegKey capture(Utlo::CModuleTraceSink::Instance());
  const std::string path = std::string(kSettingKey) + "\\" + Narrow(deviceName_) + "\\Capture";
  if (SUCCEEDED(capture.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ))) {
    for (int i = 0; i <= 6; ++i) {
      char sub[8];
      std::snprintf(sub, sizeof sub, "%02d", i);
      Utlo::CLogRegKey preset(Utlo::CModuleTraceSink::Instance());
      if (FAILED(preset.Open(capture.Key(), sub, KEY_READ))) break;
      std::string title;
      if (FAILED(preset.QueryCString(pel::reg::kPresetTitle.prefix, title, 128, 7))) title.clear();
      presetTitles_.push_back(title);
    }
  }
  return presetTitles_;
}

void CAppController::SetAspectRatio(int ratio) {
  const DWORD value = ratio == 0 ? 0x403 : ratio == 1 ? 0x1009 : 0;
  Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
  if (SUCCEEDED(key.Create(HKEY_CURRENT_USER, kRendererKey, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                           nullptr)))
    RegSetValueExA(key.Key(), pel::reg::kAspectRatio.name, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&value), sizeof value);
  if (display_) display_->ReloadRendererSettings();
}

void CAppController::SelectDisplaySetting(int index) {
  const int slot = index == 0 ? 0 : index == 2 ? 2 : 1;
  const char* display = slot == 0 ? "DisplayOSD" : slot == 2 ? "Display02" : "Display01";
  const CSettings& s = GetSettings();
  DWORD hue = static_cast<DWORD>(s.defaultHue[slot]), saturation = static_cast<DWORD>(s.defaultSaturation[slot]),
        brightness = static_cast<DWORD>(s.defaultBrightness[slot]),
        contrast = static_cast<DWORD>(s.defaultContrast[slot]);
  {
    Utlo::CLogRegKey renderer(Utlo::CModuleTraceSink::Instance());
    if (SUCCEEDED(renderer.Open(HKEY_CURRENT_USER, kRendererKey, KEY_READ))) {
      Utlo::CLogRegKey stored(Utlo::CModuleTraceSink::Instance());
      if (SUCCEEDED(stored.Open(renderer.Key(), display, KEY_READ))) {
        stored.QueryDWORD(pel::reg::kPictureHue.prefix, &hue);
        stored.QueryDWORD(pel::reg::kPictureSaturation.prefix, &saturation);
        stored.QueryDWORD(pel::reg::kPictureBrightness.prefix, &brightness);
        stored.QueryDWORD(pel::reg::kPictureContrast.prefix, &contrast);
      }
    }
  }
  Utlo::CLogRegKey out(Utlo::CModuleTraceSink::Instance());
  if (SUCCEEDED(out.Create(HKEY_CURRENT_USER, kRendererKey, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                           nullptr))) {
    RegSetValueExA(out.Key(), pel::reg::kDisplaySetting.name, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(display),
                   static_cast<DWORD>(std::strlen(display) + 1));
    const std::pair<const char*, DWORD> values[] = {
        {pel::reg::kPictureHue.prefix, hue},
        {pel::reg::kPictureSaturation.prefix, saturation},
        {pel::reg::kPictureBrightness.prefix, brightness},
        {pel::reg::kPictureContrast.prefix, contrast}};
    for (const auto& [name, v] : values)
      RegSetValueExA(out.Key(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  if (display_)
    display_->ApplyColorValues(static_cast<long>(hue), static_cast<long>(saturation), static_cast<long>(brightness),
                               static_cast<long>(contrast));
}

LRESULT CAppController::OnPowerBroadcast(WPARAM wParam, LPARAM lParam) {
  LogPrintf(kCatTrace, 10000785, "POWERBROADCAST wParam 0x%02X", static_cast<unsigned>(wParam));
  PEL_TRACE(viewer, "power broadcast %#x", static_cast<unsigned>(wParam));
  if (recorder_) recorder_->CheckDeviceFirmware(wParam, lParam);
  switch (wParam) {
    case PBT_APMQUERYSUSPEND:
    case PBT_APMQUERYSTANDBY:
      return recorder_ && recorder_->IsRecording() ? BROADCAST_QUERY_DENY : 1;
    case PBT_APMSUSPEND:
    case PBT_APMSTANDBY:
      if (player_) player_->Stop(false);
      if (recorder_) {
        recorder_->StopGraph();
        recorder_->ReleaseDevice();
      }
      PowerResumedMark() = false;
      return 1;
    case PBT_APMRESUMECRITICAL:
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMESTANDBY:
    case PBT_APMRESUMEAUTOMATIC:
      if (!PowerResumedMark()) {
        PowerResumedMark() = true;
        if (recorder_) {
          recorder_->CreateDevice();
          recorder_->StartPreview(viewMode_ != kViewModeSeveral, nullptr);
        }
      }
      return 1;
    default:
      return 1;
  }
}

void CAppController::RefreshVideoWindows() {
  if (!display_) return;
  display_->ShowVideo(false);
  display_->LayoutVideo();
  display_->RepaintVideo();
}

void CAppController::OnLayoutChanged(int kind, int, int) {
  if (display_ && kind != 1) display_->LayoutVideo();
}

// ---- sound ownership

void CAppController::UpdateSoundOwner(bool active, bool apply) {
  if (viewMode_ == kViewModeSingle) return;
  DllSh::CStateBoard& board = GetStateBoard();
  bool sounds = false;
  if (apply) {
    SetInstanceActive(active);
    sounds = active;
  } else if (IsSoundFree()) {
    sounds = FindSoundOwner() == deviceNumber_;
  } else {
    ULONG ownActive = 0, ownWindow = 0;
    sounds = SUCCEEDED(board.GetData(DllSh::DI_Active, ownActive)) &&
             SUCCEEDED(board.GetData(DllSh::DI_MainWindow, ownWindow)) && ownActive && ownWindow;
  }
  SetSoundMuted(!sounds);
}

void CAppController::SetSoundMuted(bool mute) {
  if (!audio_) return;
  if (mute) audio_->MuteSource(activeSource_);
  else audio_->RestoreVolume(activeSource_);
}

// ---- the callback view

void CAppController::CCallback::OnTVStarted(const std::string& liveFilterName) {
  if (c_->display_) c_->display_->SetLiveFilterName(liveFilterName);
  c_->activeSource_ = kSourceTV;
  c_->SetFlag(EFA_SourceActive, true);
  if (c_->audio_) c_->audio_->SwitchSource(kSourceTV);
}

void CAppController::CCallback::OnTVStopped() {
  if (c_->activeSource_ == kSourceTV) c_->activeSource_ = kSourceNone;
}

void CAppController::CCallback::OnPlaybackStarted(bool started) {
  if (!started) return;
  c_->activeSource_ = kSourcePlayback;
  if (c_->display_) c_->display_->ShowVideo(false);
  if (c_->recorder_ && !c_->recorder_->IsRecording() && !c_->recorder_->CanPreviewDuringPlayback())
    c_->recorder_->StopGraph();
  c_->SetFlag(EFA_SourceActive, true);
  if (c_->audio_) c_->audio_->SwitchSource(kSourcePlayback);
}

void CAppController::CCallback::OnVideoAreaChanged() {
  c_->Notify(VE_VideoAreaChanged);
  if (c_->display_) c_->display_->LayoutVideo();
}

void CAppController::CCallback::OnPlaybackEnded(bool backToTV) {
  if (c_->display_) c_->display_->LayoutVideo();
  if (c_->activeSource_ == kSourcePlayback) c_->activeSource_ = kSourceNone;
  if (!backToTV) return;
  if (c_->recorder_ && !c_->recorder_->IsRecording()) {
    c_->recorder_->StopGraph();
    c_->recorder_->StartPreview(true, nullptr);
  } else {
    c_->activeSource_ = kSourceTV;
    if (c_->audio_) c_->audio_->SwitchSource(kSourceTV);
  }
  if (c_->display_) c_->display_->ShowVideo(true);
}

int CAppController::CCallback::RecordCurrentStation() {
  IRecorderEngine* recorder = c_->recorder_.get();
  if (!recorder || !recorder->IsPreviewAvailable()) return 5;
  RecordRequest request;
  int index = 0;
  if (c_->channels_ && c_->channels_->GetCurrentIndex(&index) == 0) {
    const auto* stations = c_->channels_->GetStations();
    if (index >= 0 && index < static_cast<int>(stations->size())) request.station = (*stations)[index];
  }
  request.quality = kQualityRecordCurrent;
  request.format = recorder->GetCurrentTVLangMode();
  const int rc = recorder->StartCapture(request, c_->viewMode_ != kViewModeSeveral, true);
  if (rc != 0) {
    LogPrintf(kCatTrace, 10000088, "failed. rc[%#x]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  recorder->SetRendererMode(2);
  if (c_->player_) c_->player_->SetFollowRecording(true);
  recorder->SetDeviceReleased(true);
  return 0;
}

void CAppController::CCallback::RestoreTVAudio() {
  if (c_->activeSource_ == kSourceTV && c_->audio_) c_->audio_->ReapplyTVSound();
}
