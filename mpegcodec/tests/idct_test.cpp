// Accuracy of the inverse DCT by the IEEE 1180 procedure: random blocks from the
// standard's generator, forward-transformed exactly, inverse-transformed by the exact
// reference and by the decoder's IDCT, both clipped to -256..255.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "mpegcodec/idct.h"

namespace {

using namespace mpegcodec;

// The random number generator given with IEEE 1180.
class CIeeeRandom {
 public:
  long Next(long L, long H) {
    m_x = m_x * 1103515245 + 12345;
    const long i = static_cast<long>(m_x & 0x7ffffffe);
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= static_cast<double>(L + H + 1);
    const long j = static_cast<long>(x);
    return j - L;
  }

 private:
  // Unsigned, so the products wrap as the 32-bit original does (the masked low bits are
  // the same at any width).
  unsigned long m_x = 1;
};

// The vector versions this processor runs; an empty list where it runs none.
std::vector<IdctSimd> VectorLevels() {
  std::vector<IdctSimd> levels;
  for (IdctSimd l : {IdctSimd::Sse2, IdctSimd::Avx2, IdctSimd::Avx512})
    if (SetIdctSimd(l) == l) levels.push_back(l);
  SetIdctSimd(IdctSimd::Avx512);
  return levels;
}
const char* LevelName(IdctSimd l) {
  switch (l) {
    case IdctSimd::Avx512: return "AVX-512";
    case IdctSimd::Avx2: return "AVX2";
    case IdctSimd::Sse2: return "SSE2";
    default: return "plain";
  }
}

// Puts the best version back when a test that chose one ends.
struct CLevelGuard {
  ~CLevelGuard() { SetIdctSimd(IdctSimd::Avx512); }
};

// Runs body with each version of the list chosen in turn (traced by name); the best
// version is put back after. A fatal failure stops the walk as it stops the test.
template <typename Body>
void ForEachLevel(const std::vector<IdctSimd>& levels, Body body) {
  CLevelGuard guard;
  for (IdctSimd level : levels) {
    SCOPED_TRACE(LevelName(level));
    ASSERT_EQ(SetIdctSimd(level), level);
    body();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// What Put and Add must give for the transform's samples: the samples clipped to 0..255,
// and the prediction plus the samples clipped so.
void ClippedPutAndAdd(const int16_t* samples, const uint8_t* pred, uint8_t* put, uint8_t* add) {
  for (int i = 0; i < 64; ++i) {
    put[i] = static_cast<uint8_t>(std::clamp<int>(samples[i], 0, 255));
    add[i] = static_cast<uint8_t>(std::clamp<int>(pred[i] + samples[i], 0, 255));
  }
}

// A block transposed (row r, column c at 8 c + r), as the decoder lays blocks out for
// the transforms that take them so, and the bound of its coefficients.
void Transpose(const int16_t* coef, int16_t* out) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[8 * c + r] = coef[8 * r + c];
}
int TransposedExtent(int extent) { return ((extent & 7) << 3) | (extent >> 3); }

// Put and Add of the block coef through the transposed entry points give the expected
// samples and leave the block all zero.
void CheckTransposedPutAndAdd(const int16_t* coef, int extent, const uint8_t* pred, const uint8_t* expectPut,
                              const uint8_t* expectAdd) {
  int16_t block[64];
  uint8_t out[64];
  Transpose(coef, block);
  InverseDctPutTransposed(block, out, 8, TransposedExtent(extent));
  ASSERT_EQ(0, std::memcmp(out, expectPut, 64)) << "transposed put";
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << "transposed put";
  Transpose(coef, block);
  std::memcpy(out, pred, 64);
  InverseDctAddTransposed(block, out, 8, TransposedExtent(extent));
  ASSERT_EQ(0, std::memcmp(out, expectAdd, 64)) << "transposed add";
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << "transposed add";
}

int16_t Clip256(int v) { return static_cast<int16_t>(v < -256 ? -256 : (v > 255 ? 255 : v)); }

struct AccuracyCase {
  long low, high;
  int sign;
};

class IdctAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

void CheckAccuracy(void (*idct)(int16_t*), const AccuracyCase& c) {
  constexpr int kBlocks = 10000;
  CIeeeRandom rnd;
  double sumErr[64] = {}, sumSq[64] = {};
  int peak = 0;
  for (int n = 0; n < kBlocks; ++n) {
    int16_t pixels[64], coeffs[64], ref[64], test[64];
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<int16_t>(rnd.Next(c.low, c.high) * c.sign);
    ForwardDctReference(pixels, coeffs);
    InverseDctReference(coeffs, ref);
    std::memcpy(test, coeffs, sizeof(test));
    idct(test);
    for (int i = 0; i < 64; ++i) {
      const int e = Clip256(test[i]) - Clip256(ref[i]);
      peak = std::max(peak, std::abs(e));
      sumErr[i] += e;
      sumSq[i] += e * e;
    }
  }
  double totalErr = 0, totalSq = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_LE(std::fabs(sumErr[i] / kBlocks), 0.015) << "mean error at position " << i;
    EXPECT_LE(sumSq[i] / kBlocks, 0.06) << "mean square error at position " << i;
    totalErr += sumErr[i];
    totalSq += sumSq[i];
  }
  EXPECT_LE(peak, 1);
  EXPECT_LE(std::fabs(totalErr / (64.0 * kBlocks)), 0.0015);
  EXPECT_LE(totalSq / (64.0 * kBlocks), 0.02);
}

TEST_P(IdctAccuracyTest, MeetsIeee1180) { CheckAccuracy(InverseDct, GetParam()); }
TEST_P(IdctAccuracyTest, PlainPathMeetsIeee1180) { CheckAccuracy(InverseDctPlain, GetParam()); }

// Every block of the procedure: each vector version of the transform (in place, and
// writing or adding clipped samples) gives exactly the plain transform's samples.
TEST_P(IdctAccuracyTest, SimdPathEqualsThePlainOneOnEveryBlock) {
  const std::vector<IdctSimd> levels = VectorLevels();
  if (levels.empty()) GTEST_SKIP() << "no vector version on this processor";
  ForEachLevel(levels, [&] {
    const AccuracyCase& c = GetParam();
    CIeeeRandom rnd;
    for (int n = 0; n < 10000; ++n) {
      int16_t pixels[64], coeffs[64], simd[64], plain[64];
      for (int i = 0; i < 64; ++i) pixels[i] = static_cast<int16_t>(rnd.Next(c.low, c.high) * c.sign);
      ForwardDctReference(pixels, coeffs);
      std::memcpy(simd, coeffs, sizeof simd);
      std::memcpy(plain, coeffs, sizeof plain);
      InverseDct(simd);
      InverseDctPlain(plain);
      ASSERT_EQ(0, std::memcmp(simd, plain, sizeof simd)) << "block " << n;
      uint8_t put[64], add[64], wantPut[64], wantAdd[64];
      for (int i = 0; i < 64; ++i) add[i] = static_cast<uint8_t>((i * 37 + n) & 0xFF);
      ClippedPutAndAdd(plain, add, wantPut, wantAdd);
      std::memcpy(simd, coeffs, sizeof simd);
      InverseDctPut(simd, put, 8);
      ASSERT_EQ(0, std::memcmp(put, wantPut, sizeof put)) << "put, block " << n;
      std::memcpy(simd, coeffs, sizeof simd);
      InverseDctAdd(simd, add, 8);
      ASSERT_EQ(0, std::memcmp(add, wantAdd, sizeof add)) << "add, block " << n;
    }
  });
}

TEST_P(IdctAccuracyTest, Sse2PathMeetsIeee1180) {
  CLevelGuard guard;
  if (SetIdctSimd(IdctSimd::Sse2) != IdctSimd::Sse2) GTEST_SKIP() << "no SSE2 on this processor";
  CheckAccuracy(InverseDct, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ranges, IdctAccuracyTest,
                         ::testing::Values(AccuracyCase{256, 255, 1}, AccuracyCase{256, 255, -1},
                                           AccuracyCase{5, 5, 1}, AccuracyCase{5, 5, -1},
                                           AccuracyCase{300, 300, 1}, AccuracyCase{300, 300, -1}));

TEST(IdctTest, ZeroInGivesZeroOut) {
  for (auto idct : {InverseDct, InverseDctPlain}) {
    int16_t b[64] = {};
    idct(b);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], 0);
  }
}

