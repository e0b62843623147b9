/*
 * Copies and converts video frames one row at a time: whole-frame copies, rebuilding every second
 * line from its neighbours, packing planar 4:2:0 or 24-bit RGB into YUY2, halving YUY2, and
 * expanding YUY2 to 32-bit RGB. The frame-level functions work out row addresses from a stride and
 * hand each row to a small kernel, which some of them receive as a function pointer. The SSE2
 * kernels take 16 bytes or pixels per step and leave the remainder to scalar code, so they must
 * yield the same bytes as their plain counterparts. Nothing is allocated or kept between calls;
 * callers supply buffers large enough for the strides they pass.
 */
#include "filters/VELVIEW/frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELVIEW_SSE2 1
#endif

namespace velview {

namespace {

// Rounds halves up, so 10 and 13 give 12. This is the rounding of _mm_avg_epu8, which keeps the
// scalar and SSE2 paths equal.
inline BYTE Avg(BYTE a, BYTE b) { return static_cast<BYTE>((a + b + 1) >> 1); }

// The chroma planes of a planar frame: first (U for I420/IYUV, V for YV12) and second.
struct Planes {
  const BYTE* y;
  const BYTE* u;
  const BYTE* v;
};
// The stride is that of the luma plane; chroma uses half of it. With stride 720 and height 480 the
// luma takes 345600 bytes and each chroma plane 86400, so I420 has U at 345600 and V at 432000. An
// unknown fourcc returns false with only y set.
bool LocatePlanes(const BYTE* src, LONG height, LONG stride, DWORD fourcc, Planes* p) {
  const std::size_t luma = static_cast<std::size_t>(stride) * height;
  const std::size_t chroma = static_cast<std::size_t>(stride / 2) * (height / 2);
  p->y = src;
  if (fourcc == kI420 || fourcc == kIYUV) {
    p->u = src + luma;
    p->v = src + luma + chroma;
  } else if (fourcc == kYV12) {
    p->v = src + luma;
    p->u = src + luma + chroma;
  } else {
    return false;
  }
  return true;
}

void CopyRows(BYTE* dest, LONG pitch, const BYTE* src, LONG stride, LONG bytes, LONG rows) {
  // Widening before the multiplication keeps row offsets from overflowing a 32-bit LONG on 64-bit
  // builds.
  for (LONG r = 0; r < rows; ++r) BlockCopy(dest + static_cast<std::ptrdiff_t>(r) * pitch,
                                            src + static_cast<std::ptrdiff_t>(r) * stride, bytes);
}

// Both chroma planes of a planar frame copied unchanged after its luma.
void CopyChroma(const Surface& s, const Frame& f) {
  // The planes are copied in stored order, never swapped, so the surface has to use the same plane
  // order as the frame. Its chroma is expected at pitch * frame height, with half the pitch per
  // row.
  const BYTE* src = f.bits + static_cast<std::size_t>(f.stride) * f.height;
  BYTE* dest = s.bits + static_cast<std::size_t>(s.pitch) * f.height;
  const LONG rows = f.height / 2;
  for (int plane = 0; plane < 2; ++plane) {
    CopyRows(dest, s.pitch / 2, src, f.stride / 2, f.width / 2, rows);
    src += static_cast<std::size_t>(f.stride / 2) * rows;
    dest += static_cast<std::size_t>(s.pitch / 2) * rows;
  }
}

// Bytes of one row of the plane the field routines work on (luma for planar frames).
LONG RowBytes(const Frame& f) { return IsPlanar(f.fourcc) ? f.width : f.stride; }

// Method 1 on one row: per 8-byte block, b kept when S1 < 32 or S1 < S2.
void BlockRowPlain(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, LONG n) {
  for (LONG i = 0; i < n; i += 8) {
    const LONG len = std::min<LONG>(8, n - i);
    int s1 = 0, s2 = 0;
    for (LONG j = 0; j < len; ++j) {
      s1 += std::abs(a[i + j] - b[i + j]);
      s2 += std::abs(a[i + j] - c[i + j]);
    }
    // Here a is the line above, b the line itself and c the line below. With s1 = 40 and s2 = 60
    // the block stays; with s1 = 40 and s2 = 30 it becomes the average of a and c. A short last
    // block is held to the same limit of 32.
    if (s1 < 32 || s1 < s2) {
      std::memcpy(out + i, b + i, len);
    } else {
      for (LONG j = 0; j < len; ++j) out[i + j] = Avg(a[i + j], c[i + j]);
    }
  }
}

// Any other method on one row: per byte, the average where max(|a-b| - |avg-a|, 0) > 8.
void ByteRowPlain(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, LONG n) {
  for (LONG i = 0; i < n; ++i) {
    const int avg = Avg(a[i], c[i]);
    const int d = std::abs(a[i] - b[i]);
    const int e = std::abs(avg - a[i]);
    // For a = 100, b = 140, c = 110 the average is 105, d = 40 and e = 5, so m = 35 and 105 is
    // written. With c = 180 the average is 140, e = 40, m = 0 and b stays. The cap at 127 cannot
    // change the choice, so the SSE2 version matches without it.
    const int m = std::min(std::max(d - e, 0), 127);
    out[i] = m > 8 ? static_cast<BYTE>(avg) : b[i];
  }
}

#if VELVIEW_SSE2
// Unsigned saturating subtraction gives 0 in one direction and the distance in the other, so OR
// joins them: 10 and 200 give 0 | 190.
inline __m128i AbsDiff(__m128i x, __m128i y) { return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)); }

