// The in-process module AviSink.so: the "AVI Writer" filter and its "Basic Settings" page.
#include "filters/AviSink/avi_sink.h"
#include "filters/AviSink/avisink_page.h"
#include "filters/module/filter_module.h"

#include <array>

namespace {
const std::array<CFactoryTemplate, 2> kTemplates = {avisink::FilterTemplate(), avisink::PageTemplate()};
}  // namespace

PEL_FILTER_MODULE_EXPORTS(kTemplates)