TEST(IdctTest, ExtremeCoefficientsStayInRange) {
  // Alternating full-scale coefficients: the fixed-point passes must not overflow
  // (an overflow would be off by thousands, not by a rounding step or two).
  int16_t b[64], ref[64];
  for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(((i * 7) & 1) ? -2048 : 2047);
  InverseDctReference(b, ref);
  InverseDct(b);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(b[i], ref[i], 3) << i;
}

TEST(IdctTest, PutAndAddClipToEightBits) {
  int16_t dc[64] = {};
  dc[0] = 2047;  // far above white
  uint8_t out[8 * 8];
  std::memset(out, 7, sizeof(out));
  InverseDctPut(dc, out, 8);
  for (uint8_t v : out) EXPECT_EQ(v, 255);
  int16_t neg[64] = {};
  neg[0] = -800;  // -100 per sample
  std::memset(out, 60, sizeof(out));
  InverseDctAdd(neg, out, 8);
  for (uint8_t v : out) EXPECT_EQ(v, 0);
}

}  // namespace

namespace {

TEST(IdctTest, SimdAndPlainPathsGiveTheSameSamples) {
  const std::vector<IdctSimd> levels = VectorLevels();
  if (levels.empty()) GTEST_SKIP() << "no vector version on this processor";
  ForEachLevel(levels, [&] {
    CIeeeRandom rnd;
    for (int n = 0; n < 20000; ++n) {
      int16_t a[64], b[64];
      const long range = n % 3 == 0 ? 2048 : (n % 3 == 1 ? 300 : 5);
      for (int i = 0; i < 64; ++i) a[i] = static_cast<int16_t>(std::max(-2048L, std::min(2047L, rnd.Next(range, range - 1))));
      if (n % 5 == 0)
        for (int i = 8; i < 64; ++i) a[i] = 0;  // mostly low frequencies, as in real blocks
      std::memcpy(b, a, sizeof(a));
      mpegcodec::InverseDct(a);
      mpegcodec::InverseDctPlain(b);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "block " << n;
    }
  });
}

}  // namespace

