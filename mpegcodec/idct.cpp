#include "mpegcodec/idct.h"

#include "mpegcodec/idct_narrow.h"
#include "mpegcodec/motion.h"

#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define PEL_IDCT_X86 1
#endif

namespace mpegcodec {

namespace {

// Fixed-point scales: the column pass uses constants scaled by 2^13 and keeps 4
// fractional bits; the row pass uses constants scaled by 2^12, so that no sum of
// coefficients within -2048..2047 can leave 32 bits.
constexpr int kConstBits1 = 13;
constexpr int kFracBits = 4;
constexpr int kConstBits2 = 12;
constexpr int kPass1Shift = kConstBits1 - kFracBits;
constexpr int kPass2Shift = kConstBits2 + kFracBits;

// The basis of the wide transform, scaled by 2^13 (pass 1) and 2^12 (pass 2).
using Basis = BasisOf<int32_t>;
const Basis kBasis1(kConstBits1);
const Basis kBasis2(kConstBits2);

// One 1-D transform of eight values spaced `step` apart, results spaced the same.
template <typename In>
inline void Transform1D(const Basis& basis, const In* in, int step, int32_t* out, int outStep, int shift) {
  const int32_t x0 = in[0], x1 = in[step], x2 = in[2 * step], x3 = in[3 * step];
  const int32_t x4 = in[4 * step], x5 = in[5 * step], x6 = in[6 * step], x7 = in[7 * step];
  const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
  for (int n = 0; n < 4; ++n) {
    const int32_t* m = basis.m[n];
    const int32_t e = m[0] * x0 + m[2] * x2 + m[4] * x4 + m[6] * x6;
    const int32_t o = m[1] * x1 + m[3] * x3 + m[5] * x5 + m[7] * x7;
    out[n * outStep] = (e + o + round) >> shift;
    out[(7 - n) * outStep] = (e - o + round) >> shift;
  }
}

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int16_t SaturateInt16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Adds v to 8 rows of 8 samples, clipped to 0..255.
inline void AddConstant(uint8_t* dst, int pitch, int32_t v) {
#if PEL_IDCT_X86
  const __m128i zero = _mm_setzero_si128();
  const __m128i add = _mm_set1_epi16(static_cast<int16_t>(v));
  for (int r = 0; r < 8; ++r, dst += pitch) {
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(d, add), zero));
  }
#else
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c) dst[c] = Clip255(dst[c] + v);
#endif
}

// One 1-D transform in 32-bit wrap-around arithmetic (as the vector lanes compute it).
inline void NarrowTransform1D(const NarrowBasis& b, const int16_t* in, int step, int32_t out[8], int shift) {
  const uint32_t round = 1u << (shift - 1);
  for (int n = 0; n < 4; ++n) {
    const int16_t* m = b.m[n];
    uint32_t e = round, o = 0;
    for (int k = 0; k < 8; k += 2) e += static_cast<uint32_t>(m[k] * in[k * step]);
    for (int k = 1; k < 8; k += 2) o += static_cast<uint32_t>(m[k] * in[k * step]);
    out[n] = static_cast<int32_t>(e + o) >> shift;
    out[7 - n] = static_cast<int32_t>(e - o) >> shift;
  }
}

// The narrow transform; false (block untouched) when the row pass leaves its range.
bool NarrowIdctPlain(int16_t block[64]) {
  int16_t mid[64];
  for (int r = 0; r < 8; ++r) {
    int32_t out[8];
    NarrowTransform1D(kRowBasis, block + 8 * r, 1, out, kRowShift);
    for (int c = 0; c < 8; ++c) {
      if (out[c] > kMidLimit || out[c] < -kMidLimit) return false;
      mid[8 * r + c] = static_cast<int16_t>(out[c]);
    }
  }
  for (int c = 0; c < 8; ++c) {
    int32_t out[8];
    NarrowTransform1D(kColBasis, mid + c, 8, out, kColShift);
    for (int r = 0; r < 8; ++r) block[8 * r + c] = SaturateInt16(out[r]);
  }
  return true;
}

// The sample of every position of a block with only its DC coefficient, as the narrow
// transform computes it (|dc| <= 2048 keeps the row pass in range).
inline int32_t NarrowDcSample(int32_t dc) {
  const int32_t a = (kRowBasis.m[0][0] * dc + (1 << (kRowShift - 1))) >> kRowShift;
  return SaturateInt16((kColBasis.m[0][0] * a + (1 << (kColShift - 1))) >> kColShift);
}

