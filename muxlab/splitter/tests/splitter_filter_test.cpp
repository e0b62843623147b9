// The splitter filter in a real graph: the async File Source, the splitter and a Null
// Renderer on every output pin, over program streams made by ffmpeg.
#include "muxlab/splitter/splitter_filter.h"
#include "testkit/testkit.h"

#include "muxlab/muxlab_guids.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/clock.h"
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
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace MPEG;

namespace {

using testf::PinAt;
using testf::Query;

std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Payload bytes per stream id as the parser walks the file from the byte where a seek to
// seekTime (none when negative) starts, in one piece.
std::map<DWORD, std::string> ParserBytes(const std::string& path, LONGLONG seekTime, LONGLONG* startByte) {
  struct Pin : ISplitterPinStream {
    std::string bytes;
    HRESULT DeliverData(const BYTE* p, ULONG n, REFERENCE_TIME, bool) override {
      bytes.append(reinterpret_cast<const char*>(p), n);
      return S_OK;
    }
  };
  struct Factory : IOutputPinFactory {
    std::map<DWORD, Pin> pins;
    HRESULT CreateOutputPin(const std::wstring&, CSplitterStream* r) override {
      r->pinStream = &pins[r->GetStreamId()];
      return S_OK;
    }
  } factory;
  CFileByteSource source;
  if (FAILED(source.Open(path))) return {};
  CMpeg2StreamParser parser;
  if (FAILED(parser.CreatePins(source, &factory))) return {};
  LONGLONG start = 0;
  if (seekTime >= 0) {
    CSeekEngine engine(source, parser.Version(), parser.IsFixedRate());
    if (FAILED(engine.SeekTo(seekTime, &start))) return {};
  }
  if (startByte) *startByte = start;
  const std::string file = ReadFile(path).substr(static_cast<size_t>(start));
  ULONG consumed = 0;
  parser.ProcessBuffer(reinterpret_cast<const BYTE*>(file.data()), static_cast<ULONG>(file.size()), &consumed);
  std::map<DWORD, std::string> out;
  for (auto& [id, pin] : factory.pins) out[id] = pin.bytes;
  return out;
}

// Records the time stamps and flags of the samples it gets, and their bytes.
class CStampSink final : public CBaseRenderer {
 public:
  struct Stamp {
    bool timed;
    REFERENCE_TIME start;
    bool discontinuity;
    size_t offset;  // of the sample's bytes among all received
    bool preroll = false;
    LONGLONG media = 0;  // the media start (the stream's own time)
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
    LONGLONG m0 = 0, m1 = 0;
    s->GetMediaTime(&m0, &m1);
    stamps_.push_back(Stamp{timed, t0, s->IsDiscontinuity() == S_OK, bytes_.size(), s->IsPreroll() == S_OK, m0});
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
  std::vector<CMpegSplitterOutputPin*> Build(const std::function<IPin*(CMpegSplitterOutputPin*)>& sinkFor = {},
                                             IBaseFilter* source = nullptr) {
    std::vector<CMpegSplitterOutputPin*> outs;
    CComPtr<IBaseFilter> src;
    if (source) {
      src = source;
    } else {
      EXPECT_EQ(src.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
      EXPECT_EQ(Query<IFileSourceFilter>(src.Get())->Load(U16(file_).c_str(), &mt), S_OK);
    }
    EXPECT_EQ(graph_->AddFilter(src, u"source"), S_OK);
    HRESULT hr = S_OK;
    splitter_ = CMpegSplitterFilter::Create(nullptr, &hr);
    EXPECT_EQ(graph_->AddFilter(splitter_, u"splitter"), S_OK);
    splitter_->Release();  // the graph holds it
    EXPECT_EQ(graph_->ConnectDirect(PinAt(src, 0), splitter_->Input(), nullptr), S_OK);
    for (int i = 1; i < splitter_->GetPinCount(); ++i) {
      auto* out = static_cast<CMpegSplitterOutputPin*>(splitter_->GetPin(i));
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
    const auto probe = pel::testkit::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "format=start_time,duration", "-of", "csv=p=0", file_});
    return std::sscanf(probe.out.c_str(), "%lf,%lf", start, length) == 2;
  }
  void RunToCompletion(bool run = true) {
    if (run) {
      ASSERT_TRUE(SUCCEEDED(control_->Run()));
    }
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
  const auto want = ParserBytes(file_, -1, nullptr);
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
  for (CMpegSplitterOutputPin* p : outs) {
    SCOPED_TRACE(p->StreamId());
    ASSERT_TRUE(want.count(p->StreamId()));
    EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()).size());
  }
  // Stopped and run again: the whole stream once more.
  control_->Stop();
  RunToCompletion();
  for (CMpegSplitterOutputPin* p : outs) EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()).size());
}

