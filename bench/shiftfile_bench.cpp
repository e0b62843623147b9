// The time-shift pair: sustained write speed of the File Writer filter (samples handed to
// its input pin from Pause to Stop, which waits for the writes and cuts the file; with
// argument 1 the data is also flushed to the disk before the clock stops), and
// the lag from handing one sample to the writer until a File Source on the same path
// reports the new length. The folder is FILE_WRITER_BENCH_DIR or /tmp.
//   bench_shiftfile prints both: BM_FileWriterSustained with MB/s, BM_WriteToVisibleLag
//   with the median lag in microseconds per sample.
#include <benchmark/benchmark.h>

#include "filters/shiftfile/file_source_filter.h"
#include "filters/shiftfile/file_writer_filter.h"
#include "platform/dshow/allocator.h"
#include "platform/win/codepage.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr LONG kSample = 256 << 10;
constexpr size_t kTotal = size_t{256} << 20;

std::string BenchFile(const char* name) {
  const char* dir = std::getenv("FILE_WRITER_BENCH_DIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

std::u16string Wide(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

struct Writer {
  CFileWriterFilter* filter = nullptr;
  CMemAllocator* allocator = nullptr;
  explicit Writer(const std::string& path, LONG sampleSize, LONG buffers) {
    HRESULT hr = S_OK;
    filter = static_cast<CFileWriterFilter*>(CFileWriterFilter::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    filter->SetFileName(Wide(path).c_str(), nullptr);
    allocator = CMemAllocator::Create();
    ALLOCATOR_PROPERTIES want{buffers, sampleSize, 1, 0}, got{};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
  }
  ~Writer() {
    filter->Filter()->Stop();
    allocator->Decommit();
    allocator->Release();
    filter->NonDelegatingRelease();
  }
  // One sample of n bytes of value b.
  HRESULT Push(LONG n, BYTE b) {
    IMediaSample* s = nullptr;
    HRESULT hr = allocator->GetBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memset(p, b, static_cast<size_t>(n));
    s->SetActualDataLength(n);
    hr = filter->InputPin()->Receive(s);
    s->Release();
    return hr;
  }
};

void BM_FileWriterSustained(benchmark::State& state) {
  const std::string path = BenchFile("shiftfile_bench.mpg");
  Writer w(path, kSample, 96);
  for (auto _ : state) {
    if (FAILED(w.filter->Filter()->Pause())) {
      state.SkipWithError("pause failed");
      break;
    }
    for (size_t at = 0; at < kTotal; at += kSample)
      if (w.Push(kSample, static_cast<BYTE>(at >> 18)) != S_OK) state.SkipWithError("write failed");
    w.filter->Filter()->Stop();  // waits for the writes and cuts the file
    if (state.range(0)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kTotal) / 1e6,
      benchmark::Counter::kIsRate);
  unlink(path.c_str());
}

void BM_WriteToVisibleLag(benchmark::State& state) {
  const LONG size = static_cast<LONG>(state.range(0));
  const std::string path = BenchFile("shiftfile_lag.mpg");
  Writer w(path, size, 8);
  w.filter->Filter()->Pause();
  HRESULT hr = S_OK;
  auto* source = static_cast<CFileSourceFilter*>(CFileSourceFilter::CreateInstance(nullptr, &hr));
  source->NonDelegatingAddRef();
  source->Load(Wide(path).c_str(), nullptr);
  if (!source->Stream().HasSharedLength()) state.SkipWithError("no shared length");
  std::vector<double> lags;
  LONGLONG written = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (w.Push(size, 0x47) != S_OK) {
      state.SkipWithError("write failed");
      break;
    }
    written += size;
    // The reader polls the length as a parser following the file would.
    while (source->Stream().GetLength(nullptr) < written) {
    }
    lags.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!lags.empty()) {
    std::sort(lags.begin(), lags.end());
    state.counters["median_lag_us"] = lags[lags.size() / 2];
    state.counters["p99_lag_us"] = lags[lags.size() * 99 / 100];
  }
  source->NonDelegatingRelease();
  w.filter->Filter()->Stop();
  unlink(path.c_str());
}

BENCHMARK(BM_FileWriterSustained)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_WriteToVisibleLag)
    ->Arg(2048)
    ->Arg(65536)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(2000);

}  // namespace