// The wide transform (32-bit products throughout); the fallback of the narrow one.
void WideIdctPlain(int16_t block[64]) {
  int32_t tmp[64];
  // Columns first, then rows.
  for (int c = 0; c < 8; ++c) Transform1D(kBasis1, block + c, 8, tmp + c, 8, kPass1Shift);
  int32_t out[8];
  for (int r = 0; r < 8; ++r) {
    Transform1D(kBasis2, tmp + 8 * r, 1, out, 1, kPass2Shift);
    for (int c = 0; c < 8; ++c) block[8 * r + c] = SaturateInt16(out[c]);
  }
}

}  // namespace

void InverseDctPlain(int16_t block[64]) {
  if (!NarrowIdctPlain(block)) WideIdctPlain(block);
}

#if PEL_IDCT_X86
namespace {
const bool kAvx2Available = __builtin_cpu_supports("avx2");
const bool kAvx512Available = kAvx2Available && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
// The instruction set in use: the best the processor has, unless chosen otherwise for
// a comparison. Every x86-64 processor has SSE2.
IdctSimd g_level = kAvx512Available ? IdctSimd::Avx512 : (kAvx2Available ? IdctSimd::Avx2 : IdctSimd::Sse2);
bool g_avx2 = kAvx2Available;  // AVX2 or AVX-512
bool g_avx512 = kAvx512Available;

// The narrow transform with eight 16-bit lanes: each pass works on the eight rows (or
// columns) at once, lane i holding row (column) i, after a transposition.
inline void Transpose8x8Epi16(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The weights of a narrow basis as 16-bit pairs for pmaddwd, each already in all four
// lanes: pmaddwd takes them straight from memory, where a broadcast in the pass would
// cost two instructions a weight. The even half of the basis is symmetric: outputs 3
// and 2 take the terms of inputs 0 and 4 of outputs 0 and 1 as they are and those of
// inputs 2 and 6 negated, so that the even parts of four outputs come from four
// products (the sums are the same integers). The odd half has the pairs (1, 3) and
// (5, 7) of every output.
struct NarrowPairs {
  alignas(16) int32_t even[4][4];    // (0, 4) of outputs 0 and 1, then (2, 6) of outputs 0 and 1
  alignas(16) int32_t odd[4][2][4];  // output n: (1, 3), (5, 7)
  static int32_t Pair(int16_t lo, int16_t hi) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) | static_cast<uint16_t>(lo));
  }
  explicit NarrowPairs(const NarrowBasis& b) {
    for (int lane = 0; lane < 4; ++lane) {
      for (int n = 0; n < 2; ++n) {
        even[n][lane] = Pair(b.m[n][0], b.m[n][4]);
        even[2 + n][lane] = Pair(b.m[n][2], b.m[n][6]);
      }
      for (int n = 0; n < 4; ++n) {
        odd[n][0][lane] = Pair(b.m[n][1], b.m[n][3]);
        odd[n][1][lane] = Pair(b.m[n][5], b.m[n][7]);
      }
    }
  }
  static __m128i Load(const int32_t* w) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w)); }
};
const NarrowPairs kRowPairs(kRowBasis);
const NarrowPairs kColPairs(kColBasis);

// One pass of NarrowTransform1D over eight lanes: x[k] holds input k, out[n] gets
// output n, saturated to 16 bits.
template <int SHIFT>
__attribute__((always_inline)) inline void NarrowPassSse2(const NarrowPairs& b, const __m128i x[8], __m128i out[8]) {
  const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
  // Even parts of outputs 0..3, lanes 0..3 (lo) and 4..7 (hi).
  __m128i lo[4], hi[4];
  auto even = [&](__m128i p04, __m128i p26, __m128i e[4]) __attribute__((always_inline)) {
    const __m128i a0 = _mm_add_epi32(_mm_madd_epi16(p04, NarrowPairs::Load(b.even[0])), round);
    const __m128i a1 = _mm_add_epi32(_mm_madd_epi16(p04, NarrowPairs::Load(b.even[1])), round);
    const __m128i b0 = _mm_madd_epi16(p26, NarrowPairs::Load(b.even[2]));
    const __m128i b1 = _mm_madd_epi16(p26, NarrowPairs::Load(b.even[3]));
    e[0] = _mm_add_epi32(a0, b0);
    e[3] = _mm_sub_epi32(a0, b0);
    e[1] = _mm_add_epi32(a1, b1);
    e[2] = _mm_sub_epi32(a1, b1);
  };
  even(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[2], x[6]), lo);
  even(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[2], x[6]), hi);
  const __m128i p13l = _mm_unpacklo_epi16(x[1], x[3]), p13h = _mm_unpackhi_epi16(x[1], x[3]);
  const __m128i p57l = _mm_unpacklo_epi16(x[5], x[7]), p57h = _mm_unpackhi_epi16(x[5], x[7]);
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    const __m128i w13 = NarrowPairs::Load(b.odd[n][0]), w57 = NarrowPairs::Load(b.odd[n][1]);
    const __m128i ol = _mm_add_epi32(_mm_madd_epi16(p13l, w13), _mm_madd_epi16(p57l, w57));
    const __m128i oh = _mm_add_epi32(_mm_madd_epi16(p13h, w13), _mm_madd_epi16(p57h, w57));
    out[n] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo[n], ol), SHIFT),
                             _mm_srai_epi32(_mm_add_epi32(hi[n], oh), SHIFT));
    out[7 - n] = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(lo[n], ol), SHIFT),
                                 _mm_srai_epi32(_mm_sub_epi32(hi[n], oh), SHIFT));
  }
}

