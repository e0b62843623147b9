// Conversion of a decoded 4:2:0 picture into an output sample's layout: planar I420 /
// IYUV (U plane first) or YV12 (V plane first), or packed YUY2 (Y0 U0 Y1 V0).
//
// The destination is described by the output header's width and height (Wd x Hd) and
// the bytes the sample holds. Rows and columns of the coded picture beyond Wd x Hd are
// not written (a 1088-line coded picture goes into a 1080-line buffer), and nothing is
// written past the sample's buffer: rows that do not fit whole are left out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpegcodec {

struct SourcePicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int32_t width = 0, height = 0;   // coded size (multiples of 16)
  int32_t lumaPitch = 0, chromaPitch = 0;
  // 4:2:2 chroma (a chroma row per luma row): planar output takes every other chroma
  // row, packed output each luma row's own.
  bool chroma422 = false;
};

struct OutputPicture {
  uint8_t* data = nullptr;
  size_t capacity = 0;   // bytes of the sample's buffer
  int32_t width = 0;     // biWidth: destination row length in pixels
  int32_t height = 0;    // biHeight: destination rows
};

// Planar 4:2:0; uFirst for I420/IYUV. Returns the sample length Wd*Hd + 2*((Wd*Hd)/4),
// or 0 when the buffer cannot hold even the luma plane's layout.
size_t ConvertToPlanar(const SourcePicture& src, const OutputPicture& dst, bool uFirst);
// Packed 4:2:2, chroma row k serving luma rows 2k and 2k+1. Returns the bytes of the
// rows written times the row length (2 * Wd per row), at most Wd * Hd * 2.
size_t ConvertToYUY2(const SourcePicture& src, const OutputPicture& dst);
// The portable version (ConvertToYUY2 uses SSE2 when the processor has it; the bytes
// are the same).
size_t ConvertToYUY2Plain(const SourcePicture& src, const OutputPicture& dst);
bool ConvertUsesSimd();

}  // namespace mpegcodec
