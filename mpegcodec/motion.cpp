#include "mpegcodec/motion.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#define PEL_MC_SSE2 1
#endif

namespace mpegcodec {

namespace {

template <int W, int HX, int HY, bool AVG>
void Predict(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int h) {
  for (int y = 0; y < h; ++y, dst += dstPitch, src += srcPitch) {
    for (int x = 0; x < W; ++x) {
      int p;
      if (HX && HY)
        p = (src[x] + src[x + 1] + src[x + srcPitch] + src[x + srcPitch + 1] + 2) >> 2;
      else if (HX)
        p = (src[x] + src[x + 1] + 1) >> 1;
      else if (HY)
        p = (src[x] + src[x + srcPitch] + 1) >> 1;
      else
        p = src[x];
      dst[x] = static_cast<uint8_t>(AVG ? (dst[x] + p + 1) >> 1 : p);
    }
  }
}

using PredictFn = void (*)(uint8_t*, int, const uint8_t*, int, int);

template <int W, bool AVG>
constexpr PredictFn kByHalf[4] = {Predict<W, 0, 0, AVG>, Predict<W, 0, 1, AVG>, Predict<W, 1, 0, AVG>,
                                  Predict<W, 1, 1, AVG>};

}  // namespace

void PredictBlockPlain(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                       bool average) {
  const int half = (hx << 1) | hy;
  if (w == 16)
    (average ? kByHalf<16, true> : kByHalf<16, false>)[half](dst, dstPitch, src, srcPitch, h);
  else
    (average ? kByHalf<8, true> : kByHalf<8, false>)[half](dst, dstPitch, src, srcPitch, h);
}

#if PEL_MC_SSE2
namespace {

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

template <int W, int HX, int HY, bool AVG>
void PredictSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int h) {
  if (HX && HY) {
    // (a + b + c + d + 2) / 4 exactly from byte averages: the average of the pair
    // averages rounds up once too often exactly when both pairs and the two pair
    // averages differ in their lowest bits in the way the correction term picks out.
    // Each row's pair average serves the row above and the row below.
    const __m128i one = _mm_set1_epi8(1);
    __m128i top = Load<W>(src), topNext = Load<W>(src + 1);
    __m128i topAvg = _mm_avg_epu8(top, topNext), topOdd = _mm_xor_si128(top, topNext);
    for (int y = 0; y < h; ++y, dst += dstPitch) {
      src += srcPitch;
      const __m128i c = Load<W>(src), d = Load<W>(src + 1);
      const __m128i cdAvg = _mm_avg_epu8(c, d), cdOdd = _mm_xor_si128(c, d);
      const __m128i carry =
          _mm_and_si128(_mm_and_si128(_mm_or_si128(topOdd, cdOdd), _mm_xor_si128(topAvg, cdAvg)), one);
      __m128i p = _mm_sub_epi8(_mm_avg_epu8(topAvg, cdAvg), carry);
      if (AVG) p = _mm_avg_epu8(p, Load<W>(dst));
      Store<W>(dst, p);
      topAvg = cdAvg;
      topOdd = cdOdd;
    }
    return;
  }
  if (HY) {
    __m128i above = Load<W>(src);
    for (int y = 0; y < h; ++y, dst += dstPitch) {
      src += srcPitch;
      const __m128i below = Load<W>(src);
      __m128i p = _mm_avg_epu8(above, below);
      if (AVG) p = _mm_avg_epu8(p, Load<W>(dst));
      Store<W>(dst, p);
      above = below;
    }
    return;
  }
  for (int y = 0; y < h; ++y, dst += dstPitch, src += srcPitch) {
    __m128i p;
    if (HX)
      p = _mm_avg_epu8(Load<W>(src), Load<W>(src + 1));
    else
      p = Load<W>(src);
    if (AVG) p = _mm_avg_epu8(p, Load<W>(dst));
    Store<W>(dst, p);
  }
}

template <int W, bool AVG>
constexpr PredictFn kSse2ByHalf[4] = {PredictSse2<W, 0, 0, AVG>, PredictSse2<W, 0, 1, AVG>, PredictSse2<W, 1, 0, AVG>,
                                      PredictSse2<W, 1, 1, AVG>};

}  // namespace

namespace {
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
#else
void SetMotionSimdEnabled(bool) {}
void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average) {
  PredictBlockPlain(dst, dstPitch, src, srcPitch, w, h, hx, hy, average);
}
#endif

}  // namespace mpegcodec
