#include "options/presets/rec_setting.h"

#include "platform/com/dispatch.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/qt/property_pages.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"

#include <cstdio>
#include <cstring>
#include "options/com_object.h"
#include "platform/win/product_registry.h"

namespace peloptions {

namespace {

constexpr DWORD kNameBuffer = 128;
constexpr DWORD kDataBuffer = 8448;
constexpr std::size_t kCodecNameBytes = 256;  // UTF-16, NUL-terminated, zero-padded
constexpr const char* kDefault = "_DEF_";
constexpr const char* kCodecConfig = pel::reg::kPresetAviCodecConfig.prefix;

bool IsDefaultName(const std::string& name) {
  return name.rfind(kDefault, 0) == 0;
}

// The first compressor of the category whose friendly name is exactly name, as a filter.
CComPtr<IBaseFilter> FindCompressor(const GUID& category, const std::string& name) {
  CComPtr<IBaseFilter> filter;
  std::u16string wanted;
  if (name.empty() || !pel::Utf8ToUtf16(name, wanted)) return filter;
  for (const pel::DeviceEntry& d : pel::DevicesInCategory(category)) {
    if (d.friendlyName != wanted) continue;
    HRESULT hr = d.create ? d.create(IBaseFilter::kIid, reinterpret_cast<void**>(&filter))
                          : CoCreateInstance(d.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                             IBaseFilter::kIid, reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) filter.Release();
    break;
  }
  return filter;
}

std::vector<BYTE> ReadState(IAMVfwCompressDialogs* dialogs) {
  int size = 0;
  if (FAILED(dialogs->GetState(nullptr, &size)) || size <= 0) return {};
  std::vector<BYTE> state(static_cast<std::size_t>(size));
  if (FAILED(dialogs->GetState(state.data(), &size)) || size < 0) return {};
  state.resize(static_cast<std::size_t>(size));
  return state;
}

class CPELRecSetting final : public pel::CDispatchObject<CPELRecSetting, IPELRecSetting> {
 public:
  CPELRecSetting() { BuildTable(); }

  HRESULT get_strProp(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    auto it = strings_.find(std::string(pel::BstrView(name)));
    *value = pel::SysAllocString(it == strings_.end() ? std::string_view()
                                                      : std::string_view(it->second));
    if (!*value) return E_OUTOFMEMORY;
    return it == strings_.end() ? S_FALSE : S_OK;
  }
  HRESULT put_strProp(BSTR name, BSTR value) override {
    strings_[std::string(pel::BstrView(name))] = std::string(pel::BstrView(value));
    return S_OK;
  }
  HRESULT get_longProp(BSTR name, LONG* value) override {
    if (!value) return E_POINTER;
    auto it = numbers_.find(std::string(pel::BstrView(name)));
    *value = it == numbers_.end() ? 0 : it->second;
    return S_OK;
  }
  HRESULT put_longProp(BSTR name, LONG value) override {
    numbers_[std::string(pel::BstrView(name))] = value;
    return S_OK;
  }

