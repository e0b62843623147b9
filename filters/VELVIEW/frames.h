// Frame routines of the renderers: plain functions on byte buffers, no state between
// calls. Every frame the renderer moves (into a conversion buffer, the display, the
// "~Output" sample or a snapshot) goes through one of these.
//
// Layouts: YUY2 (one plane, Y0 U Y1 V per pixel pair); I420/IYUV (Y, then U, then V,
// chroma planes width/2 x height/2); YV12 (Y, V, U); RGB24 (B G R, rows rounded up to 4
// bytes, bottom-up when the header's height is positive). Line k of a frame is the row
// at k x stride; the field of parity p holds the lines with k mod 2 = p.
//
// Two averages, not to be confused: the rounding-up (a + b + 1) / 2 of line
// interpolation, IP conversion and the field-interpolating conversion, and the
// truncating (a + b) / 2 of the reduced copy.
#pragma once

#include "platform/win/types.h"

#include <cstddef>
#include <cstdint>

namespace velview {

// FourCC codes of the layouts (0 is RGB).
constexpr DWORD Fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 | static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}
inline constexpr DWORD kYUY2 = Fourcc('Y', 'U', 'Y', '2');
inline constexpr DWORD kI420 = Fourcc('I', '4', '2', '0');
inline constexpr DWORD kIYUV = Fourcc('I', 'Y', 'U', 'V');
inline constexpr DWORD kYV12 = Fourcc('Y', 'V', '1', '2');

inline bool IsPlanar(DWORD fourcc) { return fourcc == kI420 || fourcc == kIYUV || fourcc == kYV12; }

// A copy into a locked surface: destination memory and pitch, the source frame.
struct Surface {
  BYTE* bits = nullptr;
  LONG pitch = 0;
};
struct Frame {
  const BYTE* bits = nullptr;
  DWORD fourcc = 0;
  LONG width = 0;
  LONG height = 0;
  LONG stride = 0;  // luma stride for planar frames (chroma: stride / 2)
};

// Copies exactly count bytes; returns dest.
void* BlockCopy(void* dest, const void* src, std::size_t count);
// dest = (a + b + 1) / 2 per byte over whole 16-byte groups; the tail below 16 bytes is
// copied from a unchanged.
void AverageRows(BYTE* dest, const BYTE* a, const BYTE* b, std::size_t count);
// The same on the plain path (the vector one is checked against it).
void AverageRowsPlain(BYTE* dest, const BYTE* a, const BYTE* b, std::size_t count);

// The frame copied unchanged (planar: luma, then both chroma planes in their order).
void CopyPlain(const Surface& s, const Frame& f);
// The field of parity p kept, each line of the other rebuilt from its neighbours.
void InterpolateLines(const Surface& s, const Frame& f, int parity);
// Motion-adaptive IP conversion: per block (method 1, frames of 480 lines or more) or
// per byte (any other method) the line of the other field is kept where the picture is
// still and rebuilt from the kept field where it moves.
void ConvertProgressive(const Surface& s, const Frame& f, int parity, DWORD method);
void ConvertProgressivePlain(const Surface& s, const Frame& f, int parity, DWORD method);

// Planar 4:2:0 (I420, IYUV or YV12 by fourcc) to packed YUY2; both rows of a pair share
// the chroma row. srcStride is the luma stride. False for an unknown fourcc.
bool PlanarToYUY2(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride, LONG destStride,
                  DWORD fourcc);
// As PlanarToYUY2, but the odd row of each pair takes its luma from the rounding-up
// average of the even rows above and below (the last pair is converted as it is).
bool PlanarToYUY2Interpolated(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride,
                              LONG destStride, DWORD fourcc);
// Both conversions on the plain path (the vector one is checked against it).
bool PlanarToYUY2Plain(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride, LONG destStride,
                       DWORD fourcc, bool interpolate);
// RGB24 to YUY2 (BT.601 studio range, chroma from the mean of each pixel pair); flip
// reads a bottom-up source from its last row. False for any other bit count.
bool RgbToYUY2(const BYTE* src, BYTE* dest, LONG srcStride, LONG destStride, LONG width, LONG height,
               WORD bitCount, bool flip);
// Exchanges the two chroma planes of a planar frame in place.
void SwapChromaPlanes(BYTE* frame, LONG width, LONG height);
// Factor 1: a copy. Factor 2: rows 0, 2, 4... ((height + 1) / 2 rows), each 4 source
// pixels giving 2: (Y0 + Y1) / 2, U0, (Y2 + Y3) / 2, V1. False for other factors.
bool ReduceYUY2(const BYTE* src, LONG srcStride, BYTE* dest, LONG destStride, LONG width, LONG height, int factor);
// Whether ReduceYUY2 can turn width x height into outWidth x outHeight (its factor in
// *factor); planar frames only copy whole.
bool ReductionFactor(DWORD fourcc, LONG width, LONG height, LONG outWidth, LONG outHeight, int* factor);

// YUY2 to 32-bit 0xFFRRGGBB pixels (BT.601 studio range), for drawing.
void YUY2ToRgb32(const BYTE* src, LONG srcStride, uint32_t* dest, LONG destStride, LONG width, LONG height);

// Stride in bytes of a frame: width for planar formats, else bitCount x width / 8
// rounded up to 4.
LONG FrameStride(DWORD fourcc, LONG width, WORD bitCount);

}  // namespace velview
