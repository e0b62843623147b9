// The frame routines on small frames: block copy, the two averages, line interpolation,
// IP conversion and its thresholds, the conversions to YUY2, the chroma swap and the
// reduced copy; the vector paths against the plain ones.
#include "filters/VELVIEW/frames.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

using namespace velview;

namespace {

// The generator is seeded by the caller, so equal n and seed give the same bytes on each run and a
// failure can be repeated. Only the low byte of each 32-bit draw is kept.
std::vector<BYTE> Random(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(g());
  return v;
}

// The expected rounding average. The sum is formed in int, so 255 and 0 give 256 / 2 = 128 instead
// of wrapping within a byte.
BYTE Up(int a, int b) { return static_cast<BYTE>((a + b + 1) / 2); }

// A packed frame whose line k is filled with the byte base + k (rows of `bytes`).
std::vector<BYTE> Lines(LONG rows, LONG bytes, int base = 0, int step = 1) {
  std::vector<BYTE> v(static_cast<std::size_t>(rows) * bytes);
  for (LONG k = 0; k < rows; ++k)
    std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(k) * bytes, bytes, static_cast<BYTE>(base + k * step));
  return v;
}

}  // namespace

TEST(BlockCopy, CopiesExactlyTheCount) {
  // The counts sit on both sides of 64, with an empty copy at one end and a large one at the
  // other.
  for (std::size_t n : {0u, 1u, 3u, 63u, 64u, 65u, 1000u, 70000u}) {
    SCOPED_TRACE(n);
    const auto src = Random(n + 8, 1);
    // Eight spare bytes filled with 0xEE act as guards. The copy starts at offset 1, which leaves
    // one guard in front and seven behind, so a write outside the count shows up on either side.
    std::vector<BYTE> dst(n + 8, 0xEE);
    BlockCopy(dst.data() + 1, src.data(), n);
    EXPECT_EQ(dst[0], 0xEE);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst.begin() + 1));
    for (std::size_t i = n + 1; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << "byte " << i << " past the count";
  }
}

TEST(AverageRows, RoundsUpOverWholeGroupsAndCopiesTheTailFromA) {
  // Nineteen bytes make one whole group of 16 and a tail of three. Averaging the tail would give
  // (9 + 200 + 1) / 2 = 105, so a 9 there shows that row b was left out.
  const std::vector<BYTE> a{0, 1, 255, 10, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, /*tail*/ 9, 9, 9};
  const std::vector<BYTE> b{1, 2, 0, 11, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 200, 200, 200};
  std::vector<BYTE> out(a.size());
  AverageRows(out.data(), a.data(), b.data(), a.size());
  EXPECT_EQ(out[0], 1);    // (0 + 1 + 1) / 2
  EXPECT_EQ(out[1], 2);    // (1 + 2 + 1) / 2
  EXPECT_EQ(out[2], 128);  // (255 + 0 + 1) / 2
  EXPECT_EQ(out[3], 11);
  EXPECT_EQ(out[4], 8);
  EXPECT_EQ(out[16], 9) << "the tail below 16 bytes comes from row a";
  EXPECT_EQ(out[18], 9);
  // The vector path equals the plain one.
  for (std::size_t n : {15u, 16u, 17u, 1440u, 1447u}) {
    // Different seeds keep the rows unequal. The lengths cover no whole group (15), exactly one
    // (16), one and a single byte (17), 90 groups (1440), and 90 groups with 7 bytes over (1447).
    const auto x = Random(n, 2), y = Random(n, 3);
    std::vector<BYTE> v(n), p(n);
    AverageRows(v.data(), x.data(), y.data(), n);
    AverageRowsPlain(p.data(), x.data(), y.data(), n);
    EXPECT_EQ(v, p) << n;
  }
}

TEST(InterpolateLines, KeepsTheChosenFieldAndAveragesTheOther) {
  const LONG rows = 480, bytes = 16;  // 8 YUY2 pixels a line
  const auto src = Lines(rows, bytes, 0, 3);
  // Each line is filled with a single value, so byte 5 stands for the whole line in the checks
  // below.
  auto line = [&](const std::vector<BYTE>& v, LONG k) { return v[static_cast<std::size_t>(k) * bytes + 5]; };
  for (int parity : {0, 1}) {
    SCOPED_TRACE(parity);
    std::vector<BYTE> out(src.size(), 0xEE);
    InterpolateLines(Surface{out.data(), bytes}, Frame{src.data(), kYUY2, 8, rows, bytes}, parity);
    if (parity == 0) {
      for (LONG k = 0; k <= 478; k += 2) ASSERT_EQ(line(out, k), line(src, k)) << k;
      EXPECT_EQ(line(out, 479), line(src, 479));
      for (LONG j = 0; j < 239; ++j) ASSERT_EQ(line(out, 2 * j + 1), Up(line(src, 2 * j), line(src, 2 * j + 2))) << j;
    } else {
      EXPECT_EQ(line(out, 0), line(src, 0));
      for (LONG k = 1; k <= 479; k += 2) ASSERT_EQ(line(out, k), line(src, k)) << k;
      for (LONG j = 1; j <= 239; ++j)
        ASSERT_EQ(line(out, 2 * j), Up(line(src, 2 * j - 1), line(src, 2 * j + 1))) << j;
    }
  }
}