  HRESULT Load(BSTR deviceType, LONG setting) override {
    const std::string path = PresetKeyPath(std::string(pel::BstrView(deviceType)), setting);
    pel::CUniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
        ERROR_SUCCESS)
      return E_FAIL;
    LoadKeyValues(divx_, path + "\\div_x_regs", HKEY_LOCAL_MACHINE);
    std::vector<BYTE> data(kDataBuffer);
    for (DWORD index = 0;; ++index) {
      char name[kNameBuffer];
      DWORD nameSize = kNameBuffer, dataSize = kDataBuffer, type = 0;
      const LSTATUS rc =
          RegEnumValueA(key.get(), index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
      // A name or data too long for the buffers is left out; the values after it are read.
      if (rc == ERROR_MORE_DATA) continue;
      if (rc != ERROR_SUCCESS) break;
      const std::string valueName(name, nameSize);
      if (valueName == kCodecConfig) {
        if (dataSize > kCodecNameBytes) {
          std::string codec;
          if (CodecNameOf(data.data(), codec))
            states_[codec].assign(data.begin() + kCodecNameBytes, data.begin() + dataSize);
        }
      } else if (type == REG_SZ) {
        std::size_t len = dataSize;
        while (len > 0 && data[len - 1] == 0) --len;
        strings_[valueName] = std::string(reinterpret_cast<const char*>(data.data()), len);
      } else if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), sizeof v);
        numbers_[valueName] = static_cast<LONG>(v);
      }
    }
    // Every value gets a default: the next save writes the seeded copies.
    SeedDefaults(strings_);
    SeedDefaults(numbers_);
    return S_OK;
  }

  HRESULT Save(BSTR deviceType, LONG setting) override {
    const std::string path = PresetKeyPath(std::string(pel::BstrView(deviceType)), setting);
    pel::CUniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
        ERROR_SUCCESS)
      return S_OK;
    SaveKeyValues(divx_, path + "\\div_x_regs", HKEY_LOCAL_MACHINE);
    for (const auto& [name, value] : strings_)
      RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
    for (const auto& [name, value] : numbers_) {
      const DWORD v = static_cast<DWORD>(value);
      RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                     sizeof v);
    }
    auto format = strings_.find(pel::reg::kPresetFormatType.prefix);
    if (format != strings_.end() && format->second == "AVI") {
      auto codecName = strings_.find(pel::reg::kPresetAviCodec.prefix);
      const std::string codec = codecName == strings_.end() ? std::string() : codecName->second;
      std::vector<BYTE> blob(kCodecNameBytes, 0);
      std::u16string wide;
      pel::Utf8ToUtf16(codec, wide);
      if (wide.size() > kCodecNameBytes / 2 - 1) wide.resize(kCodecNameBytes / 2 - 1);
      std::memcpy(blob.data(), wide.data(), wide.size() * sizeof(char16_t));
      auto state = states_.find(codec);
      if (state != states_.end())
        blob.insert(blob.end(), state->second.begin(), state->second.end());
      RegSetValueExA(key.get(), kCodecConfig, 0, REG_BINARY, blob.data(),
                     static_cast<DWORD>(blob.size()));
    }
    return S_OK;
  }

  HRESULT DoCodecDialog() override {
    auto codecName = strings_.find(pel::reg::kPresetAviCodec.prefix);
    const std::string codec = codecName == strings_.end() ? std::string() : codecName->second;
    CComPtr<IBaseFilter> filter = FindCompressor(CLSID_VideoCompressorCategory, codec);
    if (!filter) return S_OK;
    CComPtr<IAMVfwCompressDialogs> dialogs;
    if (FAILED(filter->QueryInterface(IAMVfwCompressDialogs::kIid,
                                      reinterpret_cast<void**>(&dialogs))) ||
        !dialogs)
      return S_OK;
    std::vector<BYTE> current = ReadState(dialogs);
    if (!current.empty()) dialogs->SetState(current.data(), static_cast<int>(current.size()));
    auto stored = states_.find(codec);
    if (stored != states_.end() && !stored->second.empty())
      dialogs->SetState(stored->second.data(), static_cast<int>(stored->second.size()));
    SaveKeyValues(divx_, kDivXKey, HKEY_CURRENT_USER);
    dialogs->ShowDialog(VfwCompressDialog_Config, nullptr);
    int size = 0;
    if (SUCCEEDED(dialogs->GetState(nullptr, &size))) {
      std::vector<BYTE> after = ReadState(dialogs);
      if (!after.empty() || size == 0) states_[codec] = std::move(after);
    }
    divx_.strings.clear();
    divx_.dwords.clear();
    LoadKeyValues(divx_, kDivXKey, HKEY_CURRENT_USER);
    return S_OK;
  }

  HRESULT Reset() override {
    ApplyDefaults(strings_);
    ApplyDefaults(numbers_);
    return S_OK;
  }

  HRESULT DoAudioCodecDialog() override {
    auto codecName = strings_.find(pel::reg::kPresetAviAudioCodec.prefix);
    CComPtr<IBaseFilter> filter =
        FindCompressor(CLSID_AudioCompressorCategory,
                       codecName == strings_.end() ? std::string() : codecName->second);
    if (!filter) return S_OK;
    const std::vector<CLSID> pages = pel::PropertyPagesOf(filter);
    if (pages.empty()) return S_OK;
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    IUnknown* objects[1] = {filter.Get()};
    OleCreatePropertyFrame(nullptr, 0, 0, info.achName, 1, objects,
                           static_cast<ULONG>(pages.size()), pages.data(), 0, 0, nullptr);
    return S_OK;
  }

  HRESULT lookupProp(BSTR name, LONG* held) override {
    if (!held) return E_POINTER;
    const std::string n(pel::BstrView(name));
    *held = numbers_.count(n) && !strings_.count(n) ? 0 : 1;
    return S_OK;
  }

 private:
  static bool CodecNameOf(const BYTE* data, std::string& name) {
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < kCodecNameBytes; i += 2) {
      char16_t c;
      std::memcpy(&c, data + i, sizeof c);
      if (c == 0) break;
      wide.push_back(c);
    }
    return pel::Utf16ToUtf8(wide, name);
  }

  template <typename Map>
  static void SeedDefaults(Map& values) {
    std::vector<std::pair<std::string, typename Map::mapped_type>> add;
    for (const auto& [name, value] : values)
      if (!IsDefaultName(name) && !values.count(kDefault + name))
        add.emplace_back(kDefault + name, value);
    for (auto& [name, value] : add) values.emplace(std::move(name), std::move(value));
  }

  template <typename Map>
  static void ApplyDefaults(Map& values) {
    std::vector<std::pair<std::string, typename Map::mapped_type>> set;
    for (const auto& [name, value] : values)
      if (IsDefaultName(name)) set.emplace_back(name.substr(5), value);
    for (auto& [name, value] : set) values[name] = std::move(value);
  }

  void BuildTable();

  // Names compare exactly: "Title" and "title" are two values.
  std::map<std::string, std::string> strings_;
  std::map<std::string, LONG> numbers_;
  std::map<std::string, std::vector<BYTE>> states_;
  RegValueStore divx_;
};

