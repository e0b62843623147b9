// Ending a recording so that its file holds whole pictures.
#pragma once

#include "platform/dshow/streaming_interfaces.h"
#include "platform/com/unknown.h"

#include <vector>

// The filters fed by the filter, directly or further on, farthest first.
std::vector<CComPtr<IBaseFilter>> DownstreamOfFilter(IBaseFilter* start);

// Stops the capture filter first, gives every branch it fed its end of stream (the
// encoders drain, the multiplexers write their tails) and, once the graph reports
// completion (at most waitMs), stops the graph. A capture filter that cannot stop on its
// own within three seconds (a multiplexer holding every buffer of one stream while it
// waits for the other) is stopped with the graph, downstream first. Without a capture
// filter the graph is only stopped.
HRESULT DrainAndStop(IGraphBuilder* graph, IBaseFilter* capture, LONG waitMs = 5000);
