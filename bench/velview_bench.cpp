// The renderer's frame routines on 720 x 480 frames (times per frame), vector paths
// beside the plain ones. bench/velview_vs_ffmpeg.sh puts them next to FFmpeg's yadif,
// bwdif and swscale doing the nearest equivalent work.
#include "filters/VELVIEW/frames.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace velview;

namespace {

// Each buffer size and stride below derives from these two: a YUY2 row is 720 * 2 = 1440 bytes, an
// RGB24 row 2160.
constexpr LONG W = 720, H = 480;

std::vector<BYTE> Noise(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so timings of different builds compare like
  // with like.
  std::mt19937 g(7);
  std::vector<BYTE> v(n);
  // Values run from 128 + 0 - 32 + 0 = 96 to 128 + 63 - 32 + 8 = 167, so the cast to BYTE does not
  // wrap. The last term steps once per 1440 bytes, one YUY2 row, which gives neighbouring rows
  // different levels.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(128 + static_cast<int>(g() % 64) - 32 + (i / 1440) % 9);
  return v;
}

const std::vector<BYTE>& Yuy2() {
  // Built on the first call and then shared by the benchmarks as read-only input.
  static const auto v = Noise(static_cast<std::size_t>(W) * H * 2);
  return v;
}
const std::vector<BYTE>& Planar() {
  // 720 * 480 luma bytes plus two chroma planes of a quarter of that each: 345600 + 2 * 86400 =
  // 518400.
  static const auto v = Noise(static_cast<std::size_t>(W) * H * 3 / 2);
  return v;
}
const std::vector<BYTE>& Rgb() {
  static const auto v = Noise(static_cast<std::size_t>(W) * H * 3);
  return v;
}

// One iteration counts as one item, so the rate reads as frames per second. Call it after the
// loop, when iterations() has its final value.
void Finish(benchmark::State& s) { s.SetItemsProcessed(s.iterations()); }

void BM_CopyPlain(benchmark::State& s) {
  std::vector<BYTE> out(Yuy2().size());
  for (auto _ : s) {
    CopyPlain(Surface{out.data(), W * 2}, Frame{Yuy2().data(), kYUY2, W, H, W * 2});
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

void BM_InterpolateLines(benchmark::State& s) {
  std::vector<BYTE> out(Yuy2().size());
  for (auto _ : s) {
    InterpolateLines(Surface{out.data(), W * 2}, Frame{Yuy2().data(), kYUY2, W, H, W * 2}, 0);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

// The template argument fixes the vector or plain routine at compile time, so the choice costs
// nothing inside the timed loop. The benchmark argument goes through unchanged as the method.
template <bool Vector>
void BM_ConvertProgressive(benchmark::State& s) {
  const DWORD method = static_cast<DWORD>(s.range(0));
  std::vector<BYTE> out(Yuy2().size());
  for (auto _ : s) {
    const Surface dst{out.data(), W * 2};
    const Frame src{Yuy2().data(), kYUY2, W, H, W * 2};
    if (Vector)
      ConvertProgressive(dst, src, 0, method);
    else
      ConvertProgressivePlain(dst, src, 0, method);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

template <bool Vector>
void BM_AverageRows(benchmark::State& s) {
  // Room for a single row: each call overwrites the result of the one before, so the loop times
  // the averaging without walking through a whole output frame.
  std::vector<BYTE> out(W * 2);
  const BYTE* a = Yuy2().data();
  for (auto _ : s) {
    // Averages even rows two apart, as a fill of the odd rows would need. The last r is 476,
    // reading rows 476 and 478, so one iteration makes 239 calls and stays inside the 480 rows.
    for (LONG r = 0; r + 2 < H; r += 2) {
      if (Vector)
        AverageRows(out.data(), a + r * W * 2, a + (r + 2) * W * 2, W * 2);
      else
        AverageRowsPlain(out.data(), a + r * W * 2, a + (r + 2) * W * 2, W * 2);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

void BM_PlanarToYUY2(benchmark::State& s) {
  std::vector<BYTE> out(static_cast<std::size_t>(W) * H * 2);
  for (auto _ : s) {
    // Argument 0 times the direct conversion, 1 the interpolated one; BM_PlanarToYUY2Plain takes
    // the same arguments, so results pair up by number.
    if (s.range(0))
      PlanarToYUY2Interpolated(out.data(), Planar().data(), W, H, W, W * 2, kI420);
    else
      PlanarToYUY2(out.data(), Planar().data(), W, H, W, W * 2, kI420);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

void BM_PlanarToYUY2Plain(benchmark::State& s) {
  std::vector<BYTE> out(static_cast<std::size_t>(W) * H * 2);
  for (auto _ : s) {
    PlanarToYUY2Plain(out.data(), Planar().data(), W, H, W, W * 2, kI420, s.range(0) != 0);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

void BM_RgbToYUY2(benchmark::State& s) {
  std::vector<BYTE> out(static_cast<std::size_t>(W) * H * 2);
  for (auto _ : s) {
    RgbToYUY2(Rgb().data(), out.data(), W * 3, W * 2, W, H, 24, true);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

void BM_SwapChromaPlanes(benchmark::State& s) {
  // The routine works in place, so it gets its own copy; the shared buffer must stay unchanged for
  // the other benchmarks. The copy is made before the loop and each pass goes on from the last
  // result, which keeps copying out of the timing.
  std::vector<BYTE> f = Planar();
  for (auto _ : s) {
    SwapChromaPlanes(f.data(), W, H);
    benchmark::DoNotOptimize(f.data());
  }
  Finish(s);
}

void BM_ReduceYUY2(benchmark::State& s) {
  std::vector<BYTE> out(static_cast<std::size_t>(W) * H);
  for (auto _ : s) {
    ReduceYUY2(Yuy2().data(), W * 2, out.data(), W, W, H, 2);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

void BM_YUY2ToRgb32(benchmark::State& s) {
  // One 32-bit value per pixel, while the stride passed below is in bytes: 720 * 4 = 2880.
  std::vector<uint32_t> out(static_cast<std::size_t>(W) * H);
  for (auto _ : s) {
    YUY2ToRgb32(Yuy2().data(), W * 2, out.data(), W * 4, W, H);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(s);
}

}  // namespace

BENCHMARK(BM_CopyPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpolateLines)->Unit(benchmark::kMillisecond);
// Explicit names replace the template spelling in the report, so the two variants stand under one
// stem and differ only in the suffix.
BENCHMARK(BM_AverageRows<true>)->Name("BM_AverageRows/sse2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AverageRows<false>)->Name("BM_AverageRows/plain")->Unit(benchmark::kMillisecond);
// Each Arg registers a separate run whose number is appended to the name, as in
// BM_ConvertProgressive/sse2/1.
BENCHMARK(BM_ConvertProgressive<true>)->Name("BM_ConvertProgressive/sse2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertProgressive<false>)->Name("BM_ConvertProgressive/plain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanarToYUY2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanarToYUY2Plain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToYUY2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwapChromaPlanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceYUY2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUY2ToRgb32)->Unit(benchmark::kMillisecond);
