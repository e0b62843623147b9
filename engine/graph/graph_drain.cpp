// Ending a recording so that its file holds whole pictures.
#include "engine/graph/graph_drain.h"

#include "engine/graph/graph_helpers.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/live_stream.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <thread>

PEL_TRACE_CHANNEL(recorder);

namespace {

// Milliseconds on the steady clock, for the stop's trace lines.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether a connection carries samples (pictures, sound, streams); the analog side of a
// card (tuner, crossbar, TV audio) and the bus between a card and its encoder carry none.
bool CarriesSamples(IPin* pin) {
  AM_MEDIA_TYPE mt{};
  if (FAILED(pin->ConnectionMediaType(&mt))) return false;
  const GUID major = mt.majortype;
  FreeMediaType(mt);
  return major == MEDIATYPE_Video || major == MEDIATYPE_Audio || major == MEDIATYPE_Stream ||
         major == MEDIATYPE_Interleaved || major == MEDIATYPE_Text || major == MEDIATYPE_Midi;
}

bool Contains(const std::vector<CComPtr<IBaseFilter>>& list, IBaseFilter* f) {
  return std::any_of(list.begin(), list.end(), [f](const CComPtr<IBaseFilter>& x) { return x.Get() == f; });
}

// The connected pins of a filter in one direction.
std::vector<CComPtr<IPin>> ConnectedPins(IBaseFilter* f, PIN_DIRECTION want) {
  std::vector<CComPtr<IPin>> out;
  CComPtr<IEnumPins> pins;
  if (FAILED(f->EnumPins(&pins))) return out;
  for (CComPtr<IPin> p; pins->Next(1, &p, nullptr) == S_OK; p.Release()) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    CComPtr<IPin> peer;
    if (SUCCEEDED(p->QueryDirection(&dir)) && dir == want && SUCCEEDED(p->ConnectedTo(&peer)) && peer)
      out.push_back(p);
  }
  return out;
}

}  // namespace

std::vector<CComPtr<IBaseFilter>> DownstreamOfFilter(IBaseFilter* start) {
  std::vector<CComPtr<IBaseFilter>> order{CComPtr<IBaseFilter>(start)};
  for (size_t i = 0; i < order.size(); ++i) {
    CComPtr<IEnumPins> pins;
    if (FAILED(order[i]->EnumPins(&pins))) continue;
    for (CComPtr<IPin> p; pins->Next(1, &p, nullptr) == S_OK; p.Release()) {
      PIN_DIRECTION dir = PINDIR_INPUT;
      CComPtr<IPin> peer;
      if (FAILED(p->QueryDirection(&dir)) || dir != PINDIR_OUTPUT || FAILED(p->ConnectedTo(&peer)) || !peer) continue;
      PIN_INFO info{};
      if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) continue;
      CComPtr<IBaseFilter> next;
      next.Attach(info.pFilter);
      if (!Contains(order, next.Get())) order.push_back(next);
    }
  }
  order.erase(order.begin());
  return {order.rbegin(), order.rend()};
}

std::vector<CComPtr<IBaseFilter>> SampleSourcesOf(IFilterGraph* graph) {
  std::vector<CComPtr<IBaseFilter>> sources;
  CComPtr<IEnumFilters> filters;
  if (!graph || FAILED(graph->EnumFilters(&filters))) return sources;
  for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
    const auto outputs = ConnectedPins(f, PINDIR_OUTPUT);
    const auto inputs = ConnectedPins(f, PINDIR_INPUT);
    const bool sends = std::any_of(outputs.begin(), outputs.end(), [](const CComPtr<IPin>& p) { return CarriesSamples(p); });
    const bool takes = std::any_of(inputs.begin(), inputs.end(), [](const CComPtr<IPin>& p) { return CarriesSamples(p); });
    if (sends && !takes) sources.push_back(f);
  }
  return sources;
}

CGraphDrain::~CGraphDrain() {
  if (graph_) Finish();
}

