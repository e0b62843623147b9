#include "installaid/device_check.h"

#include "installaid/setup_log.h"
#include "platform/com/automation.h"
#include "platform/com/class_table.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/hw/pnp_devices.h"
#include "platform/win/codepage.h"
#include "platform/win/hresult.h"

#include <cstdio>

namespace installaid {
namespace {

std::string Format(const char* fmt, unsigned long a) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// " (0x%x) " and the system's text for the code after the given text.
void LogSystemError(std::string_view folder, const std::string& text, unsigned long code, bool comFailure) {
  char part[32];
  std::snprintf(part, sizeof part, " (0x%lx) ", code);
  std::string entry = text + part + SystemErrorText(code);
  if (comFailure && (entry.empty() || entry.back() != '\n')) entry += "\n";
  AppendSetupMessage(folder, entry);
}

void LogHr(std::string_view folder, const char* text, HRESULT hr) {
  char part[32];
  std::snprintf(part, sizeof part, " (0x%x) \n", static_cast<unsigned>(hr));
  AppendSetupMessage(folder, std::string(text) + part);
}

class CPnpDeviceList final : public IDeviceList {
 public:
  explicit CPnpDeviceList(std::vector<pel::hw::PnpDevice> devices) : devices_(std::move(devices)) {}
  bool Enum(DWORD index, DWORD* error) override {
    if (index < devices_.size()) return true;
    *error = ERROR_NO_MORE_ITEMS;
    return false;
  }
  bool Description(DWORD index, std::string* text, DWORD* error) override {
    return Property(index, index < devices_.size() ? devices_[index].description : std::string(), text, error);
  }
  bool FirstHardwareId(DWORD index, std::string* text, DWORD* error) override {
    const std::string id =
        index < devices_.size() && !devices_[index].hardwareIds.empty() ? devices_[index].hardwareIds.front() : "";
    return Property(index, id, text, error);
  }

