// The multiplexer filter in graphs of small test sources and a collecting sink: pins,
// connection rules, the settings record and its registry values, sample conversion, the
// first audio stream waiting (never dropping) when its queue fills, end of stream.
#include "muxlab/mux/mux_filter.h"
#include "muxlab/mux/tests/mux_output_check.h"
#include "muxlab/muxlab_guids.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

using namespace mpg2mux;
using pel::testkit::SetRegDword;

namespace {

const GUID kMpeg1AudioPayload = FourccSubtype(0x00000050);

CMediaType Mpeg2Video(DWORD bitRate = 0) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt.AllocFormatBuffer(SIZE_MPEG2VIDEOINFO(4)));
  info->hdr.dwBitRate = bitRate;
  return mt;
}
CMediaType Mpeg1Video() {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  mt.SetFormatType(&FORMAT_MPEGVideo);
  mt.AllocFormatBuffer(SIZE_MPEG1VIDEOINFO(4));
  return mt;
}
CMediaType Mpeg1Audio(WORD channels = 2, DWORD avg = 0) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&kMpeg1AudioPayload);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  w->nChannels = channels;
  w->nAvgBytesPerSec = avg;
  return mt;
}

// A source pin delivering `count` samples of `size` bytes, one every `step` (100 ns),
// from an allocator of `buffers` buffers; it waits at `gate` before the first one.
class CTestSource final : public CSource {
 public:
  CTestSource() : CSource("test source", nullptr, GUID_NULL) {}
};

class CTestStream final : public CSourceStream {
 public:
  CTestStream(CTestSource* f, HRESULT* hr, const WCHAR* name, CMediaType mt, int count, LONG size, LONG buffers,
              REFERENCE_TIME step)
      : CSourceStream("test stream", hr, f, name), mt_(mt), count_(count), size_(size),
        buffers_(buffers), step_(step) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = mt_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{buffers_, size_, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return open_; });
    }
    if (next_ >= count_) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memset(p, 0x10 + next_ % 200, static_cast<size_t>(size_));
    // Every groupEvery-th picture begins a group: a sync point with the sequence header.
    const bool group = groupEvery > 0 && next_ % groupEvery == 0;
    if (group) std::memcpy(p, "\x00\x00\x01\xB3", 4);
    s->SetSyncPoint(group ? TRUE : FALSE);
    s->SetActualDataLength(size_);
    REFERENCE_TIME t = next_ * step_;
    s->SetTime(&t, nullptr);
    ++next_;
    ++filled;
    return S_OK;
  }
  void Open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Hold() { open_ = false; }
  std::atomic<int> filled{0};
  int groupEvery = 0;

 private:
  CMediaType mt_;
  int count_;
  LONG size_, buffers_;
  REFERENCE_TIME step_;
  int next_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
};

// A sink that takes every sample at once in any running state (as the File Writer does),
// keeping the bytes.
class CCollectSink;
class CCollectPin final : public CRenderedInputPin {
 public:
  CCollectPin(CCollectSink* f, CCritSec* lock, HRESULT* hr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* s) override;
  CCollectSink* sink;
};

