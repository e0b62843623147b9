// Speed of the MPEG-2 decoding core: whole-stream decoding of a 720x480 stream of about
// 8 Mbit/s with B pictures (made once with ffmpeg), and the inner routines.
// Compare with ffmpeg single-threaded through bench/m2vdec_vs_ffmpeg.sh.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/m2v_stream.h"
#include "mpegcodec/decoder.h"
#include "mpegcodec/idct.h"
#include "mpegcodec/motion.h"
#include "mpegcodec/picture_buffer.h"

namespace {

using namespace mpegcodec;

const std::vector<uint8_t>& Stream() { return bench::M2vStream(); }

void BM_DecodeStream(benchmark::State& state) {
  const std::vector<uint8_t>& s = Stream();
  if (s.empty()) {
    state.SkipWithError("no test stream (is ffmpeg installed?)");
    return;
  }
  int64_t pictures = 0;
  DecoderContext* ctx = CreateDecoder();
  CStartCodeSplitter splitter(4 << 20);
  for (auto _ : state) {
    ResetDecoder(ctx);
    splitter.ResetSplitter();
    const uint8_t* cur = s.data();
    SampleTimes t;
    while (PictureBuffer* b = splitter.SplitPicture(cur, s.data() + s.size(), t)) {
      FrameSlot* f = DecodePicture(ctx, *b);
      if (f) ++pictures;
      benchmark::DoNotOptimize(f);
    }
    if (PictureBuffer* b = splitter.Finish())
      if (DecodePicture(ctx, *b)) ++pictures;
    if (FlushDecoder(ctx)) ++pictures;
  }
  DestroyDecoder(ctx);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_DecodeStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InverseDct(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<int16_t> blocks(64 * 256);
  for (auto& c : blocks) c = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
  int16_t work[64];
  size_t i = 0;
  // 0: the best version, 1: the plain one, 2: SSE2, 3: AVX2.
  const bool plain = state.range(0) == 1;
  const IdctSimd chosen[4] = {IdctSimd::Avx512, IdctSimd::None, IdctSimd::Sse2, IdctSimd::Avx2};
  if (state.range(0) >= 2 && SetIdctSimd(chosen[state.range(0)]) != chosen[state.range(0)]) {
    SetIdctSimd(IdctSimd::Avx512);
    state.SkipWithError("the processor lacks that instruction set");
    return;
  }
  for (auto _ : state) {
    std::memcpy(work, &blocks[(i++ & 255) * 64], sizeof(work));
    plain ? InverseDctPlain(work) : InverseDct(work);
    benchmark::DoNotOptimize(work);
  }
  SetIdctSimd(IdctSimd::Avx512);
}
BENCHMARK(BM_InverseDct)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("version");

void BM_PredictBlock(benchmark::State& state) {
  std::vector<uint8_t> ref(64 * 64), dst(16 * 16);
  for (size_t k = 0; k < ref.size(); ++k) ref[k] = static_cast<uint8_t>(k * 7);
  const int half = static_cast<int>(state.range(0));
  const bool plain = state.range(1) != 0;
  for (auto _ : state) {
    (plain ? PredictBlockPlain : PredictBlock)(dst.data(), 16, ref.data() + 65, 64, 16, 16, half >> 1, half & 1,
                                               false);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_PredictBlock)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"half", "plain"});

}  // namespace
