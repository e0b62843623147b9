// shift_player FILE DUMPDIR START RATE: the playing side of a time shift, in a process of
// its own. It waits until the writer of FILE has published START bytes, loads FILE into
// the File Source (made by class identifier), plays it through the muxlab splitter into
// one dump sink per stream and writes each stream's bytes to DUMPDIR/<stream id>.bin.
// The sinks take at most RATE bytes per second together, so that playing stays behind
// the recording. It prints
//   lengths <distinct totals seen while playing> <first total> <last total>
//   stream <id> <bytes>      (one line per stream)
//   done <completion code>
#include "filters/shiftfile/file_source_filter.h"
#include "muxlab/file/shared_file_length.h"
#include "muxlab/splitter/splitter_filter.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/win/codepage.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Shared pacing of all sinks: bytes taken so far against the time since the first.
struct Pace {
  std::mutex m;
  double rate = 1e6;
  long long bytes = 0;
  Clock::time_point start{};
  bool started = false;
  void Take(long long n) {
    std::chrono::duration<double> wait{};
    {
      std::lock_guard l(m);
      if (!started) {
        started = true;
        start = Clock::now();
      }
      bytes += n;
      const auto due = start + std::chrono::duration<double>(static_cast<double>(bytes) / rate);
      wait = due - Clock::now();
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
  }
};

class CDumpSink final : public CBaseRenderer {
 public:
  CDumpSink(Pace* pace, HRESULT* hr)
      : CBaseRenderer(GUID_NULL, "dump sink", nullptr, hr), pace_(pace) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const LONG n = s->GetActualDataLength();
    {
      std::lock_guard l(m_);
      bytes_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    }
    pace_->Take(n);
    return S_OK;
  }
  std::string Bytes() {
    std::lock_guard l(m_);
    return bytes_;
  }

 private:
  Pace* pace_;
  std::mutex m_;
  std::string bytes_;
};

template <class I>
CComPtr<I> Query(IUnknown* u) {
  CComPtr<I> p;
  u->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string file = argv[1], dumps = argv[2];
  const unsigned long long start = std::strtoull(argv[3], nullptr, 10);
  Pace pace;
  pace.rate = std::atof(argv[4]);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  // The recording has begun and holds START bytes.
  CSharedFileLength length;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  ULONGLONG published = 0;
  while (Clock::now() < deadline) {
    if (length.IsOpen() || SUCCEEDED(length.Open(file))) {
      if (SUCCEEDED(length.Read(&published)) && published >= start) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (published < start) {
    std::printf("no recording\n");
    return 1;
  }

  IGraphBuilder* graph = nullptr;
  if (FAILED(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)))) return 1;
  Query<IMediaFilter>(graph)->SetSyncSource(nullptr);
  CComPtr<IBaseFilter> source;
  if (source.CoCreateInstance(CLSID_ShiftFileSource, nullptr, CLSCTX_INPROC_SERVER) != S_OK) {
    std::printf("no source\n");
    return 1;
  }
  std::u16string wide;
  pel::Utf8ToUtf16(file, wide);
  if (Query<IFileSourceFilter>(source.Get())->Load(wide.c_str(), nullptr) != S_OK) return 1;
  graph->AddFilter(source, u"VELMORA File Source");
  HRESULT hr = S_OK;
  MPEG::CMpegSplitterFilter* splitter = MPEG::CMpegSplitterFilter::Create(nullptr, &hr);
  graph->AddFilter(splitter, u"splitter");
  splitter->Release();
  CComPtr<IEnumPins> e;
  source->EnumPins(&e);
  IPin* out = nullptr;
  ULONG n = 0;
  e->Next(1, &out, &n);
  hr = graph->ConnectDirect(out, splitter->Input(), nullptr);
  if (hr != S_OK) {
    std::printf("connect %08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  CComPtr<IAsyncReader> reader = Query<IAsyncReader>(out);
  out->Release();
  std::vector<std::pair<DWORD, CDumpSink*>> sinks;
  for (int i = 1; i < splitter->GetPinCount(); ++i) {
    auto* pin = static_cast<MPEG::CMpegSplitterOutputPin*>(splitter->GetPin(i));
    auto* sink = new CDumpSink(&pace, &hr);
    sink->NonDelegatingAddRef();
    graph->AddFilter(sink, nullptr);
    graph->ConnectDirect(pin, sink->GetPin(0), nullptr);
    sinks.emplace_back(pin->StreamId(), sink);
  }

  // The totals the source reports while the graph plays.
  std::atomic<bool> playing{true};
  std::vector<LONGLONG> totals;
  std::thread watch([&] {
    while (playing) {
      LONGLONG total = 0, available = 0;
      reader->Length(&total, &available);
      if (totals.empty() || totals.back() != total) totals.push_back(total);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  CComPtr<IMediaControl> control = Query<IMediaControl>(graph);
  CComPtr<IMediaEvent> events = Query<IMediaEvent>(graph);
  control->Run();
  LONG code = 0;
  events->WaitForCompletion(60000, &code);
  playing = false;
  watch.join();
  control->Stop();
  std::set<LONGLONG> distinct(totals.begin(), totals.end());
  std::printf("lengths %zu %lld %lld\n", distinct.size(), totals.empty() ? -1LL : totals.front(),
              totals.empty() ? -1LL : totals.back());
  for (auto& [id, sink] : sinks) {
    const std::string bytes = sink->Bytes();
    char name[16];
    std::snprintf(name, sizeof name, "%02X.bin", static_cast<unsigned>(id));
    std::ofstream(dumps + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    std::printf("stream %02X %zu\n", static_cast<unsigned>(id), bytes.size());
  }
  std::printf("done %ld\n", static_cast<long>(code));
  std::fflush(stdout);
  reader.Release();
  control.Release();
  events.Release();
  graph->Release();
  for (auto& s : sinks) s.second->NonDelegatingRelease();
  return 0;
}