class CCollectSink final : public CBaseFilter {
 public:
  static CCollectSink* Create() {
    auto* f = new CCollectSink();
    f->NonDelegatingAddRef();
    return f;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
  void Take(IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::lock_guard l(m_);
    bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
    sizes.push_back(static_cast<size_t>(s->GetActualDataLength()));
    syncs.push_back(s->IsSyncPoint() == S_OK);
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> sizes;
  std::vector<bool> syncs;

 private:
  CCollectSink() : CBaseFilter("collect sink", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = std::make_unique<CCollectPin>(this, &lock_, &hr);
  }
  CCritSec lock_;
  std::unique_ptr<CCollectPin> pin_;
  std::mutex m_;
};

CCollectPin::CCollectPin(CCollectSink* f, CCritSec* lock, HRESULT* hr)
    : CRenderedInputPin("collect pin", f, lock, hr, u"In"), sink(f) {}
HRESULT CCollectPin::Receive(IMediaSample* s) {
  HRESULT hr = CBaseInputPin::Receive(s);
  if (hr != S_OK) return hr;
  sink->Take(s);
  return S_OK;
}

struct Graph {
  Graph() {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
    HRESULT hr = S_OK;
    mux = CMpegMuxFilter::Create(nullptr, &hr);
    holdMux = CComPtr<IBaseFilter>(mux);
    mux->Release();
    graph->AddFilter(mux, u"mux");
    source = new CTestSource();
    source->NonDelegatingAddRef();
    holdSource = CComPtr<IBaseFilter>(source);
    source->NonDelegatingRelease();
    graph->AddFilter(source, u"source");
    sink = CCollectSink::Create();
    holdSink = CComPtr<IBaseFilter>(sink);
    sink->Release();
    graph->AddFilter(sink, u"sink");
  }
  CTestStream* AddStream(CMediaType mt, int count, LONG size, LONG buffers, REFERENCE_TIME step) {
    HRESULT hr = S_OK;
    const std::u16string name = u"out" + std::u16string(1, char16_t(u'0' + streams.size()));
    streams.push_back(new CTestStream(source, &hr, name.c_str(), mt, count, size, buffers, step));
    return streams.back();
  }
  HRESULT ConnectInput(CTestStream* s) {
    return graph->ConnectDirect(s, mux->GetPin(mux->GetPinCount() - 2), nullptr);
  }
  HRESULT ConnectOutput() { return graph->ConnectDirect(mux->Output(), sink->GetPin(0), nullptr); }
  CMpegMuxInputPin* Input(int i) { return static_cast<CMpegMuxInputPin*>(mux->GetPin(i)); }
  bool RunToEnd() {
    auto control = CComPtr<IMediaControl>::From(graph.Get());
    auto events = CComPtr<IMediaEventEx>::From(graph.Get());
    if (FAILED(control->Run())) return false;
    LONG code = 0;
    const HRESULT hr = events->WaitForCompletion(20000, &code);
    control->Stop();
    return SUCCEEDED(hr) && code == EC_COMPLETE;
  }
  CComPtr<IGraphBuilder> graph;
  CMpegMuxFilter* mux = nullptr;
  CTestSource* source = nullptr;
  CCollectSink* sink = nullptr;
  std::vector<CTestStream*> streams;
  CComPtr<IBaseFilter> holdMux, holdSource, holdSink;
};

// Payload bytes of one stream in an MPEG-2 program stream.
size_t PayloadOf(const std::vector<uint8_t>& b, uint8_t id) {
  size_t n = 0, p = 0;
  while (p + 6 <= b.size()) {
    if ((mux_test::Be32(b, p) >> 8) != 1) {
      ++p;
      continue;
    }
    const uint8_t sid = b[p + 3];
    if (sid == 0xBA) {
      p += 14;
      continue;
    }
    if (sid == 0xB9) break;
    const size_t len = (size_t(b[p + 4]) << 8) | b[p + 5];
    if (sid == id) n += len - 3 - b[p + 8];
    p += 6 + len;
  }
  return n;
}

class MuxFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegDeleteTreeA(HKEY_CURRENT_USER, kMuxSettingsKey);
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(MuxFilter, ANewFilterHasOneInputAndTheOutput) {
  Graph g;
  ASSERT_EQ(g.mux->GetPinCount(), 2);
  EXPECT_EQ(g.mux->GetPin(0)->Name(), u"Input 01");
  EXPECT_EQ(g.mux->GetPin(1)->Name(), u"Output");
  EXPECT_EQ(g.mux->GetPin(2), nullptr);
  MPEGMUX_SETTINGS s;
  EXPECT_EQ(g.mux->GetSettings(sizeof s, &s), S_FALSE);  // nothing connected yet
  EXPECT_EQ(g.mux->GetMuxRate(), 0u);
  CAUUID pages{};
  ASSERT_EQ(g.mux->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], muxlab::CLSID_MpegMuxProp);
  CoTaskMemFree(pages.pElems);
}

TEST_F(MuxFilter, RegistryValuesAreReadInOrderUpToTheFirstMissingOne) {
  struct Case {
    bool cbr, type, pack;
    MPEGMUX_SETTINGS expected;
  } cases[] = {
      {false, false, false, {16, 1, 0, 2048}},
      {false, true, true, {16, 1, 0, 2048}},  // no "CBR": all three keep their defaults
      {true, false, true, {16, 1, 1, 2048}},
      {true, true, true, {16, 5, 1, 4096}},
  };
  for (const Case& c : cases) {
    RegDeleteTreeA(HKEY_CURRENT_USER, kMuxSettingsKey);
    if (c.cbr) SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "CBR", 1);
    if (c.type) SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "MpegType", 5);
    if (c.pack) SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "PackSize", 4096);
    MPEGMUX_SETTINGS s;
    CMpegMuxFilter::LoadSettings(&s);
    EXPECT_EQ(std::memcmp(&s, &c.expected, sizeof s), 0) << c.cbr << c.type << c.pack << " " << s.MpegType;
  }
}

