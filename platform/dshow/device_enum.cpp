/*
 * Lists the devices of a category and wraps them as COM monikers. DevicesInCategory gathers plain
 * entries from the registered filters and the providers; CreateClassEnumerator hands that list to
 * an enumerator, which makes the monikers as the caller walks it. A moniker then leads either to a
 * property bag describing the device or to the filter itself. Each stage holds its own copy of the
 * entries, so an enumerator keeps showing the devices found when it was made.
 */
#include "platform/dshow/device_enum.h"
#include "platform/dshow/factory.h"

#include "platform/com/class_table.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win/codepage.h"

#include <map>
#include <mutex>

namespace pel {
namespace {

// m guards both next and list. The map's ascending cookies keep the providers in the order they
// were added.
struct Providers {
  std::mutex m;
  DWORD next = 1;
  std::map<DWORD, DeviceProvider> list;
};
Providers& P() {
  // Built on first use, so a provider may be added from another file's static initialiser.
  static Providers p;
  return p;
}

std::u16string GuidText(const GUID& g) {
  WCHAR buf[kGuidBufferLength];
  StringFromGUID2(g, buf, kGuidBufferLength);
  return std::u16string(buf);
}

class CDevicePropertyBag final : public CComObjectBase<CDevicePropertyBag, IPropertyBag> {
 public:
  explicit CDevicePropertyBag(const DeviceEntry& d) : d_(d) {}
  // var is input as well as output: its vt picks the result type and its old value is cleared, so
  // the caller must initialise it. Failures return before var is changed.
  HRESULT Read(const WCHAR* name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    const std::u16string_view n(name);
    std::u16string value;
    if (n == u"FriendlyName") {
      value = d_.friendlyName;
    } else if (n == u"DevicePath" && !d_.devicePath.empty()) {
      value = d_.devicePath;
    } else if (n == u"CLSID") {
      value = GuidText(d_.clsid);
    } else {
      // A device without a path also ends here: its DevicePath is reported as missing, not as an
      // empty string.
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::string utf8;
    if (!Utf16ToUtf8(value, utf8)) return E_FAIL;
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(std::string_view(utf8));
    if (!text.bstrVal) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (var->vt == VT_EMPTY || var->vt == VT_BSTR) {
      VariantClear(var);
      *var = text;  // hands the string over
      return S_OK;
    }
    const VARTYPE want = var->vt;
    VARIANT out;
    VariantInit(&out);
    hr = VariantChangeType(&out, &text, 0, want);
    VariantClear(&text);
    if (FAILED(hr)) return hr;
    VariantClear(var);
    *var = out;
    return S_OK;
  }
  // The entries are the system's: callers cannot change them.
  HRESULT Write(const WCHAR*, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  DeviceEntry d_;
};

class CDeviceMoniker final : public CComObjectBase<CDeviceMoniker, IMoniker> {
 public:
  CDeviceMoniker(const GUID& category, DeviceEntry d) : category_(category), d_(std::move(d)) {}
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Entries built from registered filters carry no create and go through COM by clsid.
    if (d_.create) return d_.create(iid, object);
    return CoCreateInstance(d_.clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IPropertyBag::kIid && iid != IID_IUnknown) return E_NOINTERFACE;
    auto* bag = new CDevicePropertyBag(d_);
    HRESULT hr = bag->QueryInterface(iid, object);
    // Drops the reference from new; if QueryInterface failed, this frees the bag.
    bag->Release();
    return hr;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, WCHAR** name) override {
    if (!name) return E_POINTER;
    std::u16string s = d_.devicePath.empty()
                           ? u"@device:sw:" + GuidText(category_) + u"\\" + GuidText(d_.clsid)
                           : u"@device:pnp:" + d_.devicePath;
    *name = static_cast<WCHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (!*name) return E_OUTOFMEMORY;
    std::copy(s.begin(), s.end(), *name);
    (*name)[s.size()] = 0;
    return S_OK;
  }

 private:
  GUID category_;
  DeviceEntry d_;
};

class CMonikerEnum final : public CComObjectBase<CMonikerEnum, IEnumMoniker> {
 public:
  CMonikerEnum(const GUID& category, std::vector<DeviceEntry> devices, size_t pos = 0)
      : category_(category), devices_(std::move(devices)), pos_(pos) {}
  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (!monikers) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    std::lock_guard l(m_);
    // With two devices left, a request for three stores two monikers and returns S_FALSE. The
    // caller releases each moniker.
    while (n < count && pos_ < devices_.size()) {
      auto* mk = new CDeviceMoniker(category_, devices_[pos_++]);
      monikers[n++] = mk;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard l(m_);
    const size_t left = devices_.size() - pos_;
    // Clamping keeps pos_ within the list, which the subtraction above relies on: at 3 of 5,
    // Skip(4) stops at 5 and returns S_FALSE.
    pos_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard l(m_);
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    std::lock_guard l(m_);
    auto* e = new CMonikerEnum(category_, devices_, pos_);
    *out = e;
    return S_OK;
  }

 private:
  std::mutex m_;
  GUID category_;
  std::vector<DeviceEntry> devices_;
  size_t pos_;
};

// Objects made with new hold one reference.
class CSystemDeviceEnum final : public CComObjectBase<CSystemDeviceEnum, ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** e, DWORD) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    auto devices = DevicesInCategory(category);
    // S_FALSE passes SUCCEEDED, so callers must compare with S_OK or test the pointer.
    if (devices.empty()) return S_FALSE;
    auto* en = new CMonikerEnum(category, std::move(devices));
    *e = en;
    return S_OK;
  }
};

}  // namespace

DWORD AddDeviceProvider(DeviceProvider provider) {
  Providers& p = P();
  std::lock_guard l(p.m);
  const DWORD cookie = p.next++;
  p.list.emplace(cookie, std::move(provider));
  return cookie;
}

// An enumeration running on another thread may still call its copy of the provider after this
// returns.
void RemoveDeviceProvider(DWORD cookie) {
  Providers& p = P();
  std::lock_guard l(p.m);
  p.list.erase(cookie);
}

std::vector<DeviceEntry> DevicesInCategory(const GUID& category) {
  std::vector<DeviceEntry> v;
  for (const RegFilter& f : FiltersInCategory(category)) v.push_back(DeviceEntry{f.name, f.devicePath, f.clsid, {}});
  std::vector<DeviceProvider> providers;
  {
    Providers& p = P();
    std::lock_guard l(p.m);
    for (auto& [cookie, provider] : p.list) providers.push_back(provider);
  }
  // Providers are called without the lock: they may add or remove providers.
  for (auto& provider : providers)
    for (auto& d : provider(category)) v.push_back(std::move(d));
  return v;
}

// Unlike CreateClassEnumerator, an empty list gives S_OK and an enumerator that yields nothing.
HRESULT CreateDeviceMonikerEnum(const GUID& category, std::vector<DeviceEntry> devices, IEnumMoniker** e) {
  if (!e) return E_POINTER;
  *e = new CMonikerEnum(category, std::move(devices));
  return S_OK;
}

HRESULT CreateSystemDeviceEnum(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  auto* e = new CSystemDeviceEnum();
  HRESULT hr = e->QueryInterface(iid, object);
  e->Release();
  return hr;
}

HRESULT RegisterSystemDeviceEnum() {
  // The static registers once, on the first call; later calls repeat that result, failure
  // included.
  static const HRESULT hr = RegisterOwnClassObject(CLSID_SystemDeviceEnum, [](IUnknown* outer, REFIID iid, void** object) {
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateSystemDeviceEnum(iid, object);
  });
  return hr;
}

}  // namespace pel