// Where the SSE2 transform puts its samples: back into the block, into the picture
// clipped to 0..255, or added to the prediction in the picture, clipped (the block is
// then left all zero).
enum class Sse2Output { InPlace, Put, Add };

// NarrowIdctPlain with SSE2: false (block and picture untouched) when the row pass
// leaves its range. A row pass result beyond 16 bits saturates to a value beyond the
// range too, so the check can look at the 16-bit results; the largest and the smallest
// of them tell for all.
// TRANSPOSED: the block holds its coefficients transposed (row r, column c at 8 c + r),
// which the row pass takes as they are.
template <Sse2Output OUT, bool TRANSPOSED = false>
bool NarrowIdctSse2(int16_t block[64], uint8_t* dst, int pitch) {
  __m128i x[8], m[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
  if (!TRANSPOSED) Transpose8x8Epi16(x);
  NarrowPassSse2<kRowShift>(kRowPairs, x, m);
  __m128i most = m[0], least = m[0];
#pragma GCC unroll 8
  for (int c = 1; c < 8; ++c) {
    most = _mm_max_epi16(most, m[c]);
    least = _mm_min_epi16(least, m[c]);
  }
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(most, _mm_set1_epi16(kMidLimit)),
                                   _mm_cmplt_epi16(least, _mm_set1_epi16(-kMidLimit)));
  if (_mm_movemask_epi8(out) != 0) return false;
  Transpose8x8Epi16(m);
  NarrowPassSse2<kColShift>(kColPairs, m, x);
  if (OUT == Sse2Output::InPlace) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), x[r]);
    return true;
  }
  if (OUT == Sse2Output::Put) {
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2, dst += 2 * pitch) {
      const __m128i p = _mm_packus_epi16(x[r], x[r + 1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + pitch), _mm_srli_si128(p, 8));
    }
  } else {
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r, dst += pitch) {
      const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
      const __m128i sum = _mm_adds_epi16(d, x[r]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(sum, sum));
    }
  }
  // Eight stores: a memset of the block becomes a string store, which costs more to
  // start than these take.
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), zero);
  return true;
}

void InverseDctSse2(int16_t block[64]) {
  if (!NarrowIdctSse2<Sse2Output::InPlace>(block, nullptr, 0)) WideIdctPlain(block);
}
}  // namespace

IdctSimd SetIdctSimd(IdctSimd level) {
  if (level == IdctSimd::Avx512 && !kAvx512Available) level = IdctSimd::Avx2;
  if (level == IdctSimd::Avx2 && !kAvx2Available) level = IdctSimd::Sse2;
  g_level = level;
  g_avx2 = level == IdctSimd::Avx2 || level == IdctSimd::Avx512;
  g_avx512 = level == IdctSimd::Avx512;
  return level;
}

IdctSimd IdctSimdInUse() { return g_level; }

void SetSimdEnabled(bool on) {
  SetIdctSimd(on ? IdctSimd::Avx512 : IdctSimd::None);
  SetMotionSimdEnabled(on);
}
#else
IdctSimd SetIdctSimd(IdctSimd) { return IdctSimd::None; }
IdctSimd IdctSimdInUse() { return IdctSimd::None; }
void SetSimdEnabled(bool on) { SetMotionSimdEnabled(on); }
#endif