TEST_F(SplitterFilter, SeekBeforeRunStartsWhereTheEngineSeeks) {
  const LONGLONG t = 3 * kUnitsPerSecond;
  LONGLONG startByte = 0;
  const auto want = ParserBytes(file_, t, &startByte);
  ASSERT_GT(startByte, 0);
  const auto whole = ParserBytes(file_, -1, nullptr);
  CStampSink* video = CStampSink::Create();
  ASSERT_EQ(graph_->AddFilter(video, u"video"), S_OK);
  video->Release();  // the graph holds it
  const auto outs = Build([&](CMpegSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? video->In() : nullptr; });
  ASSERT_EQ(outs.size(), 3u);
  LONGLONG pos = t;
  ASSERT_EQ(Query<IMediaSeeking>(static_cast<IPin*>(outs[0]))
                ->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  RunToCompletion();
  for (CMpegSplitterOutputPin* p : outs) {
    SCOPED_TRACE(p->StreamId());
    EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()).size());
    EXPECT_LT(p->BytesDelivered(), whole.at(p->StreamId()).size());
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

// A downstream filter that keeps every sample it gets holds the ring's buffers under
// them: the pull thread waits for a buffer (memory does not grow), and Stop still returns.
// Once the samples go back, the ring has every buffer again.
TEST_F(SplitterFilter, StopReturnsWhileASinkHoldsItsSamples) {
  testf::CHoldingSink* holder = testf::CHoldingSink::Create(4);
  ASSERT_EQ(graph_->AddFilter(holder, u"holder"), S_OK);
  const auto outs = Build([&](CMpegSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? holder->In() : nullptr; });
  ASSERT_EQ(outs.size(), 3u);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(holder->WaitHeld(20));
  EXPECT_EQ(control_->Stop(), S_OK);
  CSequentialAllocator* ring = splitter_->Input()->Ring();
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(ring->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 8);
  EXPECT_GT(ring->Outstanding(), 0);
  EXPECT_LE(ring->Outstanding(), props.cBuffers);
  holder->ReleaseAll();
  EXPECT_EQ(ring->Outstanding(), 0);
  control_.Release();
  events_.Release();
  graph_->Release();
  graph_ = nullptr;
  holder->Release();
}

// A sink that keeps every video sample stalls the pull once the ring's buffers are all
// under them. The other pins' queues still hand everything they were given downstream:
// samples of the last buffers read wait for no batch when the pull waits for the ring.
// (Bytes before the first pack put the pack edges off the buffer edges, so the pull also
// stalls inside a buffer, moving a cut pack to the ring's start.)
TEST_F(SplitterFilter, AStalledPullLeavesNoSampleInTheQueues) {
  const std::string original = file_;
  file_ = (dir_ / "offset.vob").string();
  { std::ofstream(file_, std::ios::binary | std::ios::trunc) << std::string(1000, '\x55') << ReadFile(original); }
  testf::CHoldingSink* holder = testf::CHoldingSink::Create(4);
  ASSERT_EQ(graph_->AddFilter(holder, u"holder"), S_OK);
  holder->Release();  // the graph holds it
  CStampSink* audio = CStampSink::Create();
  ASSERT_EQ(graph_->AddFilter(audio, u"audio"), S_OK);
  audio->Release();
  const auto outs = Build([&](CMpegSplitterOutputPin* p) -> IPin* {
    return p->StreamId() == 0xE0 ? holder->In() : p->StreamId() == 0xC0 ? audio->In() : nullptr;
  });
  file_ = original;
  ASSERT_EQ(outs.size(), 3u);
  CMpegSplitterOutputPin* audioPin = nullptr;
  for (CMpegSplitterOutputPin* p : outs)
    if (p->StreamId() == 0xC0) audioPin = p;
  ASSERT_NE(audioPin, nullptr);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  CSequentialAllocator* ring = splitter_->Input()->Ring();
  auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  ASSERT_TRUE(until([&] { return ring->Outstanding() == 8; }));
  EXPECT_TRUE(until([&] { return audio->Bytes().size() == audioPin->BytesDelivered(); }))
      << audio->Bytes().size() << " of " << audioPin->BytesDelivered();
  EXPECT_GT(audioPin->BytesDelivered(), 0u);
  EXPECT_EQ(control_->Stop(), S_OK);
  holder->ReleaseAll();
}

// A seek while the graph runs flushes, starts a new segment at a group start and carries
// on to the end: what the video sink gets after the new segment's first sample is the
// stream from the seek's start byte.
TEST_F(SplitterFilter, SeekWhileRunning) {
  const LONGLONG t = 4 * kUnitsPerSecond;
  LONGLONG startByte = 0;
  const auto want = ParserBytes(file_, t, &startByte);
  ASSERT_GT(startByte, 0);
  CStampSink* video = CStampSink::Create();
  ASSERT_EQ(graph_->AddFilter(video, u"video"), S_OK);
  video->Release();
  const auto outs = Build([&](CMpegSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? video->In() : nullptr; });
  ASSERT_EQ(outs.size(), 3u);
  // Slow enough to seek while it runs: the renderer waits for the clock.
  Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);
  CSystemClock* clock = CSystemClock::Create();
  Query<IMediaFilter>(graph_)->SetSyncSource(clock);
  clock->Release();  // the graph holds it
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  for (int i = 0; i < 400 && video->Stamps().size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(video->Stamps().size(), 5u);
  LONGLONG pos = t;
  CComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(static_cast<IPin*>(outs[0]));
  ASSERT_EQ(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);  // the rest as fast as it comes
  RunToCompletion(false);
  const auto stamps = video->Stamps();
  const auto last = std::find_if(stamps.rbegin(), stamps.rend(), [](const auto& s) { return s.discontinuity; });
  ASSERT_NE(last, stamps.rend());
  ASSERT_NE(last.base() - 1, stamps.begin());  // the seek's segment, not the first one
  const std::string bytes = video->Bytes();
  EXPECT_TRUE(bytes.substr(last->offset) == want.at(0xE0));
  LONGLONG current = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_GT(current, 0);
}

// A seek starts the segment at its target: delivery restarts at the group before it, whose
// samples come with times before 0 marked preroll, and the first sample that is not
// preroll lies at the target. While the graph is paused the position is the target (what
// the renderers hold), not how far the parser has read ahead; the earliest position is
// the stream's first time stamp.
TEST_F(SplitterFilter, SeekStartsTheSegmentAtItsTarget) {
  CStampSink* video = CStampSink::Create();
  ASSERT_EQ(graph_->AddFilter(video, u"video"), S_OK);
  video->Release();
  const auto outs = Build([&](CMpegSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? video->In() : nullptr; });
  ASSERT_EQ(outs.size(), 3u);
  double first = 0, length = 0;
  ASSERT_TRUE(ProbeTimes(&first, &length));
  CComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(static_cast<IPin*>(outs[0]));
  LONGLONG earliest = 0, latest = 0;
  ASSERT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_NEAR(earliest / 1e7, first, 0.05);
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  // 2.3 s into the stream: inside a group of pictures (12 pictures of 25 Hz each).
  LONGLONG target = earliest + 23 * kUnitsPerSecond / 10;
  ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  for (int i = 0; i < 100 && video->Stamps().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to read ahead
  LONGLONG current = 0;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_NEAR(current / 1e7, target / 1e7, 0.05);
  RunToCompletion();
  const auto stamps = video->Stamps();
  const auto segment = std::find_if(stamps.rbegin(), stamps.rend(), [](const auto& s) { return s.discontinuity; });
  ASSERT_NE(segment, stamps.rend());
  int preroll = 0;
  bool shownSeen = false;
  for (auto it = segment.base() - 1; it != stamps.end(); ++it) {
    if (!it->timed) continue;
    EXPECT_EQ(it->preroll, it->start < 0) << it->start;
    EXPECT_EQ(it->start, it->media - target);
    if (it->preroll) {
      ++preroll;
      EXPECT_FALSE(shownSeen) << "preroll only before the target";
    } else {
      shownSeen = true;
    }
  }
  EXPECT_GT(preroll, 0) << "the group before the target";
  EXPECT_TRUE(shownSeen);
}

// A file that a second process is still writing, served by a source that reports the
// length written so far; each time the reader has caught up, the writer adds 100003
// bytes (never a whole number of buffers). The splitter follows it to its end and
// delivers every payload byte once.
class CGrowingStream final : public CAsyncStream {
 public:
  CGrowingStream(const fs::path& src, const fs::path& dst) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
      const std::string helper = std::string(PEL_HELPER_DIR) + "/splitter_grow_writer";
      ::execl(helper.c_str(), helper.c_str(), src.c_str(), dst.c_str(), "100003", nullptr);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    to_ = toChild[1];
    from_ = fromChild[0];
    Answer();
    fd_ = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~CGrowingStream() override {
    ::close(to_);
    ::close(from_);
    if (fd_ >= 0) ::close(fd_);
    int st = 0;
    if (pid_ > 0) ::waitpid(pid_, &st, 0);
  }
  HRESULT Read(LONGLONG pos, LONG n, BYTE* buffer, LONG* got) override {
    std::lock_guard l(m_);
    readTo_ = std::max(readTo_, pos + n);
    const ssize_t r = ::pread(fd_, buffer, static_cast<size_t>(n), pos);
    if (r < 0) return E_FAIL;
    *got = static_cast<LONG>(r);
    return S_OK;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    std::lock_guard l(m_);
    LONGLONG size = Size();
    if (!done_ && readTo_ >= size) {
      const char c = 'g';
      if (::write(to_, &c, 1) != 1) return E_FAIL;
      Answer();
      ++grown;
      size = Size();
    }
    if (total) *total = size;
    if (available) *available = size;
    return S_OK;
  }
  int grown = 0;

 private:
  LONGLONG Size() {
    struct stat st{};
    return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  }
  void Answer() {
    char c = 0;
    if (::read(from_, &c, 1) != 1 || c == 'e') done_ = true;
  }
  std::mutex m_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, fd_ = -1;
  bool done_ = false;
  LONGLONG readTo_ = 0;
};

TEST_F(SplitterFilter, FollowsAFileAnotherProcessIsWriting) {
  const auto want = ParserBytes(file_, -1, nullptr);
  const fs::path grow = dir_ / "growing.vob";
  CGrowingStream stream(file_, grow);
  CMediaType mt(MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  HRESULT hr = S_OK;
  auto* source = new CAsyncReader("growing source", nullptr, &stream, mt, &hr);
  source->NonDelegatingAddRef();
  const auto outs = Build({}, source);
  source->Release();  // the graph holds it
  ASSERT_EQ(outs.size(), 3u);
  RunToCompletion();
  EXPECT_GT(stream.grown, 3);
  EXPECT_EQ(fs::file_size(grow), fs::file_size(file_));
  for (CMpegSplitterOutputPin* p : outs) EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()).size()) << p->StreamId();
  control_->Stop();
  graph_->Release();  // the source's stream goes before the graph otherwise
  graph_ = nullptr;
  control_.Release();
  events_.Release();
}

// Damaged bytes in the middle of the file. Bytes without a start code between two packs
// are skipped and lose nothing; a pack header that breaks the syntax drops what is pending
// and delivery resumes at a later buffer that begins cleanly. Either way there is no new
// segment, and the stream completes without an error.
TEST_F(SplitterFilter, DamageInTheMiddleIsSkipped) {
  const auto whole = ParserBytes(file_, -1, nullptr).at(0xE0);
  const std::string original = file_;
  for (const bool breakSyntax : {false, true}) {
    SCOPED_TRACE(breakSyntax);
    std::string data = ReadFile(original);
    const size_t at = data.find(std::string("\0\0\1\xBA", 4), data.size() / 2);
    ASSERT_NE(at, std::string::npos);
    if (breakSyntax) data[at + 4] = 0;  // neither MPEG-1 nor MPEG-2 marker bits
    else data.insert(at, std::string(150000, '\xFF'));
    file_ = (dir_ / "damaged.vob").string();
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << data; }
    CStampSink* video = CStampSink::Create();
    ASSERT_EQ(graph_->AddFilter(video, u"video"), S_OK);
    video->Release();
    const auto outs = Build([&](CMpegSplitterOutputPin* p) -> IPin* { return p->StreamId() == 0xE0 ? video->In() : nullptr; });
    file_ = original;
    ASSERT_EQ(outs.size(), 3u);
    RunToCompletion();
    const std::string got = video->Bytes();
    const auto stamps = video->Stamps();
    EXPECT_EQ(std::count_if(stamps.begin(), stamps.end(), [](const auto& s) { return s.discontinuity; }), 1);
    if (breakSyntax) {
      EXPECT_LT(got.size(), whole.size());
      EXPECT_GT(got.size(), whole.size() * 3 / 4);
    } else {
      EXPECT_TRUE(got == whole);
    }
    // The end of the stream arrives whole.
    const size_t tail = 100000;
    ASSERT_GT(got.size(), tail);
    EXPECT_TRUE(got.compare(got.size() - tail, tail, whole, whole.size() - tail, tail) == 0);
    TearDown();
    SetUp();
  }
}

