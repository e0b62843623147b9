// The video decoder in a real graph: File Source -> the MPEG splitter -> the decoder ->
// a sink that keeps every picture, over program streams made by ffmpeg, with libavcodec's
// pictures (converted by ffmpeg to the output layout) as the oracle.
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/registration.h"
#include "mpegcodec/filter/video_decoder_filter.h"
#include "muxlab/splitter/splitter_filter.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace mpegcodec;
using testf::PinAt;
using testf::Query;

namespace {

// The ffmpeg command lines spell the same size out as 352x240, so a change here must be made there
// too.
constexpr int kWidth = 352, kHeight = 240;
constexpr int kFrames = 120;  // 4 s at 29.97

std::u16string U16(const std::string& s) {
  std::u16string w;
  pel::Utf8ToUtf16(s, w);
  return w;
}

// A file that cannot be opened gives an empty vector, not an error, so callers compare the size
// with what they expect.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool RunTool(const std::vector<std::string>& argv) { return pel::testkit::RunProgram(argv).exitCode == 0; }

// One picture as the sink got it.
struct Delivered {
  // A copy, because the sample's buffer goes back to the allocator and is filled again after
  // DoRenderSample returns.
  std::vector<uint8_t> bytes;
  REFERENCE_TIME start = 0, stop = 0;
  bool afterFlush = false;
};

// Accepts one subtype in one format type; keeps every sample. It can hold the stream
// after a number of pictures until released.
class CPictureSink final : public CBaseRenderer {
 public:
  // Returns the sink with one reference, owned by the caller. The tests give it up after Build,
  // when the graph holds its own, and go on using the raw pointer while the graph lives.
  static CPictureSink* Create(const GUID& subtype, const GUID& format) {
    HRESULT hr = S_OK;
    auto* f = new CPictureSink(subtype, format, &hr);
    f->NonDelegatingAddRef();
    return f;
  }
  // Refusing every other pair of subtype and format type is what makes a connection without a
  // given type settle on the output kind under test.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Video && mt->subtype == subtype_ && mt->formattype == format_ ? S_OK : S_FALSE;
  }
  // Runs on the streaming thread: stores the picture under the lock, wakes WaitFor, then blocks
  // here while a hold is in force. The wait gives up the lock, so the test thread can still read
  // the pictures, mark a flush or release the hold.
  HRESULT DoRenderSample(IMediaSample* s) override {
    Delivered d;
    s->GetTime(&d.start, &d.stop);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    d.bytes.assign(p, p + s->GetActualDataLength());
    std::unique_lock l(m_);
    d.afterFlush = flushed_;
    pictures_.push_back(std::move(d));
    cv_.notify_all();
    // With a hold of 30 the first 29 pictures pass; the 30th is stored and then waits, so the
    // decoder stays inside its delivery of it.
    cv_.wait(l, [&] { return holdAfter_ < 0 || static_cast<int>(pictures_.size()) < holdAfter_; });
    return S_OK;
  }
  // The mark is set before the base class flushes, so every picture stored from then on counts as
  // after the flush. The lock ends with the inner block and is not held during the base call. A
  // picture held in DoRenderSample is not woken here; that takes Release_.
  HRESULT BeginFlush() override {
    {
      std::lock_guard l(m_);
      flushed_ = true;
    }
    return CBaseRenderer::BeginFlush();
  }
  void HoldAfter(int n) {
    std::lock_guard l(m_);
    holdAfter_ = n;
  }
  // False after 20 seconds, so that a stalled graph fails the test instead of hanging it.
  bool WaitFor(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return static_cast<int>(pictures_.size()) >= n; });
  }
  // Lifts the hold and wakes the streaming thread; it has nothing to do with the reference count.
  void Release_() {
    std::lock_guard l(m_);
    holdAfter_ = -1;
    cv_.notify_all();
  }
  std::vector<Delivered> Pictures() {
    std::lock_guard l(m_);
    return pictures_;
  }
  IPin* In() { return GetPin(0); }

 private:
  CPictureSink(const GUID& subtype, const GUID& format, HRESULT* hr)
      : CBaseRenderer(GUID_NULL, "picture sink", nullptr, hr), subtype_(subtype), format_(format) {}
  GUID subtype_, format_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Delivered> pictures_;
  bool flushed_ = false;
  // Negative means no hold.
  int holdAfter_ = -1;
};

