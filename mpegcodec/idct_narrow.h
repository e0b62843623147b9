// The narrow 8x8 inverse transform of the core (16-bit products, IEEE 1180 accuracy) and
// its AVX2 version, shared by the transform's own file and the macroblock layer's AVX2
// copy, which expands it where the blocks are decoded (no call a block). Internal to the
// core.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mpegcodec {
namespace {

// The transform used for nearly every block: a row pass whose results, kept with
// kMidFracBits fractional bits, fit 16 bits, then a column pass, both as sums of 16 x 16
// bit products (what pmaddwd computes). A block whose row pass leaves more than
// kMidLimit falls back to the wide transform above (only extreme coefficient blocks
// do; real pictures and the IEEE 1180 ranges stay well below).
constexpr int kRowConstBits = 16;
constexpr int kMidFracBits = 4;
constexpr int kRowShift = kRowConstBits - kMidFracBits;
constexpr int kColConstBits = 15;
constexpr int kColShift = kColConstBits + kMidFracBits;
constexpr int32_t kMidLimit = 16383;

// Basis of the 1-D transform: M[n][k] = c(k)/2 * cos((2n+1) k pi / 16) for n = 0..3,
// scaled by 2^bits, in T; the outputs n = 4..7 follow by symmetry.
template <typename T>
struct BasisOf {
  T m[4][8];
  explicit BasisOf(int bits) {
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < 4; ++n)
      for (int k = 0; k < 8; ++k) {
        const double c = (k == 0 ? std::sqrt(0.5) : 1.0) / 2.0;
        m[n][k] = static_cast<T>(std::lround(c * std::cos((2 * n + 1) * k * pi / 16.0) * (1 << bits)));
      }
  }
};
using NarrowBasis = BasisOf<int16_t>;
const NarrowBasis kRowBasis(kRowConstBits);
const NarrowBasis kColBasis(kColConstBits);

#if defined(__x86_64__)
// Where the transform's results go: back into the block, into a destination (the
// block is cleared), or added to a destination (the block is cleared).
enum IdctOutput { IDCT_IN_PLACE, IDCT_PUT, IDCT_ADD };

// The narrow transform with sixteen 16-bit lanes; a register holds two rows.
struct alignas(32) NarrowWeights {
  // Row pass: for n = 0..3, the weights of the input pairs (0, 2), (4, 6), (1, 3) and
  // (5, 7) of output n (pmaddwd pairs), the same in both halves.
  int16_t row[4][16];
  // Column pass, for output row n: in the low half the weights of input rows (0, 2)
  // (colP) and (4, 6) (colQ), in the high half those of rows (1, 3) and (5, 7).
  int16_t colP[4][16];
  int16_t colQ[4][16];
  NarrowWeights() {
    static constexpr int kPair[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
    for (int p = 0; p < 4; ++p)
      for (int n = 0; n < 4; ++n)
        for (int half = 0; half < 2; ++half) {
          row[p][8 * half + 2 * n] = kRowBasis.m[n][kPair[p][0]];
          row[p][8 * half + 2 * n + 1] = kRowBasis.m[n][kPair[p][1]];
        }
    for (int n = 0; n < 4; ++n)
      for (int i = 0; i < 4; ++i)
        for (int half = 0; half < 2; ++half) {
          colP[n][8 * half + 2 * i] = kColBasis.m[n][half];
          colP[n][8 * half + 2 * i + 1] = kColBasis.m[n][half + 2];
          colQ[n][8 * half + 2 * i] = kColBasis.m[n][half + 4];
          colQ[n][8 * half + 2 * i + 1] = kColBasis.m[n][half + 6];
        }
  }
};
const NarrowWeights kNarrow;

#define PEL_LOAD256(p) _mm256_load_si256(reinterpret_cast<const __m256i*>(p))

// The row pass of two rows. COLS: only inputs 0 (1), 0..3 (4) or all (8) may be
// non-zero; ONLY7: the rows hold nothing but input 7 (coefficient 63). big collects
// the magnitudes for the range check.
template <int COLS, bool ONLY7 = false>
__attribute__((target("avx2"), always_inline)) inline __m256i NarrowRows(__m256i q, __m256i& big) {
  const __m256i pickA = _mm256_setr_epi8(0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0,
                                         1, 4, 5, 0, 1, 4, 5);
  const __m256i pickB = _mm256_add_epi8(pickA, _mm256_set1_epi8(8));
  const __m256i pickC = _mm256_add_epi8(pickA, _mm256_set1_epi8(2));
  const __m256i pickD = _mm256_add_epi8(pickA, _mm256_set1_epi8(10));
  __m256i e = _mm256_set1_epi32(1 << (kRowShift - 1));
  __m256i o = _mm256_setzero_si256();
  if (!ONLY7) {
    e = _mm256_add_epi32(e, _mm256_madd_epi16(_mm256_shuffle_epi8(q, pickA), PEL_LOAD256(kNarrow.row[0])));
    if (COLS > 4) e = _mm256_add_epi32(e, _mm256_madd_epi16(_mm256_shuffle_epi8(q, pickB), PEL_LOAD256(kNarrow.row[1])));
    if (COLS > 1) o = _mm256_madd_epi16(_mm256_shuffle_epi8(q, pickC), PEL_LOAD256(kNarrow.row[2]));
  }
  if (COLS > 4 || ONLY7)
    o = _mm256_add_epi32(o, _mm256_madd_epi16(_mm256_shuffle_epi8(q, pickD), PEL_LOAD256(kNarrow.row[3])));
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(e, o), kRowShift);
  __m256i hi = _mm256_srai_epi32(_mm256_sub_epi32(e, o), kRowShift);
  hi = _mm256_shuffle_epi32(hi, 0x1B);  // outputs 7..4 -> 4..7
  // A result beyond 16 bits saturates to a magnitude beyond the range too, so the
  // magnitudes of the 16-bit results (that of -32768 as 32768) tell for all.
  const __m256i r = _mm256_packs_epi32(lo, hi);
  big = _mm256_max_epu16(big, _mm256_abs_epi16(r));
  return r;
}

