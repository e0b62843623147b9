#include "servers/mrllive/filter_graph_base.h"

#include "engine/graph/graph_helpers.h"

#include "platform/com/class_table.h"
#include "platform/dshow/media_types.h"
#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/messages.h"
#include "platform/win/trace.h"

#include <vector>

PEL_TRACE_CHANNEL(mrllive);

CFilterGraphBase::~CFilterGraphBase() {
  CFilterGraphBase::Destroy();
}

HRESULT CFilterGraphBase::Create(HWND window, IGraphEventSink* sink) {
  if (graph_) return E_UNEXPECTED;
  HRESULT hr = graph_.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  if (window) {
    hr = graph_.QueryInterface(&events_);
    if (FAILED(hr)) return hr;
    hr = events_->SetNotifyWindow(reinterpret_cast<OAHWND>(window), static_cast<LONG>(WM_APP),
                                  reinterpret_cast<LONG_PTR>(this));
    if (FAILED(hr)) return hr;
    sink_ = sink ? sink : this;
  }
  hr = builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  hr = builder_->SetFiltergraph(graph_);
  if (FAILED(hr)) return hr;
  hr = devices_.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, 0x17);
  if (FAILED(hr)) return hr;
  return AddToRot();
}

HRESULT CFilterGraphBase::Destroy() {
  SetState(kGraphStopped);
  RemoveFromRot();
  HRESULT hr = RemoveAllFilters();
  if (events_) {
    hr = events_->SetNotifyWindow(0, 0, 0);
    events_.Release();
  }
  sink_ = nullptr;
  referenceFilter_.Release();
  devices_.Release();
  builder_.Release();
  graph_.Release();
  return hr;
}

HRESULT CFilterGraphBase::SetState(int state) {
  CComPtr<IMediaControl> control;
  if (!graph_ || FAILED(graph_.QueryInterface(&control))) return E_NOINTERFACE;
  OAFilterState now = -1;
  if (SUCCEEDED(control->GetState(100, &now)) && now == state) return S_OK;
  switch (state) {
    case kGraphStopped:
      return control->Stop();
    case kGraphPaused:
      return control->Pause();
    case kGraphRunning:
      return control->Run();
    default:
      return E_FAIL;
  }
}

HRESULT CFilterGraphBase::GetState(int* state) {
  if (!state) return E_POINTER;
  CComPtr<IMediaControl> control;
  if (!graph_ || FAILED(graph_.QueryInterface(&control))) return E_NOINTERFACE;
  OAFilterState now = kGraphStopped;
  const HRESULT hr = control->GetState(100, &now);
  *state = static_cast<int>(now);
  return hr;
}

HRESULT CFilterGraphBase::SetClock(int mode) {
  if (!graph_) return E_UNEXPECTED;
  CComPtr<IMediaFilter> filter;
  HRESULT hr = graph_.QueryInterface(&filter);
  if (FAILED(hr)) return hr;
  switch (mode) {
    case kClockNone:
      return filter->SetSyncSource(nullptr);
    case kClockDefault:
      return graph_->SetDefaultSyncSource();
    case kClockSystem: {
      CComPtr<IReferenceClock> clock;
      hr = clock.CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER);
      return FAILED(hr) ? hr : filter->SetSyncSource(clock);
    }
    case kClockReferenceFilter: {
      CComPtr<IReferenceClock> clock = CComPtr<IReferenceClock>::From(referenceFilter_.Get());
      return filter->SetSyncSource(clock);
    }
    default:
      return E_INVALIDARG;
  }
}

void CFilterGraphBase::HandleEvents() {
  if (!sink_) return;
  // The sink may tear the graph down while handling an event: the loop ends with it.
  while (events_) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (FAILED(events_->GetEvent(&code, &p1, &p2, 0))) break;
    events_->FreeEventParams(code, p1, p2);
    if (!sink_) break;
    sink_->OnGraphEvent(code, p1, p2);
  }
}

std::string PlainDevicePath(const std::string& devicePath) {
  constexpr std::string_view kMonikerPrefix = "@device:pnp:";
  if (pel::AsciiStartsWithNoCase(devicePath, kMonikerPrefix))
    return devicePath.substr(kMonikerPrefix.size());
  return devicePath;
}

namespace {

std::string ReadBagText(IPropertyBag* bag, const WCHAR* name, bool* ok) {
  VARIANT v;
  VariantInit(&v);
  std::string text;
  *ok = SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR;
  if (*ok) text = pel::BstrView(v.bstrVal);
  VariantClear(&v);
  return text;
}

// A filter already in the graph under that name: a card's driver that brings its
// companion devices into the graph with its capture filter answers the later lookup of
// the same device with the filter it added.
CComPtr<IBaseFilter> FilterInGraph(IFilterGraph* graph, const std::string& name) {
  CComPtr<IBaseFilter> filter;
  std::u16string wide;
  if (name.empty() || !pel::Utf8ToUtf16(name, wide)) return filter;
  if (FAILED(graph->FindFilterByName(wide.c_str(), &filter))) filter.Release();
  return filter;
}

}  // namespace

