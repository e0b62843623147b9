// The splitter filter in a real graph: the async File Source, the splitter and a Null
// Renderer on every output pin, over program streams made by ffmpeg.
#include "muxlab/splitter/splitter_filter.h"

#include "muxlab/muxlab_guids.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace MPEG;

namespace {

std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

IPin* PinAt(IBaseFilter* f, int index) {
  CComPtr<IEnumPins> e;
  f->EnumPins(&e);
  e->Skip(static_cast<ULONG>(index));
  IPin* p = nullptr;
  ULONG got = 0;
  if (e->Next(1, &p, &got) != S_OK) return nullptr;
  p->Release();  // the filter keeps the pin alive
  return p;
}

// Payload bytes per stream id as the engine delivers them from byte `start`.
std::map<DWORD, ULONGLONG> EngineBytes(const std::string& path, LONGLONG seekTime, LONGLONG* startByte) {
  std::map<DWORD, ULONGLONG> bytes;
  CFileByteSource source;
  if (FAILED(source.Open(path))) return bytes;
  CStreamParserCore parser;
  if (FAILED(parser.CreatePins(source, nullptr))) return bytes;
  std::set<DWORD> ids;
  for (const auto& [id, r] : parser.Streams())
    if (r->HasMediaType()) ids.insert(id);
  LONGLONG start = 0;
  if (seekTime >= 0) {
    CSeekEngine engine(source, parser.Version(), parser.IsFixedRate());
    if (FAILED(engine.SeekTo(seekTime, &start))) return {};
  }
  if (startByte) *startByte = start;
  DeliverPayloads(source, parser.Version(), start, ids, [&](const PayloadChunk& c) {
    bytes[c.streamId] += c.length;
    return S_OK;
  });
  return bytes;
}

// Records the time stamps and flags of the samples it gets, and their bytes.
class CStampSink final : public CBaseRenderer {
 public:
  struct Stamp {
    bool timed;
    REFERENCE_TIME start;
    bool discontinuity;
  };
  static CStampSink* Create() {
    HRESULT hr = S_OK;
    auto* f = new CStampSink(&hr);
    f->NonDelegatingAddRef();
    return f;
  }
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* s) override {
    REFERENCE_TIME t0 = 0, t1 = 0;
    const bool timed = SUCCEEDED(s->GetTime(&t0, &t1));
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::lock_guard l(m_);
    stamps_.push_back(Stamp{timed, t0, s->IsDiscontinuity() == S_OK});
    bytes_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(s->GetActualDataLength()));
    return S_OK;
  }
  std::vector<Stamp> Stamps() {
    std::lock_guard l(m_);
    return stamps_;
  }
  std::string Bytes() {
    std::lock_guard l(m_);
    return bytes_;
  }
  IPin* In() { return GetPin(0); }

 private:
  explicit CStampSink(HRESULT* hr) : CBaseRenderer(GUID_NULL, "stamp sink", nullptr, hr) {}
  std::mutex m_;
  std::vector<Stamp> stamps_;
  std::string bytes_;
};

class SplitterFilter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("splitter_filter_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "two_audio.vob").string();
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=6 "
        "-f lavfi -i sine=frequency=440:duration=6:sample_rate=48000 "
        "-f lavfi -i sine=frequency=660:duration=6:sample_rate=48000 -map 0:v -map 1:a -map 2:a "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 128k -f vob " + file_;
    if (std::system(cmd.c_str()) != 0) file_.clear();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    ASSERT_FALSE(file_.empty());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    control_ = Query<IMediaControl>(graph_);
    events_ = Query<IMediaEventEx>(graph_);
    Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);
  }
  void TearDown() override {
    if (control_) control_->Stop();
    control_.Release();
    events_.Release();
    if (graph_) graph_->Release();
  }
  // File Source -> splitter -> Null Renderers; returns the splitter's output pins.
  // sinkFor(pin) gives the input pin a splitter output connects to, or null for a Null Renderer.
  std::vector<CSplitterOutputPin*> Build(const std::function<IPin*(CSplitterOutputPin*)>& sinkFor = {}) {
    std::vector<CSplitterOutputPin*> outs;
    CComPtr<IBaseFilter> src;
    EXPECT_EQ(src.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(Query<IFileSourceFilter>(src.Get())->Load(U16(file_).c_str(), nullptr), S_OK);
    EXPECT_EQ(graph_->AddFilter(src, u"source"), S_OK);
    HRESULT hr = S_OK;
    splitter_ = CMpegSplitterFilter::Create(nullptr, &hr);
    EXPECT_EQ(graph_->AddFilter(splitter_, u"splitter"), S_OK);
    splitter_->Release();  // the graph holds it
    EXPECT_EQ(graph_->ConnectDirect(PinAt(src, 0), splitter_->Input(), nullptr), S_OK);
    for (int i = 1; i < splitter_->GetPinCount(); ++i) {
      auto* out = static_cast<CSplitterOutputPin*>(splitter_->GetPin(i));
      outs.push_back(out);
      if (IPin* in = sinkFor ? sinkFor(out) : nullptr) {
        EXPECT_EQ(graph_->ConnectDirect(out, in, nullptr), S_OK);
        continue;
      }
      CComPtr<IBaseFilter> nul;
      EXPECT_EQ(nul.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
      EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(nul, nullptr)));
      EXPECT_EQ(graph_->ConnectDirect(out, PinAt(nul, 0), nullptr), S_OK);
    }
    return outs;
  }
  // ffprobe's start time and duration of the file, in seconds.
  bool ProbeTimes(double* start, double* length) {
    const std::string cmd = "ffprobe -v error -show_entries format=start_time,duration -of csv=p=0 " + file_;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    const int n = std::fscanf(p, "%lf,%lf", start, length);
    ::pclose(p);
    return n == 2;
  }
  void RunToCompletion() {
    ASSERT_EQ(control_->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }

  static fs::path dir_;
  static std::string file_;
  IGraphBuilder* graph_ = nullptr;
  CMpegSplitterFilter* splitter_ = nullptr;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEventEx> events_;
};
fs::path SplitterFilter::dir_;
std::string SplitterFilter::file_;