// A broken pack header in the middle of a buffer, after packets of that buffer went to
// the pins' queues, then more than a ring's worth of bytes that begin with no pack or
// packet start code: every buffer of it is dropped. The queued samples must go out with
// the damaged buffer, or the ring's buffers under them never come back and the pull
// waits for good.
TEST_F(SplitterFilter, ALongDamagedStretchAfterQueuedSamplesDoesNotHang) {
  std::string data = ReadFile(file_);
  size_t at = data.find(std::string("\0\0\1\xBA", 4), data.size() / 2);
  while (at != std::string::npos && at % 65536 < 16384) at = data.find(std::string("\0\0\1\xBA", 4), at + 4);
  ASSERT_NE(at, std::string::npos);
  std::string garbage = std::string("\0\0\1\xBA\0", 5);
  while (garbage.size() < 10 * 65536) garbage += std::string("\0\0\1\x01\x55\xAA", 6);
  data.insert(at, garbage);
  const std::string original = file_;
  file_ = (dir_ / "stretch.vob").string();
  { std::ofstream(file_, std::ios::binary | std::ios::trunc) << data; }
  const auto outs = Build();
  file_ = original;
  ASSERT_EQ(outs.size(), 3u);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control_->Stop(), S_OK);
  }
}

// Garbage spliced in at ten places, inside packets and headers alike: delivery resumes at
// the next pack after each damaged place, so the pins keep as much as ffmpeg's stream copy
// of the damaged file does.
TEST_F(SplitterFilter, RecoveryAfterDamageKeepsWhatFfmpegKeeps) {
  std::string data = ReadFile(file_);
  std::mt19937 random(4711);
  std::vector<size_t> places;
  for (int i = 0; i < 10; ++i)
    places.push_back(std::uniform_int_distribution<size_t>(data.size() / 20, data.size() - data.size() / 20)(random));
  std::sort(places.rbegin(), places.rend());
  for (size_t place : places) {
    std::string garbage(std::uniform_int_distribution<size_t>(100, 5000)(random), '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    data.insert(place, garbage);
  }
  const std::string original = file_;
  file_ = (dir_ / "spliced.vob").string();
  { std::ofstream(file_, std::ios::binary | std::ios::trunc) << data; }
  // ffmpeg's stream copy of each stream of the damaged file.
  std::map<DWORD, size_t> ffmpeg;
  const std::pair<DWORD, const char*> maps[] = {{0xE0, "0:v:0 -f mpeg2video"}, {0xC0, "0:a:0 -f mp2"}, {0xC1, "0:a:1 -f mp2"}};
  for (const auto& [id, map] : maps) {
    const std::string out = (dir_ / ("copy_" + std::to_string(id))).string();
    const std::string cmd = "ffmpeg -nostdin -loglevel quiet -y -i " + file_ + " -map " + map + " -c copy " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ffmpeg[id] = fs::file_size(out);
  }
  const auto outs = Build();
  file_ = original;
  ASSERT_EQ(outs.size(), 3u);
  RunToCompletion();
  for (CMpegSplitterOutputPin* p : outs) {
    SCOPED_TRACE(p->StreamId());
    ASSERT_TRUE(ffmpeg.count(p->StreamId()));
    EXPECT_GE(p->BytesDelivered(), ffmpeg[p->StreamId()] * 99 / 100);
  }
}

// The connection rules: pull only, the offered input types, one seeking object.
TEST_F(SplitterFilter, PinRules) {
  IPin* in = splitter_ ? splitter_->Input() : nullptr;
  HRESULT hr = S_OK;
  CMpegSplitterFilter* f = CMpegSplitterFilter::Create(nullptr, &hr);
  in = f->Input();
  void* mem = reinterpret_cast<void*>(1);
  EXPECT_EQ(in->QueryInterface(IMemInputPin::kIid, &mem), E_NOINTERFACE);
  EXPECT_EQ(mem, nullptr);
  CMediaType program(MEDIATYPE_Stream);
  program.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(f->Input()->CheckMediaType(&program), S_OK);
  program.SetFormatType(&FORMAT_VideoInfo);
  EXPECT_EQ(f->Input()->CheckMediaType(&program), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType first;
  ASSERT_EQ(f->Input()->GetMediaType(0, &first), S_OK);
  EXPECT_TRUE(first.subtype == MEDIASUBTYPE_MPEG1System);
  f->Release();

  const auto outs = Build();
  ASSERT_EQ(outs.size(), 3u);
  CMpegSplitterOutputPin* videoPin = nullptr;
  CMpegSplitterOutputPin* audioPin = nullptr;
  for (CMpegSplitterOutputPin* p : outs) {
    if (p->StreamId() == 0xE0) videoPin = p;
    if (p->StreamId() == 0xC0) audioPin = p;
  }
  ASSERT_TRUE(videoPin && audioPin);
  EXPECT_EQ(splitter_->MasterPin(), audioPin);
  CComPtr<IMediaSeeking> a = Query<IMediaSeeking>(static_cast<IPin*>(audioPin));
  CComPtr<IMediaSeeking> v = Query<IMediaSeeking>(static_cast<IPin*>(videoPin));
  EXPECT_EQ(a.Get(), v.Get());
  // The output's own type only; an MPEG-1 audio type fits either system.
  CMediaType other = videoPin->CurrentMediaType();
  other.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  EXPECT_EQ(videoPin->CheckMediaType(&other), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType audio = audioPin->CurrentMediaType();
  EXPECT_EQ(audioPin->CheckMediaType(&audio), S_OK);
}

TEST_F(SplitterFilter, RenderFilePicksTheSplitterForAProgramStream) {
  ASSERT_EQ(RegisterSplitterFilter(), S_OK);
  // The Null Renderer as the last choice for any stream (no decoder is registered here).
  auto reg = pel::LookupFilter(CLSID_NullRenderer);
  ASSERT_TRUE(reg);
  reg->merit = MERIT_DO_NOT_USE + 1;
  ASSERT_EQ(pel::RegisterFilter(*reg), S_OK);
  const auto want = ParserBytes(file_, -1, nullptr);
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
    auto* p = static_cast<CMpegSplitterOutputPin*>(splitter->GetPin(i));
    ASSERT_TRUE(p->IsConnected());
    EXPECT_EQ(p->BytesDelivered(), want.at(p->StreamId()).size());
  }
}

// A grabber's graph: the splitter is in the graph before the file source is rendered with
// the capture graph builder, so intelligent connection uses it; the graph's own
// IMediaSeeking reaches it through the renderers.
TEST_F(SplitterFilter, RenderStreamUsesTheSplitterInTheGraph) {
  auto reg = pel::LookupFilter(CLSID_NullRenderer);
  ASSERT_TRUE(reg);
  reg->merit = MERIT_DO_NOT_USE + 1;
  ASSERT_EQ(pel::RegisterFilter(*reg), S_OK);
  HRESULT hr = S_OK;
  CMpegSplitterFilter* splitter = CMpegSplitterFilter::Create(nullptr, &hr);
  ASSERT_EQ(graph_->AddFilter(splitter, u"MS Splitter"), S_OK);
  splitter->Release();
  CComPtr<IBaseFilter> src;
  ASSERT_EQ(src.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(Query<IFileSourceFilter>(src.Get())->Load(U16(file_).c_str(), nullptr), S_OK);
  ASSERT_EQ(graph_->AddFilter(src, u"source"), S_OK);
  CComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(builder.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(builder->SetFiltergraph(graph_), S_OK);
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(nullptr, nullptr, src, nullptr, nullptr)));
  ASSERT_TRUE(splitter->Input()->IsConnected());
  CComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(graph_);
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_GT(duration, 5 * kUnitsPerSecond);
  LONGLONG pos = 3 * kUnitsPerSecond;
  EXPECT_TRUE(SUCCEEDED(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr,
                                              AM_SEEKING_NoPositioning)));
  RunToCompletion();
}

// Damaged copies of the stream (bytes flipped, ranges zeroed or repeated, the file cut
// short): every run ends with the stream's end or an error abort, never a hang, and Stop
// returns.
TEST_F(SplitterFilter, DamagedStreamsEndAndStop) {
  const std::string clean = ReadFile(file_);
  const std::string original = file_;
  std::mt19937 random(20261219);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    std::string data = clean;
    auto at = [&](size_t span) { return std::uniform_int_distribution<size_t>(0, data.size() - span - 1)(random); };
    switch (round % 4) {
      case 0:
        for (int k = 0; k < 200; ++k) data[at(1)] ^= static_cast<char>(1 << (random() % 8));
        break;
      case 1: {
        const size_t n = 1 + random() % 70000;
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at(n)), n, '\0');
        break;
      }
      case 2: {
        const size_t n = 1 + random() % 70000, from = at(n);
        data.insert(at(0), data.substr(from, n));
        break;
      }
      default:
        data.resize(data.size() / 2 + random() % (data.size() / 2));
        break;
    }
    file_ = (dir_ / "damaged.vob").string();
    { std::ofstream(file_, std::ios::binary | std::ios::trunc) << data; }
    const auto outs = Build();
    file_ = original;
    if (outs.empty()) {  // discovery refused it: fine
      TearDown();
      SetUp();
      continue;
    }
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
    EXPECT_EQ(control_->Stop(), S_OK);
    TearDown();
    SetUp();
  }
}

}  // namespace
