// Half-sample prediction: the fast and the plain routines against the arithmetic of
// ISO/IEC 13818-2 7.6.4 written out per sample.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mpegcodec/motion.h"

namespace {

using namespace mpegcodec;

int Expected(const std::vector<uint8_t>& ref, int pitch, int x, int y, int hx, int hy) {
  const int a = ref[y * pitch + x], b = ref[y * pitch + x + hx], c = ref[(y + hy) * pitch + x],
            d = ref[(y + hy) * pitch + x + hx];
  if (hx && hy) return (a + b + c + d + 2) / 4;
  if (hx) return (a + b + 1) / 2;
  if (hy) return (a + c + 1) / 2;
  return a;
}

TEST(MotionTest, EveryHalfSampleCaseAndSizeMatchesTheDefinition) {
  std::mt19937 rng(7);
  const int pitch = 40;
  std::vector<uint8_t> ref(pitch * 40);
  for (auto& v : ref) v = static_cast<uint8_t>(rng());
  for (auto fn : {PredictBlock, PredictBlockPlain})
    for (int w : {8, 16})
      for (int h : {4, 8, 16})
        for (int half = 0; half < 4; ++half)
          for (bool average : {false, true}) {
            const int hx = half >> 1, hy = half & 1;
            std::vector<uint8_t> dst(16 * 16), before;
            for (auto& v : dst) v = static_cast<uint8_t>(rng());
            before = dst;
            fn(dst.data(), 16, ref.data() + 3 * pitch + 5, pitch, w, h, hx, hy, average);
            for (int y = 0; y < 16; ++y)
              for (int x = 0; x < 16; ++x) {
                int want = before[y * 16 + x];
                if (x < w && y < h) {
                  const int p = Expected(ref, pitch, 5 + x, 3 + y, hx, hy);
                  want = average ? (want + p + 1) / 2 : p;
                }
                ASSERT_EQ(dst[y * 16 + x], want) << "w " << w << " h " << h << " half " << half << " avg " << average
                                                 << " at " << x << "," << y;
              }
          }
}

}  // namespace
