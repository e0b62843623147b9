// The import's read of a minute of MPEG video without audio (a program stream and an
// elementary stream of 720x480 at 29.97, as ffmpeg writes them): the time of one Open,
// which the video list's import spends per file.
#include "clipshelf/media_readers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Files {
  std::filesystem::path root;
  std::string ps, es;
  Files() {
    char tmpl[] = "/tmp/clipshelf_import_bench_XXXXXX";
    root = mkdtemp(tmpl);
    ps = (root / "ps60.mpg").string();
    es = (root / "es60.m2v").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=60 "
                             "-c:v mpeg2video -b:v 6M ";
    if (std::system((make + "-f vob " + ps).c_str()) != 0 || std::system((make + "-f mpeg2video " + es).c_str()) != 0)
      std::abort();
  }
  ~Files() { std::filesystem::remove_all(root); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void Open(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    clipshelf::MpegFileInfo info;
    if (!info.Open(path) || info.GetDuration() != 60) state.SkipWithError("wrong reading");
    benchmark::DoNotOptimize(info.ExactDuration());
  }
}

void BM_OpenMinuteOfVideoOnlyProgramStream(benchmark::State& state) { Open(state, TheFiles().ps); }
void BM_OpenMinuteOfVideoElementaryStream(benchmark::State& state) { Open(state, TheFiles().es); }
BENCHMARK(BM_OpenMinuteOfVideoOnlyProgramStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMinuteOfVideoElementaryStream)->Unit(benchmark::kMillisecond);

}  // namespace