// The column pass over rows m[0..3] (two each); HIGH: rows 4..7 may be non-zero.
template <bool HIGH>
__attribute__((target("avx2"), always_inline)) inline void NarrowCols(const __m256i m[4], __m256i out[4]) {
  const __m256i pLo = _mm256_unpacklo_epi16(m[0], m[1]), pHi = _mm256_unpackhi_epi16(m[0], m[1]);
  const __m256i qLo = HIGH ? _mm256_unpacklo_epi16(m[2], m[3]) : _mm256_setzero_si256();
  const __m256i qHi = HIGH ? _mm256_unpackhi_epi16(m[2], m[3]) : _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (kColShift - 1));
  __m256i y[8];
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    const __m256i wp = PEL_LOAD256(kNarrow.colP[n]);
    __m256i sLo = _mm256_madd_epi16(pLo, wp), sHi = _mm256_madd_epi16(pHi, wp);
    if (HIGH) {
      const __m256i wq = PEL_LOAD256(kNarrow.colQ[n]);
      sLo = _mm256_add_epi32(sLo, _mm256_madd_epi16(qLo, wq));
      sHi = _mm256_add_epi32(sHi, _mm256_madd_epi16(qHi, wq));
    }
    const __m256i e = _mm256_add_epi32(_mm256_permute2x128_si256(sLo, sHi, 0x20), round);
    const __m256i o = _mm256_permute2x128_si256(sLo, sHi, 0x31);
    y[n] = _mm256_srai_epi32(_mm256_add_epi32(e, o), kColShift);
    y[7 - n] = _mm256_srai_epi32(_mm256_sub_epi32(e, o), kColShift);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) out[i] = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[2 * i], y[2 * i + 1]), 0xD8);
}

// Stores rows (a: 0 and 1, b: 2 and 3 of a group of four) as clipped bytes.
__attribute__((target("avx2"), always_inline)) inline void StoreFourRows(uint8_t* dst, int pitch, __m256i a, __m256i b) {
  const __m256i p = _mm256_packus_epi16(a, b);  // low half rows 0 and 2, high half rows 1 and 3
  const __m128i lo = _mm256_castsi256_si128(p), hi = _mm256_extracti128_si256(p, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + pitch), hi);
  _mm_storeh_pd(reinterpret_cast<double*>(dst + 2 * pitch), _mm_castsi128_pd(lo));
  _mm_storeh_pd(reinterpret_cast<double*>(dst + 3 * pitch), _mm_castsi128_pd(hi));
}

__attribute__((target("avx2"), always_inline)) inline __m256i LoadTwoRows(const uint8_t* dst, int pitch) {
  const __m128i r = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + pitch)));
  return _mm256_cvtepu8_epi16(r);
}

// ROWS: rows 0 (1), 0..1 (2), 0..3 (4) or all (8) may hold coefficients, COLS likewise
// for columns; LAST: coefficient 63 may be non-zero besides. False (block untouched)
// when the row pass leaves the narrow range.
template <int ROWS, int COLS, bool LAST, IdctOutput OUT>
__attribute__((target("avx2"), always_inline)) inline bool NarrowIdctAvx2(int16_t block[64], uint8_t* dst, int pitch) {
  __m256i m[4], big = _mm256_setzero_si256();
  const __m256i* in = reinterpret_cast<const __m256i*>(block);
  m[0] = NarrowRows<COLS>(_mm256_loadu_si256(in), big);
  m[1] = ROWS > 2 ? NarrowRows<COLS>(_mm256_loadu_si256(in + 1), big) : _mm256_setzero_si256();
  m[2] = ROWS > 4 ? NarrowRows<COLS>(_mm256_loadu_si256(in + 2), big) : _mm256_setzero_si256();
  if (ROWS > 4)
    m[3] = NarrowRows<LAST ? 8 : COLS>(_mm256_loadu_si256(in + 3), big);
  else if (LAST)
    m[3] = NarrowRows<8, true>(_mm256_loadu_si256(in + 3), big);
  else
    m[3] = _mm256_setzero_si256();
  static_assert(kMidLimit == 16383, "the range check looks at the two top bits of the magnitudes");
  if (!_mm256_testz_si256(big, _mm256_set1_epi16(static_cast<int16_t>(0xC000)))) return false;
  __m256i out[4];
  NarrowCols<(ROWS > 4 || LAST)>(m, out);
  __m256i* io = reinterpret_cast<__m256i*>(block);
  if (OUT == IDCT_IN_PLACE) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(io + i, out[i]);
    return true;
  }
  const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(io + i, zero);
#pragma GCC unroll 2
  for (int g = 0; g < 2; ++g, dst += 4 * pitch) {
    __m256i a = out[2 * g], b = out[2 * g + 1];
    if (OUT == IDCT_ADD) {
      a = _mm256_adds_epi16(a, LoadTwoRows(dst, pitch));
      b = _mm256_adds_epi16(b, LoadTwoRows(dst + 2 * pitch, pitch));
    }
    StoreFourRows(dst, pitch, a, b);
  }
  return true;
}

#undef PEL_LOAD256
#endif

}  // namespace
}  // namespace mpegcodec
