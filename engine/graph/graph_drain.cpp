// Ending a recording so that its file holds whole pictures.
#include "engine/graph/graph_drain.h"

#include "engine/graph/graph_helpers.h"
#include "platform/dshow/media_types.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

HRESULT DrainAndStop(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs) {
  // Every filter that makes samples stops at once (the card's capture filter, its sound
  // device, a separate encoder), not the one named alone: a source left running keeps
  // feeding the file while the others drain.
  std::vector<CComPtr<IBaseFilter>> sources = SampleSourcesOf(graph);
  if (capture && !Contains(sources, capture)) sources.emplace_back(capture);
  // A source that another source feeds (an encoder on its card's bus) is not stopped: its
  // end of stream from the card lets it finish the picture it is making, which a stop
  // would cut in the file.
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
  if (sources.empty()) return SetGraphState(graph, State_Stopped);

  // Known before the cards' Stop takes their locks (their pins cannot be listed meanwhile).
  std::vector<CComPtr<IBaseFilter>> downstream;
  for (const auto& s : sources)
    for (auto& f : DownstreamOfFilter(s))
      if (!Contains(downstream, f.Get()) && !Contains(sources, f.Get())) downstream.push_back(f);
  std::vector<CComPtr<IPin>> ends;  // the inputs the sources fed, which get their end of stream
  for (const auto& s : sources)
    for (auto& out : ConnectedPins(s, PINDIR_OUTPUT)) {
      CComPtr<IPin> peer;
      // Samples, and the bus to an encoder the source feeds.
      if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
        PIN_INFO info{};
        CComPtr<IBaseFilter> next;
        if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) next.Attach(info.pFilter);
        if (CarriesSamples(out) || (next && Contains(fed, next.Get()))) ends.push_back(peer);
      }
    }

  PEL_TRACE(recorder, "%lld: drain: %zu sources stop", NowMs(), sources.size());
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  std::thread stopper([&] {
    for (auto& s : sources) s->Stop();
    PEL_TRACE(recorder, "%lld: drain: the sources stopped", NowMs());
    std::lock_guard l(m);
    stopped = true;
    cv.notify_all();
  });
  bool drained = false;
  {
    std::unique_lock l(m);
    drained = cv.wait_for(l, std::chrono::seconds(3), [&] { return stopped; });
  }
  if (!drained) {
    // A card's streaming thread waits for a buffer downstream: stopping the filters behind
    // the sources, farthest first, releases it (the graph itself would wait for the card's
    // lock, which its Stop holds).
    PEL_TRACE(recorder, "%lld: drain: a source did not stop; the filters behind it stop", NowMs());
    for (auto& f : downstream) f->Stop();
    stopper.join();
    return SetGraphState(graph, State_Stopped);
  }
  stopper.join();
  for (auto& p : ends) p->EndOfStream();
  if (auto events = CComPtr<IMediaEvent>::From(graph)) {
    LONG code = 0;
    const HRESULT done = events->WaitForCompletion(waitMs, &code);
    PEL_TRACE(recorder, "%lld: drain: completion %#x (event %ld)", NowMs(), static_cast<unsigned>(done),
              static_cast<long>(code));
  }
  return SetGraphState(graph, State_Stopped);
}
