// Splitters and decoders play files ffmpeg made to counting sinks: every picture and every
// sample arrives; damaged input ends with an error event, never a crash.
#include "media_files.h"
#include "media_test_filters.h"
#include "platform/media/media_format.h"

#include <gtest/gtest.h>

#include "platform/dshow/pull.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

namespace {

using mediat::CCountingSink;
using mediat::Query;

// The samples ffmpeg decodes from the file's first audio stream, as 16-bit stereo.
long ReferenceSamples(const std::string& path) {
  auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "2", "-ar",
                                     "48000", "-f", "s16le", "-"});
  return r.exitCode == 0 ? static_cast<long>(r.out.size() / 4) : -1;
}

class Playback : public mediat::GraphFixture {
 protected:
  CComPtr<IBaseFilter> FileSource(const std::string& path) {
    auto src = Add(CLSID_AsyncReader, u"Source Filter");
    auto load = Query<IFileSourceFilter>(src.Get());
    EXPECT_TRUE(load);
    if (load) {
      EXPECT_EQ(load->Load(mediat::U16(path).c_str(), nullptr), S_OK);
    }
    return src;
  }
  CCountingSink* Sink(const char16_t* name) {
    auto* s = new CCountingSink();
    CComPtr<IBaseFilter> f(static_cast<IBaseFilter*>(s));
    AddOwn(f, name);
    sinks_.push_back(f);
    return s;
  }
  std::vector<CComPtr<IBaseFilter>> sinks_;
};

struct PlayCase {
  const char* what;
  std::string path;
  bool fileSource;  // the reader opens the file itself
  CLSID splitter;
  CLSID videoDecoder;
  CLSID audioDecoder;
  long audioTolerance;  // samples: encoder delay the reference trims
};

TEST_F(Playback, EachSplitterAndDecoderDeliversEveryFrameAndSample) {
  const PlayCase cases[] = {
      {"program stream, MPEG-2 Splitter, converter", mediat::MpegProgramFile(), false, CLSID_Mpeg2SplitterOutside,
       CLSID_CMpegVideoCodec, CLSID_Mpeg2AudioConverterOutside, 0},
      {"program stream, MPEG Audio Decoder", mediat::MpegProgramFile(), false, CLSID_Mpeg2SplitterOutside,
       CLSID_CMpegVideoCodec, CLSID_CMpegAudioCodec, 0},
      {"AVI of MPEG-4 and MP3", mediat::AviFile(), false, CLSID_AviSplitter, CLSID_AVIDec, CLSID_CMpegAudioCodec, 1152 * 2},
      {"MP4 of H.264 and AAC", mediat::Mp4File(), false, CLSID_Mp4Splitter, CLSID_Mpeg4Decoder, CLSID_AacAudioDecoder, 2048},
      {"Windows Media", mediat::WmvFile(), true, CLSID_WMAsfReader, CLSID_WmVideoDecoder, CLSID_WmAudioDecoder, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.path.empty());
    TearDown();
    SetUp();
    sinks_.clear();
    CComPtr<IBaseFilter> splitter;
    if (c.fileSource) {
      splitter = Add(c.splitter, u"Reader");
      auto load = Query<IFileSourceFilter>(splitter.Get());
      ASSERT_TRUE(load);
      ASSERT_EQ(load->Load(mediat::U16(c.path).c_str(), nullptr), S_OK);
    } else {
      auto src = FileSource(c.path);
      splitter = Add(c.splitter, u"Splitter");
      ASSERT_EQ(Connect(src, 0, splitter, 0), S_OK);
    }
    auto vdec = Add(c.videoDecoder, u"Video Decoder");
    auto adec = Add(c.audioDecoder, u"Audio Decoder");
    auto pass = Add(CLSID_AudioPassFilter, u"VELMORA Audio Filter");
    CCountingSink* video = Sink(u"Video Sink");
    CCountingSink* audio = Sink(u"Audio Sink");
    ASSERT_EQ(Connect(splitter, 0, vdec, 0), S_OK);
    ASSERT_EQ(Connect(splitter, 1, adec, 0), S_OK);
    ASSERT_EQ(Connect(vdec, 0, sinks_[0], 0), S_OK);
    ASSERT_EQ(Connect(adec, 0, pass, 0), S_OK);
    ASSERT_EQ(Connect(pass, 0, sinks_[1], 0), S_OK);
    EXPECT_EQ(RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(video->Samples(), mediat::CountFrames(c.path, "v:0"));
    const CMediaType vt = video->Type();
    pel::media::PictureFormat pf;
    ASSERT_TRUE(pel::media::ReadPictureFormat(vt, &pf));
    EXPECT_EQ(pf.width, 320);
    EXPECT_EQ(pf.height, 240);
    EXPECT_EQ(video->Bytes(), static_cast<LONGLONG>(video->Samples()) * pf.imageSize);
    pel::media::PcmFormat pcm;
    ASSERT_TRUE(pel::media::ReadPcmFormat(audio->Type(), &pcm));
    EXPECT_EQ(pcm.rate, 48000);
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_NEAR(static_cast<double>(audio->Bytes() / 4), static_cast<double>(ReferenceSamples(c.path)),
                static_cast<double>(c.audioTolerance));
  }
}

TEST_F(Playback, MpegSplitterRefusesWhatIsNotAProgramStream) {
  const std::string text = pel::testkit::RootPath("text.mpg");
  std::string bytes = "\x00\x00\x01\xBA\x44";
  bytes.resize(64 * 1024, 'x');
  ASSERT_TRUE(pel::testkit::WriteFile(text, bytes));
  auto src = FileSource(text);
  auto splitter = Add(CLSID_Mpeg2SplitterOutside, u"MPEG-2 Splitter");
  const HRESULT hr = Connect(src, 0, splitter, 0);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // Nothing is left behind: the splitter has its input pin only.
  EXPECT_EQ(mediat::PinAt(splitter, PINDIR_OUTPUT, 0), nullptr);
}

// The player's seek before it runs: the splitter starts from the key frame before the
// position, and the pictures from the position on carry times from 0.
TEST_F(Playback, SplitterSeeksToThePositionSetWhilePaused) {
  const std::string path = mediat::MpegProgramFile();
  auto src = FileSource(path);
  auto splitter = Add(CLSID_Mpeg2SplitterOutside, u"MPEG-2 Splitter");
  ASSERT_EQ(Connect(src, 0, splitter, 0), S_OK);
  auto vdec = Add(CLSID_CMpegVideoCodec, u"MPEG Video Decoder");
  CCountingSink* video = Sink(u"V");
  ASSERT_EQ(Connect(splitter, 0, vdec, 0), S_OK);
  ASSERT_EQ(Connect(vdec, 0, sinks_[0], 0), S_OK);
  auto seeking = Query<IMediaSeeking>(mediat::PinAt(splitter, PINDIR_OUTPUT, 0));
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, 2.0, 0.1);
  ASSERT_EQ(Query<IMediaControl>(graph_.Get())->Pause(), S_OK);
  LONGLONG at = 10000000;  // 1 s
  ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  // The 25 pictures from 1 s on (those before it were decoded for reference only).
  EXPECT_NEAR(video->Samples(), 25, 1);
}

