/*
 * Builds motion-compensated prediction blocks, 16 or 8 samples wide, by copying source samples or
 * interpolating them at half-sample offsets, and optionally averaging the result into what the
 * destination already holds. The entry points turn the two half-sample flags into a table index,
 * and the table holds one template instance per case, so the row loops carry no run-time test of
 * the mode. On x86-64 a switch chooses between SSE2 loops and plain scalar ones; elsewhere the
 * same entry points go straight to the scalar code. Both routes round identically, so they can be
 * exchanged without changing the output.
 */
#include "mpegcodec/motion.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#define PEL_MC_SSE2 1
#endif

namespace mpegcodec {

namespace {

// With HX set each row reads W + 1 source samples, and with HY set h + 1 rows are read, so the
// source must extend that far beyond the block.
template <int W, int HX, int HY, bool AVG>
void Predict(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int h) {
  for (int y = 0; y < h; ++y, dst += dstPitch, src += srcPitch) {
    for (int x = 0; x < W; ++x) {
      int p;
      // The sums are done in int, so four bytes cannot overflow. Samples 10, 11, 12 and 14 give
      // (47 + 2) >> 2 = 12.
      if (HX && HY)
        p = (src[x] + src[x + 1] + src[x + srcPitch] + src[x + srcPitch + 1] + 2) >> 2;
      else if (HX)
        p = (src[x] + src[x + 1] + 1) >> 1;
      else if (HY)
        p = (src[x] + src[x + srcPitch] + 1) >> 1;
      else
        p = src[x];
      // Averaging rounds halves up: a stored 10 and a prediction of 13 become 12.
      dst[x] = static_cast<uint8_t>(AVG ? (dst[x] + p + 1) >> 1 : p);
    }
  }
}

using PredictFn = void (*)(uint8_t*, int, const uint8_t*, int, int);

// The order must match the index (hx << 1) | hy: a horizontal half step alone selects entry 2, a
// vertical one alone entry 1.
template <int W, bool AVG>
constexpr PredictFn kByHalf[4] = {Predict<W, 0, 0, AVG>, Predict<W, 0, 1, AVG>, Predict<W, 1, 0, AVG>,
                                  Predict<W, 1, 1, AVG>};

}  // namespace

// hx and hy must each be 0 or 1, or the index leaves the four-entry table. Any width other than 16
// is handled as 8.
void PredictBlockPlain(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                       bool average) {
  const int half = (hx << 1) | hy;
  if (w == 16)
    (average ? kByHalf<16, true> : kByHalf<16, false>)[half](dst, dstPitch, src, srcPitch, h);
  else
    (average ? kByHalf<8, true> : kByHalf<8, false>)[half](dst, dstPitch, src, srcPitch, h);
}

void PredictBlockPairPlain(uint8_t* dstA, uint8_t* dstB, int dstPitch, const uint8_t* srcA, const uint8_t* srcB,
                           int srcPitch, int h, int hx, int hy, bool average) {
  PredictBlockPlain(dstA, dstPitch, srcA, srcPitch, 8, h, hx, hy, average);
  PredictBlockPlain(dstB, dstPitch, srcB, srcPitch, 8, h, hx, hy, average);
}

#if PEL_MC_SSE2
namespace {

// The 8-sample form reads exactly 8 bytes and zeroes the upper half, so it touches nothing beyond
// the block's own samples.
template <int W>
inline __m128i Load(const uint8_t* p) {
  if (W == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void Store(uint8_t* p, __m128i v) {
  if (W == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Rows of one block of W samples.
template <int W>
struct OneBlock {
  uint8_t* dst;
  const uint8_t* src;
  int dstPitch, srcPitch;
  __m128i Src(int dx) const { return Load<W>(src + dx); }
  __m128i Dst() const { return Load<W>(dst); }
  void Put(__m128i v) const { Store<W>(dst, v); }
  void NextSrc() { src += srcPitch; }
  void NextDst() { dst += dstPitch; }
};

// Rows of two blocks of 8 samples at the same place of two planes (Cb and Cr), side
// by side in one register.
struct TwoBlocks {
  uint8_t* dstA;
  uint8_t* dstB;
  const uint8_t* srcA;
  const uint8_t* srcB;
  int dstPitch, srcPitch;
  static __m128i Pair(const uint8_t* a, const uint8_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  }
  __m128i Src(int dx) const { return Pair(srcA + dx, srcB + dx); }
  __m128i Dst() const { return Pair(dstA, dstB); }
  void Put(__m128i v) const {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dstA), v);
    // Writes the upper 8 bytes, which Pair filled from the second plane. The cast only relabels
    // the bits; no conversion to floating point takes place.
    _mm_storeh_pd(reinterpret_cast<double*>(dstB), _mm_castsi128_pd(v));
  }
  void NextSrc() {
    srcA += srcPitch;
    srcB += srcPitch;
  }
  void NextDst() {
    dstA += dstPitch;
    dstB += dstPitch;
  }
};

// Rows supplies the loads, stores and pointer steps, so one loop serves single and paired blocks.
// It is passed by value, and advancing it leaves the caller's pointers alone.
template <int HX, int HY, bool AVG, typename Rows>
inline void PredictRows(Rows io, int h) {
  if (HX && HY) {
    // (a + b + c + d + 2) / 4 exactly from byte averages: the average of the pair
    // averages rounds up once too often exactly when both pairs and the two pair
    // averages differ in their lowest bits in the way the correction term picks out.
    // Each row's pair average serves the row above and the row below.
    const __m128i one = _mm_set1_epi8(1);
    // Loaded ahead of the loop because each pass needs the row above; source and destination
    // therefore advance separately.
    __m128i top = io.Src(0), topNext = io.Src(1);
    __m128i topAvg = _mm_avg_epu8(top, topNext), topOdd = _mm_xor_si128(top, topNext);
    for (int y = 0; y < h; ++y, io.NextDst()) {
      io.NextSrc();
      const __m128i c = io.Src(0), d = io.Src(1);
      const __m128i cdAvg = _mm_avg_epu8(c, d), cdOdd = _mm_xor_si128(c, d);
      // With a = 1 and the rest 0, the pair averages are 1 and 0 and their average is 1, but (1 +
      // 2) >> 2 is 0, so 1 is taken off. With a = b = 1 and c = d = 0 neither pair is odd, and the
      // 1 stands. The subtraction cannot wrap: averages with different lowest bits are unequal, so
      // their rounded average is at least 1.
      const __m128i carry =
          _mm_and_si128(_mm_and_si128(_mm_or_si128(topOdd, cdOdd), _mm_xor_si128(topAvg, cdAvg)), one);
      __m128i p = _mm_sub_epi8(_mm_avg_epu8(topAvg, cdAvg), carry);
      // Must follow the correction, since it rounds the finished prediction against the old
      // destination, which Put then overwrites.
      if (AVG) p = _mm_avg_epu8(p, io.Dst());
      io.Put(p);
      topAvg = cdAvg;
      topOdd = cdOdd;
    }
    return;
  }
  if (HY) {
    __m128i above = io.Src(0);
    for (int y = 0; y < h; ++y, io.NextDst()) {
      io.NextSrc();
      const __m128i below = io.Src(0);
      __m128i p = _mm_avg_epu8(above, below);
      if (AVG) p = _mm_avg_epu8(p, io.Dst());
      io.Put(p);
      above = below;
    }
    return;
  }
  for (int y = 0; y < h; ++y, io.NextDst(), io.NextSrc()) {
    __m128i p;
    if (HX)
      p = _mm_avg_epu8(io.Src(0), io.Src(1));
    else
      p = io.Src(0);
    if (AVG) p = _mm_avg_epu8(p, io.Dst());
    io.Put(p);
  }
}

template <int W, int HX, int HY, bool AVG>
void PredictSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int h) {
  PredictRows<HX, HY, AVG>(OneBlock<W>{dst, src, dstPitch, srcPitch}, h);
}

using PredictPairFn = void (*)(uint8_t*, uint8_t*, int, const uint8_t*, const uint8_t*, int, int);

template <int HX, int HY, bool AVG>
void PredictPairSse2(uint8_t* dstA, uint8_t* dstB, int dstPitch, const uint8_t* srcA, const uint8_t* srcB,
                     int srcPitch, int h) {
  PredictRows<HX, HY, AVG>(TwoBlocks{dstA, dstB, srcA, srcB, dstPitch, srcPitch}, h);
}

template <bool AVG>
constexpr PredictPairFn kPairByHalf[4] = {PredictPairSse2<0, 0, AVG>, PredictPairSse2<0, 1, AVG>,
                                          PredictPairSse2<1, 0, AVG>, PredictPairSse2<1, 1, AVG>};

template <int W, bool AVG>
constexpr PredictFn kSse2ByHalf[4] = {PredictSse2<W, 0, 0, AVG>, PredictSse2<W, 0, 1, AVG>, PredictSse2<W, 1, 0, AVG>,
                                      PredictSse2<W, 1, 1, AVG>};

}  // namespace

namespace {
// A plain bool read on every prediction call, so change it only while no other thread is
// predicting.
bool g_sse2 = true;
}  // namespace

void SetMotionSimdEnabled(bool on) { g_sse2 = on; }

void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average) {
  if (__builtin_expect(!g_sse2, 0)) {
    PredictBlockPlain(dst, dstPitch, src, srcPitch, w, h, hx, hy, average);
    return;
  }
  const int half = (hx << 1) | hy;
  if (w == 16)
    (average ? kSse2ByHalf<16, true> : kSse2ByHalf<16, false>)[half](dst, dstPitch, src, srcPitch, h);
  else
    (average ? kSse2ByHalf<8, true> : kSse2ByHalf<8, false>)[half](dst, dstPitch, src, srcPitch, h);
}
// Both planes share one pitch per side, one height and one half-sample offset, which lets a single
// register carry a row of each.
void PredictBlockPair(uint8_t* dstA, uint8_t* dstB, int dstPitch, const uint8_t* srcA, const uint8_t* srcB,
                      int srcPitch, int h, int hx, int hy, bool average) {
  if (__builtin_expect(!g_sse2, 0)) {
    PredictBlockPairPlain(dstA, dstB, dstPitch, srcA, srcB, srcPitch, h, hx, hy, average);
    return;
  }
  (average ? kPairByHalf<true> : kPairByHalf<false>)[(hx << 1) | hy](dstA, dstB, dstPitch, srcA, srcB, srcPitch, h);
}
#else
void PredictBlockPair(uint8_t* dstA, uint8_t* dstB, int dstPitch, const uint8_t* srcA, const uint8_t* srcB,
                      int srcPitch, int h, int hx, int hy, bool average) {
  PredictBlockPairPlain(dstA, dstB, dstPitch, srcA, srcB, srcPitch, h, hx, hy, average);
}
// Does nothing here, as there is only the scalar path to run; callers need no platform check.
void SetMotionSimdEnabled(bool) {}
void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average) {
  PredictBlockPlain(dst, dstPitch, src, srcPitch, w, h, hx, hy, average);
}
#endif

}  // namespace mpegcodec
