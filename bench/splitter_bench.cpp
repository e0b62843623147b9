// Speed of the splitter filter over a program stream of 1 GiB: discovery, the pull input
// and delivery to every audio and video pin in a graph, side by side with ffmpeg reading the
// same file with stream copy into the null muxer. The stream is made once with ffmpeg
// (30 s of 8 Mbit/s MPEG-2 video and MP2 audio, repeated without its end code) at
// SPLITTER_BENCH_STREAM or /tmp/splitter_bench_1GiB.mpg.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "muxlab/splitter/splitter_filter.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/codepage.h"

namespace {

using namespace MPEG;

int RunArgv(std::vector<std::string> args, bool quiet) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (quiet) {
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& StreamPath() {
  static const std::string path = [] {
    const char* env = std::getenv("SPLITTER_BENCH_STREAM");
    std::string p = env && *env ? env : "/tmp/splitter_bench_1GiB.mpg";
    constexpr std::uintmax_t kTarget = 1ull << 30;
    std::error_code ec;
    if (std::filesystem::exists(p, ec) && std::filesystem::file_size(p, ec) >= kTarget) return p;
    const std::string piece = p + ".piece";
    RunArgv({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25:duration=30", "-f",
             "lavfi", "-i", "sine=frequency=440:duration=30:sample_rate=48000", "-c:v", "mpeg2video", "-b:v", "8M",
             "-c:a", "mp2", "-b:a", "192k", "-f", "vob", piece},
            false);
    std::ifstream in(piece, std::ios::binary);
    std::vector<char> data{std::istreambuf_iterator<char>(in), {}};
    // Drop the program end code so that the copies form one stream.
    if (data.size() >= 4 && data[data.size() - 1] == '\xB9') data.resize(data.size() - 4);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::uintmax_t written = 0;
    while (!data.empty() && written < kTarget) {
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      written += data.size();
    }
    std::filesystem::remove(piece, ec);
    return p;
  }();
  return path;
}

// The whole graph as a player builds it, as fast as the data comes: the async File
// Source, the splitter (pull input, ring, parser, output queues) and a Null Renderer on
// every output pin.
void BM_SplitterGraph(benchmark::State& state) {
  const std::string& path = StreamPath();
  const auto size = std::filesystem::file_size(path);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(pel::RegisterSystemFilters())) {
    state.SkipWithError("no system filters");
    return;
  }
  std::u16string wide;
  pel::Utf8ToUtf16(path, wide);
  ULONGLONG payload = 0;
  for (auto _ : state) {
    CComPtr<IGraphBuilder> graph;
    CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
    CComPtr<IBaseFilter> source;
    source.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER);
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    CComPtr<IFileSourceFilter>::From(source.Get())->Load(wide.c_str(), &mt);
    graph->AddFilter(source, u"source");
    HRESULT hr = S_OK;
    CMpegSplitterFilter* splitter = CMpegSplitterFilter::Create(nullptr, &hr);
    graph->AddFilter(splitter, u"splitter");
    splitter->Release();
    CComPtr<IEnumPins> e;
    source->EnumPins(&e);
    IPin* out = nullptr;
    ULONG got = 0;
    e->Next(1, &out, &got);
    hr = graph->ConnectDirect(out, splitter->Input(), nullptr);
    out->Release();
    if (FAILED(hr)) {
      state.SkipWithError("the splitter refused the stream");
      return;
    }
    std::vector<CMpegSplitterOutputPin*> pins;
    for (int i = 1; i < splitter->GetPinCount(); ++i) {
      auto* pin = static_cast<CMpegSplitterOutputPin*>(splitter->GetPin(i));
      CComPtr<IBaseFilter> sink;
      sink.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER);
      graph->AddFilter(sink, nullptr);
      CComPtr<IEnumPins> se;
      sink->EnumPins(&se);
      IPin* in = nullptr;
      se->Next(1, &in, &got);
      graph->ConnectDirect(pin, in, nullptr);
      in->Release();
      pins.push_back(pin);
    }
    CComPtr<IMediaControl> control = CComPtr<IMediaControl>::From(graph.Get());
    CComPtr<IMediaEventEx> events = CComPtr<IMediaEventEx>::From(graph.Get());
    control->Run();
    LONG code = 0;
    events->WaitForCompletion(600000, &code);
    if (code != EC_COMPLETE) {
      state.SkipWithError("the graph did not complete");
      return;
    }
    for (CMpegSplitterOutputPin* p : pins) payload += p->BytesDelivered();
    control->Stop();
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
  state.counters["payload_MB"] = static_cast<double>(payload) / state.iterations() / 1e6;
}
BENCHMARK(BM_SplitterGraph)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegCopyToNull(benchmark::State& state) {
  const std::string& path = StreamPath();
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = RunArgv({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0", "-c", "copy", "-f", "null", "-"},
                           true);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}
BENCHMARK(BM_FfmpegCopyToNull)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
