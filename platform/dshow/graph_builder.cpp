#include "platform/dshow/graph_builder.h"

#include "platform/com/class_table.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/system_filters.h"

#include <algorithm>
#include <vector>

namespace pel {
namespace {

// How many filters one connection or rendering may chain in.
constexpr int kMaxDepth = 5;

CLSID ClassOf(IBaseFilter* f) {
  CLSID c = GUID_NULL;
  if (f) f->GetClassID(&c);
  return c;
}

// The major types and subtypes the pin proposes.
std::vector<RegPinType> TypesOf(IPin* pin) {
  std::vector<RegPinType> v;
  CComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return v;
  for (int guard = 0; guard < 256; ++guard) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (e->Next(1, &mt, &got) != S_OK || !mt) break;
    v.push_back(RegPinType{mt->majortype, mt->subtype});
    DeleteMediaType(mt);
  }
  return v;
}

CComPtr<IBaseFilter> CreateFilter(const RegFilter& reg) {
  CComPtr<IBaseFilter> f;
  if (FAILED(f.CoCreateInstance(reg.clsid, nullptr, CLSCTX_INPROC_SERVER))) f.Release();
  return f;
}

HRESULT ConnectVia(IGraphBuilder* graph, IPin* out, IPin* in, int depth, std::vector<CLSID>& chain) {
  const HRESULT direct = graph->ConnectDirect(out, in, nullptr);
  if (SUCCEEDED(direct)) return S_OK;
  // The first call answers why the pins themselves refused, when nothing joins them.
  const HRESULT failed = depth == 0 ? direct : VFW_E_CANNOT_CONNECT;
  if (depth >= kMaxDepth) return failed;
  FilterQuery q;
  q.inputNeeded = true;
  q.inputTypes = TypesOf(out);
  q.outputNeeded = true;
  for (const RegFilter& reg : MatchFilters(q)) {
    // A filter already on the way (or at either end) would only loop.
    if (std::find(chain.begin(), chain.end(), reg.clsid) != chain.end()) continue;
    CComPtr<IBaseFilter> f = CreateFilter(reg);
    if (!f) continue;
    if (FAILED(graph->AddFilter(f, reg.name.empty() ? nullptr : reg.name.c_str()))) continue;
    chain.push_back(reg.clsid);
    bool joined = false;
    for (auto& fin : PinsOf(f, PINDIR_INPUT, true)) {
      if (FAILED(graph->ConnectDirect(out, fin, nullptr))) continue;
      for (auto& fout : PinsOf(f, PINDIR_OUTPUT, true))
        if (SUCCEEDED(ConnectVia(graph, fout, in, depth + 1, chain))) {
          joined = true;
          break;
        }
      if (joined) break;
      graph->Disconnect(out);
      graph->Disconnect(fin);
    }
    chain.pop_back();
    if (joined) return S_OK;
    graph->RemoveFilter(f);
  }
  return failed;
}

HRESULT RenderVia(IGraphBuilder* graph, IPin* out, int depth, std::vector<CLSID>& chain);

// An output pin whose name begins with '~' is one its filter does not want rendered
// automatically (a renderer's copy output, say): rendering leaves it free, and a filter
// with nothing else to render counts as rendered.
bool RenderedOnRequestOnly(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return false;
  if (info.pFilter) info.pFilter->Release();
  return info.achName[0] == u'~';
}

// The free output pins of a filter that rendering goes on from.
std::vector<CComPtr<IPin>> OutputsToRender(IBaseFilter* f) {
  auto outs = PinsOf(f, PINDIR_OUTPUT, true);
  std::erase_if(outs, [](const CComPtr<IPin>& p) { return RenderedOnRequestOnly(p.Get()); });
  return outs;
}

// Renders the free output pins of a filter just connected: S_OK when all rendered (or
// there are none), VFW_S_PARTIAL_RENDER for some, VFW_E_CANNOT_RENDER for none.
HRESULT RenderOutputs(IGraphBuilder* graph, IBaseFilter* f, int depth, std::vector<CLSID>& chain) {
  auto outs = OutputsToRender(f);
  if (outs.empty()) return S_OK;
  size_t done = 0;
  bool partial = false;
  for (auto& o : outs) {
    HRESULT hr = RenderVia(graph, o, depth + 1, chain);
    if (SUCCEEDED(hr)) {
      ++done;
      if (hr == VFW_S_PARTIAL_RENDER) partial = true;
    }
  }
  if (done == 0) return VFW_E_CANNOT_RENDER;
  return done == outs.size() && !partial ? S_OK : VFW_S_PARTIAL_RENDER;
}

HRESULT RenderVia(IGraphBuilder* graph, IPin* out, int depth, std::vector<CLSID>& chain) {
  if (PeerOf(out)) return VFW_E_ALREADY_CONNECTED;
  if (depth >= kMaxDepth) return VFW_E_CANNOT_RENDER;
  // Filters already in the graph first: a free input pin that takes the stream directly.
  const CComPtr<IBaseFilter> own = FilterOf(out);
  for (auto& f : FiltersIn(graph)) {
    if (f.Get() == own.Get()) continue;
    for (auto& fin : PinsOf(f, PINDIR_INPUT, true)) {
      if (FAILED(graph->ConnectDirect(out, fin, nullptr))) continue;
      const HRESULT result = RenderOutputs(graph, f, depth, chain);
      if (SUCCEEDED(result)) return result;
      graph->Disconnect(out);
      graph->Disconnect(fin);
    }
  }
  FilterQuery q;
  q.inputNeeded = true;
  q.inputTypes = TypesOf(out);
  for (const RegFilter& reg : MatchFilters(q)) {
    if (std::find(chain.begin(), chain.end(), reg.clsid) != chain.end()) continue;
    CComPtr<IBaseFilter> f = CreateFilter(reg);
    if (!f) continue;
    if (FAILED(graph->AddFilter(f, reg.name.empty() ? nullptr : reg.name.c_str()))) continue;
    chain.push_back(reg.clsid);
    HRESULT result = VFW_E_CANNOT_RENDER;
    for (auto& fin : PinsOf(f, PINDIR_INPUT, true)) {
      if (FAILED(graph->ConnectDirect(out, fin, nullptr))) continue;
      result = RenderOutputs(graph, f, depth, chain);
      if (SUCCEEDED(result)) break;
      graph->Disconnect(out);
      graph->Disconnect(fin);
    }
    chain.pop_back();
    if (SUCCEEDED(result)) return result;
    graph->RemoveFilter(f);
  }
  return VFW_E_CANNOT_RENDER;
}

}  // namespace