void CPELRecSetting::BuildTable() {
  using pel::DispArgs;
  auto text = [](const DispArgs& a, UINT i, std::string& out) { return a.GetBstr(i, out); };
  table_ = {
      {"strProp", 1, DISPATCH_PROPERTYGET,
       [this, text](const DispArgs& a, VARIANT* r) {
         std::string name;
         if (HRESULT hr = text(a, 0, name); FAILED(hr)) return hr;
         BSTR value = nullptr;
         const HRESULT hr = get_strProp(CComBSTR(name), &value);
         if (r && SUCCEEDED(hr)) {
           VariantClear(r);
           r->vt = VT_BSTR;
           r->bstrVal = value;
         } else {
           SysFreeString(value);
         }
         return hr;
       }},
      {"strProp", 1, DISPATCH_PROPERTYPUT,
       [this, text](const DispArgs& a, VARIANT*) {
         std::string name, value;
         if (HRESULT hr = text(a, 0, name); FAILED(hr)) return hr;
         if (HRESULT hr = text(a, 1, value); FAILED(hr)) return hr;
         return put_strProp(CComBSTR(name), CComBSTR(value));
       }},
      {"longProp", 2, DISPATCH_PROPERTYGET,
       [this, text](const DispArgs& a, VARIANT* r) {
         std::string name;
         if (HRESULT hr = text(a, 0, name); FAILED(hr)) return hr;
         LONG v = 0;
         const HRESULT hr = get_longProp(CComBSTR(name), &v);
         if (r) CComVariant(v).Detach(r);
         return hr;
       }},
      {"longProp", 2, DISPATCH_PROPERTYPUT,
       [this, text](const DispArgs& a, VARIANT*) {
         std::string name;
         LONG v = 0;
         if (HRESULT hr = text(a, 0, name); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, v); FAILED(hr)) return hr;
         return put_longProp(CComBSTR(name), v);
       }},
      {"Load", 3, DISPATCH_METHOD,
       [this, text](const DispArgs& a, VARIANT*) {
         std::string type;
         LONG n = 0;
         if (HRESULT hr = text(a, 0, type); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, n); FAILED(hr)) return hr;
         return Load(CComBSTR(type), n);
       }},
      {"Save", 4, DISPATCH_METHOD,
       [this, text](const DispArgs& a, VARIANT*) {
         std::string type;
         LONG n = 0;
         if (HRESULT hr = text(a, 0, type); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, n); FAILED(hr)) return hr;
         return Save(CComBSTR(type), n);
       }},
      {"DoCodecDialog", 5, DISPATCH_METHOD,
       [this](const DispArgs&, VARIANT*) { return DoCodecDialog(); }},
      {"Reset", 6, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return Reset(); }},
      {"DoAudioCodecDialog", 7, DISPATCH_METHOD,
       [this](const DispArgs&, VARIANT*) { return DoAudioCodecDialog(); }},
      {"lookupProp", 0x60020009, DISPATCH_METHOD,
       [this, text](const DispArgs& a, VARIANT* r) {
         std::string name;
         if (HRESULT hr = text(a, 0, name); FAILED(hr)) return hr;
         LONG held = 0;
         const HRESULT hr = lookupProp(CComBSTR(name), &held);
         if (r) CComVariant(held).Detach(r);
         return hr;
       }},
  };
}

}  // namespace

std::string PresetKeyPath(const std::string& deviceType, LONG setting) {
  char number[16];
  std::snprintf(number, sizeof number, "%02ld", static_cast<long>(setting));
  return std::string(pel::reg::kSettingKey) + "\\" + deviceType + "\\Capture\\" + number;
}

HRESULT CreateRecSetting(REFIID iid, void** out) {
  return NewComObject<CPELRecSetting>(iid, out);
}

}  // namespace peloptions
