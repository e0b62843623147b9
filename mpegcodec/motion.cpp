#include "mpegcodec/motion.h"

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

void PredictBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int w, int h, int hx, int hy,
                  bool average) {
  PredictBlockPlain(dst, dstPitch, src, srcPitch, w, h, hx, hy, average);
}

}  // namespace mpegcodec
