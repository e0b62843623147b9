#include "viewer/app/pref_host.h"

#include "common/epg_store.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/trace.h"
#include "viewer/app/controller.h"
#include "viewer/app/message_box.h"

#include <cstring>

PEL_TRACE_CHANNEL(viewer);

using pel::AsciiEqualNoCase;

namespace {

const char* kNameOrEmpty(const char* s) { return s ? s : ""; }

// A DWORD of name's table, from the settings.
struct NamedDefault {
  const char* name;
  int CSettings::*field;
};

HRESULT LookUp(const NamedDefault* table, size_t n, const char* name, long* value) {
  if (!value) return E_POINTER;
  for (size_t i = 0; i < n; ++i)
    if (AsciiEqualNoCase(kNameOrEmpty(name), table[i].name)) {
      *value = GetSettings().*table[i].field;
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT CopyOut(const std::string& text, char* buffer, unsigned size) {
  if (!buffer || size > 0x7FFFFFFFu || text.size() + 1 > size) return E_UNEXPECTED;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return S_OK;
}

DWORD ReadLastRecQuality(const std::string& key) {
  DWORD value = pel::reg::kLastRecQuality.numberDefault;
  if (!ReadRegDWORD(HKEY_CURRENT_USER, key.c_str(), pel::reg::kLastRecQuality.prefix, value))
    value = pel::reg::kLastRecQuality.numberDefault;
  return value;
}

}  // namespace

std::string LastRecQualityKey(int viewMode, int slot) {
  std::string key = pel::reg::kGeneralKey;
  if (viewMode != kViewModeSingle) key += std::to_string(slot);
  return key;
}

// ---- IPrefHost

HRESULT CPrefHost::UpdateEPGParam() {
  // The guide host window passes it on once the main window exists.
  c_->OnLayoutChanged(0, 0, 0);
  return S_OK;
}

HRESULT CPrefHost::ApplySettings() {
  IPlayerEngine* player = c_->Player();
  IRecorderEngine* recorder = c_->Recorder();
  if ((!player || player->State() == 0) && recorder && !recorder->IsRecording()) {
    recorder->StopGraph();
    recorder->StartPreview(true, nullptr);
  }
  return S_OK;
}

HRESULT CPrefHost::SetProcAmp(ULONG hue, ULONG saturation, ULONG brightness, ULONG contrast) {
  if (IVideoDisplayEngine* d = c_->Display())
    d->ApplyColorValues(static_cast<long>(hue), static_cast<long>(saturation), static_cast<long>(brightness),
                        static_cast<long>(contrast));
  return S_OK;
}

HRESULT CPrefHost::GetStationCodes(unsigned short** codes, int* count) {
  ruvur::CEPGStoreAccess* store = ruvur::GetEPGStore();
  if (!store) return E_FAIL;
  const USHORT* list = nullptr;
  const HRESULT hr = store->GetEPGStoreInfo(&list, count);
  if (codes) *codes = const_cast<unsigned short*>(list);
  return hr;
}

HRESULT CPrefHost::GetStationName(unsigned short code, char* buffer, int size) {
  ruvur::CEPGStoreAccess* store = ruvur::GetEPGStore();
  return store ? store->GetEPGEntryText(code, buffer, size) : E_FAIL;
}

HRESULT CPrefHost::GetGhostReduction(long* value) {
  if (value && c_->Recorder()) *value = c_->Recorder()->GetGhostReducer();
  return S_OK;
}
HRESULT CPrefHost::SetGhostReduction(long value) {
  if (c_->Recorder()) c_->Recorder()->SetGhostReducer(value != 0);
  return S_OK;
}
HRESULT CPrefHost::Get3DYC(long* value) {
  if (value && c_->Recorder()) *value = c_->Recorder()->GetYCSeparation();
  return S_OK;
}
HRESULT CPrefHost::Set3DYC(long value) {
  if (c_->Recorder()) c_->Recorder()->SetYCSeparation(static_cast<int>(value));
  return S_OK;
}

HRESULT CPrefHost::GetDefaultRenderDWORD(const char* name, long* value) {
  using S = CSettings;
  static const NamedDefault table[] = {
      {pel::reg::kUseSoftwareIpConversion.name, &S::defaultUseSoftwareIPConversion},
      {pel::reg::kUseHardwareOverlay.name, &S::defaultUseHardwareOverlay},
      {pel::reg::kAspectRatioMode.name, &S::defaultAspectRatioMode},
      {pel::reg::kAspectRatio.name, &S::defaultAspectRatio},
      {pel::reg::kProgressiveMethod.name, &S::defaultProgressiveMethod},
      {pel::reg::kDeinterlaceMode.name, &S::defaultDeinterlaceMode},
      {pel::reg::kUseDeinterlace.name, &S::defaultUseDeinterlace},
      {pel::reg::kUseColorControl.name, &S::defaultUseColorControl},
  };
  if (const HRESULT hr = LookUp(table, std::size(table), name, value); hr != E_INVALIDARG) return hr;
  return GetDefaultRenderDisplayDWORD("Display01", name, value);
}

HRESULT CPrefHost::GetDefaultRenderString(const char* name, char* buffer, unsigned size) {
  if (!AsciiEqualNoCase(kNameOrEmpty(name), pel::reg::kDisplaySetting.name)) return E_INVALIDARG;
  return CopyOut("Display01", buffer, size);
}

HRESULT CPrefHost::GetDefaultRenderDisplayDWORD(const char* display, const char* name, long* value) {
  static const char* displays[] = {"DisplayOSD", "Display01", "Display02"};
  int d = -1;
  for (int i = 0; i < 3; ++i)
    if (AsciiEqualNoCase(kNameOrEmpty(display), displays[i])) d = i;
  if (d < 0) return E_INVALIDARG;
  const CSettings& s = GetSettings();
  const std::pair<const char*, const std::array<int, 3>*> values[] = {
      {pel::reg::kRendererContrast.name, &s.defaultContrast},
      {pel::reg::kRendererBrightness.name, &s.defaultBrightness},
      {pel::reg::kRendererHue.name, &s.defaultHue},
      {pel::reg::kRendererSaturation.name, &s.defaultSaturation}};
  for (const auto& [n, arr] : values)
    if (AsciiEqualNoCase(kNameOrEmpty(name), n)) {
      if (!value) return E_POINTER;
      *value = (*arr)[static_cast<size_t>(d)];
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT CPrefHost::GetDefaultSettingDWORD(const char* name, long* value) {
  using S = CSettings;
  static const NamedDefault table[] = {
      {pel::reg::kPipPos.name, &S::defaultPinPPos},
      {pel::reg::kSleepTimer.name, &S::defaultSleepTimer},
      {pel::reg::kUseOsd.name, &S::defaultUseOSD},
      {pel::reg::kAutoHideControl.name, &S::defaultAutoHideControl},
      {pel::reg::kForceTopmost.name, &S::defaultForceTopmost},
      {pel::reg::kMuteWhenMinimized.name, &S::defaultMuteWhenMinimized},
      {pel::reg::kEnableSleepTimer.name, &S::defaultEnableSleepTimer},
      {pel::reg::kSkipOnce.name, &S::defaultSkipOnce},
  };
  return LookUp(table, std::size(table), name, value);
}

HRESULT CPrefHost::GetDefaultString(const char* name, char* buffer, unsigned size) {
  if (AsciiEqualNoCase(kNameOrEmpty(name), pel::reg::kUIResourcePath.name)) {
    // The skin library path: HKCU UIResourcePath, else the INI's library in the install folder.
    std::string path;
    Utlo::CLogRegKey key(Utlo::CModuleTraceSink::Instance());
    if (SUCCEEDED(key.Open(HKEY_CURRENT_USER, pel::reg::kUIResourcePath.key, KEY_READ)))
      if (FAILED(key.QueryCString(pel::reg::kUIResourcePath.name, path, 260, 7))) path.clear();
    if (path.empty() && !GetSettings().defaultResourceDll.empty()) {
      std::string folder;
      GetInstallPath(folder);
      path = pel::PathJoin(folder, GetSettings().defaultResourceDll);
    }
    return CopyOut(path, buffer, size);
  }
  if (AsciiEqualNoCase(kNameOrEmpty(name), "DevicePath")) {
    if (!buffer || size == 0 || size > 0x7FFFFFFFu) return E_UNEXPECTED;
    std::string path;
    pel::Utf16ToUtf8(c_->GetDevicePath(), path);
    const std::string_view cut = pel::CutToCp932Bytes(path, size - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return S_OK;
  }
  return E_INVALIDARG;
}

void PrefOptionsCallback(int p0, int p1, int p2, int p3, int p4, int p5, int) {
  CAppController* c = GetViewerController();
  if (!c || !c->Recorder() || p0 != 0) return;
  c->Recorder()->SetVideoQuality(p1, p2, p3, p4, p5);
}

// ---- ShowPreferences / ClosePreferences

namespace {

HRESULT OpenPrefDialog(CComPtr<IPELPref>& pref) {
  CComPtr<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(pel::viewer::CLSID_PELPref, nullptr, CLSCTX_ALL, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
  if (SUCCEEDED(hr)) hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IPELPref::kIid, reinterpret_cast<void**>(&pref));
  return hr;
}

}  // namespace

void CAppController::ShowPreferences(HWND owner) {
  // One try: the handle of the creation that did not find the mutex is the guard.
  SetLastError(0);
  HANDLE guard = CreateMutexA(nullptr, FALSE, pel::viewer::kPrefMutexName);
  if (!guard || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (guard) CloseHandle(guard);
    ShowViewerMessage(GetProductDisplayName(), pel::viewer::kTextAlreadyOpen);
    return;
  }
  CComPtr<IPELPref> pref;
  const HRESULT hr = OpenPrefDialog(pref);
  if (FAILED(hr)) {
    Utlo::Log::LogHResult(hr, 0x20000000, 10000086, "ShowPreferences");
    PEL_TRACE(viewer, "no settings dialog: %#x", static_cast<unsigned>(hr));
    CloseHandle(guard);
    return;
  }
  CPrefHost* host = new CPrefHost(this);  // our one reference
  prefHost_ = host;
  const std::string key = LastRecQualityKey(viewMode_, GetSharedStateSlot());
  const DWORD before = ReadLastRecQuality(key);
  prefsOpen_ = true;
  pref->SetInterface(static_cast<IUnknown*>(static_cast<IPrefHost*>(host)));
  pref->SetCallback(reinterpret_cast<void*>(&PrefOptionsCallback));
  pref->DoModal(owner);
  pref->SetInterface(nullptr);
  prefsOpen_ = false;
  // There are seven recording presets (0 to 6): a quality of 7 or more is put back.
  if (ReadLastRecQuality(key) >= 7) {
    Utlo::CLogRegKey out(Utlo::CModuleTraceSink::Instance());
    if (SUCCEEDED(out.Create(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                             nullptr)))
      RegSetValueExA(out.Key(), pel::reg::kLastRecQuality.prefix, 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&before), sizeof before);
  }
  if (recorder_) recorder_->ApplyVideoQuality(true, true);
  if (player_) player_->LoadTrickPlaySettings();
  if (display_) display_->ReloadRendererSettings();
  pref.Release();
  // Only our own reference: a dialog that keeps one keeps the object alive, never dangling.
  prefHost_ = nullptr;
  host->Release();
  CloseHandle(guard);
}

void CAppController::ClosePreferences(HWND owner) {
  if (!prefsOpen_) return;
  CComPtr<IPELPref> pref;
  const HRESULT hr = OpenPrefDialog(pref);
  if (FAILED(hr)) {
    Utlo::Log::LogHResult(hr, 0x40000000, 10000087, "ClosePreferences");
    return;
  }
  pref->CloseDialog(owner);
}