void CGraphDrain::Begin(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs) {
  graph_ = graph;
  done_ = S_OK;
  // Every filter that makes samples ends at once (the card's capture filter, its sound
  // device, a separate encoder), not the one named alone: a source left running keeps
  // feeding the file while the others drain.
  std::vector<CComPtr<IBaseFilter>> sources = SampleSourcesOf(graph);
  if (capture && !Contains(sources, capture)) sources.emplace_back(capture);
  // A source that another source feeds (an encoder on its card's bus) is not ended here:
  // the end of stream from its card lets it finish the pictures it holds.
  std::vector<CComPtr<IBaseFilter>> fed;
  for (const auto& s : sources)
    for (auto& in : ConnectedPins(s, PINDIR_INPUT)) {
      CComPtr<IPin> peer;
      PIN_INFO info{};
      if (FAILED(in->ConnectedTo(&peer)) || !peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) continue;
      CComPtr<IBaseFilter> upstream;
      upstream.Attach(info.pFilter);
      if (upstream.Get() != s.Get() && Contains(sources, upstream.Get()) && !Contains(fed, s.Get())) fed.push_back(s);
    }
  sources.erase(std::remove_if(sources.begin(), sources.end(), [&](const CComPtr<IBaseFilter>& s) { return Contains(fed, s.Get()); }),
                sources.end());
  if (sources.empty()) {
    ended_ = true;
    return;
  }

  // A live source that can end its streams does so itself: it hands on what its encoder
  // holds and then its end of stream, on every branch, while it runs. The others stop,
  // and the inputs they fed get their end of stream from here.
  std::vector<CComPtr<pel::hw::ILiveSourceEnd>> ending;
  for (const auto& s : sources) {
    if (auto e = CComPtr<pel::hw::ILiveSourceEnd>::From(s.Get()))
      ending.push_back(e);
    else
      stopping_.push_back(s);
  }
  // Known before the stops take the cards' locks (their pins cannot be listed meanwhile).
  for (const auto& s : stopping_)
    for (auto& f : DownstreamOfFilter(s))
      if (!Contains(downstream_, f.Get()) && !Contains(sources, f.Get())) downstream_.push_back(f);
  for (const auto& s : stopping_)
    for (auto& out : ConnectedPins(s, PINDIR_OUTPUT)) {
      CComPtr<IPin> peer;
      // Samples, and the bus to an encoder the source feeds.
      if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
        PIN_INFO info{};
        CComPtr<IBaseFilter> next;
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) next.Attach(info.pFilter);
        if (CarriesSamples(out) || (next && Contains(fed, next.Get()))) ends_.push_back(peer);
      }
    }

  // The filters at the ends of the branches (the file writers, the renderers): each
  // reports its end of stream as EC_COMPLETE. They are counted here, by the branches the
  // sources feed, not by the graph's own count of renderers.
  for (const auto& s : sources)
    for (auto& f : DownstreamOfFilter(s))
      if (ConnectedPins(f, PINDIR_OUTPUT).empty() && !ConnectedPins(f, PINDIR_INPUT).empty()) {
        CComPtr<IUnknown> id = CComPtr<IUnknown>::From(f.Get());
        if (id && std::none_of(sinks_.begin(), sinks_.end(), [&](const CComPtr<IUnknown>& x) { return x.Get() == id.Get(); }))
          sinks_.push_back(id);
      }
  events_ = CComPtr<IMediaEvent>::From(graph);
  if (events_) events_->CancelDefaultHandling(EC_COMPLETE);
  done_ = events_ ? S_OK : E_NOINTERFACE;
  ended_ = !events_ || sinks_.empty();

  PEL_TRACE(recorder, "%lld: drain: %zu sources end, %zu stop, %zu ends to wait for", NowMs(), ending.size(),
            stopping_.size(), sinks_.size());
  for (auto& e : ending) e->EndStreams();
  // A source's Stop waits for its streaming thread, which may wait for room downstream
  // until the rest of the chain moves on: the stops run beside the wait for completion.
  stopper_ = std::thread([this] {
    for (auto& s : stopping_) s->Stop();
    for (auto& p : ends_) p->EndOfStream();
    PEL_TRACE(recorder, "%lld: drain: the stopped sources ended their branches", NowMs());
  });
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
}

bool CGraphDrain::Check(LONG waitMs) {
  if (ended_) return true;
  const auto until = waitMs < 0 ? deadline_ : std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline_) {
      done_ = E_ABORT;
      ended_ = true;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(until, deadline_) - now);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (FAILED(events_->GetEvent(&code, &p1, &p2, static_cast<LONG>(left.count())))) {
      if (std::chrono::steady_clock::now() >= until && waitMs >= 0) return false;
      continue;
    }
    events_->FreeEventParams(code, p1, p2);
    if (code == EC_ERRORABORT || code == EC_USERABORT) {
      PEL_TRACE(recorder, "%lld: drain: the graph aborted (event %ld, %#lx)", NowMs(), static_cast<long>(code),
                static_cast<unsigned long>(p1));
      done_ = code == EC_ERRORABORT && FAILED(static_cast<HRESULT>(p1)) ? static_cast<HRESULT>(p1) : E_ABORT;
      ended_ = true;
      return true;
    }
    if (code != EC_COMPLETE || !p2) continue;
    CComPtr<IUnknown> id = CComPtr<IUnknown>::From(reinterpret_cast<IBaseFilter*>(p2));
    sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [&](const CComPtr<IUnknown>& x) { return x.Get() == id.Get(); }),
                 sinks_.end());
    if (sinks_.empty()) {
      ended_ = true;
      return true;
    }
  }
}

HRESULT CGraphDrain::Finish() {
  if (!graph_) return done_;
  if (!ended_) Check(-1);
  PEL_TRACE(recorder, "%lld: drain: completion %#x (%zu ends left)", NowMs(), static_cast<unsigned>(done_), sinks_.size());
  if (FAILED(done_) && !downstream_.empty()) {
    // The graph never completed (a filter lost its end of stream): a source still waiting
    // for room downstream is released by stopping the filters behind it, farthest first
    // (the graph itself would wait for the source's lock, which its Stop holds).
    PEL_TRACE(recorder, "%lld: drain: no completion; the filters behind the sources stop", NowMs());
    for (auto& f : downstream_) f->Stop();
  }
  if (stopper_.joinable()) stopper_.join();
  const HRESULT stopped = SetGraphState(graph_, State_Stopped);
  if (events_) events_->RestoreDefaultHandling(EC_COMPLETE);
  graph_ = nullptr;
  return FAILED(done_) ? done_ : stopped;
}

HRESULT DrainAndStop(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs) {
  CGraphDrain drain;
  drain.Begin(graph, capture, waitMs);
  return drain.Finish();
}