void ByteRowSse2(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, LONG n) {
  LONG i = 0;
  const __m128i eight = _mm_set1_epi8(8);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    const __m128i avg = _mm_avg_epu8(va, vc);
    // Saturation at 0 stands in for the max(d - e, 0) of the scalar version.
    const __m128i m = _mm_subs_epu8(AbsDiff(va, vb), AbsDiff(avg, va));
    // keep b where m <= 8, i.e. where (m - 8) saturates to 0
    const __m128i keepB = _mm_cmpeq_epi8(_mm_subs_epu8(m, eight), zero);
    const __m128i r = _mm_or_si128(_mm_and_si128(keepB, vb), _mm_andnot_si128(keepB, avg));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
  if (i < n) ByteRowPlain(out + i, a + i, b + i, c + i, n - i);
}

void BlockRowSse2(BYTE* out, const BYTE* a, const BYTE* b, const BYTE* c, LONG n) {
  LONG i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    // two sums of absolute differences, one per 8-byte half
    const __m128i s1 = _mm_sad_epu8(va, vb);
    const __m128i s2 = _mm_sad_epu8(va, vc);
    // Each sum is at most 8 * 255 = 2040 and sits in the low 32-bit lane of its half, so a signed
    // 32-bit compare is exact. The high lane is 0 and tests as below 32 whatever the data, which
    // is why the shuffle must replace it before the mask is used.
    const __m128i lt32 = _mm_cmplt_epi32(s1, _mm_set1_epi32(32));
    const __m128i lts2 = _mm_cmplt_epi32(s1, s2);
    __m128i keep = _mm_or_si128(lt32, lts2);
    // spread the low 32-bit lane of each half over its 8 bytes
    keep = _mm_shuffle_epi32(keep, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i avg = _mm_avg_epu8(va, vc);
    const __m128i r = _mm_or_si128(_mm_and_si128(keep, vb), _mm_andnot_si128(keep, avg));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
  // The remainder starts on a multiple of 16, so its 8-byte blocks line up with those of a fully
  // scalar run.
  if (i < n) BlockRowPlain(out + i, a + i, b + i, c + i, n - i);
}
#endif

using RowFn = void (*)(BYTE*, const BYTE*, const BYTE*, const BYTE*, LONG);

// Lines of the given parity (0 or 1) are copied, and the lines between them go through the row
// kernel with their upper and lower neighbours. Method 1 on frames under 480 lines is a plain copy
// that ignores parity. Chroma of planar frames is not filtered.
void Progressive(const Surface& s, const Frame& f, int parity, DWORD method, RowFn blockRow, RowFn byteRow) {
  if (method == 1 && f.height < 480) {
    CopyPlain(s, f);
    return;
  }
  const LONG bytes = RowBytes(f);
  const RowFn row = method == 1 ? blockRow : byteRow;
  auto src = [&](LONG k) { return f.bits + static_cast<std::ptrdiff_t>(k) * f.stride; };
  auto dst = [&](LONG k) { return s.bits + static_cast<std::ptrdiff_t>(k) * s.pitch; };
  if (parity == 1) BlockCopy(dst(0), src(0), bytes);
  LONG k = parity;
  for (; k < f.height - 2; k += 2) {
    BlockCopy(dst(k), src(k), bytes);
    row(dst(k + 1), src(k), src(k + 1), src(k + 2), bytes);
  }
  for (; k < f.height; ++k) BlockCopy(dst(k), src(k), bytes);
  if (IsPlanar(f.fourcc)) CopyChroma(s, f);
}

// One YUY2 row from luma row y and chroma rows u, v.
void PackRow(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, LONG width) {
  // An odd width still fills a whole four-byte group, so the output row needs 2 * (width + 1)
  // bytes and each chroma row (width + 1) / 2.
  LONG x = 0;
  for (; x + 1 < width; x += 2) {
    out[0] = y[x];
    out[1] = u[x / 2];
    out[2] = y[x + 1];
    out[3] = v[x / 2];
    out += 4;
  }
  if (x < width) {  // an odd last pixel repeats its luma
    out[0] = y[x];
    out[1] = u[x / 2];
    out[2] = y[x];
    out[3] = v[x / 2];
  }
}

#if VELVIEW_SSE2
// 16 pixels at a time: U and V interleaved, then interleaved with the luma.
void PackRowSse2(BYTE* out, const BYTE* y, const BYTE* u, const BYTE* v, LONG width) {
  LONG x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    // Loads just 8 bytes, the chroma for 16 pixels, so the read does not run past what those
    // pixels need.
    const __m128i vu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
    const __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
    const __m128i uv = _mm_unpacklo_epi8(vu, vv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 2), _mm_unpacklo_epi8(vy, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 2 + 16), _mm_unpackhi_epi8(vy, uv));
  }
  // x is a multiple of 16 here, so x / 2 is exact and the rest keeps the parity of the width.
  if (x < width) PackRow(out + x * 2, y + x, u + x / 2, v + x / 2, width - x);
}