// PSNR of two equally long byte blocks; 99 when equal.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  // Equal blocks would otherwise divide by zero below.
  if (sse == 0) return 99.0;
  // The tests ask for 48 dB. An error of 1 in every byte gives 10 * log10(65025), about 48.13, and
  // just passes; a mean squared error above about 1.03 fails.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sse);
}

struct OutputKind {
  const char* name;
  GUID subtype;
  GUID format;
  const char* pixFmt;  // ffmpeg's layout of the same bytes
  bool swapChroma;     // YV12: ffmpeg's yuv420p with the chroma planes swapped
};

// The seek test takes entry 2, I420 with FORMAT_VideoInfo2, by its index, so new kinds belong at
// the end.
const OutputKind kKinds[] = {
    {"YV12_VIH2", MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, "yuv420p", true},
    {"IYUV_VIH2", MEDIASUBTYPE_IYUV, FORMAT_VideoInfo2, "yuv420p", false},
    {"I420_VIH2", MEDIASUBTYPE_I420, FORMAT_VideoInfo2, "yuv420p", false},
    {"YUY2_VIH2", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, "yuyv422", false},
    {"YV12_VIH", MEDIASUBTYPE_YV12, FORMAT_VideoInfo, "yuv420p", true},
    {"IYUV_VIH", MEDIASUBTYPE_IYUV, FORMAT_VideoInfo, "yuv420p", false},
    {"I420_VIH", MEDIASUBTYPE_I420, FORMAT_VideoInfo, "yuv420p", false},
    {"YUY2_VIH", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, "yuyv422", false},
};

