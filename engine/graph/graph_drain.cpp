// Ending a recording so that its file holds whole pictures.
#include "engine/graph/graph_drain.h"

#include "engine/graph/graph_helpers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
      bool known = false;
      for (auto& f : order) known = known || f.Get() == next.Get();
      if (!known) order.push_back(next);
    }
  }
  order.erase(order.begin());
  return {order.rbegin(), order.rend()};
}

HRESULT DrainAndStop(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs) {
  if (capture) {
    // Known before the card's Stop takes its lock (its pins cannot be listed meanwhile).
    const auto downstream = DownstreamOfFilter(capture);
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
    std::thread stopper([&] {
      capture->Stop();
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
      // The card's streaming thread waits for a buffer downstream: stopping the filters
      // behind the card, farthest first, releases it (the graph itself would wait for the
      // card's lock, which its Stop holds).
      for (auto& f : downstream) f->Stop();
      stopper.join();
      return SetGraphState(graph, State_Stopped);
    }
    stopper.join();
    CComPtr<IEnumPins> pins;
    if (SUCCEEDED(capture->EnumPins(&pins)))
      for (CComPtr<IPin> p; pins->Next(1, &p, nullptr) == S_OK; p.Release()) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        CComPtr<IPin> peer;
        if (SUCCEEDED(p->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && SUCCEEDED(p->ConnectedTo(&peer)) && peer)
          peer->EndOfStream();
      }
    if (auto events = CComPtr<IMediaEvent>::From(graph)) {
      LONG code = 0;
      events->WaitForCompletion(waitMs, &code);
    }
  }
  return SetGraphState(graph, State_Stopped);
}
