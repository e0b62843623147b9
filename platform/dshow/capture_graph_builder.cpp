#include "platform/dshow/capture_graph_builder.h"

#include <algorithm>
#include "platform/dshow/factory.h"

#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/graph_walk.h"
#include "platform/dshow/system_filters.h"

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace pel {
namespace {

template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

PIN_DIRECTION DirectionOf(IPin* p) {
  PIN_DIRECTION d = PINDIR_INPUT;
  p->QueryDirection(&d);
  return d;
}

bool HasType(IPin* pin, const GUID& major) {
  AM_MEDIA_TYPE mt{};
  if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
    const bool ok = mt.majortype == major;
    FreeMediaType(mt);
    if (ok) return true;
  }
  CComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return false;
  for (int guard = 0; guard < 256; ++guard) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    if (e->Next(1, &t, &got) != S_OK || !t) break;
    const bool ok = t->majortype == major;
    DeleteMediaType(t);
    if (ok) return true;
  }
  return false;
}

bool IsPinCategory(const GUID* c) {
  return c && *c != GUID_NULL && *c != LOOK_UPSTREAM_ONLY && *c != LOOK_DOWNSTREAM_ONLY;
}

bool IsTee(IBaseFilter* f) {
  CLSID c{};
  return f && SUCCEEDED(f->GetClassID(&c)) && (c == CLSID_InfTee || c == CLSID_TeeSinkToSink);
}

