/*
 * Finds the capture devices that HWSET.INI lists and prepares the registry for them. The order of
 * calls is fixed: LoadHardwareTable fills models_, EnumerateTuners keeps the devices whose path
 * matches one of those models, and SetUpTunerKeys writes the keys for the result. Tuner entries
 * point into models_, so loading the table again makes earlier entries unusable. The registry
 * object must exist before the tuner keys are set up, because it supplies their names and the
 * initial Video values. Display names come from a separate, cached list of PCI devices.
 */
#include "setup/tuner_discovery.h"

#include "interface/pelsetup2_lib.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_enum.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/reg_file.h"
#include "platform/win/trace.h"
#include "setup/pelsetup_run.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

PEL_TRACE_CHANNEL(pelsetup);

namespace pelsetup {
namespace {

using pel::reg::kPrefConfigKey;
using pel::reg::kRendererKey;

// One HWSET.INI value read the way the model table reads them: 64 bytes with the end.
std::string IniValue(const std::string& ini, const std::string& section, const char* key) {
  // Values longer than 63 bytes are cut off; a missing key gives an empty string, which callers
  // treat as not set.
  char buffer[64] = {};
  pel::GetPrivateProfileStringA(pel::IniEncoding::Cp932, section.c_str(), key, "", buffer, sizeof buffer,
                                ini.c_str());
  return buffer;
}

// A file name of HWSET.INI joined to the install path; empty stays empty.
std::string ModelFile(const std::string& installPath, const std::string& name) {
  return name.empty() ? std::string() : JoinInstallPath(installPath, name);
}

std::string ReadBagText(IPropertyBag* bag, const char16_t* name) {
  // A missing property, or one that is not a string, gives empty text. VariantClear frees the
  // string, so it has to be copied out first.
  VARIANT v;
  VariantInit(&v);
  std::string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) text = std::string(pel::BstrView(v.bstrVal));
  VariantClear(&v);
  return text;
}

}  // namespace

std::string GetHwsetIniPath() { return JoinInstallPath(GetInstallPathValue(), "HWSET.INI"); }

// Splits the id at backslashes and asks that each piece occurs somewhere in the path, in whatever
// order. Device paths separate with '#', so the whole id would not be found:
// "PCI\VEN_1234&DEV_5678" matches "\\?\PCI#VEN_1234&DEV_5678#..." by its two pieces. The id is
// compared as it stands, so its letters must be upper case like the path's. An empty id would
// match everything; LoadHardwareTable stores none.
bool MatchesCaptureDeviceId(std::string_view upperDevicePath, std::string_view id) {
  size_t start = 0;
  while (start <= id.size()) {
    const size_t sep = id.find('\\', start);
    const std::string_view piece = id.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!piece.empty() && upperDevicePath.find(piece) == std::string_view::npos) return false;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return true;
}

std::string TunerKeyPath(std::string_view keyFormatId) {
  return pel::reg::Subkey(pel::reg::kTunerKey, keyFormatId);
}

// The key is named after the friendly name, so two cards of the same name share it, unlike the
// tuner keys, which are made from the device path.
std::string DeviceTypeKeyPath(std::string_view friendlyName) {
  return pel::reg::Subkey(pel::reg::kSettingKey, std::string(friendlyName) + "\\Capture");
}