class DecoderGraph : public ::testing::TestWithParam<OutputKind> {
 protected:
  // Runs once for the parameterised tests and once for the TEST_F ones, which are a suite of their
  // own. The duration is 4.004 s less 0.01: picture 119 starts at 3.971 s and is included, picture
  // 120 would start at 4.004 s and is not, which gives exactly kFrames. If ffmpeg fails, the empty
  // file_ makes each SetUp fail.
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("decoder_graph_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "clip.vob").string();
    // B pictures, fixed groups of 12 and no scene-cut intra pictures: the key pictures
    // are every 12th in display order.
    if (!RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=352x240:rate=30000/1001:duration=" + std::to_string(kFrames * 1001.0 / 30000.0 - 0.01),
              "-f", "lavfi", "-i", "sine=frequency=440:duration=4:sample_rate=48000", "-c:v", "mpeg2video", "-b:v",
              "3M", "-g", "12", "-bf", "2", "-sc_threshold", "1000000000", "-c:a", "mp2", "-b:a", "128k", "-f",
              "vob", file_}))
      file_.clear();
  }
  static void TearDownTestSuite() {
    // The overload with an error code does not throw when something cannot be removed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // libavcodec's pictures in the given layout, one after another.
  static std::vector<uint8_t> Reference(const std::string& pixFmt) {
    const std::string out = (dir_ / ("ref_" + pixFmt + ".raw")).string();
    // Decoded once for each layout; later tests of the suite read the same file again.
    if (!fs::exists(out)) {
      EXPECT_TRUE(RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file_, "-map", "0:v", "-f",
                           "rawvideo", "-pix_fmt", pixFmt, out}));
    }
    return ReadBytes(out);
  }
  // ffmpeg's own 4:2:0 to 4:2:2 conversion interpolates chroma between rows; the YUY2
  // output repeats each chroma row for two luma rows. The oracle is libavcodec's 4:2:0
  // picture packed that way, and its luma must also equal ffmpeg's yuyv422 luma.
  static std::vector<uint8_t> PackedReference() {
    const std::vector<uint8_t> planar = Reference("yuv420p");
    const size_t luma = static_cast<size_t>(kWidth) * kHeight, frame = luma * 3 / 2;
    std::vector<uint8_t> out;
    // Planar pictures take 3/2 bytes a pixel and packed ones 2, hence the factor 4/3.
    out.reserve(planar.size() / 3 * 4);
    for (size_t f = 0; f + frame <= planar.size(); f += frame) {
      const uint8_t* y = planar.data() + f;
      const uint8_t* u = y + luma;
      const uint8_t* v = u + luma / 4;
      for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; c += 2) {
          // Rows 0 and 1 share chroma row 0, rows 2 and 3 row 1. For r = 3, c = 4 the index is 1 *
          // 176 + 2 = 178.
          const size_t ci = static_cast<size_t>(r / 2) * (kWidth / 2) + c / 2;
          out.insert(out.end(), {y[r * kWidth + c], u[ci], y[r * kWidth + c + 1], v[ci]});
        }
    }
    return out;
  }
  // Both registrations must come before Build, which creates the file source, the decoder and the
  // null renderers by their class identifiers.
  void SetUp() override {
    ASSERT_FALSE(file_.empty());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
    ASSERT_EQ(RegisterMpegCodecFilters(), S_OK);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    control_ = Query<IMediaControl>(graph_);
    events_ = Query<IMediaEventEx>(graph_);
    // Without a clock the renderers do not wait for the start times, so the clip runs as fast as
    // it decodes.
    Query<IMediaFilter>(graph_)->SetSyncSource(nullptr);
  }
  // Also runs when SetUp stopped early, hence the checks for null. The graph is stopped first, and
  // the interfaces obtained from it are given back before the last reference to it.
  void TearDown() override {
    if (control_) control_->Stop();
    control_.Release();
    events_.Release();
    if (graph_) graph_->Release();
  }
  // File Source -> splitter -> decoder -> sink on the video pin; Null Renderers elsewhere.
  void Build(CPictureSink* sink, const std::string& path = file_) {
    CComPtr<IBaseFilter> src;
    ASSERT_EQ(src.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // Names the file a program stream, so the type handed to the splitter does not depend on the
    // file's extension.
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    ASSERT_EQ(Query<IFileSourceFilter>(src.Get())->Load(U16(path).c_str(), &mt), S_OK);
    ASSERT_EQ(graph_->AddFilter(src, u"source"), S_OK);
    HRESULT hr = S_OK;
    auto* splitter = MPEG::CMpegSplitterFilter::Create(nullptr, &hr);
    ASSERT_EQ(graph_->AddFilter(splitter, u"splitter"), S_OK);
    splitter->Release();
    ASSERT_EQ(graph_->ConnectDirect(PinAt(src, 0), splitter->Input(), nullptr), S_OK);
    CComPtr<IBaseFilter> decoder;
    ASSERT_EQ(decoder.CoCreateInstance(CLSID_Mpeg2VideoDecoder, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(graph_->AddFilter(decoder, u"VELMORA MPEG-2 Decoder"), S_OK);
    // The casts go down the class hierarchy one base at a time so that the pointer is adjusted at
    // each step. This relies on the decoder being created in this process. decoder_ holds no
    // reference: it is valid while the graph keeps the filter.
    decoder_ = static_cast<CMpeg2VideoDecoder*>(static_cast<CBaseFilter*>(static_cast<IBaseFilter*>(decoder.Get())));
    ASSERT_EQ(graph_->AddFilter(sink, u"sink"), S_OK);
    for (int i = 1; i < splitter->GetPinCount(); ++i) {
      auto* out = static_cast<MPEG::CMpegSplitterOutputPin*>(splitter->GetPin(i));
      // 0xE0 is the MPEG stream id of the first video stream.
      if (out->StreamId() == 0xE0) {
        // The decoder's input is connected before its output, so the picture format is known when
        // the output type is agreed on with the sink.
        ASSERT_EQ(graph_->ConnectDirect(out, PinAt(decoder, 0), nullptr), S_OK);
        ASSERT_EQ(graph_->ConnectDirect(PinAt(decoder, 1), sink->In(), nullptr), S_OK);
        continue;
      }
      // The audio needs a renderer as well: its data must have somewhere to go, and the graph
      // reports completion when all its renderers have seen the end of the stream.
      CComPtr<IBaseFilter> nul;
      ASSERT_EQ(nul.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
      // A success code other than S_OK, such as the one for a changed name, is fine here.
      ASSERT_TRUE(SUCCEEDED(graph_->AddFilter(nul, nullptr)));
      ASSERT_EQ(graph_->ConnectDirect(out, PinAt(nul, 0), nullptr), S_OK);
    }
  }
  void WaitComplete() {
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    // The wait also ends on an error or user abort, so its S_OK alone does not show that the
    // stream played to its end.
    EXPECT_EQ(code, EC_COMPLETE);
  }
  // The reference picture that a delivered one equals, or -1 (checked from `from` on).
  static int MatchReference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& ref, size_t frameBytes,
                            int from, double* psnr) {
    const int frames = static_cast<int>(ref.size() / frameBytes);
    // The first picture that reaches 48 dB is taken, not the best one. A start of -1 or less
    // counts as 0.
    for (int i = std::max(from, 0); i < frames; ++i) {
      const double p = Psnr(got.data(), ref.data() + static_cast<size_t>(i) * frameBytes, frameBytes);
      if (p >= 48.0) {
        *psnr = p;
        return i;
      }
    }
    return -1;
  }

  static fs::path dir_;
  static std::string file_;
  IGraphBuilder* graph_ = nullptr;
  CMpeg2VideoDecoder* decoder_ = nullptr;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEventEx> events_;
};
fs::path DecoderGraph::dir_;
std::string DecoderGraph::file_;

// The delivered bytes in ffmpeg's layout of the kind.
std::vector<uint8_t> AsReferenceLayout(const OutputKind& k, std::vector<uint8_t> bytes) {
  if (!k.swapChroma) return bytes;
  // For 352x240 the luma is 84480 bytes and each chroma plane 21120. YV12 has V at 84480 and U at
  // 105600; the copy takes the luma, then U, then V.
  const size_t luma = static_cast<size_t>(kWidth) * kHeight, chroma = luma / 4;
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(luma));
  out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(luma + chroma),
             bytes.begin() + static_cast<ptrdiff_t>(luma + 2 * chroma));
  out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(luma),
             bytes.begin() + static_cast<ptrdiff_t>(luma + chroma));
  return out;
}