class CCaptureGraphBuilder final : public CComObjectBase<CCaptureGraphBuilder, ICaptureGraphBuilder2> {
 public:
  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    if (graph_) return E_UNEXPECTED;  // set once
    graph_ = graph;
    return S_OK;
  }
  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = nullptr;
    HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    *graph = graph_;
    graph_->AddRef();
    return S_OK;
  }

  HRESULT SetOutputFileName(const GUID* type, const WCHAR* file, IBaseFilter** mux, IFileSinkFilter** sink) override {
    if (!type || !file || !mux) return E_POINTER;
    *mux = nullptr;
    if (sink) *sink = nullptr;
    HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    const CLSID muxClass = *type == MEDIASUBTYPE_Avi ? CLSID_AviDest : *type == MEDIASUBTYPE_Asf ? CLSID_WMAsfWriter : *type;
    CComPtr<IBaseFilter> m;
    hr = m.CoCreateInstance(muxClass, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    CComPtr<IFileSinkFilter> fileSink = Query<IFileSinkFilter>(m.Get());
    CComPtr<IBaseFilter> writer;
    if (fileSink) {  // the multiplexer writes the file itself (the ASF writer)
      hr = graph_->AddFilter(m, file);
      if (FAILED(hr)) return hr;
    } else {
      hr = graph_->AddFilter(m, u"Mux");
      if (FAILED(hr)) return hr;
      if (FAILED(hr = writer.CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER)) ||
          FAILED(hr = graph_->AddFilter(writer, file))) {
        graph_->RemoveFilter(m);
        return hr;
      }
      fileSink = Query<IFileSinkFilter>(writer.Get());
      IPin* out = nullptr;
      IPin* in = nullptr;
      FindPin(m, PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, &out);
      FindPin(writer, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, &in);
      hr = out && in ? graph_->ConnectDirect(out, in, nullptr) : VFW_E_NOT_FOUND;
      if (out) out->Release();
      if (in) in->Release();
      if (FAILED(hr)) {
        graph_->RemoveFilter(writer);
        graph_->RemoveFilter(m);
        return hr;
      }
    }
    if (!fileSink || FAILED(hr = fileSink->SetFileName(file, nullptr))) {
      if (writer) graph_->RemoveFilter(writer);
      graph_->RemoveFilter(m);
      return fileSink ? hr : E_NOINTERFACE;
    }
    *mux = m;
    (*mux)->AddRef();
    if (sink) {
      *sink = fileSink;
      (*sink)->AddRef();
    }
    return S_OK;
  }

  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                        void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!filter) return E_POINTER;
    if (IsPinCategory(category)) {
      IPin* pin = nullptr;
      for (int n = 0; FindPin(filter, PINDIR_OUTPUT, category, type, FALSE, n, &pin) == S_OK; ++n) {
        CComPtr<IPin> p;
        p.Attach(pin);
        if (SUCCEEDED(p->QueryInterface(iid, object))) return S_OK;
        if (CComPtr<IPin> peer = PeerOf(p))
          if (Search(FilterOf(peer), iid, object, true, false)) return S_OK;
      }
      return E_NOINTERFACE;
    }
    const bool up = !category || *category != LOOK_DOWNSTREAM_ONLY;
    const bool down = !category || *category != LOOK_UPSTREAM_ONLY;
    if (!category || *category == GUID_NULL) {
      if (SUCCEEDED(filter->QueryInterface(iid, object))) return S_OK;
      for (auto& p : AllPins(filter))
        if (SUCCEEDED(p->QueryInterface(iid, object))) return S_OK;
    }
    if (up && Search(filter, iid, object, false, true)) return S_OK;
    if (down && Search(filter, iid, object, true, true)) return S_OK;
    return E_NOINTERFACE;
  }

  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* compressor,
                       IBaseFilter* renderer) override {
    if (!source) return E_POINTER;
    HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    CComPtr<IPin> out;
    hr = SourcePin(category, type, source, out);
    if (FAILED(hr)) return hr;
    if (compressor) {
      IPin* in = nullptr;
      if (FindPin(compressor, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, &in) != S_OK) return VFW_E_NOT_FOUND;
      CComPtr<IPin> cin;
      cin.Attach(in);
      if (FAILED(hr = graph_->Connect(out, cin))) return hr;
      IPin* next = nullptr;
      if (FindPin(compressor, PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, &next) != S_OK) return VFW_E_NOT_FOUND;
      out.Attach(next);
    }
    if (!renderer) return graph_->Render(out);
    // The renderer's free input pins in turn; the first that joins wins.
    for (auto& p : AllPins(renderer)) {
      if (DirectionOf(p) != PINDIR_INPUT || PeerOf(p)) continue;
      if (SUCCEEDED(hr = graph_->Connect(out, p))) return S_OK;
    }
    return FAILED(hr) ? hr : VFW_E_CANNOT_CONNECT;
  }

  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                        WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(const WCHAR*, std::uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(WCHAR*, WCHAR*, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }

  HRESULT FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
                  int num, IPin** pin) override {
    if (!source || !pin) return E_POINTER;
    *pin = nullptr;
    auto matches = [&](IPin* p) {
      if (DirectionOf(p) != dir) return false;
      if (unconnected && PeerOf(p)) return false;
      if (IsPinCategory(category) && PinCategory(p) != *category) return false;
      if (type && *type != GUID_NULL && !HasType(p, *type)) return false;
      return true;
    };
    if (CComPtr<IPin> given = Query<IPin>(source)) {
      if (num != 0 || !matches(given)) return E_FAIL;
      *pin = given;
      (*pin)->AddRef();
      return S_OK;
    }
    CComPtr<IBaseFilter> f = Query<IBaseFilter>(source);
    if (!f) return E_NOINTERFACE;
    int seen = 0;
    for (auto& p : AllPins(f)) {
      if (!matches(p)) continue;
      if (seen++ == num) {
        *pin = p;
        (*pin)->AddRef();
        return S_OK;
      }
    }
    return E_FAIL;
  }

 private:
  HRESULT EnsureGraph() {
    if (graph_) return S_OK;
    return CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_));
  }

  // Breadth-first over the filters up- or downstream of start, pins before filters.
  bool Search(IBaseFilter* start, REFIID iid, void** object, bool downstream, bool skipStart) {
    std::deque<CComPtr<IBaseFilter>> todo{CComPtr<IBaseFilter>(start)};
    std::set<IBaseFilter*> seen{start};
    bool first = true;
    while (!todo.empty()) {
      CComPtr<IBaseFilter> f = todo.front();
      todo.pop_front();
      const bool look = !(first && skipStart);
      first = false;
      if (look && SUCCEEDED(f->QueryInterface(iid, object))) return true;
      for (auto& p : AllPins(f)) {
        const bool along = DirectionOf(p) == (downstream ? PINDIR_OUTPUT : PINDIR_INPUT);
        if (!along) continue;
        if (SUCCEEDED(p->QueryInterface(iid, object))) return true;
        CComPtr<IPin> peer = PeerOf(p);
        if (!peer) continue;
        if (SUCCEEDED(peer->QueryInterface(iid, object))) return true;
        CComPtr<IBaseFilter> next = FilterOf(peer);
        if (next && seen.insert(next.Get()).second) todo.push_back(next);
      }
    }
    return false;
  }

  // A free output of a tee behind capture pin, inserting the tee when the pin is free.
  HRESULT TeeOutput(IPin* capture, CComPtr<IPin>& out) {
    CComPtr<IBaseFilter> tee;
    if (CComPtr<IPin> peer = PeerOf(capture)) {
      tee = FilterOf(peer);
      if (!IsTee(tee)) return VFW_E_ALREADY_CONNECTED;
    } else {
      HRESULT hr = tee.CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER);
      if (FAILED(hr)) return hr;
      if (FAILED(hr = graph_->AddFilter(tee, u"Infinite Pin Tee Filter"))) return hr;
      IPin* in = nullptr;
      FindPin(tee, PINDIR_INPUT, nullptr, nullptr, TRUE, 0, &in);
      CComPtr<IPin> tin;
      tin.Attach(in);
      if (!tin || FAILED(hr = graph_->ConnectDirect(capture, tin, nullptr))) {
        graph_->RemoveFilter(tee);
        return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
      }
    }
    IPin* free = nullptr;
    if (FindPin(tee, PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, &free) != S_OK) return VFW_E_NOT_FOUND;
    out.Attach(free);
    return S_OK;
  }

  HRESULT SourcePin(const GUID* category, const GUID* type, IUnknown* source, CComPtr<IPin>& out) {
    if (CComPtr<IPin> given = Query<IPin>(source)) {
      if (PeerOf(given)) return VFW_E_ALREADY_CONNECTED;
      out = given;
      return S_OK;
    }
    CComPtr<IBaseFilter> f = Query<IBaseFilter>(source);
    if (!f) return E_NOINTERFACE;
    IPin* p = nullptr;
    const bool wantsPreview = category && *category == PIN_CATEGORY_PREVIEW;
    const bool wantsCapture = category && *category == PIN_CATEGORY_CAPTURE;
    bool hasPreviewPin = false;
    if (wantsPreview || wantsCapture) {
      IPin* any = nullptr;
      hasPreviewPin = FindPin(f, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, type, FALSE, 0, &any) == S_OK;
      if (any) any->Release();
    }
    if ((wantsPreview || wantsCapture) && !hasPreviewPin) {
      // One capture pin for both branches: through a tee.
      IPin* cap = nullptr;
      if (FindPin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, FALSE, 0, &cap) != S_OK) return E_FAIL;
      CComPtr<IPin> capture;
      capture.Attach(cap);
      return TeeOutput(capture, out);
    }
    if (FindPin(f, PINDIR_OUTPUT, category, type, TRUE, 0, &p) == S_OK) {
      out.Attach(p);
      return S_OK;
    }
    // A source whose pins are connected already (a file source feeding a splitter): the
    // first free output pin of the type downstream of it, nearest first.
    std::vector<CComPtr<IBaseFilter>> seen{f}, next{f};
    for (size_t depth = 0; depth < 16 && !next.empty(); ++depth) {
      std::vector<CComPtr<IBaseFilter>> level;
      for (auto& filter : next)
        for (auto& pin : AllPins(filter)) {
          if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
          CComPtr<IPin> peer = PeerOf(pin);
          if (!peer) continue;
          CComPtr<IBaseFilter> down = FilterOf(peer);
          if (!down || std::find(seen.begin(), seen.end(), down) != seen.end()) continue;
          seen.push_back(down);
          level.push_back(down);
          if (FindPin(down, PINDIR_OUTPUT, category, type, TRUE, 0, &p) == S_OK) {
            out.Attach(p);
            return S_OK;
          }
        }
      next = std::move(level);
    }
    return E_FAIL;
  }

  CComPtr<IGraphBuilder> graph_;
};

}  // namespace

GUID PinCategory(IPin* pin) {
  GUID g = GUID_NULL;
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(pin);
  DWORD got = 0;
  if (!ks || FAILED(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, sizeof g, &got)) ||
      got != sizeof g)
    return GUID_NULL;
  return g;
}

HRESULT CreateCaptureGraphBuilder(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  auto* b = new CCaptureGraphBuilder();
  HRESULT hr = b->QueryInterface(iid, object);
  b->Release();
  return hr;
}

HRESULT RegisterCaptureGraphBuilder() {
  static const HRESULT hr = RegisterOwnClassObject(CLSID_CaptureGraphBuilder2, [](IUnknown* outer, REFIID iid, void** object) {
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateCaptureGraphBuilder(iid, object);
  });
  return hr;
}

}  // namespace pel