namespace {

// Put and Add with a bound on the coefficients (the decoder's OR of their positions)
// give the samples of the full plain transform and leave the block all zero. Large
// values push the row pass off its 16-bit path; every row and column bound and
// coefficient 63 on its own are covered.
// The same blocks go through the transposed entry points too, at every level.
TEST(IdctTest, BoundedPutAndAddMatchThePlainTransform) {
  std::vector<IdctSimd> levels = VectorLevels();
  levels.insert(levels.begin(), IdctSimd::None);
  ForEachLevel(levels, [&] {
    CIeeeRandom rnd;
    int n = 0;
    for (int rowOr = 0; rowOr < 8; ++rowOr)
      for (int colOr = 0; colOr < 8; ++colOr)
        for (int last = 0; last < 2; ++last)
          for (const long range : {2048L, 300L, 3L})
            for (int rep = 0; rep < 4; ++rep, ++n) {
              int16_t coef[64] = {};
              int extent = 0;
              for (int r = 0; r <= rowOr; ++r)
                for (int c = 0; c <= colOr; ++c) {
                  // Not every position within the bound is used; the bound is the OR
                  // of those that are.
                  if ((r | c) != 0 && rnd.Next(1, 1) < 0) continue;
                  coef[8 * r + c] = static_cast<int16_t>(std::max(-2048L, std::min(2047L, rnd.Next(range, range - 1))));
                  extent |= 8 * r + c;
                }
              if (last) coef[63] = static_cast<int16_t>(rnd.Next(1, 0) < 0 ? -1 : 1);
              int16_t samples[64];
              std::memcpy(samples, coef, sizeof(coef));
              InverseDctPlain(samples);
              uint8_t pred[64], expectPut[64], expectAdd[64];
              for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(rnd.Next(0, 255));
              ClippedPutAndAdd(samples, pred, expectPut, expectAdd);
              int16_t block[64];
              uint8_t out[64];
              std::memcpy(block, coef, sizeof(coef));
              InverseDctPut(block, out, 8, extent);
              ASSERT_EQ(0, std::memcmp(out, expectPut, 64)) << "put, case " << n;
              for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << "put, case " << n;
              std::memcpy(block, coef, sizeof(coef));
              std::memcpy(out, pred, 64);
              InverseDctAdd(block, out, 8, extent);
              ASSERT_EQ(0, std::memcmp(out, expectAdd, 64)) << "add, case " << n;
              for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << "add, case " << n;
              SCOPED_TRACE(n);
              CheckTransposedPutAndAdd(coef, extent, pred, expectPut, expectAdd);
            }
  });
}

}  // namespace