#if PEL_IDCT_X86
namespace {

// The same arithmetic as InverseDctPlain with eight 32-bit lanes: the column pass works
// on all eight columns at once; the row pass on the transposed intermediate.
__attribute__((target("avx2"), always_inline)) inline void Transpose8x8(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// One pass over inputs x[k] of which only k < K, and k = 7 when LAST, may be non-zero;
// the terms of the others are zero and are left out.
template <int SHIFT, int K, bool LAST>
__attribute__((target("avx2"), always_inline)) inline void Pass(const Basis& b, const __m256i x[8], __m256i out[8]) {
  const __m256i round = _mm256_set1_epi32(1 << (SHIFT - 1));
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    const int32_t* m = b.m[n];
    __m256i e = _mm256_mullo_epi32(_mm256_set1_epi32(m[0]), x[0]);
    __m256i o = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int k = 1; k < 8; ++k) {
      if (!(k < K || (LAST && k == 7))) continue;
      const __m256i t = _mm256_mullo_epi32(_mm256_set1_epi32(m[k]), x[k]);
      if (k & 1)
        o = _mm256_add_epi32(o, t);
      else
        e = _mm256_add_epi32(e, t);
    }
    e = _mm256_add_epi32(e, round);
    out[n] = _mm256_srai_epi32(_mm256_add_epi32(e, o), SHIFT);
    out[7 - n] = _mm256_srai_epi32(_mm256_sub_epi32(e, o), SHIFT);
  }
}

// Runs the pass variant for `used` leading inputs (1, 2, 4 or 8) and input 7.
template <int SHIFT>
__attribute__((target("avx2"))) inline void PassFor(int used, bool last, const Basis& b, const __m256i x[8],
                                                    __m256i out[8]) {
  switch (used + (last ? 16 : 0)) {
    case 1: Pass<SHIFT, 1, false>(b, x, out); break;
    case 2: Pass<SHIFT, 2, false>(b, x, out); break;
    case 4: Pass<SHIFT, 4, false>(b, x, out); break;
    case 17: Pass<SHIFT, 1, true>(b, x, out); break;
    case 18: Pass<SHIFT, 2, true>(b, x, out); break;
    case 20: Pass<SHIFT, 4, true>(b, x, out); break;
    default: Pass<SHIFT, 8, false>(b, x, out); break;
  }
}

// Leading rows (or columns) that hold every index up to `orOfIndexes`: 1, 2, 4 or 8.
inline int LeadingCount(int orOfIndexes) { return orOfIndexes == 0 ? 1 : (orOfIndexes == 1 ? 2 : (orOfIndexes < 4 ? 4 : 8)); }

// Two inputs a (low half) and b (high half) of each lane as 16-bit pairs; both must lie
// within the 16-bit range.
__attribute__((target("avx2"), always_inline)) inline __m256i PairUp(__m256i a, __m256i b) {
  return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
}

// Weights m[n][k] and m[n][k + 2] as 16-bit pairs, for k = 0, 1, 4, 5.
struct WeightPairs {
  int32_t w[4][4];
  explicit WeightPairs(const Basis& b) {
    static constexpr int kFirst[4] = {0, 1, 4, 5};
    for (int n = 0; n < 4; ++n)
      for (int i = 0; i < 4; ++i) {
        const int k = kFirst[i];
        w[n][i] = static_cast<int32_t>((static_cast<uint32_t>(b.m[n][k + 2]) << 16) |
                                       (static_cast<uint32_t>(b.m[n][k]) & 0xFFFFu));
      }
  }
};
const WeightPairs kPairs1(kBasis1);
const WeightPairs kPairs2(kBasis2);

// The same pass as Pass<SHIFT, 8, false> for inputs within the 16-bit range, with 16-bit
// multiplies that add pairs of products (the products and their sums are exact). HIGH:
// inputs 4 and 6 may be non-zero; LAST: inputs 5 and 7 may be (the terms of zero
// inputs are left out).
template <int SHIFT, bool HIGH = true, bool LAST = true>
__attribute__((target("avx2"), always_inline)) inline void PairPass(const WeightPairs& b, const __m256i x[8], __m256i out[8]) {
  const __m256i round = _mm256_set1_epi32(1 << (SHIFT - 1));
  const __m256i p02 = PairUp(x[0], x[2]), p13 = PairUp(x[1], x[3]);
  const __m256i p46 = HIGH ? PairUp(x[4], x[6]) : _mm256_setzero_si256();
  const __m256i p57 = LAST ? PairUp(x[5], x[7]) : _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    __m256i e = _mm256_madd_epi16(p02, _mm256_set1_epi32(b.w[n][0]));
    if (HIGH) e = _mm256_add_epi32(e, _mm256_madd_epi16(p46, _mm256_set1_epi32(b.w[n][2])));
    __m256i o = _mm256_madd_epi16(p13, _mm256_set1_epi32(b.w[n][1]));
    if (LAST) o = _mm256_add_epi32(o, _mm256_madd_epi16(p57, _mm256_set1_epi32(b.w[n][3])));
    e = _mm256_add_epi32(e, round);
    out[n] = _mm256_srai_epi32(_mm256_add_epi32(e, o), SHIFT);
    out[7 - n] = _mm256_srai_epi32(_mm256_sub_epi32(e, o), SHIFT);
  }
}

