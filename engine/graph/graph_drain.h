// Ending a recording so that its file holds whole pictures.
#pragma once

#include "platform/dshow/streaming_interfaces.h"
#include "platform/com/unknown.h"

#include <vector>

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
