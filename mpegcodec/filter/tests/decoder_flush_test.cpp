// The decoder fed by a push source: a whole elementary stream in one sample, samples
// without time stamps, and a flush that arrives while Receive is delivering pictures.
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/video_decoder_filter.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/dshow/tests/test_filters.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace mpegcodec;
using testf::Query;

namespace {

constexpr int kFrames = 60;

// Untimed samples of `chunk` bytes of an elementary stream.
class CElementaryStream final : public CSourceStream {
 public:
  CElementaryStream(CSource* filter, HRESULT* hr, std::vector<uint8_t> bytes, size_t chunk)
      : CSourceStream("elementary", hr, filter, u"Out"), bytes_(std::move(bytes)), chunk_(chunk) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    mt->InitMediaType();
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    mt->formattype = FORMAT_MPEG2Video;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, 352, 240};
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = 352;
    info.hdr.bmiHeader.biHeight = 240;
    mt->SetFormat(reinterpret_cast<const BYTE*>(&info), SIZE_MPEG2VIDEOINFO(4));
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{2, static_cast<LONG>(chunk_), 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (at_ > 0 && gate) gate->Wait();
    if (at_ >= bytes_.size()) return S_FALSE;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const size_t n = std::min(chunk_, bytes_.size() - at_);
    std::memcpy(p, bytes_.data() + at_, n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    at_ += n;
    return S_OK;
  }
  HRESULT OnThreadCreate() override {
    at_ = 0;
    return S_OK;
  }
  // Set: every buffer after the first waits for it (manual reset).
  CAMEvent* gate = nullptr;

 private:
  std::vector<uint8_t> bytes_;
  size_t chunk_;
  size_t at_ = 0;
};

class CElementarySource final : public CSource {
 public:
  CElementarySource(std::vector<uint8_t> bytes, size_t chunk) : CSource("elementary source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    stream = new CElementaryStream(this, &hr, std::move(bytes), chunk);
  }
  CElementaryStream* stream = nullptr;
};

// Keeps the start times; can hold the stream after a number of pictures.
class CTimesSink final : public CBaseRenderer {
 public:
  explicit CTimesSink(HRESULT* hr, const GUID& subtype = MEDIASUBTYPE_I420)
      : CBaseRenderer(GUID_NULL, "times sink", nullptr, hr), subtype_(subtype) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->subtype == subtype_ && (mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_VideoInfo)
               ? S_OK
               : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    REFERENCE_TIME t0 = 0, t1 = 0;
    s->GetTime(&t0, &t1);
    std::unique_lock l(m_);
    lengths.push_back(s->GetActualDataLength());
    starts.push_back(t0);
    stops.push_back(t1);
    cv_.notify_all();
    cv_.wait(l, [&] { return holdAfter < 0 || static_cast<int>(starts.size()) < holdAfter; });
    return S_OK;
  }
  bool WaitFor(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return static_cast<int>(starts.size()) >= n; });
  }
  void Release_() {
    std::lock_guard l(m_);
    holdAfter = -1;
    cv_.notify_all();
  }
  size_t Count() {
    std::lock_guard l(m_);
    return starts.size();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<REFERENCE_TIME> starts, stops;
  std::vector<LONG> lengths;
  int holdAfter = -1;
  GUID subtype_;
};