// A sink that renders as a paused renderer does: while its filter is paused, Receive keeps
// the first sample since the last flush and returns only when the filter runs or stops or
// a flush begins; with hold false it takes everything at once. It counts what arrived
// since the last flush, and answers each sample with answer (S_FALSE: it wants no more).
class CHoldingSink final : public CBaseFilter {
 public:
  explicit CHoldingSink(bool hold, HRESULT answer = S_OK)
      : CBaseFilter("holding sink", nullptr, &lock_, GUID_NULL), hold_(hold), answer_(answer) {
    HRESULT hr = S_OK;
    pin_ = std::make_unique<Pin>(this, &hr);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
  // The state changes first: the held Receive looks at it once woken.
  HRESULT Stop() override {
    HRESULT hr = CBaseFilter::Stop();
    Wake();
    return hr;
  }
  HRESULT Run(REFERENCE_TIME start) override {
    HRESULT hr = CBaseFilter::Run(start);
    Wake();
    return hr;
  }
  // Waits (10 s at most) until at least n samples arrived since the last flush.
  bool WaitFor(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return samples_ >= n; });
  }
  int Samples() {
    std::lock_guard l(m_);
    return samples_;
  }

 private:
  class Pin final : public CRenderedInputPin {
   public:
    Pin(CHoldingSink* f, HRESULT* hr) : CRenderedInputPin("holding pin", f, f->Lock(), hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      std::unique_lock l(f_->m_);
      ++f_->samples_;
      f_->cv_.notify_all();
      if (f_->hold_) {
        f_->cv_.wait(l, [&] { return f_->State() != State_Paused || IsFlushing(); });
      }
      return f_->answer_;
    }
    HRESULT BeginFlush() override {
      HRESULT hr = CRenderedInputPin::BeginFlush();
      f_->Wake();
      return hr;
    }
    HRESULT EndFlush() override {
      {
        std::lock_guard l(f_->m_);
        f_->samples_ = 0;
      }
      return CRenderedInputPin::EndFlush();
    }

   private:
    CHoldingSink* f_;
  };
  void Wake() {
    std::lock_guard l(m_);
    cv_.notify_all();
  }
  CCritSec lock_;
  const bool hold_;
  const HRESULT answer_;
  std::unique_ptr<Pin> pin_;
  std::mutex m_;
  std::condition_variable cv_;
  int samples_ = 0;
};