// PairPass for inputs of which only the first `used` (1, 2, 4 or 8) and, when last, the
// eighth may be non-zero.
template <int SHIFT>
__attribute__((target("avx2"), always_inline)) inline void PairPassFor(int used, bool last, const WeightPairs& b,
                                                                      const __m256i x[8], __m256i out[8]) {
  if (used == 8)
    PairPass<SHIFT, true, true>(b, x, out);
  else if (last)
    PairPass<SHIFT, false, true>(b, x, out);
  else
    PairPass<SHIFT, false, false>(b, x, out);
}

// True when every lane of the eight vectors lies within -32767..32767.
__attribute__((target("avx2"), always_inline)) inline bool Fits16(const __m256i v[8]) {
  __m256i m = _mm256_abs_epi32(v[0]);
#pragma GCC unroll 8
  for (int k = 1; k < 8; ++k) m = _mm256_max_epi32(m, _mm256_abs_epi32(v[k]));
  return _mm256_testz_si256(_mm256_cmpgt_epi32(m, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-1)) != 0;
}

template <IdctOutput OUT>
__attribute__((target("avx2"), always_inline)) inline void InverseDctAvx2(int16_t block[64], int extent, uint8_t* dst,
                                                                         int pitch) {
  __m256i x[8], t[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    x[k] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * k)));
  // The coefficients are 16-bit values, so the column pass always runs on pairs.
  // Rows beyond those named by extent are zero except perhaps the last one (coefficient
  // 63); so are the columns, and the column pass keeps a zero column zero.
  const bool last = block[63] != 0;
  PairPassFor<kPass1Shift>(LeadingCount((extent >> 3) & 7), last, kPairs1, x, t);
  Transpose8x8(t);
  if (Fits16(t)) {
    PairPassFor<kPass2Shift>(LeadingCount(extent & 7), last, kPairs2, t, x);
  } else {
    // Columns beyond those named by extent are zero except perhaps the one of
    // coefficient 63; the column pass keeps a zero column zero.
    PassFor<kPass2Shift>(LeadingCount(extent & 7), block[63] != 0, kBasis2, t, x);
  }
  Transpose8x8(x);
  if (OUT == IDCT_IN_PLACE) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r),
                       _mm_packs_epi32(_mm256_castsi256_si128(x[r]), _mm256_extracti128_si256(x[r], 1)));
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * k), zero);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r, dst += pitch) {
    __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(x[r]), _mm256_extracti128_si256(x[r], 1));
    if (OUT == IDCT_ADD) {
      const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), _mm_setzero_si128());
      v = _mm_adds_epi16(d, v);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
  }
}

__attribute__((target("avx2"))) void InverseDctInPlaceAvx2(int16_t block[64], int extent) {
  InverseDctAvx2<IDCT_IN_PLACE>(block, extent, nullptr, 0);
}
__attribute__((target("avx2"))) void InverseDctPutAvx2(int16_t block[64], int extent, uint8_t* dst, int pitch) {
  InverseDctAvx2<IDCT_PUT>(block, extent, dst, pitch);
}
__attribute__((target("avx2"))) void InverseDctAddAvx2(int16_t block[64], int extent, uint8_t* dst, int pitch) {
  InverseDctAvx2<IDCT_ADD>(block, extent, dst, pitch);
}


// GCC 12 warns about the undefined pass-through operand inside its own AVX-512
// intrinsics (-Wuninitialized); the operand is never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The narrow transform with thirty-two 16-bit lanes: a register holds four rows (one
// per 128-bit lane), so the whole block is two registers. The row pass works on the
// rows as NarrowRows does; a transposition turns columns into rows, the same pass with
// the column weights follows, and a second transposition brings the rows back.
struct alignas(64) NarrowWeights512 {
  // For n = 0..3 and the input pairs (0, 2), (4, 6), (1, 3), (5, 7): the weights of
  // output n, in every 128-bit lane; row: the row pass, col: the column pass.
  int16_t row[4][32];
  int16_t col[4][32];
  // Word indexes of the 8 x 8 transposition across two registers (0..31 the first,
  // 32..63 the second): output word 8 j + k takes input row k, column j.
  int16_t transpose[32];
  int16_t transposeHigh[32];
  NarrowWeights512() {
    static constexpr int kPair[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
    for (int p = 0; p < 4; ++p)
      for (int n = 0; n < 4; ++n)
        for (int lane = 0; lane < 4; ++lane) {
          row[p][8 * lane + 2 * n] = kRowBasis.m[n][kPair[p][0]];
          row[p][8 * lane + 2 * n + 1] = kRowBasis.m[n][kPair[p][1]];
          col[p][8 * lane + 2 * n] = kColBasis.m[n][kPair[p][0]];
          col[p][8 * lane + 2 * n + 1] = kColBasis.m[n][kPair[p][1]];
        }
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 8; ++k) {
        const int from = k < 4 ? 8 * k : 32 + 8 * (k - 4);
        transpose[8 * j + k] = static_cast<int16_t>(from + j);
        transposeHigh[8 * j + k] = static_cast<int16_t>(from + j + 4);
      }
  }
};
const NarrowWeights512 kNarrow512;

