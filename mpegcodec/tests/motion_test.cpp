// Half-sample prediction: the fast and the plain routines against the arithmetic of
// ISO/IEC 13818-2 7.6.4 written out per sample.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mpegcodec/motion.h"

namespace {

using namespace mpegcodec;

// With hx or hy at 0, b, c and d fall back on the column or row of a, so no sample outside the
// needed ones is read. The means round halves up: 10 and 13 give (10 + 13 + 1) / 2 = 12.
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
  // The largest block starts at column 5, row 3 and reads one extra column and row, up to column
  // 21 and row 19, which stays inside these 40 by 40 samples.
  std::vector<uint8_t> ref(pitch * 40);
  for (auto& v : ref) v = static_cast<uint8_t>(rng());
  for (auto fn : {PredictBlock, PredictBlockPlain})
    for (int w : {8, 16})
      for (int h : {4, 8, 16})
        for (int half = 0; half < 4; ++half)
          for (bool average : {false, true}) {
            // half 1 is vertical only, 2 is horizontal only and 3 is both.
            const int hx = half >> 1, hy = half & 1;
            std::vector<uint8_t> dst(16 * 16), before;
            for (auto& v : dst) v = static_cast<uint8_t>(rng());
            before = dst;
            fn(dst.data(), 16, ref.data() + 3 * pitch + 5, pitch, w, h, hx, hy, average);
            // The whole 16 by 16 destination is compared, so a routine that writes beyond w or h
            // fails too.
            for (int y = 0; y < 16; ++y)
              for (int x = 0; x < 16; ++x) {
                int want = before[y * 16 + x];
                if (x < w && y < h) {
                  const int p = Expected(ref, pitch, 5 + x, 3 + y, hx, hy);
                  // Averaging rounds up as well: 7 in the destination and 10 predicted give 9.
                  want = average ? (want + p + 1) / 2 : p;
                }
                ASSERT_EQ(dst[y * 16 + x], want) << "w " << w << " h " << h << " half " << half << " avg " << average
                                                 << " at " << x << "," << y;
              }
          }
}

// Cb and Cr formed together give what each block formed on its own gives.
TEST(MotionTest, PairedBlocksMatchSingleBlocks) {
  std::mt19937 rng(11);
  const int pitch = 40;
  std::vector<uint8_t> refA(pitch * 40), refB(pitch * 40);
  for (auto& v : refA) v = static_cast<uint8_t>(rng());
  for (auto& v : refB) v = static_cast<uint8_t>(rng());
  for (auto fn : {PredictBlockPair, PredictBlockPairPlain})
    for (int h : {4, 8, 16})
      for (int half = 0; half < 4; ++half)
        for (bool average : {false, true}) {
          const int hx = half >> 1, hy = half & 1;
          std::vector<uint8_t> a(16 * 16), b(16 * 16);
          for (auto& v : a) v = static_cast<uint8_t>(rng());
          for (auto& v : b) v = static_cast<uint8_t>(rng());
          // The copies are taken before any prediction, because averaging needs the same starting
          // samples on both sides.
          std::vector<uint8_t> wantA = a, wantB = b;
          PredictBlockPlain(wantA.data(), 16, refA.data() + 2 * pitch + 7, pitch, 8, h, hx, hy, average);
          PredictBlockPlain(wantB.data(), 16, refB.data() + 2 * pitch + 7, pitch, 8, h, hx, hy, average);
          fn(a.data(), b.data(), 16, refA.data() + 2 * pitch + 7, refB.data() + 2 * pitch + 7, pitch, h, hx, hy,
             average);
          // Comparing whole buffers also shows that columns 8 to 15 and the rows from h on stay as
          // they were.
          ASSERT_EQ(a, wantA) << "h " << h << " half " << half << " avg " << average;
          ASSERT_EQ(b, wantB) << "h " << h << " half " << half << " avg " << average;
        }
}

}  // namespace