TEST(InterpolateLines, PlanarRebuildsLumaAndCopiesChromaIntoAWiderPitch) {
  const LONG w = 16, h = 8, pitch = 32;
  std::vector<BYTE> src(w * h * 3 / 2);
  // Luma rows hold ten times their row number. Each chroma byte holds its own offset, 128 to 191,
  // so all of them differ and a byte taken from the wrong place is noticed.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i < static_cast<std::size_t>(w * h) ? (i / w) * 10 : i);
  std::vector<BYTE> out(pitch * h * 3 / 2, 0xEE);
  InterpolateLines(Surface{out.data(), pitch}, Frame{src.data(), kI420, w, h, w}, 0);
  EXPECT_EQ(out[1 * pitch], Up(0, 20));
  EXPECT_EQ(out[2 * pitch], 20);
  EXPECT_EQ(out[7 * pitch], 70) << "the last line is copied";
  // U plane rows of w/2 bytes at pitch/2, V after it.
  const BYTE* u = out.data() + pitch * h;
  // The chroma pitch is half the luma pitch, so V begins 16 * 4 = 64 bytes after U in the output,
  // while in the source the distance is 8 * 4 = 32.
  const BYTE* v = u + (pitch / 2) * (h / 2);
  EXPECT_EQ(u[0], src[w * h]);
  EXPECT_EQ(u[pitch / 2 + 1], src[w * h + w / 2 + 1]);
  EXPECT_EQ(v[3], src[w * h + (w / 2) * (h / 2) + 3]);
}

TEST(ConvertProgressive, AStillPictureStaysUnchangedWithEitherMethod) {
  const LONG rows = 480, bytes = 32;
  std::vector<BYTE> src(static_cast<std::size_t>(rows) * bytes);
  for (LONG k = 0; k < rows; ++k)
    for (LONG i = 0; i < bytes; ++i) src[k * bytes + i] = static_cast<BYTE>(i * 5 + (k / 2) % 3);  // fields equal, smooth
  for (DWORD method : {0u, 1u})
    for (int parity : {0, 1}) {
      std::vector<BYTE> out(src.size());
      ConvertProgressive(Surface{out.data(), bytes}, Frame{src.data(), kYUY2, bytes / 2, rows, bytes}, parity, method);
      EXPECT_EQ(out, src) << "method " << method << " parity " << parity;
    }
}

TEST(ConvertProgressive, MethodOneCopiesFramesBelow480Lines) {
  // Noise is used because interpolation would alter it in many places; an output equal to the
  // source shows that the frame was copied.
  const auto src = Random(240 * 32, 4);
  std::vector<BYTE> out(src.size());
  ConvertProgressive(Surface{out.data(), 32}, Frame{src.data(), kYUY2, 16, 240, 32}, 0, 1);
  EXPECT_EQ(out, src);
}

// Three lines a, b (other field), c, 16 bytes each, of a 480-line frame; the result of
// line 1 with parity 0.
struct Threshold {
  const char* name;
  DWORD method;
  std::vector<BYTE> a, b, c;
  bool keepsB;
};