#define PEL_AVX512 __attribute__((target("avx512f,avx512bw,avx2"), always_inline)) inline
#define PEL_LOAD512(p) _mm512_load_si512(reinterpret_cast<const void*>(p))

// One pass of NarrowTransform1D over the four rows of q (one per 128-bit lane), with
// the weights w and the shift SHIFT; the results per lane in order, saturated to 16
// bits (a result beyond the narrow range stays beyond it).
template <int SHIFT>
PEL_AVX512 __m512i NarrowPass512(__m512i q, const int16_t (&w)[4][32]) {
  const __m512i pickA = _mm512_set4_epi32(0x05040100, 0x05040100, 0x05040100, 0x05040100);
  const __m512i pickB = _mm512_set4_epi32(0x0D0C0908, 0x0D0C0908, 0x0D0C0908, 0x0D0C0908);
  const __m512i pickC = _mm512_set4_epi32(0x07060302, 0x07060302, 0x07060302, 0x07060302);
  const __m512i pickD = _mm512_set4_epi32(0x0F0E0B0A, 0x0F0E0B0A, 0x0F0E0B0A, 0x0F0E0B0A);
  __m512i e = _mm512_add_epi32(_mm512_madd_epi16(_mm512_shuffle_epi8(q, pickA), PEL_LOAD512(w[0])),
                               _mm512_madd_epi16(_mm512_shuffle_epi8(q, pickB), PEL_LOAD512(w[1])));
  e = _mm512_add_epi32(e, _mm512_set1_epi32(1 << (SHIFT - 1)));
  const __m512i o = _mm512_add_epi32(_mm512_madd_epi16(_mm512_shuffle_epi8(q, pickC), PEL_LOAD512(w[2])),
                                     _mm512_madd_epi16(_mm512_shuffle_epi8(q, pickD), PEL_LOAD512(w[3])));
  const __m512i lo = _mm512_srai_epi32(_mm512_add_epi32(e, o), SHIFT);
  __m512i hi = _mm512_srai_epi32(_mm512_sub_epi32(e, o), SHIFT);
  hi = _mm512_shuffle_epi32(hi, _MM_PERM_ABCD);  // outputs 7..4 -> 4..7
  return _mm512_packs_epi32(lo, hi);
}

// Rows j (a) and j + 4 (b) of a 128-bit lane pair as 8 bytes each.
PEL_AVX512 void StoreRowPair(uint8_t* dst, int pitch, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
  _mm_storeh_pd(reinterpret_cast<double*>(dst + 4 * pitch), _mm_castsi128_pd(v));
}

// Four rows of 8 samples as sixteen-bit values, one row per 128-bit lane.
PEL_AVX512 __m128i LoadRowPair(const uint8_t* a, const uint8_t* b) {
  const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
  return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(b)));
}
PEL_AVX512 __m512i LoadFourRows(const uint8_t* dst, int pitch) {
  const __m128i r01 = LoadRowPair(dst, dst + pitch);
  const __m128i r23 = LoadRowPair(dst + 2 * pitch, dst + 3 * pitch);
  return _mm512_cvtepu8_epi16(_mm256_inserti128_si256(_mm256_castsi128_si256(r01), r23, 1));
}