// Unlike AverageRows, this averages the remainder too, so a luma row of any width is interpolated
// to its end.
void AverageBytes(BYTE* out, const BYTE* a, const BYTE* b, LONG n) {
  LONG i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  for (; i < n; ++i) out[i] = Avg(a[i], b[i]);
}
#else
void AverageBytes(BYTE* out, const BYTE* a, const BYTE* b, LONG n) {
  for (LONG i = 0; i < n; ++i) out[i] = Avg(a[i], b[i]);
}
#endif

using PackFn = void (*)(BYTE*, const BYTE*, const BYTE*, const BYTE*, LONG);

bool Planar(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride, LONG destStride, DWORD fourcc,
            bool interpolate, PackFn pack) {
  Planes p{};
  if (!LocatePlanes(src, height, srcStride, fourcc, &p)) return false;
  const LONG cstride = srcStride / 2;
  const LONG crows = std::max<LONG>(height / 2, 1);
  BYTE row[8192];
  // Rows wider than the buffer are packed with their own luma, and the call still returns true.
  const bool canAverage = width <= static_cast<LONG>(sizeof row);
  for (LONG r = 0; r < height; ++r) {
    const LONG j = std::min(r / 2, crows - 1);
    const BYTE* u = p.u + static_cast<std::ptrdiff_t>(j) * cstride;
    const BYTE* v = p.v + static_cast<std::ptrdiff_t>(j) * cstride;
    const BYTE* y = p.y + static_cast<std::ptrdiff_t>(r) * srcStride;
    // Only odd lines with a line below are replaced, so the last line of an even-height frame
    // keeps its luma. Chroma is not interpolated.
    if (interpolate && canAverage && (r & 1) && r + 1 < height) {
      const BYTE* above = y - srcStride;
      const BYTE* below = y + srcStride;
      AverageBytes(row, above, below, width);
      y = row;
    }
    pack(dest + static_cast<std::ptrdiff_t>(r) * destStride, y, u, v, width);
  }
  return true;
}

inline BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Overlapping ranges are allowed because of memmove, and with a zero count the pointers are not
// used at all.
void* BlockCopy(void* dest, const void* src, std::size_t count) {
  if (count) std::memmove(dest, src, count);
  return dest;
}

// Only whole groups of 16 bytes are averaged; the rest comes from row a. A count of 20 gives 16
// averaged bytes and 4 copied ones. AverageRows follows the same rule in both builds, so a change
// here has to be made there as well.
void AverageRowsPlain(BYTE* dest, const BYTE* a, const BYTE* b, std::size_t count) {
  const std::size_t whole = count & ~static_cast<std::size_t>(15);
  for (std::size_t i = 0; i < whole; ++i) dest[i] = Avg(a[i], b[i]);
  BlockCopy(dest + whole, a + whole, count - whole);
}

void AverageRows(BYTE* dest, const BYTE* a, const BYTE* b, std::size_t count) {
#if VELVIEW_SSE2
  const std::size_t whole = count & ~static_cast<std::size_t>(15);
  for (std::size_t i = 0; i < whole; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), _mm_avg_epu8(va, vb));
  }
  BlockCopy(dest + whole, a + whole, count - whole);