HRESULT GraphConnect(IGraphBuilder* graph, IPin* out, IPin* in) {
  if (!graph || !out || !in) return E_POINTER;
  PIN_DIRECTION d{};
  if (FAILED(out->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (FAILED(in->QueryDirection(&d)) || d != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (PeerOf(out) || PeerOf(in)) return VFW_E_ALREADY_CONNECTED;
  std::vector<CLSID> chain{ClassOf(FilterOf(out)), ClassOf(FilterOf(in))};
  return ConnectVia(graph, out, in, 0, chain);
}

HRESULT GraphRender(IGraphBuilder* graph, IPin* out) {
  if (!graph || !out) return E_POINTER;
  PIN_DIRECTION d{};
  if (FAILED(out->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  std::vector<CLSID> chain{ClassOf(FilterOf(out))};
  return RenderVia(graph, out, 0, chain);
}

HRESULT GraphAddSourceFilter(IGraphBuilder* graph, const WCHAR* file, const WCHAR* name, IBaseFilter** filter) {
  if (!graph || !file || !filter) return E_POINTER;
  *filter = nullptr;
  SourceMatch match;
  HRESULT hr = FindSourceForFile(file, &match);
  // A file no type claims is read as a plain byte stream when the File Source is there.
  if (hr == VFW_E_UNSUPPORTED_STREAM && LookupFilter(CLSID_AsyncReader)) {
    match = SourceMatch{CLSID_AsyncReader, MEDIATYPE_Stream, GUID_NULL};
    hr = S_OK;
  }
  if (FAILED(hr)) return hr;
  CComPtr<IBaseFilter> f;
  hr = f.CoCreateInstance(match.source, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  IFileSourceFilter* load = nullptr;
  if (FAILED(f->QueryInterface(IFileSourceFilter::kIid, reinterpret_cast<void**>(&load))) || !load)
    return E_NOINTERFACE;
  CComPtr<IFileSourceFilter> loader;
  loader.Attach(load);
  hr = graph->AddFilter(f, name ? name : file);
  if (FAILED(hr)) return hr;
  CMediaType mt;
  mt.majortype = match.major;
  mt.subtype = match.minor;
  hr = loader->Load(file, match.major == GUID_NULL ? nullptr : &mt);
  if (FAILED(hr)) {
    graph->RemoveFilter(f);
    return hr;
  }
  *filter = f;
  (*filter)->AddRef();
  return S_OK;
}

HRESULT GraphRenderFile(IGraphBuilder* graph, const WCHAR* file) {
  CComPtr<IBaseFilter> source;
  HRESULT hr = GraphAddSourceFilter(graph, file, nullptr, &source);
  if (FAILED(hr)) return hr;
  auto outs = OutputsToRender(source);
  size_t done = 0;
  bool partial = false;
  for (auto& o : outs) {
    HRESULT r = GraphRender(graph, o);
    if (SUCCEEDED(r)) {
      ++done;
      partial |= r == VFW_S_PARTIAL_RENDER;
    }
  }
  if (done == 0) {
    graph->RemoveFilter(source);
    return VFW_E_CANNOT_RENDER;
  }
  return done == outs.size() && !partial ? S_OK : VFW_S_PARTIAL_RENDER;
}

}  // namespace pel