// NarrowIdctPlain with AVX-512: false (block untouched) when the row pass leaves the
// narrow range.
template <IdctOutput OUT>
__attribute__((target("avx512f,avx512bw,avx2"))) bool NarrowIdctAvx512(int16_t block[64], uint8_t* dst, int pitch) {
  const __m512i r0 = NarrowPass512<kRowShift>(_mm512_loadu_si512(block), kNarrow512.row);
  const __m512i r1 = NarrowPass512<kRowShift>(_mm512_loadu_si512(block + 32), kNarrow512.row);
  // Magnitudes as unsigned 16-bit values (that of -32768 is 32768).
  const __m512i big = _mm512_max_epu16(_mm512_abs_epi16(r0), _mm512_abs_epi16(r1));
  if (_mm512_cmpgt_epu16_mask(big, _mm512_set1_epi16(kMidLimit)) != 0) return false;
  const __m512i t = PEL_LOAD512(kNarrow512.transpose), th = PEL_LOAD512(kNarrow512.transposeHigh);
  const __m512i c0 = NarrowPass512<kColShift>(_mm512_permutex2var_epi16(r0, t, r1), kNarrow512.col);
  const __m512i c1 = NarrowPass512<kColShift>(_mm512_permutex2var_epi16(r0, th, r1), kNarrow512.col);
  __m512i d0 = _mm512_permutex2var_epi16(c0, t, c1), d1 = _mm512_permutex2var_epi16(c0, th, c1);
  if (OUT == IDCT_IN_PLACE) {
    _mm512_storeu_si512(block, d0);
    _mm512_storeu_si512(block + 32, d1);
    return true;
  }
  _mm512_storeu_si512(block, _mm512_setzero_si512());
  _mm512_storeu_si512(block + 32, _mm512_setzero_si512());
  if (OUT == IDCT_ADD) {
    d0 = _mm512_adds_epi16(d0, LoadFourRows(dst, pitch));
    d1 = _mm512_adds_epi16(d1, LoadFourRows(dst + 4 * pitch, pitch));
  }
  // Lane j: row j, then row j + 4.
  const __m512i p = _mm512_packus_epi16(d0, d1);
  StoreRowPair(dst, pitch, _mm512_castsi512_si128(p));
  StoreRowPair(dst + pitch, pitch, _mm512_extracti32x4_epi32(p, 1));
  StoreRowPair(dst + 2 * pitch, pitch, _mm512_extracti32x4_epi32(p, 2));
  StoreRowPair(dst + 3 * pitch, pitch, _mm512_extracti32x4_epi32(p, 3));
  return true;
}

#undef PEL_LOAD512
#undef PEL_AVX512
#pragma GCC diagnostic pop

// The whole transform for every block: choosing a variant by the coefficients' bound
// is an indirect call whose target the processor mispredicts for much of the blocks,
// which costs more than the sparse variants save.
template <IdctOutput OUT>
__attribute__((target("avx2"))) inline bool NarrowIdctAvx2Full(int16_t block[64], uint8_t* dst, int pitch) {
  if (g_avx512) return NarrowIdctAvx512<OUT>(block, dst, pitch);
  return NarrowIdctAvx2<8, 8, true, OUT>(block, dst, pitch);
}

}  // namespace

bool InverseDctUsesSimd() { return g_level != IdctSimd::None; }

void InverseDct(int16_t block[64], int extent) {
  if (g_avx2) {
    if (!NarrowIdctAvx2Full<IDCT_IN_PLACE>(block, nullptr, 0)) InverseDctInPlaceAvx2(block, extent);
  } else if (g_level == IdctSimd::Sse2) {
    InverseDctSse2(block);
  } else {
    InverseDctPlain(block);
  }
}
#else
bool InverseDctUsesSimd() { return false; }
void InverseDct(int16_t block[64], int) { InverseDctPlain(block); }
#endif

void InverseDct(int16_t block[64]) { InverseDct(block, 63); }

void InverseDctReference(const int16_t in[64], int16_t out[64]) {
  const double pi = 3.14159265358979323846;
  double c[8][8];
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * pi / 16.0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) s += c[y][v] * c[x][u] * in[8 * v + u];
      out[8 * y + x] = static_cast<int16_t>(std::floor(s + 0.5));
    }
}

void ForwardDctReference(const int16_t in[64], int16_t out[64]) {
  const double pi = 3.14159265358979323846;
  double c[8][8];
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * pi / 16.0);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += c[y][v] * c[x][u] * in[8 * y + x];
      long r = std::lround(std::floor(s + 0.5));
      if (r < -2048) r = -2048;
      if (r > 2047) r = 2047;
      out[8 * v + u] = static_cast<int16_t>(r);
    }
}

void InverseDctPut(int16_t block[64], uint8_t* dst, int pitch, int extent) {
#if PEL_IDCT_X86
  // The AVX2 transform of a block with only its DC coefficient costs about what the
  // shortcut below does, without its branch (taken or not as the blocks come).
  if (g_avx2) {
    if (!NarrowIdctAvx2Full<IDCT_PUT>(block, dst, pitch)) InverseDctPutAvx2(block, extent, dst, pitch);
    return;
  }
#endif
  if (extent == 0 && block[63] == 0) {
    const uint8_t v = Clip255(NarrowDcSample(block[0]));
    block[0] = 0;
    for (int r = 0; r < 8; ++r, dst += pitch) std::memset(dst, v, 8);
    return;
  }
#if PEL_IDCT_X86
  if (g_level == IdctSimd::Sse2 && NarrowIdctSse2<Sse2Output::Put>(block, dst, pitch)) return;
#endif
  InverseDct(block, extent);
#if PEL_IDCT_X86
  for (int r = 0; r < 8; r += 2, dst += 2 * pitch) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 8));
    const __m128i p = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + pitch), _mm_srli_si128(p, 8));
  }
