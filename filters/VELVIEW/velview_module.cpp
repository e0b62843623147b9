// The in-process module VELVIEW.so: "VELMORA Video Renderer" and "VELMORA Video Renderer2".
#include "filters/VELVIEW/renderer.h"
#include "filters/module/filter_module.h"

PEL_FILTER_MODULE_EXPORTS(velview::FactoryTemplates())