TEST_F(MuxFilter, Mpeg2VideoMovesTheTypeIntoItsFamilyAndOnlyTheProgramOutputFits) {
  SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "CBR", 0);
  SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "MpegType", 1);
  Graph g;
  CTestStream* v = g.AddStream(Mpeg2Video(8000000), 1, 100, 4, 0);
  CTestStream* v1 = g.AddStream(Mpeg1Video(), 1, 100, 4, 0);
  ASSERT_EQ(g.ConnectInput(v), S_OK);
  EXPECT_EQ(g.mux->Settings().MpegType, MPEGMUX_MPEG2);
  EXPECT_EQ(g.mux->GetPinCount(), 3);  // a free input was added
  EXPECT_EQ(g.mux->GetPin(1)->Name(), u"Input 02");
  EXPECT_NE(g.ConnectInput(v1), S_OK);  // MPEG-1 video does not join MPEG-2 video
  CMediaType system(MEDIATYPE_Stream), program(MEDIATYPE_Stream);
  system.SetSubtype(&MEDIASUBTYPE_MPEG1System);
  program.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(g.mux->Output()->CheckMediaType(&system), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(g.mux->Output()->CheckMediaType(&program), S_OK);

  // The stream's rate and buffer from the type: 1000000 bytes a second, 33333 bytes.
  ASSERT_EQ(g.mux->GetStreamCount(), 1u);
  MPEGMUX_STREAMINFO info;
  ASSERT_EQ(g.mux->GetStreamInfo(0, sizeof info, &info), S_OK);
  EXPECT_EQ(info.stream_id, 0xE0u);
  EXPECT_EQ(info.stream_rate, 1000000u);
  EXPECT_EQ(info.buffer_size_bound, 32u);
  EXPECT_EQ(g.mux->GetStreamInfo(1, sizeof info, &info), TYPE_E_OUTOFBOUNDS);
}

