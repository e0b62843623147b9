// The capture graph builder on a device's graph, for the formats that let it add their
// multiplexer and file writer (SetOutputFileName) or render a stream through a compressor.
#pragma once

#include "interface/capture_device.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"

// A capture graph builder bound to the graph, or null (with the failure in *hr when given).
CComPtr<ICaptureGraphBuilder2> CaptureBuilderFor(IGraphBuilder* graph, HRESULT* hr = nullptr);
