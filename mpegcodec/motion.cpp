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

// (a + b + c + d + 2) / 4 exactly, in 16-bit lanes.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

template <int W, int HX, int HY, bool AVG>
void PredictSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int h) {
  for (int y = 0; y < h; ++y, dst += dstPitch, src += srcPitch) {
    __m128i p;
    if (HX && HY)
      p = Average4(Load<W>(src), Load<W>(src + 1), Load<W>(src + srcPitch), Load<W>(src + srcPitch + 1));
    else if (HX)
      p = _mm_avg_epu8(Load<W>(src), Load<W>(src + 1));
    else if (HY)
      p = _mm_avg_epu8(Load<W>(src), Load<W>(src + srcPitch));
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

void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average) {
  const int half = (hx << 1) | hy;
  if (w == 16)
    (average ? kSse2ByHalf<16, true> : kSse2ByHalf<16, false>)[half](dst, dstPitch, src, srcPitch, h);
  else
    (average ? kSse2ByHalf<8, true> : kSse2ByHalf<8, false>)[half](dst, dstPitch, src, srcPitch, h);
}
#else
void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average) {
  PredictBlockPlain(dst, dstPitch, src, srcPitch, w, h, hx, hy, average);
}
#endif

}  // namespace mpegcodec