// 168960 bytes for the packed layout, 126720 for the planar ones.
size_t FrameBytes(const OutputKind& k) {
  return std::string(k.pixFmt) == "yuyv422" ? static_cast<size_t>(kWidth) * kHeight * 2
                                            : static_cast<size_t>(kWidth) * kHeight * 3 / 2;
}

TEST_P(DecoderGraph, EveryPictureInDisplayOrderEqualToLibavcodec) {
  const OutputKind& kind = GetParam();
  const bool packed = std::string(kind.pixFmt) == "yuyv422";
  const std::vector<uint8_t> ref = packed ? PackedReference() : Reference(kind.pixFmt);
  // A second oracle for YUY2, used for the luma alone, since ffmpeg's chroma is interpolated.
  const std::vector<uint8_t> ffmpegPacked = packed ? Reference(kind.pixFmt) : std::vector<uint8_t>{};
  const size_t frameBytes = FrameBytes(kind);
  // A complete reference keeps the reads at i * frameBytes below inside the vector.
  ASSERT_EQ(ref.size(), frameBytes * kFrames);
  if (packed) {
    ASSERT_EQ(ffmpegPacked.size(), ref.size());
  }
  CPictureSink* sink = CPictureSink::Create(kind.subtype, kind.format);
  Build(sink);
  sink->Release();  // the graph holds it
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  WaitComplete();
  const auto pictures = sink->Pictures();
  // The full count includes the pictures the decoder holds back for reordering, which have to come
  // out at the end of the stream.
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pictures[i].bytes.size(), frameBytes);
    const auto got = AsReferenceLayout(kind, pictures[i].bytes);
    EXPECT_GE(Psnr(got.data(), ref.data() + i * frameBytes, frameBytes), 48.0);
    if (packed) {
      std::vector<uint8_t> a, b;
      // In YUY2 the even bytes are luma, so steps of 2 leave the chroma out.
      for (size_t k = 0; k < frameBytes; k += 2) {
        a.push_back(got[k]);
        b.push_back(ffmpegPacked[i * frameBytes + k]);
      }
      EXPECT_GE(Psnr(a.data(), b.data(), a.size()), 48.0) << "luma against ffmpeg's yuyv422";
    }
    // A picture lasts 1001/30000 s, or 333666.67 units of 100 ns, cut to 333666. The distance
    // between two starts may round either way, hence the tolerance of 1 below.
    EXPECT_EQ(pictures[i].stop - pictures[i].start, 333666);
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(pictures[i].start - pictures[i - 1].start), 333667.0, 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OutputTypes, DecoderGraph, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A seek while the pictures stream: the graph flushes the decoder in the middle of the
// stream and starts a new segment. What comes after starts at a key picture and is
// again libavcodec's pictures, one after another to the end.
TEST_F(DecoderGraph, FlushAndNewSegmentAfterASeekRestartAtAKeyPicture) {
  // A TEST_F has no parameter, so the kind is picked from the table and GetParam must not be
  // called.
  const OutputKind& kind = kKinds[2];
  const std::vector<uint8_t> ref = Reference(kind.pixFmt);
  const size_t frameBytes = FrameBytes(kind);
  CPictureSink* sink = CPictureSink::Create(kind.subtype, kind.format);
  Build(sink);
  sink->Release();
  // Set before Run, so that the stream is sure to be caught in the middle, with 30 of the 120
  // pictures delivered.
  sink->HoldAfter(30);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(sink->WaitFor(30));
  // The seek's flush has to wait for the delivery in progress, which is blocked in the sink. The
  // hold is therefore lifted from another thread while SetPositions runs; lifting it earlier would
  // let the stream run on before the seek.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sink->Release_();
  });
  // Two seconds in units of 100 ns.
  LONGLONG pos = 2 * 10'000'000LL;
  const HRESULT seek = Query<IMediaSeeking>(graph_)->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                                                                   AM_SEEKING_NoPositioning);
  // Joined before the result is checked: leaving the test with the thread still joinable would end
  // the process.
  release.join();
  ASSERT_EQ(seek, S_OK);
  WaitComplete();
  const auto pictures = sink->Pictures();
  std::vector<Delivered> after;
  for (const auto& p : pictures)
    if (p.afterFlush) after.push_back(p);
  ASSERT_FALSE(after.empty());
  // If every picture came again, the seek would have gone back to the start.
  ASSERT_LT(after.size(), static_cast<size_t>(kFrames));
  double psnr = 0;
  const int first = MatchReference(after[0].bytes, ref, frameBytes, 0, &psnr);
  ASSERT_GE(first, 0) << "the first picture after the seek matches no reference picture";
  // Key pictures are 12 apart, so the index must be a multiple of 12.
  EXPECT_EQ(first % 12, 0) << "not a key picture: " << first;
  // Two seconds are 59.94 pictures. The key picture before that is 48; the range also admits the
  // one right after, 60, and the one a group earlier, 36.
  EXPECT_LE(first, 60);
  EXPECT_GE(first, 36);
  // Every later picture is the next reference picture, to the end of the stream.
  EXPECT_EQ(static_cast<int>(after.size()), kFrames - first);
  // The second condition keeps the reads inside the reference even when the count checked above is
  // wrong.
  for (size_t i = 1; i < after.size() && first + static_cast<int>(i) < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(after[i].bytes.size(), frameBytes);
    EXPECT_GE(Psnr(after[i].bytes.data(), ref.data() + (first + i) * frameBytes, frameBytes), 48.0);
    EXPECT_NEAR(static_cast<double>(after[i].start - after[i - 1].start), 333667.0, 1.0);
  }
}