TEST(ConvertProgressive, Thresholds) {
  auto fill = [](BYTE v) { return std::vector<BYTE>(16, v); };
  // With a single differing byte, the sum over the first 8-byte block is just that byte's
  // difference: 81 against 50 gives S1 = 31. The second block then has S1 = 0 and keeps b.
  auto block = [](BYTE first, BYTE rest) {  // first byte differs, the other 15 equal
    std::vector<BYTE> v(16, rest);
    v[0] = first;
    return v;
  };
  const std::vector<Threshold> cases = {
      // per byte: d = |a-b|, e = |avg(a,c) - a|; the average when d - e > 8
      {"byte d-e=8 keeps b", 0, fill(100), fill(108), fill(100), true},
      {"byte d-e=9 averages", 0, fill(100), fill(109), fill(100), false},
      {"byte motion hidden by e", 0, fill(100), fill(120), fill(124), true},  // d 20, e 12
      // per 8-byte block: S1 = sum|a-b|, S2 = sum|a-c|; b when S1 < 32 or S1 < S2
      {"block S1=31 keeps b", 1, fill(50), block(81, 50), fill(200), true},
      {"block S1=32 > S2 averages", 1, fill(50), block(82, 50), fill(50), false},
      {"block S1=40 < S2=41 keeps b", 1, fill(50), block(90, 50), block(91, 50), true},
  };
  for (const Threshold& t : cases) {
    SCOPED_TRACE(t.name);
    const LONG rows = 480, bytes = 16;
    std::vector<BYTE> src(static_cast<std::size_t>(rows) * bytes, 0);
    std::copy(t.a.begin(), t.a.end(), src.begin());
    std::copy(t.b.begin(), t.b.end(), src.begin() + bytes);
    std::copy(t.c.begin(), t.c.end(), src.begin() + 2 * bytes);
    std::vector<BYTE> out(src.size());
    // The plain routine is checked against the expected line first; its whole frame then serves as
    // the reference for the vector routine.
    ConvertProgressivePlain(Surface{out.data(), bytes}, Frame{src.data(), kYUY2, 8, rows, bytes}, 0, t.method);
    std::vector<BYTE> line1(out.begin() + bytes, out.begin() + 2 * bytes);
    std::vector<BYTE> avg(16);
    for (int i = 0; i < 16; ++i) avg[i] = Up(t.a[i], t.c[i]);
    EXPECT_EQ(line1, t.keepsB ? t.b : avg);
    EXPECT_TRUE(std::equal(t.a.begin(), t.a.end(), out.begin())) << "line k is always a";
    std::vector<BYTE> vec(src.size());
    ConvertProgressive(Surface{vec.data(), bytes}, Frame{src.data(), kYUY2, 8, rows, bytes}, 0, t.method);
    EXPECT_EQ(vec, out) << "vector path";
  }
}

TEST(ConvertProgressive, VectorPathEqualsPlainOnNoise) {
  for (DWORD method : {0u, 1u})
    for (int parity : {0, 1})
      for (DWORD fourcc : {kYUY2, kI420}) {
        const LONG w = 72, h = 480;  // 144-byte YUY2 rows: a tail after the 16-byte groups
        // A planar row is 72 bytes, four groups of 16 and 8 bytes over, so the end of the row is
        // covered as well.
        const LONG stride = fourcc == kYUY2 ? w * 2 : w;
        const std::size_t size = fourcc == kYUY2 ? static_cast<std::size_t>(stride) * h : w * h * 3 / 2;
        // Smooth noise so both outcomes of each test occur.
        auto src = Random(size, 5 + method + parity);
        // Values stay between 108 and 153: the noise spans -20 to 19 and the row number adds 0 to
        // 6. Differences between lines then fall on both sides of the limits, which full-range
        // noise would seldom do.
        for (std::size_t i = 0; i < size; ++i) src[i] = static_cast<BYTE>(128 + (src[i] % 40) - 20 + (i / stride) % 7);
        std::vector<BYTE> v(size), p(size);
        ConvertProgressive(Surface{v.data(), stride}, Frame{src.data(), fourcc, w, h, stride}, parity, method);
        ConvertProgressivePlain(Surface{p.data(), stride}, Frame{src.data(), fourcc, w, h, stride}, parity, method);
        EXPECT_EQ(v, p) << "method " << method << " parity " << parity << " fourcc " << fourcc;
      }
}

TEST(PlanarToYUY2, PairsOfRowsShareTheChromaRowInEitherPlaneOrder) {
  // 4 x 2: Y 10..17, then the two chroma planes of 2 x 1.
  const std::vector<BYTE> frame{10, 11, 12, 13, 14, 15, 16, 17, /*first*/ 100, 101, /*second*/ 200, 201};
  const std::vector<BYTE> i420{10, 100, 11, 200, 12, 101, 13, 201, 14, 100, 15, 200, 16, 101, 17, 201};
  const std::vector<BYTE> yv12{10, 200, 11, 100, 12, 201, 13, 101, 14, 200, 15, 100, 16, 201, 17, 101};
  // I420 and IYUV share one expected result, with the first chroma plane as U. YV12 reads the same
  // bytes with the first plane as V, so 100 and 200 trade places.
  for (auto [fourcc, want] : {std::pair{kI420, i420}, std::pair{kIYUV, i420}, std::pair{kYV12, yv12}}) {
    std::vector<BYTE> out(16);
    ASSERT_TRUE(PlanarToYUY2(out.data(), frame.data(), 4, 2, 4, 8, fourcc));
    EXPECT_EQ(out, want) << fourcc;
  }
  std::vector<BYTE> out(16);
  // A packed source is refused through the return value.
  EXPECT_FALSE(PlanarToYUY2(out.data(), frame.data(), 4, 2, 4, 8, kYUY2));
}

