// Building graphs from the filter mapper: intelligent connection (the pins directly,
// then registered filters by merit between them), rendering an output pin down to a
// renderer, and opening files with the source filter their extension or check bytes
// choose. The filter graph's Connect, Render, RenderFile and AddSourceFilter delegate here.
#pragma once

#include "platform/dshow/streaming_interfaces.h"

namespace pel {

// VFW_E_CANNOT_CONNECT when no chain of registered filters joins the pins.
HRESULT GraphConnect(IGraphBuilder* graph, IPin* out, IPin* in);
// S_OK, VFW_S_PARTIAL_RENDER when only some downstream streams rendered,
// VFW_E_CANNOT_RENDER, VFW_E_ALREADY_CONNECTED.
HRESULT GraphRender(IGraphBuilder* graph, IPin* out);
HRESULT GraphAddSourceFilter(IGraphBuilder* graph, const WCHAR* file, const WCHAR* name, IBaseFilter** filter);
// Adds the file's source and renders each of its output pins.
HRESULT GraphRenderFile(IGraphBuilder* graph, const WCHAR* file);

}  // namespace pel