#else
  AverageRowsPlain(dest, a, b, count);
#endif
}

// Planar luma is copied by width, but packed rows by the full source stride including padding, so
// a packed surface needs a pitch of at least that stride.
void CopyPlain(const Surface& s, const Frame& f) {
  if (IsPlanar(f.fourcc)) {
    CopyRows(s.bits, s.pitch, f.bits, f.stride, f.width, f.height);
    CopyChroma(s, f);
  } else if (s.pitch == f.stride) {
    BlockCopy(s.bits, f.bits, static_cast<std::size_t>(f.stride) * f.height);
  } else {
    CopyRows(s.bits, s.pitch, f.bits, f.stride, f.stride, f.height);
  }
}

// Walks the lines as Progressive does, but replaces the in-between lines unconditionally; their
// source luma or packed data is never read.
void InterpolateLines(const Surface& s, const Frame& f, int parity) {
  const LONG bytes = RowBytes(f);
  auto src = [&](LONG k) { return f.bits + static_cast<std::ptrdiff_t>(k) * f.stride; };
  auto dst = [&](LONG k) { return s.bits + static_cast<std::ptrdiff_t>(k) * s.pitch; };
  if (parity == 1) BlockCopy(dst(0), src(0), bytes);
  LONG k = parity;
  for (; k < f.height - 2; k += 2) {
    BlockCopy(dst(k), src(k), bytes);
    AverageRows(dst(k + 1), src(k), src(k + 2), bytes);
  }
  for (; k < f.height; ++k) BlockCopy(dst(k), src(k), bytes);
  if (IsPlanar(f.fourcc)) CopyChroma(s, f);
}

void ConvertProgressivePlain(const Surface& s, const Frame& f, int parity, DWORD method) {
  Progressive(s, f, parity, method, BlockRowPlain, ByteRowPlain);
}

void ConvertProgressive(const Surface& s, const Frame& f, int parity, DWORD method) {
#if VELVIEW_SSE2
  Progressive(s, f, parity, method, BlockRowSse2, ByteRowSse2);
#else
  ConvertProgressivePlain(s, f, parity, method);
#endif
}

#if VELVIEW_SSE2
constexpr PackFn kPack = PackRowSse2;
#else
constexpr PackFn kPack = PackRow;
#endif

bool PlanarToYUY2(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride, LONG destStride,
                  DWORD fourcc) {
  return Planar(dest, src, width, height, srcStride, destStride, fourcc, false, kPack);
}

bool PlanarToYUY2Interpolated(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride,
                              LONG destStride, DWORD fourcc) {
  return Planar(dest, src, width, height, srcStride, destStride, fourcc, true, kPack);
}

// Forces only the packing to be scalar. Interpolated luma still goes through AverageBytes, which
// uses SSE2 where that is built in.
bool PlanarToYUY2Plain(BYTE* dest, const BYTE* src, LONG width, LONG height, LONG srcStride, LONG destStride,
                       DWORD fourcc, bool interpolate) {
  return Planar(dest, src, width, height, srcStride, destStride, fourcc, interpolate, PackRow);
}