TEST_F(SplitterFilter, EveryPinDeliversTheEnginesPayloadToTheEnd) {
  const auto want = EngineBytes(file_, -1, nullptr);
  ASSERT_EQ(want.size(), 3u);
  const auto outs = Build();
  ASSERT_EQ(outs.size(), 3u);
  LONGLONG duration = 0;
  ASSERT_EQ(Query<IMediaSeeking>(static_cast<IPin*>(outs[0]))->GetDuration(&duration), S_OK);
  // The pins' positions are on the stream's own time axis: the duration is where it ends there.
  double start = 0, length = 0;
  ASSERT_TRUE(ProbeTimes(&start, &length));
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, start + length, 0.1);
  RunToCompletion();
  for (CSplitterOutputPin* p : outs) {
    SCOPED_TRACE(p->StreamId());
    ASSERT_TRUE(want.count(p->StreamId()));
    EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()));
  }
  // Stopped and run again: the whole stream once more.
  control_->Stop();
  RunToCompletion();
  for (CSplitterOutputPin* p : outs) EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()));
}

TEST_F(SplitterFilter, SeekBeforeRunStartsWhereTheEngineSeeks) {
  const LONGLONG t = 3 * kUnitsPerSecond;
  LONGLONG startByte = 0;
  const auto want = EngineBytes(file_, t, &startByte);
  ASSERT_GT(startByte, 0);
  const auto whole = EngineBytes(file_, -1, nullptr);
  CStampSink* video = CStampSink::Create();
  ASSERT_EQ(graph_->AddFilter(video, u"video"), S_OK);
  video->Release();  // the graph holds it
  const auto outs = Build([&](CSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? video->In() : nullptr; });
  ASSERT_EQ(outs.size(), 3u);
  LONGLONG pos = t;
  ASSERT_EQ(Query<IMediaSeeking>(static_cast<IPin*>(outs[0]))
                ->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  RunToCompletion();
  for (CSplitterOutputPin* p : outs) {
    SCOPED_TRACE(p->StreamId());
    EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()));
    EXPECT_LT(p->BytesDelivered(), whole.at(p->StreamId()));
  }
  // The segment starts at the seek time: the first sample is a discontinuity stamped
  // from the group start, at most 0.7 s before it (and not after it).
  const auto stamps = video->Stamps();
  ASSERT_FALSE(stamps.empty());
  EXPECT_TRUE(stamps.front().discontinuity);
  const auto firstTimed = std::find_if(stamps.begin(), stamps.end(), [](const auto& s) { return s.timed; });
  ASSERT_NE(firstTimed, stamps.end());
  EXPECT_GE(firstTimed->start, -7'000'000);
  EXPECT_LE(firstTimed->start, 2'000'000);
  EXPECT_NE(video->Bytes().find(std::string("\0\0\1\xB8", 4)), std::string::npos);
}

// A downstream filter that keeps every sample it gets drains the video pin's allocator; the
// splitter's thread then waits for a buffer, and Stop must still return.
TEST_F(SplitterFilter, StopReturnsWhileASinkHoldsEverySample) {
  testf::CHoldingSink* holder = testf::CHoldingSink::Create(4);
  ASSERT_EQ(graph_->AddFilter(holder, u"holder"), S_OK);
  const auto outs = Build([&](CSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? holder->In() : nullptr; });
  ASSERT_EQ(outs.size(), 3u);
  ALLOCATOR_PROPERTIES props{};
  CSplitterOutputPin* video = nullptr;
  for (CSplitterOutputPin* p : outs)
    if (p->StreamId() == 0xE0) video = p;
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->Allocator()->GetProperties(&props), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(holder->WaitHeld(static_cast<size_t>(props.cBuffers)));
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(holder->Held(), static_cast<size_t>(props.cBuffers));
  holder->ReleaseAll();
  control_.Release();
  events_.Release();
  graph_->Release();
  graph_ = nullptr;
  holder->Release();
}

TEST_F(SplitterFilter, RenderFilePicksTheSplitterForAProgramStream) {
  ASSERT_EQ(RegisterSplitterFilter(), S_OK);
  // The Null Renderer as the last choice for any stream (no decoder is registered here).
  auto reg = pel::LookupFilter(CLSID_NullRenderer);
  ASSERT_TRUE(reg);
  reg->merit = MERIT_DO_NOT_USE + 1;
  ASSERT_EQ(pel::RegisterFilter(*reg), S_OK);
  const auto want = EngineBytes(file_, -1, nullptr);
  ASSERT_EQ(graph_->RenderFile(U16(file_).c_str(), nullptr), S_OK);
  CComPtr<IEnumFilters> e;
  ASSERT_EQ(graph_->EnumFilters(&e), S_OK);
  CMpegSplitterFilter* splitter = nullptr;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK) {
    CLSID clsid{};
    f->GetClassID(&clsid);
    if (clsid == muxlab::CLSID_MpegSplitterFilter) splitter = static_cast<CMpegSplitterFilter*>(f);
    f->Release();
  }
  ASSERT_NE(splitter, nullptr);
  ASSERT_EQ(splitter->GetPinCount(), 4);
  RunToCompletion();
  for (int i = 1; i < 4; ++i) {
    auto* p = static_cast<CSplitterOutputPin*>(splitter->GetPin(i));
    ASSERT_TRUE(p->IsConnected());
    EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()));
  }
}

}  // namespace
