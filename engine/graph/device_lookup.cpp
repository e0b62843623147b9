#include "engine/graph/device_lookup.h"

#include "engine/graph/graph_helpers.h"
#include "platform/com/automation.h"
#include "platform/dshow/media_types.h"
#include "platform/win/ascii.h"

#include <string>

CreateClassEnum::CreateClassEnum(ICreateDevEnum* deviceEnumerator, REFCLSID category) {
  if (!deviceEnumerator) return;
  result = deviceEnumerator->CreateClassEnumerator(category, &enumerator, 0);
  if (result == S_FALSE) result = E_FAIL;
  if (SUCCEEDED(result) && enumerator) enumerator->Reset();
  if (SUCCEEDED(result) && !enumerator) result = E_FAIL;
}

CreateClassEnum::~CreateClassEnum() {
  if (enumerator) enumerator->Release();
}

namespace {

// The moniker's "FriendlyName" as text; false when it has none that can be read as text.
bool FriendlyName(IMoniker* moniker, std::string& name) {
  CComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) || !bag)
    return false;
  VARIANT value;
  VariantInit(&value);
  bool ok = false;
  if (SUCCEEDED(bag->Read(u"FriendlyName", &value, nullptr))) {
    // A value that is not text is turned into text; one that cannot be is no match.
    if (value.vt == VT_BSTR || SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR))) {
      name.assign(pel::BstrView(value.bstrVal));
      ok = true;
    }
  }
  VariantClear(&value);
  return ok;
}

}  // namespace

bool FindDeviceFilterByFriendlyName(ICreateDevEnum* deviceEnumerator, REFCLSID category, IBaseFilter** filter,
                                    const char* friendlyName) {
  if (!filter || !friendlyName) return false;
  CreateClassEnum devices(deviceEnumerator, category);
  if (FAILED(devices.result)) return false;
  std::string name;
  for (;;) {
    CComPtr<IMoniker> moniker;
    ULONG got = 0;
    if (devices.enumerator->Next(1, &moniker, &got) != S_OK || !moniker) break;
    if (!FriendlyName(moniker, name) || !pel::AsciiEqualNoCase(name, friendlyName)) continue;
    IBaseFilter* bound = nullptr;
    if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&bound))) &&
        bound) {
      *filter = bound;
      return true;
    }
  }
  *filter = nullptr;
  return false;
}

IBaseFilter* FindFilterByName(IFilterGraph* graph, const WCHAR* name) {
  if (!graph || !name) return nullptr;
  CComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(&e)) || !e) return nullptr;
  const std::u16string_view wanted(name);
  for (;;) {
    CComPtr<IBaseFilter> f;
    ULONG got = 0;
    if (e->Next(1, &f, &got) != S_OK || !f) break;
    FILTER_INFO info{};
    if (FAILED(f->QueryFilterInfo(&info))) continue;
    if (info.pGraph) info.pGraph->Release();
    info.achName[MAX_FILTER_NAME - 1] = 0;
    if (std::u16string_view(info.achName) == wanted) return f.Get();  // borrowed: the graph keeps it
  }
  return nullptr;
}

void RemoveFilterByName(IFilterGraph* graph, const WCHAR* name) {
  if (!graph || !name) return;
  CComPtr<IBaseFilter> filter(FindFilterByName(graph, name));
  if (!filter) return;
  CComPtr<IEnumPins> pins;
  if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
    for (;;) {
      CComPtr<IPin> pin;
      ULONG got = 0;
      if (pins->Next(1, &pin, &got) != S_OK || !pin) break;
      // Both ends: a peer left pointing at the removed filter could not connect again.
      CComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) peer->Disconnect();
      pin->Disconnect();
    }
  }
  graph->RemoveFilter(filter);
}

HRESULT FindSourceFilterByMajorType(IFilterGraph* graph, const GUID* majorType, IBaseFilter** filter) {
  if (!graph) return E_NOINTERFACE;
  if (!majorType) return E_POINTER;
  if (filter) *filter = nullptr;
  CComPtr<IEnumFilters> e;
  HRESULT hr = graph->EnumFilters(&e);
  if (FAILED(hr) || !e) return FAILED(hr) ? hr : E_FAIL;
  e->Reset();
  for (;;) {
    CComPtr<IBaseFilter> f;
    ULONG got = 0;
    if (e->Next(1, &f, &got) != S_OK || !f) break;
    ULONG inputs = 0, outputs = 0;
    hr = CountFilterPins(f, &inputs, &outputs);
    if (FAILED(hr) || inputs != 0 || outputs != 1) continue;
    IPin* out = GetOutPin(f, 0);
    if (!out) continue;
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(out->ConnectionMediaType(&mt))) {
      const bool match = mt.majortype == *majorType;
      FreeMediaType(mt);
      if (match) {
        if (filter) *filter = f.Detach();
        return S_OK;
      }
    }
  }
  return hr;
}

HRESULT FindStreamSourceFilter(IFilterGraph* graph, IBaseFilter** filter) {
  return FindSourceFilterByMajorType(graph, &MEDIATYPE_Stream, filter);
}