// The source comes before the destination here, the reverse of the planar converters. Pixels are
// read as B, G, R; flip reads the source from its last row upwards. An odd last pixel is paired
// with itself, so a row takes 2 * (width + 1) bytes.
bool RgbToYUY2(const BYTE* src, BYTE* dest, LONG srcStride, LONG destStride, LONG width, LONG height,
               WORD bitCount, bool flip) {
  if (bitCount != 24) return false;
  for (LONG r = 0; r < height; ++r) {
    const BYTE* in = src + static_cast<std::ptrdiff_t>(flip ? height - 1 - r : r) * srcStride;
    BYTE* out = dest + static_cast<std::ptrdiff_t>(r) * destStride;
    for (LONG x = 0; x < width; x += 2) {
      const BYTE* p0 = in + x * 3;
      const BYTE* p1 = x + 1 < width ? p0 + 3 : p0;
      const int b0 = p0[0], g0 = p0[1], r0 = p0[2], b1 = p1[0], g1 = p1[1], r1 = p1[2];
      // Maps 0..255 to 16..235: white gives (220 * 255 + 128) >> 8 = 219, plus 16.
      const int y0 = ((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16;
      const int y1 = ((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16;
      const int rm = r0 + r1, gm = g0 + g1, bm = b0 + b1;  // twice the pair's mean
      // The sums cover two pixels, hence a shift by 9 and a rounding term of 256. The weights add
      // up to 0, so grey gives 128; two pure blue pixels give 112 + 128 = 240. Sums can be
      // negative, so the shift has to keep the sign.
      const int u = ((-38 * rm - 74 * gm + 112 * bm + 256) >> 9) + 128;
      const int v = ((112 * rm - 94 * gm - 18 * bm + 256) >> 9) + 128;
      out[0] = Clamp(y0);
      out[1] = Clamp(u);
      out[2] = Clamp(y1);
      out[3] = Clamp(v);
      out += 4;
    }
  }
  return true;
}

// Turns YV12 into I420 or back, in place, for a frame without row padding. At 8x4 it exchanges
// bytes 32..39 with 40..47.
void SwapChromaPlanes(BYTE* frame, LONG width, LONG height) {
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = luma / 4;
  std::swap_ranges(frame + luma, frame + luma + chroma, frame + luma + chroma);
}

bool ReduceYUY2(const BYTE* src, LONG srcStride, BYTE* dest, LONG destStride, LONG width, LONG height, int factor) {
  if (factor == 1) {
    if (srcStride == destStride)
      BlockCopy(dest, src, static_cast<std::size_t>(srcStride) * height);
    else
      CopyRows(dest, destStride, src, srcStride, width * 2, height);
    return true;
  }
  if (factor != 2) return false;
  const LONG rows = (height + 1) / 2;
  for (LONG r = 0; r < rows; ++r) {
    const BYTE* in = src + static_cast<std::ptrdiff_t>(2 * r) * srcStride;
    BYTE* out = dest + static_cast<std::ptrdiff_t>(r) * destStride;
    for (LONG x = 0; x + 4 <= width; x += 4) {
      // Four pixels become two. Luma pairs are averaged rounding down, so 10 and 13 give 11,
      // unlike Avg. U comes from the first pair and V from the second. Pixels beyond a multiple of
      // four are skipped, which is why ReductionFactor insists on width % 4 == 0.
      out[0] = static_cast<BYTE>((in[0] + in[2]) / 2);
      out[1] = in[1];
      out[2] = static_cast<BYTE>((in[4] + in[6]) / 2);
      out[3] = in[7];
      in += 8;
      out += 4;
    }
  }
  return true;
}

bool ReductionFactor(DWORD fourcc, LONG width, LONG height, LONG outWidth, LONG outHeight, int* factor) {
  // The size checks come first so that the modulo cannot divide by zero.
  if (outWidth <= 0 || outHeight <= 0 || width % outWidth != 0) return false;
  const LONG f = width / outWidth;
  if (height != outHeight * f) return false;
  // Planar frames are only copied whole; YUY2 halves in groups of four pixels.
  if (f == 1 || (f == 2 && fourcc == kYUY2 && width % 4 == 0)) {
    if (factor) *factor = static_cast<int>(f);
    return true;
  }
  return false;
}

void YUY2ToRgb32(const BYTE* src, LONG srcStride, uint32_t* dest, LONG destStride, LONG width, LONG height) {
  for (LONG r = 0; r < height; ++r) {
    const BYTE* in = src + static_cast<std::ptrdiff_t>(r) * srcStride;
    // destStride counts bytes although dest points to 32-bit pixels, so the offset is applied to a
    // byte pointer.
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<BYTE*>(dest) + static_cast<std::ptrdiff_t>(r) * destStride);
    for (LONG x = 0; x < width; ++x) {
      // Two pixels share four bytes: pixel 3 has its luma at byte 6, with U at 5 and V at 7.
      const int y = in[(x / 2) * 4 + (x & 1) * 2] - 16;
      const int u = in[(x / 2) * 4 + 1] - 128;
      const int v = in[(x / 2) * 4 + 3] - 128;
      // Includes the rounding term for all three channels. Luma 235 gives (298 * 219 + 128) >> 8 =
      // 255 with neutral chroma; 255 would give 278, so the results need clamping.
      const int c = 298 * y + 128;
      const BYTE R = Clamp((c + 409 * v) >> 8);
      const BYTE G = Clamp((c - 100 * u - 208 * v) >> 8);
      const BYTE B = Clamp((c + 516 * u) >> 8);
      out[x] = 0xFF000000u | static_cast<uint32_t>(R) << 16 | static_cast<uint32_t>(G) << 8 | B;
    }
  }
}

LONG FrameStride(DWORD fourcc, LONG width, WORD bitCount) {
  if (IsPlanar(fourcc)) return width;
  // Packed rows are rounded up to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and get
  // a stride of 16. Planar formats return the luma stride, without rounding, and ignore bitCount.
  return ((static_cast<LONG>(bitCount) * width / 8) + 3) & ~3;
}

}  // namespace velview