// A 4:2:2 stream in YUY2 carries its chroma rows unchanged: ffmpeg's yuyv422 of
// libavcodec's 4:2:2 pictures is the oracle.
TEST_F(DecoderGraph, FourTwoTwoStreamInYuy2EqualsLibavcodec) {
  const std::string path = (dir_ / "422.vob").string();
  ASSERT_TRUE(RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=352x240:rate=30000/1001:duration=1", "-pix_fmt", "yuv422p", "-c:v",
                       "mpeg2video", "-b:v", "4M", "-bf", "2", "-f", "vob", path}));
  const std::string refPath = (dir_ / "422.yuy").string();
  ASSERT_TRUE(RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt",
                       "yuyv422", refPath}));
  const std::vector<uint8_t> ref = ReadBytes(refPath);
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
  // An empty reference would let a graph that delivers nothing pass.
  ASSERT_GT(ref.size(), 0u);
  CPictureSink* sink = CPictureSink::Create(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo);
  Build(sink, path);
  sink->Release();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  WaitComplete();
  const auto pictures = sink->Pictures();
  // The number of pictures is taken from the reference, so it need not be worked out from the
  // duration.
  ASSERT_EQ(pictures.size(), ref.size() / frameBytes);
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pictures[i].bytes.size(), frameBytes);
    EXPECT_GE(Psnr(pictures[i].bytes.data(), ref.data() + i * frameBytes, frameBytes), 48.0);
  }
}