class DecoderPush : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("decoder_push_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string es = (dir_ / "clip.m2v").string();
    if (pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=352x240:rate=30000/1001", "-frames:v", std::to_string(kFrames),
                                  "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video", es})
            .exitCode == 0) {
      std::ifstream in(es, std::ios::binary);
      stream_.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // rgb: the sink takes RGB32 in a VIDEOINFOHEADER, connected with that type given.
  void Build(size_t chunk, bool rgb = false) {
    ASSERT_FALSE(stream_.empty());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);
    auto* source = new CElementarySource(stream_, chunk);
    source->stream->gate = &gate_;
    HRESULT hr = S_OK;
    decoder_ = CMpeg2VideoDecoder::Create(nullptr, &hr);
    sink_ = new CTimesSink(&hr, rgb ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_I420);
    ASSERT_EQ(graph_->AddFilter(source, u"source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(decoder_, u"decoder"), S_OK);
    ASSERT_EQ(graph_->AddFilter(sink_, u"sink"), S_OK);
    decoder_->Release();  // the graph holds them
    ASSERT_EQ(graph_->ConnectDirect(source->GetPin(0), decoder_->GetPin(0), nullptr), S_OK);
    CMediaType rgbType(MEDIATYPE_Video);
    rgbType.SetSubtype(&MEDIASUBTYPE_RGB32);
    rgbType.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = 40;
    vih.bmiHeader.biWidth = 352;
    vih.bmiHeader.biHeight = 240;
    vih.bmiHeader.biBitCount = 32;
    vih.bmiHeader.biSizeImage = 352 * 240 * 4;
    rgbType.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    rgbType.SetSampleSize(352 * 240 * 4);
    ASSERT_EQ(graph_->ConnectDirect(decoder_->GetPin(1), sink_->GetPin(0), rgb ? &rgbType : nullptr), S_OK);
    control_ = Query<IMediaControl>(graph_);
    events_ = Query<IMediaEventEx>(graph_);
  }
  void SetUp() override { gate_.Set(); }
  void TearDown() override {
    gate_.Set();
    if (control_) control_->Stop();
    control_.Release();
    events_.Release();
    if (graph_) graph_->Release();
  }
  static fs::path dir_;
  static std::vector<uint8_t> stream_;
  CAMEvent gate_{true};
  IGraphBuilder* graph_ = nullptr;
  CMpeg2VideoDecoder* decoder_ = nullptr;
  CTimesSink* sink_ = nullptr;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEventEx> events_;
};
fs::path DecoderPush::dir_;
std::vector<uint8_t> DecoderPush::stream_;

// Samples without times: the first picture starts at 0, each later one where the last
// stopped, each lasting one 29.97 Hz frame period (333666 units, truncated); the
// pictures held back by the splitter and the core come at the end of the stream.
TEST_F(DecoderPush, UntimedSamplesGiveConsecutiveTimesAndEveryPicture) {
  Build(4096);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
  std::lock_guard l(sink_->m_);
  ASSERT_EQ(sink_->starts.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(sink_->starts[0], 0);
  for (size_t i = 0; i < sink_->starts.size(); ++i) {
    EXPECT_EQ(sink_->stops[i] - sink_->starts[i], 333666) << i;
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(sink_->starts[i] - sink_->starts[i - 1]), 333667.0, 1.0) << i;
    }
  }
}

// The whole stream in one sample: a flush while Receive delivers stops it after the
// picture in progress, and BeginFlush returns only once Receive has.
TEST_F(DecoderPush, BeginFlushDuringALongReceiveStopsItAfterThePictureInProgress) {
  Build(stream_.size());
  sink_->holdAfter = 5;
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(sink_->WaitFor(5));
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    sink_->Release_();
  });
  IPin* in = decoder_->GetPin(0);
  EXPECT_EQ(in->BeginFlush(), S_OK);
  EXPECT_TRUE(released.load()) << "BeginFlush returned while Receive was still delivering";
  const size_t delivered = sink_->Count();
  EXPECT_EQ(in->EndFlush(), S_OK);
  release.join();
  EXPECT_LE(delivered, 6u);
  EXPECT_LT(sink_->Count(), static_cast<size_t>(kFrames));
}

// The end of the stream right after a flush (a seek to the end whose data all lies before
// the segment's start) brings no picture of what was flushed: neither the one whose bytes
// were still coming nor those the decoder held back for display.
TEST_F(DecoderPush, AnEndOfStreamAfterAFlushDeliversNothingFromBeforeIt) {
  Build(stream_.size());
  gate_.Reset();  // the source's end of stream waits until the flush is over
  sink_->holdAfter = 5;
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(sink_->WaitFor(5));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sink_->Release_();
  });
  IPin* in = decoder_->GetPin(0);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  release.join();
  ASSERT_EQ(in->EndFlush(), S_OK);
  const size_t delivered = sink_->Count();
  gate_.Set();
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(sink_->Count(), delivered) << "pictures from before the flush came after it";
}

// Stopped and run again without a new segment: the second run is a stream of its own,
// every picture again, its times from 0.
TEST_F(DecoderPush, ASecondRunDecodesTheWholeStreamAgain) {
  Build(4096);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
    ASSERT_EQ(control_->Stop(), S_OK);
  }
  std::lock_guard l(sink_->m_);
  ASSERT_EQ(sink_->starts.size(), static_cast<size_t>(2 * kFrames));
  EXPECT_EQ(sink_->starts[kFrames], 0);
  for (size_t i = 1; i < static_cast<size_t>(kFrames); ++i)
    EXPECT_EQ(sink_->starts[kFrames + i], sink_->starts[i]) << i;
}

// An output connected with another subtype (RGB here: the subtype is not examined)
// stands, and its samples come with length 0 (nothing is converted).
TEST_F(DecoderPush, AnOutputOfAnotherSubtypeGetsEmptySamples) {
  Build(4096, true);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK);
  std::lock_guard l(sink_->m_);
  ASSERT_EQ(sink_->lengths.size(), static_cast<size_t>(kFrames));
  for (LONG n : sink_->lengths) EXPECT_EQ(n, 0);
}

}  // namespace