HRESULT CFilterGraphBase::AddCaptureDevice(const std::string& devicePath, REFCLSID category,
                                           IBaseFilter** filter) {
  if (!graph_ || !devices_) return E_UNEXPECTED;
  if (!filter) return E_POINTER;
  CComPtr<IEnumMoniker> monikers;
  HRESULT hr = devices_->CreateClassEnumerator(category, &monikers, 0);
  if (hr != S_OK || !monikers) return hr == S_OK ? E_FAIL : hr;
  const std::string path = PlainDevicePath(devicePath);
  const std::size_t hash = path.rfind('#');
  const std::string prefix = hash == std::string::npos ? std::string() : path.substr(0, hash + 1);
  IMoniker* m = nullptr;
  while (monikers->Next(1, &m, nullptr) == S_OK && m) {
    CComPtr<IMoniker> moniker;
    moniker.Attach(m);
    m = nullptr;
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid,
                                      reinterpret_cast<void**>(&bag))) ||
        !bag)
      continue;
    bool ok = false;
    const std::string devicePathOf = ReadBagText(bag, u"DevicePath", &ok);
    if (!ok) continue;
    const std::string friendly = ReadBagText(bag, u"FriendlyName", &ok);
    if (!pel::AsciiStartsWithNoCase(devicePathOf, prefix)) continue;
    if (CComPtr<IBaseFilter> present = FilterInGraph(graph_, friendly)) {
      *filter = present.Detach();
      return S_OK;
    }
    hr = moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid,
                               reinterpret_cast<void**>(filter));
    if (FAILED(hr) || !*filter) return FAILED(hr) ? hr : E_FAIL;
    std::u16string name;
    pel::Utf8ToUtf16(friendly, name);
    return graph_->AddFilter(*filter, name.c_str());
  }
  PEL_TRACE(mrllive, "no device of the card %s in the category", prefix.c_str());
  return E_FAIL;
}

HRESULT CFilterGraphBase::AddFilterByClsid(REFCLSID clsid, const WCHAR* name,
                                           IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  if (!graph_) return E_UNEXPECTED;
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, 0x17, IBaseFilter::kIid, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) {
    PEL_TRACE(mrllive, "filter %s not created [%08X]", pel::GuidToString(clsid).c_str(),
              static_cast<unsigned>(hr));
    return hr;
  }
  const HRESULT added = graph_->AddFilter(*filter, name);
  if (FAILED(added)) PEL_TRACE(mrllive, "filter not added [%08X]", static_cast<unsigned>(added));
  return hr;
}

HRESULT CFilterGraphBase::RemoveAllFilters() {
  if (!graph_) return S_OK;
  HRESULT hr = SetState(kGraphStopped);
  if (FAILED(hr)) return hr;
  CComPtr<IEnumFilters> filters;
  hr = graph_->EnumFilters(&filters);
  if (FAILED(hr)) return hr;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK && f) {
    CComPtr<IBaseFilter> filter;
    filter.Attach(f);
    f = nullptr;
    hr = graph_->RemoveFilter(filter);
    if (SUCCEEDED(hr)) filters->Reset();
  }
  return hr;
}

HRESULT CFilterGraphBase::AddToRot() {
  RemoveFromRot();
  rotCookie_ = 0;
  return S_OK;
}

HRESULT CFilterGraphBase::RemoveFromRot() {
  rotCookie_ = 0;
  return S_OK;
}

HRESULT GetPinByIndex(IBaseFilter* filter, int direction, int index, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  // The engines' lookup answers the pin with a reference; the filter keeps its pins, so
  // the caller gets it borrowed.
  IPin* owned = nullptr;
  const HRESULT hr = GetPin(filter, direction == 0 ? PINDIR_INPUT : PINDIR_OUTPUT, index, &owned);
  if (FAILED(hr) || !owned) return E_FAIL;
  owned->Release();
  *pin = owned;
  return S_OK;
}

IPin* GetPinByIndex(IBaseFilter* filter, int direction, int index) {
  IPin* pin = nullptr;
  GetPinByIndex(filter, direction, index, &pin);
  return pin;
}

HRESULT SetStreamFormat(IPin* pin, LONG width, LONG height, const GUID& subtype) {
  if (!pin) return E_INVALIDARG;
  CComPtr<IAMStreamConfig> config = CComPtr<IAMStreamConfig>::From(pin);
  if (!config) return E_NOINTERFACE;
  int count = 0, size = 0;
  HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  if (size != 128) return E_UNEXPECTED;
  struct VideoCaps {
    GUID guid;
    ULONG VideoStandard;
    LONG inputCx, inputCy, minCropCx, minCropCy;
    BYTE rest[128 - 16 - 4 - 16];
  };
  static_assert(sizeof(VideoCaps) == 128);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VideoCaps caps{};
    if (FAILED(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps))) || !mt) break;
    const bool match =
        caps.minCropCx == width && caps.minCropCy == height && mt->subtype == subtype;
    if (match) {
      hr = config->SetFormat(mt);
      DeleteMediaType(mt);
      return hr;
    }
    DeleteMediaType(mt);
  }
  return E_FAIL;
}