// Intra pictures of 1.1 MB and 0.9 MB do not fit the 512 KiB picture buffers: they are
// dropped (counted, with a trace line) and nothing is written past the buffers; the
// pictures that fit are delivered and equal libavcodec's.
TEST_F(DecoderGraph, OversizePicturesAreDroppedAndTheOthersDelivered) {
  const std::string big = (dir_ / "big.vob").string();
  ASSERT_TRUE(RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "nullsrc=size=1280x720:rate=30000/1001:duration=0.2,geq=random(1)*255:128:128", "-c:v",
                       "mpeg2video", "-q:v", "1", "-g", "1", "-maxrate", "80M", "-bufsize", "20M", "-f", "vob", big}));
  const std::string refPath = (dir_ / "big.yuv").string();
  ASSERT_TRUE(RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", big, "-f", "rawvideo", "-pix_fmt",
                       "yuv420p", refPath}));
  const std::vector<uint8_t> ref = ReadBytes(refPath);
  const size_t frameBytes = 1280 * 720 * 3 / 2;
  // A remainder would mean that the picture size assumed here is not the one ffmpeg wrote.
  ASSERT_EQ(ref.size() % frameBytes, 0u);
  const int frames = static_cast<int>(ref.size() / frameBytes);
  // libavcodec's coded sizes of the pictures, to know how many cannot fit.
  const auto sizes = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of", "csv=p=0", big});
  int oversize = 0;
  // One packet size to a line. stol stops at the first character that is not a digit, and a last
  // line without a line break ends the loop through npos.
  for (size_t at = 0; at < sizes.out.size();) {
    const size_t end = sizes.out.find('\n', at);
    if (std::stol(sizes.out.substr(at, end - at)) > 524288) ++oversize;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The clip must hold pictures of both sorts, or the test would not show both the dropping and
  // the delivery.
  ASSERT_GE(oversize, 1);
  ASSERT_LT(oversize, frames);
  CPictureSink* sink = CPictureSink::Create(MEDIASUBTYPE_I420, FORMAT_VideoInfo2);
  Build(sink, big);
  sink->Release();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  WaitComplete();
  EXPECT_EQ(decoder_->OversizePictures(), oversize);
  const auto pictures = sink->Pictures();
  // Each oversize picture is itself missing and may cost one more. With 6 pictures, 2 of them too
  // large, from 2 to 4 must arrive.
  EXPECT_GE(static_cast<int>(pictures.size()), frames - 2 * oversize);
  EXPECT_LE(static_cast<int>(pictures.size()), frames - oversize);
  int last = -1;
  for (const auto& p : pictures) {
    ASSERT_EQ(p.bytes.size(), frameBytes);
    double psnr = 0;
    // Searching from the picture after the last match makes order part of the check. No match
    // gives -1, which is not above last even at the first picture, where last is -1 too.
    const int at = MatchReference(p.bytes, ref, frameBytes, last + 1, &psnr);
    EXPECT_GT(at, last) << "a delivered picture is none of libavcodec's, or out of order";
    last = at;
  }
}

}  // namespace