TEST(PlanarToYUY2, InterpolatedRebuildsTheSecondFieldExceptInTheLastPair) {
  const LONG w = 4, h = 6;
  std::vector<BYTE> frame(w * h * 3 / 2, 128);
  for (LONG r = 0; r < h; ++r) std::fill_n(frame.begin() + r * w, w, static_cast<BYTE>(r * 40 + 1));
  std::vector<BYTE> out(w * h * 2);
  ASSERT_TRUE(PlanarToYUY2Interpolated(out.data(), frame.data(), w, h, w, w * 2, kI420));
  auto y = [&](LONG r) { return out[r * w * 2]; };
  EXPECT_EQ(y(0), 1);
  EXPECT_EQ(y(1), Up(1, 81)) << "row 1 from rows 0 and 2";
  EXPECT_EQ(y(3), Up(81, 161));
  // Row 5 would need a row 6 to average with, so the pair of rows 4 and 5 is left alone.
  EXPECT_EQ(y(5), 201) << "the last pair is converted as it is";
  EXPECT_EQ(out[1], 128);
}

TEST(RgbToYUY2, StudioRangeColoursAndBottomUpFlip) {
  // 2 x 2 RGB24 (B, G, R), rows of 8 bytes (6 rounded up to 4), bottom-up: the first
  // row in memory is the bottom one.
  const std::vector<BYTE> rgb{0, 0, 0, 0, 0, 0, 0, 0, /*top*/ 255, 255, 255, 255, 255, 255, 0, 0};
  std::vector<BYTE> out(8);
  ASSERT_TRUE(RgbToYUY2(rgb.data(), out.data(), 8, 4, 2, 2, 24, true));
  // White becomes luma 235 and black 16, both with neutral chroma 128. The white row is last in
  // memory but comes out first, because the flip writes the picture top-down.
  EXPECT_EQ(out, (std::vector<BYTE>{235, 128, 235, 128, 16, 128, 16, 128}));
  ASSERT_TRUE(RgbToYUY2(rgb.data(), out.data(), 8, 4, 2, 2, 24, false));
  EXPECT_EQ(out[0], 16) << "top-down reads the first row first";
  // Pure red: Y 82, U 90, V 240 (BT.601).
  const std::vector<BYTE> red{0, 0, 255, 0, 0, 255};
  std::vector<BYTE> r(4);
  ASSERT_TRUE(RgbToYUY2(red.data(), r.data(), 8, 4, 2, 1, 24, false));
  EXPECT_EQ(r, (std::vector<BYTE>{82, 90, 82, 240}));
  EXPECT_FALSE(RgbToYUY2(red.data(), r.data(), 8, 4, 2, 1, 32, false)) << "RGB24 only";
}

TEST(SwapChromaPlanes, ExchangesThePlanesInPlace) {
  const LONG w = 8, h = 4;
  std::vector<BYTE> f(w * h * 3 / 2);
  // The 48 bytes count up without wrapping, so each one is unique and a misplaced byte cannot pass
  // for the right one.
  std::iota(f.begin(), f.end(), 0);
  auto before = f;
  SwapChromaPlanes(f.data(), w, h);
  EXPECT_TRUE(std::equal(f.begin(), f.begin() + w * h, before.begin()));
  // Each chroma plane is 4 x 2 = 8 bytes. The first plane must now hold the former second one, and
  // the next check covers the reverse.
  EXPECT_TRUE(std::equal(f.begin() + w * h, f.begin() + w * h + 8, before.begin() + w * h + 8));
  EXPECT_TRUE(std::equal(f.begin() + w * h + 8, f.end(), before.begin() + w * h));
}