namespace {

// Blocks whose row pass lands around the edge of the 16-bit path and past the 16-bit
// range itself: a row of equal coefficients (or of alternating signs) scaled up step by
// step, two of them nudged to fill the gaps between the steps. Every version decides
// for the narrow or the wide transform as the plain one does, so all give its samples.
TEST(IdctTest, BlocksAroundTheNarrowRangeEdgeMatchThePlainTransform) {
  struct Pattern {
    const char* name;
    int row;
    int sign[8];
  };
  const Pattern patterns[] = {
      {"row 0 positive", 0, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"row 0 negative", 0, {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"row 3 alternating", 3, {1, -1, 1, -1, 1, -1, 1, -1}},
      {"row 7 alternating, negative", 7, {-1, 1, -1, 1, -1, 1, -1, 1}},
  };
  const std::vector<IdctSimd> levels = VectorLevels();
  if (levels.empty()) GTEST_SKIP() << "no vector version on this processor";
  ForEachLevel(levels, [&] {
    for (const Pattern& pt : patterns) {
      SCOPED_TRACE(pt.name);
      for (int t = 300; t <= 900; t += 4)
        for (int a = -3; a <= 3; ++a)
          for (int b = -3; b <= 3; ++b) {
            int16_t coef[64] = {};
            for (int k = 0; k < 8; ++k) coef[8 * pt.row + k] = static_cast<int16_t>(pt.sign[k] * t);
            coef[8 * pt.row] = static_cast<int16_t>(coef[8 * pt.row] + a);
            coef[8 * pt.row + 6] = static_cast<int16_t>(coef[8 * pt.row + 6] + b);
            int16_t expected[64], got[64];
            std::memcpy(expected, coef, sizeof(coef));
            InverseDctPlain(expected);
            std::memcpy(got, coef, sizeof(coef));
            InverseDct(got);
            ASSERT_EQ(0, std::memcmp(got, expected, sizeof(got))) << "in place, t " << t << " a " << a << " b " << b;
            uint8_t pred[64], expectPut[64], expectAdd[64], out[64];
            for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(37 * i);
            ClippedPutAndAdd(expected, pred, expectPut, expectAdd);
            int16_t block[64];
            std::memcpy(block, coef, sizeof(coef));
            InverseDctPut(block, out, 8, 8 * pt.row + 7);
            ASSERT_EQ(0, std::memcmp(out, expectPut, 64)) << "put, t " << t << " a " << a << " b " << b;
            std::memcpy(block, coef, sizeof(coef));
            std::memcpy(out, pred, 64);
            InverseDctAdd(block, out, 8, 8 * pt.row + 7);
            ASSERT_EQ(0, std::memcmp(out, expectAdd, 64)) << "add, t " << t << " a " << a << " b " << b;
            SCOPED_TRACE(testing::Message() << "t " << t << " a " << a << " b " << b);
            CheckTransposedPutAndAdd(coef, 8 * pt.row + 7, pred, expectPut, expectAdd);
          }
    }
  });
}

}  // namespace
