// The in-process module FrameTally.so.
#include "filters/FrameTally/frame_tally.h"
#include "filters/module/filter_module.h"

PEL_FILTER_MODULE_EXPORTS(frametally::Templates())
