/*
 * Lays out a decoded picture in an output buffer, as three planes or as packed pixel pairs.
 * ConvertToPlanar places the luma plane and then two quarter-size chroma planes, each through
 * CopyPlane. Both packed entry points share PackPicture, which does the clipping and the row
 * addressing and leaves the pixels of a row to the function it is given. That function is chosen
 * once, at start-up, by whether the processor has SSE2.
 */
#include "mpegcodec/filter/convert.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace mpegcodec {

namespace {

// Copies rows of `width` bytes, at most `rows` of them, each destination row `stride`
// bytes after the last, keeping every byte inside [base, base + capacity).
void CopyPlane(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t rows, uint8_t* base, size_t capacity,
               size_t offset, int32_t stride) {
  if (width <= 0 || rows <= 0 || stride <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    // Computed in size_t so that large pictures don't overflow 32 bits.
    const size_t at = offset + static_cast<size_t>(r) * static_cast<size_t>(stride);
    if (at >= capacity) return;
    // The row that crosses the end of the capacity is cut short, and the next one ends the loop.
    const size_t n = std::min(static_cast<size_t>(width), capacity - at);
    std::memcpy(base + at, src + static_cast<ptrdiff_t>(r) * srcPitch, n);
  }
}

}  // namespace

size_t ConvertToPlanar(const SourcePicture& src, const OutputPicture& dst, bool uFirst) {
  const int64_t wd = dst.width, hd = dst.height;
  if (wd <= 0 || hd <= 0 || !dst.data) return 0;
  const size_t lumaBytes = static_cast<size_t>(wd * hd);
  // For 1920 x 1080 the luma plane takes 2073600 bytes and each chroma plane 518400, so the planes
  // start at 0, 2073600 and 2592000 and the length is 3110400.
  const size_t chromaBytes = lumaBytes / 4;
  const int32_t w = std::min<int32_t>(src.width, static_cast<int32_t>(wd));
  const int32_t h = std::min<int32_t>(src.height, static_cast<int32_t>(hd));
  const int32_t cstride = static_cast<int32_t>(wd / 2);
  CopyPlane(src.y, src.lumaPitch, w, h, dst.data, dst.capacity, 0, static_cast<int32_t>(wd));
  const uint8_t* first = uFirst ? src.u : src.v;
  const uint8_t* second = uFirst ? src.v : src.u;
  // The chroma planes are (Wd/2) x (Hd/2): clip the source's half-size planes to them.
  const int32_t cw = std::min<int32_t>(src.width / 2, cstride);
  const int32_t ch = std::min<int32_t>(src.height / 2, static_cast<int32_t>(hd / 2));
  // Doubling the pitch steps over every second chroma row, so source rows 0, 2, 4 become
  // destination rows 0, 1, 2.
  const int32_t pitch = src.chroma422 ? 2 * src.chromaPitch : src.chromaPitch;
  // The limit is the end of this plane, not of the buffer, so the first chroma plane can't run
  // into the second.
  CopyPlane(first, pitch, cw, ch, dst.data, std::min(dst.capacity, lumaBytes + chromaBytes), lumaBytes,
            cstride);
  CopyPlane(second, pitch, cw, ch, dst.data, std::min(dst.capacity, lumaBytes + 2 * chromaBytes),
            lumaBytes + chromaBytes, cstride);
  return lumaBytes + 2 * chromaBytes;
}

namespace {

using PackRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t w);

// Handles two pixels a turn and reads y[c + 1], so w must be even; PackPicture rounds it down.
void PackRowPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t w) {
  for (int32_t c = 0; c < w; c += 2) {
    d[0] = y[c];
    d[1] = u[c / 2];
    d[2] = y[c + 1];
    d[3] = v[c / 2];
    d += 4;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// 16 pixels a step: Y0 U0 Y1 V0 from 16 luma, 8 U and 8 V bytes.
__attribute__((target("sse2"))) void PackRowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d,
                                                 int32_t w) {
  int32_t c = 0;
  for (; c + 16 <= w; c += 16) {
    const __m128i ly = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + c));
    // Interleaves the chroma to U0 V0 U1 V1 and so on; interleaving luma with that gives the
    // packed order, the low half first.
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + c / 2)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c / 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * c), _mm_unpacklo_epi8(ly, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * c + 16), _mm_unpackhi_epi8(ly, uv));
  }
  // Finishes what is left after the 16-pixel steps: for w = 40 they cover 32 pixels and this does
  // the last 8. With w = 176 nothing is left.
  PackRowPlain(y + c, u + c / 2, v + c / 2, d + 2 * c, w - c);
}
const bool kHasSse2 = __builtin_cpu_supports("sse2");
// Relies on kHasSse2 standing above it, since variables of one source file are initialised in
// order of definition.
const PackRowFn kPackRow = kHasSse2 ? PackRowSse2 : PackRowPlain;
#else
const bool kHasSse2 = false;
const PackRowFn kPackRow = PackRowPlain;
#endif

size_t PackPicture(const SourcePicture& src, const OutputPicture& dst, PackRowFn packRow) {
  const int64_t wd = dst.width, hd = dst.height;
  if (wd <= 0 || hd <= 0 || !dst.data) return 0;
  const size_t rowBytes = static_cast<size_t>(wd) * 2;
  const int32_t w = std::min<int32_t>(src.width, static_cast<int32_t>(wd)) & ~1;
  int32_t h = std::min<int32_t>(src.height, static_cast<int32_t>(hd));
  // Only whole rows that fit in the buffer.
  h = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(h), dst.capacity / rowBytes));
  for (int32_t r = 0; r < h; ++r) {
    // In 4:2:0, luma rows 6 and 7 both use chroma row 3; in 4:2:2 they use rows 6 and 7.
    const ptrdiff_t chromaRow = static_cast<ptrdiff_t>(src.chroma422 ? r : r / 2) * src.chromaPitch;
    packRow(src.y + static_cast<ptrdiff_t>(r) * src.lumaPitch, src.u + chromaRow, src.v + chromaRow,
            dst.data + static_cast<size_t>(r) * rowBytes, w);
  }
  // Counts whole rows only. At 720 x 480 a row is 1440 bytes, so a buffer of 690000 bytes takes
  // 479 rows and the result is 689760.
  return static_cast<size_t>(h) * rowBytes;
}

}  // namespace

size_t ConvertToYUY2(const SourcePicture& src, const OutputPicture& dst) { return PackPicture(src, dst, kPackRow); }
size_t ConvertToYUY2Plain(const SourcePicture& src, const OutputPicture& dst) {
  return PackPicture(src, dst, PackRowPlain);
}
bool ConvertUsesSimd() { return kHasSse2; }

}  // namespace mpegcodec
