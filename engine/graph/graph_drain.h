// Ending a recording so that its file holds whole pictures.
#pragma once

#include "platform/dshow/streaming_interfaces.h"
#include "platform/com/unknown.h"

#include <chrono>
#include <thread>
#include <vector>

struct IMediaEvent;

// The filters fed by the filter, directly or further on, farthest first.
std::vector<CComPtr<IBaseFilter>> DownstreamOfFilter(IBaseFilter* start);

// The filters of the graph that make samples: they send pictures, sound or a stream and
// take none (a card's analog side and the bus to its encoder carry no samples).
std::vector<CComPtr<IBaseFilter>> SampleSourcesOf(IFilterGraph* graph);

// Ends every filter that makes samples (SampleSourcesOf, and `capture` when given) first:
// a live source (ILiveSourceEnd) ends its own streams with what its encoder holds, any
// other is stopped and the branches it fed get their end of stream; the encoders drain,
// the multiplexers write their tails. Once the graph reports completion the graph stops.
// waitMs only guards against a graph that never completes (a filter that loses its end of
// stream): the answer is then the wait's failure, after the graph was stopped. A graph
// without sources is only stopped.
HRESULT DrainAndStop(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs = 5000);

// The same drain in steps, for a caller that must not wait on it (the user-interface
// thread): Begin ends the sources and returns, Check takes the graph's events that have
// come (waiting up to waitMs; -1 until the end) and says whether every branch has ended,
// the graph aborted or the guard's time ran out, and Finish stops the graph and answers
// as DrainAndStop does. A drain that is let go unfinished finishes first.
class CGraphDrain {
 public:
  CGraphDrain() = default;
  ~CGraphDrain();
  CGraphDrain(const CGraphDrain&) = delete;
  CGraphDrain& operator=(const CGraphDrain&) = delete;

  void Begin(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs);
  bool Check(LONG waitMs = 0);
  HRESULT Finish();

 private:
  IGraphBuilder* graph_ = nullptr;
  CComPtr<IMediaEvent> events_;
  std::vector<CComPtr<IBaseFilter>> stopping_, downstream_;
  std::vector<CComPtr<IPin>> ends_;  // the inputs the stopped sources fed
  std::vector<CComPtr<IUnknown>> sinks_;
  std::thread stopper_;
  std::chrono::steady_clock::time_point deadline_;
  HRESULT done_ = S_OK;
  bool ended_ = false;
};
