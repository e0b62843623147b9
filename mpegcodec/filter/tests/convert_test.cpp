// The output conversions: layouts, and that nothing is written outside the output
// picture or the sample's buffer.
#include "mpegcodec/filter/convert.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mpegcodec;

namespace {

struct Coded {
  int w, h;
  std::vector<uint8_t> y, u, v;
  Coded(int w_, int h_) : w(w_), h(h_), y(w_ * h_), u(w_ * h_ / 4), v(w_ * h_ / 4) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3 + 2), v[i] = static_cast<uint8_t>(i * 5 + 3);
  }
  SourcePicture Source() const { return {y.data(), u.data(), v.data(), w, h, w, w / 2}; }
};

constexpr uint8_t kGuard = 0xEE;

TEST(Convert, PlanarLayoutsPutTheChromaPlanesInTheirOrder) {
  const Coded c(32, 16);
  for (bool uFirst : {true, false}) {
    std::vector<uint8_t> out(32 * 16 * 3 / 2, kGuard);
    EXPECT_EQ(ConvertToPlanar(c.Source(), {out.data(), out.size(), 32, 16}, uFirst), out.size());
    EXPECT_TRUE(std::equal(c.y.begin(), c.y.end(), out.begin()));
    const auto& first = uFirst ? c.u : c.v;
    const auto& second = uFirst ? c.v : c.u;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin() + 512));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 512 + 128));
  }
}

TEST(Convert, PackedRepeatsEachChromaRowForTwoLumaRows) {
  const Coded c(32, 16);
  std::vector<uint8_t> out(32 * 16 * 2, kGuard);
  EXPECT_EQ(ConvertToYUY2(c.Source(), {out.data(), out.size(), 32, 16}), out.size());
  for (int r : {0, 1, 6, 15})
    for (int x : {0, 1, 14, 31}) {
      const uint8_t* p = out.data() + r * 64 + (x & ~1) * 2;
      EXPECT_EQ(p[(x & 1) * 2], c.y[r * 32 + x]);
      EXPECT_EQ(p[1], c.u[(r / 2) * 16 + x / 2]);
      EXPECT_EQ(p[3], c.v[(r / 2) * 16 + x / 2]);
    }
}

// 4:2:2 chroma: the planar layouts take the even chroma rows, YUY2 each row's own.
TEST(Convert, FourTwoTwoChromaGoesToBothLayouts) {
  const int w = 32, h = 16;
  std::vector<uint8_t> y(w * h, 1), u(w / 2 * h), v(w / 2 * h);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i), v[i] = static_cast<uint8_t>(200 - i);
  const SourcePicture src{y.data(), u.data(), v.data(), w, h, w, w / 2, true};
  std::vector<uint8_t> planar(w * h * 3 / 2);
  ConvertToPlanar(src, {planar.data(), planar.size(), w, h}, true);
  for (int k = 0; k < h / 2; ++k)
    for (int c = 0; c < w / 2; ++c) {
      EXPECT_EQ(planar[w * h + k * (w / 2) + c], u[(2 * k) * (w / 2) + c]);
      EXPECT_EQ(planar[w * h + w * h / 4 + k * (w / 2) + c], v[(2 * k) * (w / 2) + c]);
    }
  std::vector<uint8_t> packed(w * h * 2);
  ConvertToYUY2(src, {packed.data(), packed.size(), w, h});
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; c += 2) {
      EXPECT_EQ(packed[r * 2 * w + 2 * c + 1], u[r * (w / 2) + c / 2]);
      EXPECT_EQ(packed[r * 2 * w + 2 * c + 3], v[r * (w / 2) + c / 2]);
    }
}

// A 1088-line coded picture into a 1080-line output, and outputs narrower than the coded
// width: rows and columns beyond the output picture are not written.
TEST(Convert, CodedSizeBeyondTheOutputPictureIsClipped) {
  struct Case {
    int codedW, codedH, outW, outH;
  };
  for (const Case k : {Case{64, 48, 64, 40}, Case{64, 32, 48, 32}, Case{48, 48, 32, 24}}) {
    SCOPED_TRACE(testing::Message() << k.codedW << "x" << k.codedH << " into " << k.outW << "x" << k.outH);
    const Coded c(k.codedW, k.codedH);
    const size_t planar = static_cast<size_t>(k.outW) * k.outH * 3 / 2;
    std::vector<uint8_t> out(planar + 64, kGuard);
    EXPECT_EQ(ConvertToPlanar(c.Source(), {out.data(), planar, k.outW, k.outH}, true), planar);
    for (size_t i = planar; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
    // The last luma row is the coded row of the same index, cut to the output width.
    const int r = k.outH - 1;
    EXPECT_TRUE(std::equal(out.begin() + r * k.outW, out.begin() + (r + 1) * k.outW, c.y.begin() + r * k.codedW));
    const size_t packed = static_cast<size_t>(k.outW) * k.outH * 2;
    std::vector<uint8_t> yuy(packed + 64, kGuard);
    EXPECT_EQ(ConvertToYUY2(c.Source(), {yuy.data(), packed, k.outW, k.outH}), packed);
    for (size_t i = packed; i < yuy.size(); ++i) ASSERT_EQ(yuy[i], kGuard) << i;
  }
}

// A sample buffer smaller than the output picture needs: the conversion stops at its end.
TEST(Convert, NothingIsWrittenPastTheSampleBuffer) {
  const Coded c(64, 64);
  for (size_t capacity : {size_t{0}, size_t{100}, size_t{64 * 64}, size_t{64 * 64 + 700}}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> out(64 * 64 * 2 + 16, kGuard);
    ConvertToPlanar(c.Source(), {out.data(), capacity, 64, 64}, false);
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
    std::fill(out.begin(), out.end(), kGuard);
    const size_t n = ConvertToYUY2(c.Source(), {out.data(), capacity, 64, 64});
    EXPECT_LE(n, capacity);
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
  }
}

// The SSE2 packing gives the plain bytes for every width the clipping can leave
// (multiples of 2, with and without a 16-pixel tail) and odd strides.
TEST(Convert, SimdAndPlainPackingGiveTheSameBytes) {
  if (!ConvertUsesSimd()) GTEST_SKIP() << "no SSE2 on this processor";
  for (int outW : {2, 14, 16, 18, 30, 46, 64, 720}) {
    SCOPED_TRACE(outW);
    const Coded c(720, 32);
    const size_t bytes = static_cast<size_t>(outW) * 32 * 2;
    std::vector<uint8_t> a(bytes + 32, kGuard), b(bytes + 32, kGuard);
    EXPECT_EQ(ConvertToYUY2(c.Source(), {a.data(), bytes, outW, 32}),
              ConvertToYUY2Plain(c.Source(), {b.data(), bytes, outW, 32}));
    EXPECT_EQ(a, b);
  }
}

}  // namespace
