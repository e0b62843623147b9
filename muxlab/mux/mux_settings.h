// The multiplexer's settings record and the stream information record it reports.
#pragma once

#include "platform/win/types.h"

// Kinds of program stream the multiplexer writes.
enum : ULONG { MPEGMUX_MPEG1 = 1, MPEGMUX_VCD = 2, MPEGMUX_MPEG2 = 3, MPEGMUX_SVCD = 4, MPEGMUX_DVD = 5 };

struct MPEGMUX_SETTINGS {
  ULONG cbSize = 16;
  ULONG MpegType = MPEGMUX_MPEG1;
  ULONG CBR = 0;
  ULONG PackSize = 2048;
};
static_assert(sizeof(MPEGMUX_SETTINGS) == 16);

struct MPEGMUX_STREAMINFO {
  ULONG cbSize = 16;
  ULONG stream_id = 0;
  ULONG stream_rate = 0;
  ULONG buffer_size_bound = 0;
};
static_assert(sizeof(MPEGMUX_STREAMINFO) == 16);

namespace mpg2mux {
// The pack size a mode prescribes, or 0 when the mode leaves it to the user (MPEG-2).
inline ULONG ModePackSize(ULONG mpegType) {
  switch (mpegType) {
    case MPEGMUX_MPEG1: case MPEGMUX_VCD: case MPEGMUX_SVCD: return 2324;
    case MPEGMUX_DVD: return 2048;
    default: return 0;
  }
}
}  // namespace mpg2mux
