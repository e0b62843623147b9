// The filters of the mpegcodec module as a factory table: the video decoder and the
// audio converter, at merit MERIT_NORMAL.
#pragma once

#include "platform/dshow/factory.h"

#include <span>

namespace mpegcodec {

std::span<const CFactoryTemplate> FilterTemplates();
// Enters the filters in this process's class table and filter mapper (once).
HRESULT RegisterMpegCodecFilters();

}  // namespace mpegcodec
