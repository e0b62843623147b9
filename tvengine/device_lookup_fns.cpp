#include "tvengine/device_lookup_fns.h"

#include "platform/com/automation.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(tvgraph);

namespace pelsetup2 {

namespace {

// The moniker's "FriendlyName" as text; false when it cannot be read as text.
bool ReadFriendlyName(IMoniker* moniker, std::string& name) {
  CComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid,
                                    reinterpret_cast<void**>(&bag))) ||
      !bag)
    return false;
  VARIANT v;
  VariantInit(&v);
  bool ok = false;
  if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) &&
      (v.vt == VT_BSTR || SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR)))) {
    name.assign(pel::BstrView(v.bstrVal));
    ok = true;
  }
  VariantClear(&v);
  return ok;
}

}  // namespace

bool FindFilterByFriendlyName(ICreateDevEnum* devices, REFCLSID category, IBaseFilter** filter,
                              const std::string& name) {
  if (!devices || !filter) return false;
  CComPtr<IEnumMoniker> e;
  if (devices->CreateClassEnumerator(category, &e, 0) != S_OK || !e) return false;
  for (;;) {
    IMoniker* raw = nullptr;
    if (e->Next(1, &raw, nullptr) != S_OK || !raw) break;
    CComPtr<IMoniker> moniker;
    moniker.Attach(raw);
    std::string friendly;
    if (!ReadFriendlyName(moniker, friendly)) continue;
    if (!name.empty() && friendly != name) continue;
    IBaseFilter* bound = nullptr;
    const HRESULT hr = moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid,
                                             reinterpret_cast<void**>(&bound));
    if (SUCCEEDED(hr) && bound) {
      *filter = bound;
      return true;
    }
    PEL_TRACE(tvgraph, "device \"%s\" does not bind (%08x); trying the next one", friendly.c_str(),
              static_cast<unsigned>(hr));
  }
  return false;
}

bool ListDeviceNames(ICreateDevEnum* devices, REFCLSID category, std::vector<std::string>& names) {
  names.clear();
  if (!devices) return false;
  CComPtr<IEnumMoniker> e;
  HRESULT hr = devices->CreateClassEnumerator(category, &e, 0);
  if (hr != S_OK || !e) return false;
  for (;;) {
    IMoniker* raw = nullptr;
    hr = e->Next(1, &raw, nullptr);
    if (hr != S_OK || !raw) break;
    CComPtr<IMoniker> moniker;
    moniker.Attach(raw);
    std::string friendly;
    if (ReadFriendlyName(moniker, friendly)) names.push_back(std::move(friendly));
  }
  // The walk ends with S_FALSE from Next: the end of the list, not a failure.
  return SUCCEEDED(hr);
}

IPin* FindPinByName(IBaseFilter* filter, const std::string& name) {
  if (!filter) return nullptr;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      if (info.pFilter) info.pFilter->Release();
      std::string text;
      if (pel::Utf16ToUtf8(info.achName, text) && text == name) return pin;
    }
    pin->Release();
    pin = nullptr;
  }
  return nullptr;
}

void FindPinByDirectionAndCategory(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID category,
                                   IPin** out) {
  if (!filter || !out) return;
  *out = nullptr;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return;
  IPin* raw = nullptr;
  while (pins->Next(1, &raw, nullptr) == S_OK && raw) {
    CComPtr<IPin> pin;
    pin.Attach(raw);
    raw = nullptr;
    PIN_DIRECTION d{};
    if (FAILED(pin->QueryDirection(&d)) || d != direction) continue;
    CComPtr<IKsPropertySet> props;
    if (FAILED(pin->QueryInterface(IKsPropertySet::kIid, reinterpret_cast<void**>(&props))) || !props)
      continue;
    GUID got{};
    DWORD returned = 0;
    if (SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof got,
                             &returned)) &&
        returned == sizeof got && got == category) {
      *out = pin.Detach();
      return;
    }
  }
}

}  // namespace pelsetup2