void WriteRendererDefaults() {
  CSetupRegKey key;
  if (key.Open(HKEY_CURRENT_USER, kRendererKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
    PEL_TRACE(pelsetup, "renderer defaults not written: the key cannot be opened");
    return;
  }
  // The declared defaults are the ones this program writes for a missing value.
  namespace reg = pel::reg;
  static const reg::RegSetting* const kDefaults[] = {
      &reg::kUseSoftwareIpConversion,
      &reg::kUseHardwareOverlay,
      &reg::kAspectRatioMode,
      &reg::kAspectRatio,
      &reg::kProgressiveMethod,
      &reg::kDeinterlaceMode,
      &reg::kUseDeinterlace,
      &reg::kUseColorControl,
      &reg::kRendererContrast,
      &reg::kRendererBrightness,
      &reg::kRendererHue,
      &reg::kRendererSaturation,
  };
  // Each value is read with its default and written back, so a value already set keeps its setting
  // and a missing one appears with the default.
  for (const reg::RegSetting* d : kDefaults)
    key.SetDWORD(d->name, key.QueryDWORDOr(d->name, d->numberDefault));
  key.SetString(reg::kDisplaySetting.name,
                key.QueryStringOr(reg::kDisplaySetting.name, reg::kDisplaySetting.textDefault));
}

bool StationDbIniExists() {
  // With an error_code the check does not throw; a path that cannot be examined counts as no file.
  std::error_code ec;
  return std::filesystem::exists(JoinInstallPath(GetInstallPathValue(), "StationDB.ini"), ec);
}

// ---- CTunerDiscovery ----

CTunerDiscovery::CTunerDiscovery() = default;

CTunerDiscovery::~CTunerDiscovery() { ReleaseRegistryObject(); }

// Releasing first keeps a second call from leaking the earlier object. After a failure videoReg_
// is null, and the later steps test for that.
HRESULT CTunerDiscovery::CreateRegistryObject() {
  ReleaseRegistryObject();
  return CoCreateInstance(CLSID_CPELORINRegObj, nullptr, CLSCTX_ALL, IVideoReg::kIid,
                          reinterpret_cast<void**>(&videoReg_));
}

void CTunerDiscovery::ReleaseRegistryObject() {
  if (videoReg_) videoReg_->Release();
  // Reset to null so that the destructor can call this again after an explicit release.
  videoReg_ = nullptr;
}

HRESULT CTunerDiscovery::LoadHardwareTable() {
  const std::string ini = GetHwsetIniPath();
  WriteSetupLog("HWSET.INIをロードします。%s", ini.c_str());
  // The section list grows until it fits (at most eight doublings).
  std::vector<char> names(1024);
  DWORD got = 0;
  // The call returns the buffer size minus 2 when the list was cut off, so that value asks for a
  // larger buffer. Starting at 1024 bytes, eight doublings end at 262144; a list that is still too
  // long is used as far as it was read.
  for (int i = 0;; ++i) {
    got = pel::GetPrivateProfileSectionNamesA(pel::IniEncoding::Cp932, names.data(), static_cast<DWORD>(names.size()),
                                              ini.c_str());
    if (got != names.size() - 2 || i == 8) break;
    names.assign(names.size() * 2, 0);
  }
  // Destroys the models that TunerEntry::model may point to, so tuners have to be enumerated again
  // after a load.
  models_.clear();
  const std::string install = GetInstallPathValue();
  // The first name is always taken, so a missing file gives one model without a name,
  // which matches nothing.
  for (size_t at = 0; at < names.size();) {
    // The names lie one after another, each with its terminator, and an empty name closes the
    // list. For "A", "BC" the positions are 0, 2 and 5, and the empty name at 5 stops the loop.
    const std::string section(names.data() + at);
    if (at > 0 && section.empty()) break;
    HardwareModel m;
    m.name = section;
    m.prefConfigFile = ModelFile(install, IniValue(ini, section, "PrefConfigReg"));
    m.capSetFile = ModelFile(install, IniValue(ini, section, "CapSetXML"));
    m.dvdFile = ModelFile(install, IniValue(ini, section, "CapSetXMLDVD"));
    // The ids are numbered from CaptureDevice00 to CaptureDevice99 without gaps: the first missing
    // number ends the list, and later ones are not read.
    for (int k = 0; k < 100; ++k) {
      char key[32];
      std::snprintf(key, sizeof key, "CaptureDevice%02d", k);
      std::string id = IniValue(ini, section, key);
      if (id.empty()) break;
      m.captureDeviceIds.push_back(std::move(id));
    }
    const char* nrKey = "NRType";  // not a registry value: a key of HWSET.INI
    m.nrType = static_cast<int>(pel::GetPrivateProfileIntA(pel::IniEncoding::Cp932, section.c_str(), nrKey, 0,
                                                          ini.c_str()));
    WriteSetupLog("name:%s, PrefConfigReg:%s, CapSetXMLCPU:%s, CapSetXMLDVD:%s", m.name.c_str(),
                  m.prefConfigFile.c_str(), m.capSetFile.c_str(), m.dvdFile.c_str());
    models_.push_back(std::move(m));
    at += section.size() + 1;
    // Ends the loop after the nameless model of an empty list; the check at the top lets an empty
    // name pass at position 0.
    if (section.empty()) break;
  }
  if (models_.empty()) return E_FAIL;
  WriteSetupLog("HWSET.INIのロード 成功");
  return S_OK;
}

// Tells a usable table from one that loaded without any ids. LoadHardwareTable succeeds even for a
// missing file, so its result alone does not show this.
bool CTunerDiscovery::NamesAnyCaptureDevice() const {
  for (const HardwareModel& m : models_)
    if (!m.captureDeviceIds.empty()) return true;
  return false;
}

// The first match in file order wins, so a more specific id must stand before a general one that
// also fits. matchedId is written only on a match. The pointer returned leads into models_ and is
// valid until the next load.
HardwareModel* CTunerDiscovery::FindHardwareModel(const std::string& devicePath, std::string& matchedId) {
  const std::string upper = pel::AsciiUpper(devicePath);
  for (HardwareModel& m : models_)
    for (const std::string& id : m.captureDeviceIds)
      if (MatchesCaptureDeviceId(upper, id)) {
        matchedId = id;
        return &m;
      }
  return nullptr;
}

HRESULT CTunerDiscovery::EnumerateTuners(TunerMap& tuners) {
  tuners.clear();
  WriteSetupLog("チューナを列挙します。");
  pel::hw::RegisterConfiguredCardsOnce();
  CComPtr<ICreateDevEnum> devices;
  HRESULT hr = pel::CreateSystemDeviceEnum(ICreateDevEnum::kIid, reinterpret_cast<void**>(&devices));
  // Success without an object is turned into E_FAIL, so the caller does not take it for a finished
  // enumeration.
  if (FAILED(hr) || !devices) return FAILED(hr) ? hr : E_FAIL;
  CComPtr<IEnumMoniker> e;
  // For an empty category CreateClassEnumerator answers S_FALSE, a success code, with no
  // enumerator, so the test is for S_OK exactly. No devices is then a success with an empty map.
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) == S_OK && e) {
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK && m) {
      CComPtr<IMoniker> moniker;
      // Next hands over a reference; Attach takes it without adding another, so the moniker is
      // released at the end of each round.
      moniker.Attach(m);
      m = nullptr;
      auto entry = std::make_unique<TunerEntry>();
      CComPtr<IPropertyBag> bag;
      // If the properties cannot be read, both names stay empty. No id piece is found in an empty
      // path, so the device is dropped as unregistered.
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) &&
          bag) {
        entry->friendlyName = ReadBagText(bag, u"FriendlyName");
        entry->devicePath = ReadBagText(bag, u"DevicePath");
      }
      entry->model = FindHardwareModel(entry->devicePath, entry->matchedId);
      if (entry->model) {
        WriteSetupLog("HWSET.INIに登録されているチューナが見つかりました。%s:%s", entry->friendlyName.c_str(),
                      entry->devicePath.c_str());
        // The key is copied out before the entry is moved into the map. A second device with the
        // same path replaces the first.
        const std::string path = entry->devicePath;
        tuners[path] = std::move(entry);
      } else {
        WriteSetupLog("HWSET.INIに登録されていないので除外します。%s:%s", entry->friendlyName.c_str(),
                      entry->devicePath.c_str());
      }
    }
  }
  WriteSetupLog("チューナを列挙しました。チューナ数:%d", static_cast<int>(tuners.size()));
  return S_OK;
}

