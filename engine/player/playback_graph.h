// The renderer operations that the player, the recorder and the capture devices share:
// making the video renderer of a render mode and finding it again in a graph by its name.
#pragma once

#include "platform/dshow/streaming_interfaces.h"

// Names under which the renderers are added to a graph.
inline constexpr const char16_t* kSuiteRendererName = u"VELMORA Video Renderer";
inline constexpr const char16_t* kSystemRendererName = u"Video Renderer";

// The suite's renderer when useVelmora, else the Video Mixing Renderer 9 when useVmr9
// (aspect-ratio mode none), else the system's Video Renderer; referenced, or null.
IBaseFilter* CreateVideoRenderer(bool useVelmora, bool useVmr9);
// The filter named "VELMORA Video Renderer" (isVelmora) or "Video Renderer"; referenced, or null.
IBaseFilter* FindRenderer(IFilterGraph* graph, bool isVelmora);