TEST_F(MuxFilter, Mpeg1AudioAloneFitsBothOutputsUntilVideoDecides) {
  Graph g;
  CTestStream* a = g.AddStream(Mpeg1Audio(2), 1, 100, 4, 0);
  CTestStream* v = g.AddStream(Mpeg2Video(), 1, 100, 4, 0);
  ASSERT_EQ(g.ConnectInput(a), S_OK);
  CMediaType system(MEDIATYPE_Stream), program(MEDIATYPE_Stream);
  system.SetSubtype(&MEDIASUBTYPE_MPEG1System);
  program.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  EXPECT_EQ(g.mux->Output()->CheckMediaType(&system), S_OK);
  EXPECT_EQ(g.mux->Output()->CheckMediaType(&program), S_OK);
  MPEGMUX_STREAMINFO info;
  ASSERT_EQ(g.mux->GetStreamInfo(0, sizeof info, &info), S_OK);
  EXPECT_EQ(info.stream_id, 0xC0u);
  EXPECT_EQ(info.stream_rate, 24576u);      // no rate in the format
  EXPECT_EQ(info.buffer_size_bound, 18u);   // 2 x 1152 bytes in units of 128
  ASSERT_EQ(g.ConnectInput(v), S_OK);
  EXPECT_EQ(g.mux->Output()->CheckMediaType(&system), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(g.mux->Output()->CheckMediaType(&program), S_OK);
}

TEST_F(MuxFilter, SettingsAreNormalisedCheckedAndSaved) {
  Graph g;
  CTestStream* v = g.AddStream(Mpeg2Video(), 1, 100, 4, 0);
  ASSERT_EQ(g.ConnectInput(v), S_OK);
  MPEGMUX_SETTINGS s;
  ASSERT_EQ(g.mux->GetSettings(sizeof s, &s), S_OK);
  EXPECT_EQ(s.MpegType, MPEGMUX_MPEG2);
  EXPECT_EQ(g.mux->GetSettings(15, &s), E_INVALIDARG);
  EXPECT_EQ(g.mux->GetSettings(sizeof s, nullptr), E_POINTER);

  MPEGMUX_SETTINGS bad{16, 6, 0, 2048};
  EXPECT_EQ(g.mux->NormalizeSettings(&bad), E_INVALIDARG);
  MPEGMUX_SETTINGS zero{16, 0, 0, 100};
  EXPECT_EQ(g.mux->NormalizeSettings(&zero), S_OK);
  EXPECT_EQ(zero.MpegType, 1u);
  EXPECT_EQ(zero.PackSize, 2324u);

  MPEGMUX_SETTINGS small{16, MPEGMUX_MPEG2, 0, 1024};
  EXPECT_EQ(g.mux->SetSettings(sizeof small, &small), E_INVALIDARG);
  EXPECT_EQ(g.mux->Settings().MpegType, MPEGMUX_MPEG2);
  MPEGMUX_SETTINGS dvd{16, MPEGMUX_DVD, 1, 9999};
  ASSERT_EQ(g.mux->SetSettings(sizeof dvd, &dvd), S_OK);
  EXPECT_EQ(dvd.PackSize, 2048u);  // normalised in place
  MPEGMUX_SETTINGS saved;
  CMpegMuxFilter::LoadSettings(&saved);
  EXPECT_EQ(saved.MpegType, MPEGMUX_DVD);
  EXPECT_EQ(saved.CBR, 1u);
  EXPECT_EQ(saved.PackSize, 2048u);
  MPEGMUX_SETTINGS own{16, MPEGMUX_MPEG2, 0, 4000};
  ASSERT_EQ(g.mux->SetSettings(sizeof own, &own), S_OK);
  EXPECT_EQ(g.mux->Settings().PackSize, 4000u);  // MPEG-2 keeps the caller's size
}

// Runs a graph of a held video stream (20 pictures) and an audio stream (60 frames) from
// an allocator of 20 buffers: the first audio stream holds at most 14 units while the
// video has none, and its 15th sample is handed to Receive, where it waits.
void RunWithWaitingAudio(Graph& g, CTestStream*& v, CTestStream*& a) {
  v = g.AddStream(Mpeg2Video(8000000), 20, 3000, 8, 333667);
  a = g.AddStream(Mpeg1Audio(2, 24000), 60, 576, 20, 240000);
  ASSERT_EQ(g.ConnectInput(v), S_OK);
  ASSERT_EQ(g.ConnectInput(a), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  v->Hold();
  ASSERT_TRUE(SUCCEEDED(CComPtr<IMediaControl>::From(g.graph.Get())->Run()));
  CMpegMuxInputPin* audioPin = g.Input(1);
  ASSERT_NE(audioPin->Stream(), nullptr);
  for (int i = 0; i < 500 && (audioPin->Stream()->QueueCount() < 14 || a->filled.load() < 15); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // nothing moves after it
  ASSERT_EQ(audioPin->Stream()->QueueCount(), 14u);
  ASSERT_EQ(a->filled.load(), 15);  // the 15th waits in Receive
}

// The waiting sample is never dropped: once the video comes, every byte is written.
TEST_F(MuxFilter, TheFirstAudioStreamWaitsInsteadOfDropping) {
  Graph g;
  CTestStream *v = nullptr, *a = nullptr;
  ASSERT_NO_FATAL_FAILURE(RunWithWaitingAudio(g, v, a));
  auto control = CComPtr<IMediaControl>::From(g.graph.Get());
  auto events = CComPtr<IMediaEventEx>::From(g.graph.Get());
  v->Open();
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  control->Stop();
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(PayloadOf(g.sink->bytes, 0xC0), 60u * 576u);
  EXPECT_EQ(PayloadOf(g.sink->bytes, 0xE0), 20u * 3000u);
  auto w = mux_test::WalkPacks(g.sink->bytes, 2048, true);
  EXPECT_EQ(w.error, "");
}

// A card that stops decommits the buffers it fills before it waits for its threads: the
// audio sample waiting in Receive for room is then taken at once (the card's thread
// returns), though the video, stopped already, never makes room.
TEST_F(MuxFilter, AWaitingAudioSampleIsTakenOnceItsSourceStops) {
  Graph g;
  CTestStream *v = nullptr, *a = nullptr;
  ASSERT_NO_FATAL_FAILURE(RunWithWaitingAudio(g, v, a));
  auto control = CComPtr<IMediaControl>::From(g.graph.Get());
  CMpegMuxInputPin* audioPin = g.Input(1);
  ASSERT_NE(audioPin->Allocator(), nullptr);
  audioPin->Allocator()->Decommit();
  for (int i = 0; i < 200 && audioPin->Stream()->QueueCount() < 15; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(audioPin->Stream()->QueueCount(), 15u) << "the waiting sample was taken";
  v->Open();
  control->Stop();
}

// An upstream lending a few small buffers (a Layer-2 encoder at a low rate gives frames of
// 288 or 384 bytes, five buffers at the multiplexer's own request) cannot fill a pack
// with them: a packet left waiting for a full pack gives its unit's buffer back, so the
// next units come and the program runs to its end with every byte, alone or beside a
// stream of small pictures.
TEST_F(MuxFilter, WaitingPacketsGiveTheirBuffersBackSoFewSmallOnesNeverStall) {
  struct Case {
    const char* what;
    LONG audioSize, audioBuffers;
    LONG videoSize;  // 0: audio alone
    DWORD packSize;
  } const cases[] = {
      {"frames of 48 kHz at 96 kbit/s", 288, 5, 0, 2048},
      {"frames of 48 kHz at 128 kbit/s", 384, 5, 0, 2048},
      {"one buffer of 384 bytes", 384, 1, 0, 2048},
      {"frames of 48 kHz at 128 kbit/s beside small pictures", 384, 5, 24, 2324},
      {"frames of 48 kHz at 224 kbit/s", 672, 5, 0, 2048},
  };
  constexpr int kFrames = 125, kPictures = 90;  // three seconds of each
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "CBR", 0);
    SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "MpegType", MPEGMUX_MPEG2);
    SetRegDword(HKEY_CURRENT_USER, kMuxSettingsKey, "PackSize", c.packSize);
    Graph g;
    if (c.videoSize) {
      CTestStream* v = g.AddStream(Mpeg2Video(1000000), kPictures, c.videoSize, 5, 333667);
      ASSERT_EQ(g.ConnectInput(v), S_OK);
    }
    CTestStream* a = g.AddStream(Mpeg1Audio(1, 16000), kFrames, c.audioSize, c.audioBuffers, 240000);
    ASSERT_EQ(g.ConnectInput(a), S_OK);
    ASSERT_EQ(g.ConnectOutput(), S_OK);
    ASSERT_EQ(g.mux->Settings().MpegType, MPEGMUX_MPEG2);
    if (!g.RunToEnd()) {
      ADD_FAILURE() << "the program stopped after " << a->filled.load() << " of " << kFrames << " audio units";
      continue;
    }
    EXPECT_EQ(PayloadOf(g.sink->bytes, 0xC0), size_t(kFrames) * size_t(c.audioSize));
    EXPECT_EQ(PayloadOf(g.sink->bytes, 0xE0), c.videoSize ? size_t(kPictures) * size_t(c.videoSize) : 0u);
    EXPECT_EQ(mux_test::WalkPacks(g.sink->bytes, c.packSize, true).error, "");
  }
}

// Every video sample sets the stream's rate to its length times 30.
TEST_F(MuxFilter, VideoSamplesSetTheRateAndTheProgramEndsAfterBothInputsEnd) {
  Graph g;
  CTestStream* v = g.AddStream(Mpeg2Video(), 3, 40000, 4, 333667);
  CTestStream* a = g.AddStream(Mpeg1Audio(), 5, 576, 8, 240000);
  ASSERT_EQ(g.ConnectInput(v), S_OK);
  ASSERT_EQ(g.ConnectInput(a), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  ASSERT_TRUE(g.RunToEnd());
  MPEGMUX_STREAMINFO info;
  ASSERT_EQ(g.mux->GetStreamInfo(1, sizeof info, &info), S_OK);
  EXPECT_EQ(info.stream_id, 0xE0u);
  EXPECT_EQ(info.stream_rate, 1200000u);
  // One pack a sample, then the end code alone.
  ASSERT_FALSE(g.sink->sizes.empty());
  EXPECT_EQ(g.sink->sizes.back(), 4u);
  for (size_t i = 0; i + 1 < g.sink->sizes.size(); ++i) EXPECT_EQ(g.sink->sizes[i], 2048u);
  EXPECT_EQ(PayloadOf(g.sink->bytes, 0xE0), 120000u);
  EXPECT_EQ(PayloadOf(g.sink->bytes, 0xC0), 5u * 576u);
}

// The time stamp of each picture's first packet in an MPEG-2 program stream (90 kHz).
std::vector<uint64_t> VideoPts(const std::vector<uint8_t>& b) {
  std::vector<uint64_t> out;
  size_t p = 0;
  while (p + 6 <= b.size()) {
    if ((mux_test::Be32(b, p) >> 8) != 1) {
      ++p;
      continue;
    }
    const uint8_t sid = b[p + 3];
    if (sid == 0xBA) {
      p += 14;
      continue;
    }
    if (sid == 0xB9) break;
    const size_t len = (size_t(b[p + 4]) << 8) | b[p + 5];
    if (sid == 0xE0 && (b[p + 7] & 0x80)) {
      const uint8_t* t = &b[p + 9];
      out.push_back((uint64_t(t[0] >> 1 & 7) << 30) | (uint64_t(t[1]) << 22) | (uint64_t(t[2] >> 1) << 15) |
                    (uint64_t(t[3]) << 7) | (t[4] >> 1));
    }
    p += 6 + len;
  }
  return out;
}

// Asked to mark groups, the filter begins a pack of its own at each video sync point that
// begins with a sequence header: pack header, system header, the picture's packet, and
// the output sample is a sync point; left as it is, no sample is one and the system
// header is in the first pack alone. Picture times go to the nearest 90 kHz tick
// (333666 x 100 ns is 3002.994 ticks: 3003).
TEST_F(MuxFilter, MarkedGroupsBeginSyncPacksWithASystemHeader) {
  for (BOOL on : {FALSE, TRUE}) {
    SCOPED_TRACE(on ? "marking groups" : "as ever");
    Graph g;
    CTestStream* v = g.AddStream(Mpeg2Video(), 9, 3000, 4, 333666);
    v->groupEvery = 3;
    CTestStream* a = g.AddStream(Mpeg1Audio(), 12, 576, 8, 240000);
    auto groups = CComPtr<IMpegMuxGroupStarts>::From(static_cast<IBaseFilter*>(g.mux));
    ASSERT_TRUE(groups);
    BOOL now = TRUE;
    EXPECT_EQ(groups->GetGroupStarts(&now), S_OK);
    EXPECT_EQ(now, FALSE);
    EXPECT_EQ(groups->GetGroupStarts(nullptr), E_POINTER);
    ASSERT_EQ(groups->SetGroupStarts(on), S_OK);
    ASSERT_EQ(g.ConnectInput(v), S_OK);
    ASSERT_EQ(g.ConnectInput(a), S_OK);
    ASSERT_EQ(g.ConnectOutput(), S_OK);
    ASSERT_TRUE(g.RunToEnd());
    const auto& b = g.sink->bytes;
    auto w = mux_test::WalkPacks(b, 2048, true);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.systemHeaders, on ? 4u : 1u);
    std::vector<size_t> syncAt;
    size_t at = 0;
    for (size_t i = 0; i < g.sink->sizes.size(); ++i) {
      if (g.sink->syncs[i]) syncAt.push_back(at);
      at += g.sink->sizes[i];
    }
    ASSERT_EQ(syncAt.size(), on ? 3u : 0u);
    for (size_t pos : syncAt) {
      EXPECT_EQ(mux_test::Be32(b, pos), 0x1BAu);
      EXPECT_EQ(mux_test::Be32(b, pos + 14), 0x1BBu);
      const size_t pes = pos + 14 + 18;
      EXPECT_EQ(mux_test::Be32(b, pes), 0x1E0u);
      EXPECT_EQ(mux_test::Be32(b, pes + 9 + b[pes + 8]), 0x1B3u);
    }
    EXPECT_EQ(PayloadOf(b, 0xE0), 9u * 3000u);
    const std::vector<uint64_t> pts = VideoPts(b);
    ASSERT_EQ(pts.size(), 9u);
    for (size_t n = 0; n < pts.size(); ++n) EXPECT_EQ(pts[n], 3003u * n) << "picture " << n;
  }
}

}  // namespace