// Paused, each stream of a file is held by its sink after its first sample (whichever comes
// first in the file), and the other stream still gets samples: at the start and again after
// a paused seek back to the head, which flushes both.
TEST_F(Playback, AStreamHeldWhilePausedLeavesTheOtherItsSamples) {
  struct Case {
    const char* what;
    std::string path;
    CLSID splitter;
  };
  const Case cases[] = {
      {"AVI", mediat::AviFile(), CLSID_AviSplitter},
      {"MP4", mediat::Mp4File(), CLSID_Mp4Splitter},
  };
  for (const Case& c : cases) {
    for (int held = 0; held < 2; ++held) {
      SCOPED_TRACE(std::string(c.what) + (held == 0 ? ", video held" : ", audio held"));
      ASSERT_FALSE(c.path.empty());
      TearDown();
      SetUp();
      auto src = FileSource(c.path);
      auto splitter = Add(c.splitter, u"Splitter");
      ASSERT_EQ(Connect(src, 0, splitter, 0), S_OK);
      auto* holding = new CHoldingSink(true);
      auto* taking = new CHoldingSink(false);
      CComPtr<IBaseFilter> holdingFilter(static_cast<IBaseFilter*>(holding));
      CComPtr<IBaseFilter> takingFilter(static_cast<IBaseFilter*>(taking));
      AddOwn(holdingFilter, u"Holding");
      AddOwn(takingFilter, u"Taking");
      ASSERT_EQ(Connect(splitter, held, holdingFilter, 0), S_OK);
      ASSERT_EQ(Connect(splitter, 1 - held, takingFilter, 0), S_OK);
      auto control = Query<IMediaControl>(graph_.Get());
      ASSERT_TRUE(SUCCEEDED(control->Pause()));
      EXPECT_TRUE(holding->WaitFor(1));
      // A quarter of a second of the other stream: more than a decoder needs for its first output.
      const int quarter = held == 0 ? 10 : 6;  // audio packets of 1152 (1024) samples at 48 kHz; pictures at 25 Hz
      EXPECT_TRUE(taking->WaitFor(quarter)) << taking->Samples();
      auto seeking = Query<IMediaSeeking>(mediat::PinAt(splitter, PINDIR_OUTPUT, 0));
      ASSERT_TRUE(seeking);
      LONGLONG head = 0;
      ASSERT_EQ(seeking->SetPositions(&head, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
      EXPECT_TRUE(holding->WaitFor(1));
      EXPECT_TRUE(taking->WaitFor(quarter)) << taking->Samples();
      // Stopping releases the held sample and ends every thread.
      EXPECT_EQ(control->Stop(), S_OK);
    }
  }
}

// A stream whose downstream answers S_FALSE (it wants no more) gets nothing after that
// answer; the other stream plays to its end and the graph completes.
TEST_F(Playback, AStreamThatWantsNoMoreGetsNothingFurther) {
  const std::string path = mediat::AviFile();
  ASSERT_FALSE(path.empty());
  auto src = FileSource(path);
  auto splitter = Add(CLSID_AviSplitter, u"Splitter");
  ASSERT_EQ(Connect(src, 0, splitter, 0), S_OK);
  auto* refusing = new CHoldingSink(false, S_FALSE);
  auto* taking = new CHoldingSink(false);
  CComPtr<IBaseFilter> refusingFilter(static_cast<IBaseFilter*>(refusing));
  CComPtr<IBaseFilter> takingFilter(static_cast<IBaseFilter*>(taking));
  AddOwn(refusingFilter, u"Refusing");
  AddOwn(takingFilter, u"Taking");
  ASSERT_EQ(Connect(splitter, 0, refusingFilter, 0), S_OK);
  ASSERT_EQ(Connect(splitter, 1, takingFilter, 0), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(refusing->Samples(), 1);
  EXPECT_EQ(taking->Samples(), mediat::CountFrames(path, "a:0"));
}

// A source whose bytes arrive while it is read, as a recording still being written: the
// length it reports grows by 32 KiB every time it is asked.
class CGrowingStream final : public CAsyncStream {
 public:
  explicit CGrowingStream(std::string bytes) : bytes_(std::move(bytes)), available_(bytes_.size() / 3) {}
  HRESULT Read(LONGLONG pos, LONG n, BYTE* buffer, LONG* got) override {
    std::lock_guard l(m_);
    *got = pos >= static_cast<LONGLONG>(available_) ? 0 : static_cast<LONG>(std::min<size_t>(n, available_ - pos));
    std::memcpy(buffer, bytes_.data() + pos, static_cast<size_t>(*got));
    return S_OK;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    std::lock_guard l(m_);
    available_ = std::min(bytes_.size(), available_ + 32768);
    if (total) *total = static_cast<LONGLONG>(available_);
    if (available) *available = static_cast<LONGLONG>(available_);
    return S_OK;
  }

 private:
  std::mutex m_;
  std::string bytes_;
  size_t available_;
};

TEST_F(Playback, SplitterFollowsASourceThatGrows) {
  CGrowingStream stream(pel::testkit::ReadFile(mediat::MpegProgramFile()));
  CMediaType type(MEDIATYPE_Stream);
  type.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  HRESULT hr = S_OK;
  auto* reader = new CAsyncReader("growing source", nullptr, &stream, type, &hr);
  CComPtr<IBaseFilter> src(static_cast<IBaseFilter*>(reader));
  AddOwn(src, u"Source Filter");
  auto splitter = Add(CLSID_Mpeg2SplitterOutside, u"MPEG-2 Splitter");
  ASSERT_EQ(Connect(src, 0, splitter, 0), S_OK);
  auto vdec = Add(CLSID_CMpegVideoCodec, u"MPEG Video Decoder");
  CCountingSink* video = Sink(u"V");
  ASSERT_EQ(Connect(splitter, 0, vdec, 0), S_OK);
  ASSERT_EQ(Connect(vdec, 0, sinks_[0], 0), S_OK);
  EXPECT_EQ(RunToEnd(), EC_COMPLETE);
  EXPECT_EQ(video->Samples(), 50);
  graph_.Release();  // before the stream goes
}

// Pictures of random bytes under an MPEG-4 type: the decoder gives up with an error
// event instead of delivering garbage for ever.
class CGarbageStream final : public CSourceStream {
 public:
  CGarbageStream(mediat::CTestSource* f, HRESULT* hr) : CSourceStream("garbage", hr, f, u"Video") {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = CMediaType(MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_FMP4);
    mt->SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = 400000;
    v.bmiHeader = {40, 320, 240, 1, 24, MakeFourcc('F', 'M', 'P', '4'), 0, 0, 0, 0, 0};
    mt->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (n_ >= 200) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    for (int i = 0; i < 4096; ++i) p[i] = static_cast<BYTE>(random_());
    s->SetActualDataLength(4096);
    REFERENCE_TIME t0 = n_ * 400000LL, t1 = t0 + 400000;
    s->SetTime(&t0, &t1);
    ++n_;
    return S_OK;
  }

 private:
  std::mt19937 random_{7};
  int n_ = 0;
};

TEST_F(Playback, DecoderEndsGarbageWithAnErrorEvent) {
  auto* src = new mediat::CTestSource();
  HRESULT hr = S_OK;
  new CGarbageStream(src, &hr);
  CComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(src));
  AddOwn(source, u"Garbage");
  auto dec = Add(CLSID_AVIDec, u"AVI Decompressor");
  CCountingSink* sink = Sink(u"Sink");
  ASSERT_EQ(Connect(source, 0, dec, 0), S_OK);
  ASSERT_EQ(Connect(dec, 0, sinks_[0], 0), S_OK);
  EXPECT_EQ(RunToEnd(), EC_ERRORABORT);
  EXPECT_LT(sink->Samples(), 200);
}

// A program stream damaged in its middle plays what can be read and ends, without a crash.
TEST_F(Playback, DamagedProgramStreamEndsCleanly) {
  std::string bytes = pel::testkit::ReadFile(mediat::MpegProgramFile());
  ASSERT_GT(bytes.size(), 100000u);
  std::mt19937 random(3);
  for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i) bytes[i] = static_cast<char>(random());
  const std::string path = pel::testkit::RootPath("damaged.mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(path, bytes));
  auto src = FileSource(path);
  auto splitter = Add(CLSID_Mpeg2SplitterOutside, u"MPEG-2 Splitter");
  ASSERT_EQ(Connect(src, 0, splitter, 0), S_OK);
  auto vdec = Add(CLSID_CMpegVideoCodec, u"MPEG Video Decoder");
  auto adec = Add(CLSID_CMpegAudioCodec, u"MPEG Audio Decoder");
  CCountingSink* video = Sink(u"V");
  Sink(u"A");
  ASSERT_EQ(Connect(splitter, 0, vdec, 0), S_OK);
  ASSERT_EQ(Connect(splitter, 1, adec, 0), S_OK);
  ASSERT_EQ(Connect(vdec, 0, sinks_[0], 0), S_OK);
  ASSERT_EQ(Connect(adec, 0, sinks_[1], 0), S_OK);
  const LONG code = RunToEnd();
  EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
  EXPECT_GT(video->Samples(), 10);
  EXPECT_LT(video->Samples(), 50);
}

}  // namespace
