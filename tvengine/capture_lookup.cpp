#include "tvengine/capture_lookup.h"

#include "platform/dshow/device_enum.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/codepage.h"

namespace pelsetup2 {

std::vector<std::string> DevicePathPieces(std::string_view id) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t sep = id.find('\\', start);
    const std::string_view piece =
        id.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return pieces;
}

bool DevicePathMatches(std::string_view devicePath, std::string_view id) {
  for (const std::string& piece : DevicePathPieces(id))
    if (devicePath.find(piece) == std::string_view::npos) return false;
  return true;
}

bool FindCaptureDevice(std::string_view id, IMoniker** moniker) {
  if (!moniker) return false;
  *moniker = nullptr;
  pel::hw::RegisterConfiguredCardsOnce();
  CComPtr<ICreateDevEnum> devices;
  if (FAILED(
          pel::CreateSystemDeviceEnum(ICreateDevEnum::kIid, reinterpret_cast<void**>(&devices))) ||
      !devices)
    return false;
  CComPtr<IEnumMoniker> e;
  if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0) != S_OK || !e)
    return false;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK && m) {
    CComPtr<IMoniker> current;
    current.Attach(m);
    m = nullptr;
    CComPtr<IPropertyBag> bag;
    if (FAILED(current->BindToStorage(nullptr, nullptr, IPropertyBag::kIid,
                                      reinterpret_cast<void**>(&bag))) ||
        !bag)
      continue;
    VARIANT v;
    VariantInit(&v);
    const bool readable = SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr)) && v.vt == VT_BSTR;
    const std::string path = readable ? std::string(pel::BstrView(v.bstrVal)) : std::string();
    VariantClear(&v);
    if (!readable || !DevicePathMatches(path, id)) continue;
    *moniker = current.Detach();
    return true;
  }
  return false;
}

}  // namespace pelsetup2
