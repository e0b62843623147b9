// Sustained write speed of the overlapped writer against plain sequential write() of the
// same data to the same folder, each run ending with the data on the disk (fdatasync).
// 256 MiB in writes of 256 KiB; the folder is FILE_WRITER_BENCH_DIR or /tmp.
//   bench/file_writer_vs_write.sh runs both sides several times in one run and prints
//   both medians and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "muxlab/file/overlapped_file_writer.h"

namespace {

constexpr size_t kTotal = 256u << 20;
constexpr size_t kChunk = 256u << 10;

const std::vector<BYTE>& Data() {
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> v(kTotal);
    unsigned x = 1;
    for (BYTE& b : v) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 16);
    return v;
  }();
  return data;
}

std::string BenchFile(const char* name) {
  const char* dir = std::getenv("FILE_WRITER_BENCH_DIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

void BM_OverlappedWriter(benchmark::State& state) {
  const std::vector<BYTE>& data = Data();
  const std::string path = BenchFile("file_writer_bench.overlapped");
  for (auto _ : state) {
    COverlappedFileWriter w;
    if (FAILED(w.OpenWrite(path))) {
      state.SkipWithError("open failed");
      break;
    }
    for (size_t at = 0; at < kTotal; at += kChunk)
      if (FAILED(w.WriteOverlapped(data.data() + at, kChunk))) state.SkipWithError("write failed");
    if (w.WaitForWrites() != S_OK) state.SkipWithError("completion failed");
    w.Flush();
    w.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
  unlink(path.c_str());
}

void BM_SequentialWrite(benchmark::State& state) {
  const std::vector<BYTE>& data = Data();
  const std::string path = BenchFile("file_writer_bench.sequential");
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    for (size_t at = 0; at < kTotal;) {
      const ssize_t n = write(fd, data.data() + at, kChunk - at % kChunk);
      if (n <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      at += static_cast<size_t>(n);
    }
    fdatasync(fd);
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
  unlink(path.c_str());
}

BENCHMARK(BM_OverlappedWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
