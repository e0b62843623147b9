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

// Stops every filter that makes samples (SampleSourcesOf, and `capture` when given) first,
// gives every branch they fed its end of stream (the encoders drain, the multiplexers
// write their tails) and, once the graph reports completion (at most waitMs), stops the
// graph. Sources that cannot stop on their own within three seconds (a multiplexer holding
// every buffer of one stream while it waits for the other) are stopped with the graph,
// downstream first. A graph without sources is only stopped.
HRESULT DrainAndStop(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs = 5000);