// Expects the map that EnumerateTuners filled, in which every entry has a model. Failures for one
// tuner are logged or shown, and the others are still set up.
void CTunerDiscovery::SetUpTunerKeys(TunerMap& tuners) {
  WriteSetupLog("レジストリキーを初期化します。");
  {
    // The inner block closes the handle once the key exists, before the import works under the
    // same key.
    CSetupRegKey prefConfig;
    prefConfig.Create(HKEY_LOCAL_MACHINE, kPrefConfigKey, KEY_ALL_ACCESS);
  }
  // Pass 1: each model's capability tables, imported once per run. The import takes only
  // keys at or below PrefConfig, so a model's file cannot change any other setting.
  for (auto& [path, tuner] : tuners) {
    HardwareModel& model = *tuner->model;
    // The flag sits in the model, which all tuners of that kind share: with two equal cards the
    // first imports the file and the second passes here.
    if (model.prefConfigFile.empty() || model.prefConfigImported) {
      WriteSetupLog("HWSET.INIにレジストリファイル名が無いか、既に同種チューナで書き込まれているので、PrefConfig "
                    "キーを作成しません。");
      continue;
    }
    WriteSetupLog("PrefConfig キーを作成します。%s", model.prefConfigFile.c_str());
    pel::RegImportOptions options;
    options.underRoot = HKEY_LOCAL_MACHINE;
    options.underKey = kPrefConfigKey;
    pel::RegImportReport report;
    const LSTATUS e = pel::RegImportFile(pel::ToNativePath(model.prefConfigFile), options, report);
    for (const std::string& skipped : report.skippedKeys)
      PEL_TRACE(pelsetup, "%s: key outside PrefConfig skipped: %s", model.prefConfigFile.c_str(), skipped.c_str());
    if (e != ERROR_SUCCESS) {
      char text[96];
      std::snprintf(text, sizeof text, "レジストリの登録に失敗しました。%ld", static_cast<long>(e));
      ShowSetupBox({boxOwner, text, "", BoxIcon::Error, false});
      WriteSetupLog("PrefConfigの登録に失敗しました。%ld", static_cast<long>(e));
      if (report.errorLine)
        PEL_TRACE(pelsetup, "%s line %u: %s", model.prefConfigFile.c_str(), static_cast<unsigned>(report.errorLine),
                  report.error.c_str());
    }
    // Set after a failed import too, so the user sees the error box once per model and not once
    // per card.
    model.prefConfigImported = true;
  }
  // Pass 2: the device-type keys.
  for (auto& [path, tuner] : tuners) {
    const std::string key = DeviceTypeKeyPath(tuner->friendlyName);
    CSetupRegKey k;
    k.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS);
    WriteSetupLog("デバイス種別キーを作成しました。%s", key.c_str());
  }
  // Pass 3: the tuner keys.
  CComPtr<IDeviceOrderReg> order;
  // Without this interface order stays null, each key name below stays empty and the whole third
  // pass writes nothing.
  if (videoReg_) videoReg_->QueryInterface(IDeviceOrderReg::kIid, reinterpret_cast<void**>(&order));
  for (auto& [path, tuner] : tuners) {
    std::string keyName;
    if (order) {
      BSTR id = pel::SysAllocString(tuner->devicePath);
      BSTR converted = nullptr;
      if (SUCCEEDED(order->ConvTunerIDToTunerRegKeyFormat(id, &converted)) && converted)
        keyName = std::string(pel::BstrView(converted));
      // Both strings belong to this function, whether or not the conversion worked; SysFreeString
      // accepts null, so the failed case needs no test.
      SysFreeString(id);
      SysFreeString(converted);
    }
    // Without a name there is no key to hold this tuner's values, so it is skipped. It stays in
    // the map and still appears in the list.
    if (keyName.empty()) {
      WriteSetupLog("デバイス個別キー名に変換できません。%s", tuner->devicePath.c_str());
      continue;
    }
    const std::string keyPath = TunerKeyPath(keyName);
    CSetupRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) == ERROR_SUCCESS)
      key.SetString(pel::reg::kTunerHardwareName.prefix, tuner->friendlyName);
    WriteSetupLog("デバイス個別キーと、ハードウェア名をセット。%s, %s", keyPath.c_str(), tuner->friendlyName.c_str());
    // Called even if the hardware name could not be stored. Its result is not used here, because a
    // failure has already been logged inside.
    CreateVideoKey(keyPath, tuner->devicePath, *tuner->model);
  }
}

