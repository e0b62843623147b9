// The in-process module frameshow.so.
#include "filters/frameshow/still_renderer.h"
#include "filters/module/filter_module.h"

PEL_FILTER_MODULE_EXPORTS(frameshow::Templates())