TEST(ReduceYUY2, HalvesWithTruncatingAveragesAndKeepsU0V1) {
  const LONG w = 720, h = 480, stride = w * 2;
  std::vector<BYTE> src(static_cast<std::size_t>(stride) * h);
  for (LONG r = 0; r < h; ++r)
    for (LONG i = 0; i < stride; ++i) src[r * stride + i] = static_cast<BYTE>((i % 8) * 10 + (r % 2) * 100 + (i % 2));
  std::vector<BYTE> out(360 * 2 * 240, 0xEE);
  ASSERT_TRUE(ReduceYUY2(src.data(), stride, out.data(), 720, w, h, 2));
  // Source bytes of every group of 8 (even rows): Y0 0, U0 11, Y1 20, V0 31, Y2 40, U1 51, Y3 60, V1 71.
  const std::vector<BYTE> want{10, 11, 50, 71};
  // The first, second and last rows and groups are sampled, which would catch an error in either
  // stride: 480 rows reduce to 240, and 720 pixels to 180 groups of two.
  for (LONG r : {0L, 1L, 239L})
    for (LONG g : {0L, 1L, 179L})
      EXPECT_EQ(std::vector<BYTE>(out.begin() + r * 720 + g * 4, out.begin() + r * 720 + g * 4 + 4), want)
          << "row " << r << " group " << g;
  // Truncating: (1 + 2) / 2 = 1.
  const std::vector<BYTE> odd{1, 0, 2, 0, 3, 0, 6, 0};
  std::vector<BYTE> o(4);
  ReduceYUY2(odd.data(), 8, o.data(), 4, 4, 1, 2);
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[2], 4);
  // Factor 1 copies; other factors are refused.
  std::vector<BYTE> same(src.size());
  ASSERT_TRUE(ReduceYUY2(src.data(), stride, same.data(), stride, w, h, 1));
  EXPECT_EQ(same, src);
  EXPECT_FALSE(ReduceYUY2(src.data(), stride, same.data(), stride, w, h, 3));
}

TEST(ReductionFactor, AcceptsOnlyWhatTheCopyCanDo) {
  struct Case {
    DWORD fourcc;
    LONG w, h, ow, oh;
    bool ok;
    // Compared only when ok is true; the 0 in refused cases is a filler.
    int factor;
  };
  // Halving needs packed video, both sides exactly halved and a width divisible by 4: 722 leaves 2
  // pixels over. Planar video is accepted only at its own size.
  const Case cases[] = {
      {kYUY2, 720, 480, 360, 240, true, 2}, {kYUY2, 720, 480, 720, 480, true, 1},
      {kYUY2, 720, 480, 360, 200, false, 0}, {kYUY2, 720, 480, 240, 160, false, 0},  // factor 3
      {kI420, 720, 480, 360, 240, false, 0}, {kI420, 720, 480, 720, 480, true, 1},
      {kYUY2, 722, 480, 361, 240, false, 0},  // groups of four pixels
      {kYUY2, 720, 480, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    int f = 0;
    EXPECT_EQ(ReductionFactor(c.fourcc, c.w, c.h, c.ow, c.oh, &f), c.ok) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    if (c.ok) EXPECT_EQ(f, c.factor);
  }
}

TEST(CopyPlain, PackedAndPlanarIntoAnotherPitch) {
  const auto src = Random(8 * 4 * 2, 7);  // YUY2 8 x 4
  std::vector<BYTE> out(24 * 4, 0xEE);
  CopyPlain(Surface{out.data(), 24}, Frame{src.data(), kYUY2, 8, 4, 16});
  for (int r = 0; r < 4; ++r) {
    EXPECT_TRUE(std::equal(src.begin() + r * 16, src.begin() + r * 16 + 16, out.begin() + r * 24));
    // Each 24-byte output row has 8 bytes of padding after the 16 copied, and the first of them
    // must keep its fill.
    EXPECT_EQ(out[r * 24 + 16], 0xEE);
  }
  const auto p = Random(8 * 4 * 3 / 2, 8);
  std::vector<BYTE> q(p.size());
  CopyPlain(Surface{q.data(), 8}, Frame{p.data(), kYV12, 8, 4, 8});
  EXPECT_EQ(q, p);
}

TEST(PlanarToYUY2, VectorPathEqualsPlain) {
  for (LONG w : {4L, 18L, 720L})
    for (bool interpolate : {false, true})
      for (DWORD fourcc : {kI420, kYV12}) {
        // Ten rows make five pairs, so the interpolated form has four pairs to rebuild and a last
        // one to convert unchanged.
        const LONG h = 10;
        const auto src = Random(static_cast<std::size_t>(w) * h * 3 / 2, 11);
        std::vector<BYTE> v(w * h * 2), p(w * h * 2);
        if (interpolate)
          PlanarToYUY2Interpolated(v.data(), src.data(), w, h, w, w * 2, fourcc);
        else
          PlanarToYUY2(v.data(), src.data(), w, h, w, w * 2, fourcc);
        // One plain routine is the reference for both forms, chosen by its last argument, so the
        // flag must match the branch taken above.
        PlanarToYUY2Plain(p.data(), src.data(), w, h, w, w * 2, fourcc, interpolate);
        EXPECT_EQ(v, p) << w << " " << interpolate << " " << fourcc;
      }
}