#else
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c) dst[c] = Clip255(block[8 * r + c]);
#endif
  std::memset(block, 0, 64 * sizeof(int16_t));
}

void InverseDctAdd(int16_t block[64], uint8_t* dst, int pitch, int extent) {
#if PEL_IDCT_X86
  // The AVX2 transform of a block with only its DC coefficient costs about what the
  // shortcut below does, without its branch (taken or not as the blocks come).
  if (g_avx2) {
    if (!NarrowIdctAvx2Full<IDCT_ADD>(block, dst, pitch)) InverseDctAddAvx2(block, extent, dst, pitch);
    return;
  }
#endif
  if (extent == 0 && block[63] == 0) {
    const int32_t v = NarrowDcSample(block[0]);
    block[0] = 0;
    AddConstant(dst, pitch, v);
    return;
  }
#if PEL_IDCT_X86
  if (g_level == IdctSimd::Sse2 && NarrowIdctSse2<Sse2Output::Add>(block, dst, pitch)) return;
#endif
  InverseDct(block, extent);
#if PEL_IDCT_X86
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, dst += pitch) {
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
    const __m128i s = _mm_adds_epi16(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(s, s));
  }
#else
  for (int r = 0; r < 8; ++r, dst += pitch)
    for (int c = 0; c < 8; ++c) dst[c] = Clip255(dst[c] + block[8 * r + c]);
#endif
  std::memset(block, 0, 64 * sizeof(int16_t));
}

#if PEL_IDCT_X86
// The AVX2 transform is expanded in these two, which run for nearly every block: a call
// of its own costs a tenth of its time.
__attribute__((target("avx2"))) void InverseDctPutAvx2Level(int16_t block[64], uint8_t* dst, int pitch, int extent) {
  const bool done =
      g_avx512 ? NarrowIdctAvx512<IDCT_PUT>(block, dst, pitch) : NarrowIdctAvx2<8, 8, true, IDCT_PUT>(block, dst, pitch);
  if (!done) InverseDctPutAvx2(block, extent, dst, pitch);
}
__attribute__((target("avx2"))) void InverseDctAddAvx2Level(int16_t block[64], uint8_t* dst, int pitch, int extent) {
  const bool done =
      g_avx512 ? NarrowIdctAvx512<IDCT_ADD>(block, dst, pitch) : NarrowIdctAvx2<8, 8, true, IDCT_ADD>(block, dst, pitch);
  if (!done) InverseDctAddAvx2(block, extent, dst, pitch);
}
#endif

bool IdctTakesTransposed() {
#if PEL_IDCT_X86
  return g_level == IdctSimd::Sse2;
#else
  return false;
#endif
}

namespace {
// A transposed block back in raster order, with its extent.
int Untranspose(int16_t block[64], int extent) {
  for (int r = 0; r < 8; ++r)
    for (int c = r + 1; c < 8; ++c) std::swap(block[8 * r + c], block[8 * c + r]);
  return ((extent & 7) << 3) | (extent >> 3);
}
}  // namespace

void InverseDctPutTransposed(int16_t block[64], uint8_t* dst, int pitch, int extent) {
#if PEL_IDCT_X86
  if (g_level == IdctSimd::Sse2) {
    if (extent == 0 && block[63] == 0) {
      const uint8_t v = Clip255(NarrowDcSample(block[0]));
      block[0] = 0;
      for (int r = 0; r < 8; ++r, dst += pitch) std::memset(dst, v, 8);
      return;
    }
    if (NarrowIdctSse2<Sse2Output::Put, true>(block, dst, pitch)) return;
  }
#endif
  InverseDctPut(block, dst, pitch, Untranspose(block, extent));
}

void InverseDctAddTransposed(int16_t block[64], uint8_t* dst, int pitch, int extent) {
#if PEL_IDCT_X86
  if (g_level == IdctSimd::Sse2) {
    if (extent == 0 && block[63] == 0) {
      const int32_t v = NarrowDcSample(block[0]);
      block[0] = 0;
      AddConstant(dst, pitch, v);
      return;
    }
    if (NarrowIdctSse2<Sse2Output::Add, true>(block, dst, pitch)) return;
  }
#endif
  InverseDctAdd(block, dst, pitch, Untranspose(block, extent));
}

void InverseDctPut(int16_t block[64], uint8_t* dst, int pitch) { InverseDctPut(block, dst, pitch, 63); }
void InverseDctAdd(int16_t block[64], uint8_t* dst, int pitch) { InverseDctAdd(block, dst, pitch, 63); }

}  // namespace mpegcodec