 private:
  bool Property(DWORD index, const std::string& value, std::string* text, DWORD* error) {
    if (index >= devices_.size()) {
      *error = ERROR_NO_MORE_ITEMS;
      return false;
    }
    if (value.empty()) {
      *error = ERROR_INVALID_DATA;
      return false;
    }
    if (value.size() + 1 > kPropertyLimit) {
      *error = ERROR_INSUFFICIENT_BUFFER;
      return false;
    }
    *text = value;
    return true;
  }
  std::vector<pel::hw::PnpDevice> devices_;
};

using Reader = bool (IDeviceList::*)(DWORD, std::string*, DWORD*);
using Match = bool (*)(const std::string&);

// One walk of the list: 0 at the first device whose property matches, 2 at the normal
// end, 1 after another enumeration error.
int Walk(IDeviceList* list, std::string_view folder, Reader read, Match match, const char* readFailed,
         const char* enumFailed) {
  if (!list) {
    LogSystemError(folder, Format(enumFailed, 0), ERROR_INVALID_HANDLE, false);
    return kBoardWalkFailed;
  }
  for (DWORD i = 0;; ++i) {
    DWORD error = ERROR_SUCCESS;
    if (!list->Enum(i, &error)) {
      if (error == ERROR_NO_MORE_ITEMS || error == ERROR_SUCCESS) return kBoardNotFound;
      LogSystemError(folder, Format(enumFailed, i), error, false);
      return kBoardWalkFailed;
    }
    std::string text;
    if (!(list->*read)(i, &text, &error)) {
      LogSystemError(folder, Format(readFailed, i), error, false);
      continue;
    }
    if (match(text)) return kBoardFound;
  }
}

// UTF-8 substring search never matches inside a character, so a plain find is safe.
bool DescriptionMatches(const std::string& text) { return text.find(kSupportedDescription) != std::string::npos; }

bool HardwareIdMatches(const std::string& text) {
  for (const char* id : kSupportedHardwareIds)
    if (text.find(id) != std::string::npos) return true;
  return false;
}

}  // namespace

std::unique_ptr<IDeviceList> MakePnpDeviceList(std::vector<pel::hw::PnpDevice> devices) {
  return std::make_unique<CPnpDeviceList>(std::move(devices));
}

int IsDvicName(IDeviceList* list, std::string_view folder) {
  return Walk(list, folder, &IDeviceList::Description, DescriptionMatches,
              "IsDvicName:SetupDiGetDeviceRegistryProperty[%lu] failed: ", "IsDvicName:SetupDiEnumDeviceInfo[%lu] failed: ");
}

int IsHwID(IDeviceList* list, std::string_view folder) {
  return Walk(list, folder, &IDeviceList::FirstHardwareId, HardwareIdMatches,
              "IsHwID:SetupDiGetDeviceRegistryProperty[%lu] failed: ", "IsHwID:SetupDiEnumDeviceInfo[%lu] failed: ");
}

int LogAllDevices(IDeviceList* list, std::string_view folder) {
  if (!list) return 0;
  for (DWORD i = 0;; ++i) {
    DWORD error = ERROR_SUCCESS;
    if (!list->Enum(i, &error)) {
      if (error == ERROR_NO_MORE_ITEMS || error == ERROR_SUCCESS) return 1;
      LogSystemError(folder, Format("IsDvicName:SetupDiEnumDeviceInfo[%lu] failed: ", i), error, false);
      return 0;
    }
    std::string text;
    if (list->Description(i, &text, &error)) {
      AppendSetupMessage(folder, "DEVICEDESC [" + std::to_string(i) + "] :[" + text + "]\n");
    } else {
      LogSystemError(folder, Format("DEVICEDESC:SetupDiGetDeviceRegistryProperty[%lu] failed: ", i), error, false);
    }
    if (list->FirstHardwareId(i, &text, &error)) {
      AppendSetupMessage(folder, "HARDWAREID [" + std::to_string(i) + "] :[" + text + "]\n");
    } else {
      LogSystemError(folder, Format("HARDWAREID:SetupDiGetDeviceRegistryProperty[%lu] failed: ", i), error, false);
    }
  }
}

int FindCaptureDevice(std::string_view folder) {
  CComPtr<ICreateDevEnum> devices;
  HRESULT hr = devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    LogHr(folder, "CreateInstance failed: ", hr);
    return 0;
  }
  CComPtr<IEnumMoniker> monikers;
  hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
  if (hr != S_OK || !monikers) {
    LogHr(folder, "CreateClassEnumerator failed: ", hr);
    return 0;
  }
  std::vector<std::string> names;
  IMoniker* raw = nullptr;
  while (monikers->Next(1, &raw, nullptr) == S_OK && raw) {
    CComPtr<IMoniker> moniker;
    moniker.Attach(raw);
    raw = nullptr;
    CComPtr<IPropertyBag> bag;
    hr = moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag));
    if (FAILED(hr) || !bag) {
      LogHr(folder, "BindToStorage failed: ", FAILED(hr) ? hr : E_FAIL);
      continue;
    }
    VARIANT v;
    VariantInit(&v);
    hr = bag->Read(u"FriendlyName", &v, nullptr);
    if (FAILED(hr)) {
      LogHr(folder, "Read failed: ", hr);
      VariantClear(&v);
      continue;
    }
    if (v.vt != VT_BSTR && FAILED(VariantChangeType(&v, &v, 0, VT_BSTR))) {
      LogHr(folder, "Read failed: ", DISP_E_TYPEMISMATCH);
      VariantClear(&v);
      continue;
    }
    names.emplace_back(pel::BstrView(v.bstrVal));
    VariantClear(&v);
  }
  // A name read counts even when a later device could not be read.
  for (const std::string& name : names)
    if (name == kSupportedCaptureName) return 1;
  for (const std::string& name : names) AppendSetupMessage(folder, "Capture:: " + name + "\n");
  return 0;
}

DevCheckResult RunDevCheck(IDeviceList* list, std::string_view folder) {
  DevCheckResult r;
  r.byDescription = IsDvicName(list, folder);
  if (r.byDescription != kBoardFound) {
    LogAllDevices(list, folder);
  } else {
    r.byHardwareId = IsHwID(list, folder);
    if (r.byHardwareId != kBoardFound) LogAllDevices(list, folder);
  }
  const HRESULT init = CoInitialize(nullptr);
  r.directShowFound = FindCaptureDevice(folder);
  if (SUCCEEDED(init)) CoUninitialize();
  return r;
}

}  // namespace installaid