HRESULT CTunerDiscovery::CreateVideoKey(const std::string& tunerKeyPath, const std::string& devicePath,
                                        const HardwareModel& model) {
  const std::string video = tunerKeyPath + "\\Video";
  HRESULT hr = E_POINTER;
  if (videoReg_) {
    BSTR sub = pel::SysAllocString(video), id = pel::SysAllocString(devicePath);
    hr = videoReg_->CreateVideoReg(HKEY_LOCAL_MACHINE, sub, id);
    SysFreeString(sub);
    SysFreeString(id);
  }
  if (FAILED(hr)) WriteSetupLog("Videoキーの初期値を書き込めません。%s, 0x%X", video.c_str(), static_cast<unsigned>(hr));
  CSetupRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, video, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    key.SetDWORD(pel::reg::kTunerNoiseReduction.prefix, static_cast<DWORD>(model.nrType));
  WriteSetupLog("Videoキーを作成(初期値も書き込む) %s, %s", tunerKeyPath.c_str(), devicePath.c_str());
  return hr;
}

bool CTunerDiscovery::FindPciDevice(const std::string& devicePath, PciDeviceInfo& info) {
  // The device list is read on the first call and kept for the life of the object, so a card added
  // later is not seen. pciDeviceSource, if set, supplies the list instead of the system.
  if (!pciSet_) {
    pciSet_.emplace();
    const std::vector<pel::hw::PnpDevice> devices =
        pciDeviceSource ? pciDeviceSource() : pel::hw::ListPnpDevices();
    for (const pel::hw::PnpDevice& d : devices) {
      if (!pel::AsciiEqualNoCase(d.instanceId.substr(0, 4), "PCI\\")) continue;
      pciSet_->push_back({d.instanceId, d.uiNumber, d.busNumber, d.capabilities});
    }
  }
  // An instance id uses backslashes where the device path has '#', so the path is converted before
  // the search. "\\?\pci#ven_1234#5#..." becomes "\\?\PCI\VEN_1234\5\...", which contains
  // "PCI\VEN_1234\5". Both sides are upper-cased, and info is left untouched when nothing matches.
  std::string path = pel::AsciiUpper(devicePath);
  for (char& c : path)
    if (c == '#') c = '\\';
  for (const PciDeviceInfo& d : *pciSet_) {
    if (path.find(pel::AsciiUpper(d.instanceId)) == std::string::npos) continue;
    info = d;
    return true;
  }
  return false;
}

// The suffix lets the user tell two cards of the same name apart, for example "Card(PCI Slot 2)"
// and "Card(PCI Slot 3)". The PCI list is tried first; other devices get "(USB)" if their path
// contains "usb" in lower case, or else the bare name. The PCI form is cut at 511 bytes.
std::string CTunerDiscovery::MakeTunerDisplayName(const TunerEntry& tuner) {
  PciDeviceInfo pci;
  char text[512];
  if (FindPciDevice(tuner.devicePath, pci)) {
    std::snprintf(text, sizeof text, "%s(PCI Slot %d)", tuner.friendlyName.c_str(), static_cast<int>(pci.uiNumber));
    return text;
  }
  if (tuner.devicePath.find("usb") != std::string::npos) return tuner.friendlyName + "(USB)";
  return tuner.friendlyName;
}

}  // namespace pelsetup
