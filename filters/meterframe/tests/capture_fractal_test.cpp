// The capture fractal in graphs: pass-through byte for byte, the picture drawn over
// passed frames, frames of a format without a canvas, generated frames paced by the
// clock and gated by segments and flushes, the generator's stop and restart, the media
// types, and the PNG a person can look at.
#include "filters/meterframe/capture_fractal.h"
#include "filters/psjoin/tests/stream_filters.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

using namespace mux2test;
namespace tk = pel::testkit;

namespace {

// 48 lines give a grid cell of 3 pixels, so the grid has 15 rows and 20 columns. The disc counts
// expected below depend on this size.
constexpr int kW = 64, kH = 48;

// fourcc goes into biCompression and is 0 for the RGB type. The image size follows from the bit
// count: 64 * 48 * 16 / 8 = 6144 bytes, the same size the tests give their frames.
CMediaType VideoType(const GUID& subtype, DWORD fourcc, WORD bits) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 333667;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kW;
  vih.bmiHeader.biHeight = kH;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = fourcc;
  vih.bmiHeader.biSizeImage = kW * kH * bits / 8;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}

CMediaType PcmType() {
  CMediaType mt(MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // The derived fields have to agree: 2 channels of 16 bits make a 4-byte block, and 48000 blocks
  // a second make 192000 bytes.
  WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
  return mt;
}

std::vector<Packet> Frames(int count, size_t size) {
  std::vector<Packet> v;
  for (int n = 0; n < count; ++n) {
    Packet p;
    p.bytes.resize(size);
    // The pattern depends on both the frame and the position, cut to a byte, so neighbouring
    // frames differ (byte 0 is 0, then 7, then 14) and a swapped or altered frame fails the byte
    // comparison.
    for (size_t i = 0; i < size; ++i) p.bytes[i] = static_cast<BYTE>(n * 7 + i * 3);
    p.start = n * 333667;
    v.push_back(std::move(p));
  }
  return v;
}

// Loud 16-bit PCM buffers.
std::vector<Packet> Audio(int count) {
  std::vector<Packet> v;
  for (int n = 0; n < count; ++n) {
    Packet p;
    // 1600 stereo blocks of 4 bytes are a thirtieth of a second at 48000 Hz.
    p.bytes.resize(1600 * 4);
    for (size_t i = 0; i < p.bytes.size(); i += 2) {
      // Samples alternate between -12000 and 12000, stored low byte first. The peak lies far above
      // 996, the highest threshold PutLevel starts with, so one buffer starts all 15 rows of
      // column 0.
      const int16_t s = static_cast<int16_t>((i / 2) % 2 ? 12000 : -12000);
      p.bytes[i] = static_cast<BYTE>(s & 0xFF);
      p.bytes[i + 1] = static_cast<BYTE>((s >> 8) & 0xFF);
    }
    p.start = n * 333667;
    v.push_back(std::move(p));
  }
  return v;
}

// A graph of packet sources, the fractal filter and two keeping sinks. The raw pointers stay valid
// until the destructor, because the fixture holds a reference to each filter besides the graph's
// own.
struct Graph {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CCaptureFractalFilter* fractal = nullptr;
  CPacketSource* video = nullptr;
  CPacketSource* audio = nullptr;
  CKeepingSink* sinks[2] = {nullptr, nullptr};

  // video: null for a graph with only the audio input; clock: the system clock, else none.
  Graph(const CMediaType* videoType, std::vector<Packet> frames, std::vector<Packet> audioBuffers, bool clock) {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    HRESULT hr = E_FAIL;
    fractal = static_cast<CCaptureFractalFilter*>(CCaptureFractalFilter::CreateInstance(nullptr, &hr));
    fractal->NonDelegatingAddRef();
    EXPECT_EQ(graph->AddFilter(fractal, kCaptureFractalName), S_OK);
    // The inputs are connected before the outputs, because what output 0 offers depends on whether
    // input 0 has a video source.
    if (videoType) {
      video = CPacketSource::Create(*videoType, std::move(frames));
      EXPECT_EQ(graph->AddFilter(video, u"Video"), S_OK);
      EXPECT_EQ(graph->ConnectDirect(video->Out(), fractal->GetInputPin(0), nullptr), S_OK);
    }
    audio = CPacketSource::Create(PcmType(), std::move(audioBuffers));
    EXPECT_EQ(graph->AddFilter(audio, u"Audio"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(audio->Out(), fractal->GetInputPin(1), nullptr), S_OK);
    for (int j = 0; j < 2; ++j) {
      sinks[j] = CKeepingSink::Create();
      EXPECT_EQ(graph->AddFilter(sinks[j], j ? u"Audio sink" : u"Video sink"), S_OK);
      EXPECT_EQ(graph->ConnectDirect(fractal->GetOutputPin(j), sinks[j]->In(), nullptr), S_OK);
    }
    // With no clock the samples are not held to their time stamps, so these tests run as fast as
    // the streams flow.
    if (!clock) {
      CComPtr<IMediaFilter> mf = CComPtr<IMediaFilter>::From(graph.Get());
      EXPECT_EQ(mf->SetSyncSource(nullptr), S_OK);
    }
  }
  ~Graph() {
    // Streaming has to stop before any release, while every filter still exists. The graph goes
    // next, and the fixture's own references last; video is null in the audio-only graphs.
    control->Stop();
    control.Release();
    graph.Release();
    fractal->NonDelegatingRelease();
    for (CUnknown* f : std::initializer_list<CUnknown*>{video, audio, sinks[0], sinks[1]})
      if (f) f->NonDelegatingRelease();
  }
};

// Drops the time stamps, leaving the form in which the sinks hand back their samples.
std::vector<std::vector<BYTE>> Bytes(const std::vector<Packet>& v) {
  std::vector<std::vector<BYTE>> out;
  for (const Packet& p : v) out.push_back(p.bytes);
  return out;
}

TEST(CaptureFractal, PassThroughLeavesBothStreamsAlone) {
  const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, MakeFourcc('Y', 'U', 'Y', '2'), 16);
  const std::vector<Packet> frames = Frames(8, kW * kH * 2), sound = Audio(8);
  Graph g(&yuy2, frames, sound, false);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.sinks[0]->WaitEnds(2));
  ASSERT_TRUE(g.sinks[1]->WaitEnds(2));
  EXPECT_EQ(g.sinks[0]->Samples(), Bytes(frames));
  EXPECT_EQ(g.sinks[1]->Samples(), Bytes(sound));
  // Eight loud buffers went by, yet the gate counter is still 0 and both chroma values still add
  // up to their starting 128 + 128: with pass-through on, the sound does not reach the canvas.
  g.fractal->WithCanvas([](meterframe::CFractalCanvas* c) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Counter(0, 7), 0);
    EXPECT_EQ(c->ChromaA() + c->ChromaB(), 256);
  });
}

TEST(CaptureFractal, PictureReplacesPassedFrames) {
  const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, MakeFourcc('Y', 'U', 'Y', '2'), 16);
  const std::vector<Packet> frames = Frames(10, kW * kH * 2);
  Graph g(&yuy2, frames, Audio(6), false);
  // The filter has more than one IUnknown base, so the cast names the one to query through.
  CComPtr<ICaptureFractal> control = CComPtr<ICaptureFractal>::From(static_cast<IBaseFilter*>(g.fractal));
  ASSERT_TRUE(control);
  // This has to happen before Run, or the first sound buffers could pass without being measured.
  ASSERT_EQ(control->SetPassThrough(FALSE), S_OK);
  // The sound first, then the pictures.
  CAMEvent gate(true);
  // With the video held back no frame is drawn during the sound. The first buffer sets the
  // counters of column 0 to 1, and the other five meet the closed gate, so every row is still at 1
  // when the first picture comes.
  g.video->Stream()->gate = &gate;
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // Only the sound can have ended at this point, so one end is awaited here and two once the gate
  // is open.
  ASSERT_TRUE(g.sinks[1]->WaitEnds(1));
  gate.Set();
  ASSERT_TRUE(g.sinks[0]->WaitEnds(2));
  const std::vector<std::vector<BYTE>> out = g.sinks[0]->Samples();
  ASSERT_EQ(out.size(), 10u);
  // Every luma sample is the background or a disc; the chroma bytes are one pair of values.
  for (const std::vector<BYTE>& f : out) {
    ASSERT_EQ(f.size(), static_cast<size_t>(kW * kH * 2));
    // Four bytes hold two pixels: f[i] is the first luma sample, f[i + 1] and f[i + 3] are the
    // chroma bytes both pixels share. They must match the first group of the same frame.
    for (size_t i = 0; i < f.size(); i += 4) {
      EXPECT_TRUE(f[i] == 255 || f[i] == meterframe::kDiscLuma);
      EXPECT_EQ(f[i + 1], f[1]);
      EXPECT_EQ(f[i + 3], f[3]);
    }
  }
  // The sound started the rows: with cell 3 only the peak (7th) frame of a ring has a
  // radius, 1 pixel: the spans (2, 4) of rows 0..14 at y = 3..45 in column 0.
  for (size_t n = 0; n < out.size(); ++n) {
    // Only even bytes are luma, so the predicate counts its own calls to skip the chroma. count_if
    // gets a new predicate for each frame, so the count starts at 0 every time.
    const long discs = std::count_if(out[n].begin(), out[n].end(), [i = 0](BYTE b) mutable {
      return i++ % 2 == 0 && b == meterframe::kDiscLuma;
    });
    // Frame n draws counter n + 1, so counter 7 falls on n = 6, where 15 rows of 2 pixels give 30
    // samples. Ten frames end at counter 10, one short of the 11 that would start column 1.
    EXPECT_EQ(discs > 0, n == 6) << n;
  }
  // Audio passes unchanged.
  EXPECT_EQ(g.sinks[1]->Samples(), Bytes(Audio(6)));
}

TEST(CaptureFractal, FramesWithoutACanvasPass) {
  // RGB555 has no picture variant: with pass-through off the frames still pass unchanged.
  const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB555, 0, 16);
  const std::vector<Packet> frames = Frames(4, kW * kH * 2);
  Graph g(&rgb, frames, Audio(4), false);
  // Checked before Run: whether there is a canvas is already settled by the connections. Make
  // returns null for every FourCC it does not list.
  EXPECT_FALSE(g.fractal->HasCanvas());
  g.fractal->SetPassThrough(FALSE);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.sinks[0]->WaitEnds(2));
  EXPECT_EQ(g.sinks[0]->Samples(), Bytes(frames));
}

TEST(CaptureFractal, GeneratedFramesFollowSegmentsAndFlushes) {
  Graph g(nullptr, {}, {}, true);  // audio only, nothing sent: the test gives the segments
  EXPECT_EQ(g.sinks[0]->Connection().subtype, MEDIASUBTYPE_YUY2);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(g.fractal->GeneratorRunning());
  // Pass-through is on by default and the test never turned it off: without a video input the
  // filter does so itself.
  EXPECT_FALSE(g.fractal->PassThrough());
  // No segment yet: no frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g.sinks[0]->Count(), 0u);
  IPin* audioIn = g.fractal->GetInputPin(1);
  // The stop time is the largest REFERENCE_TIME, so the segment has no real end. It arrives on the
  // audio pin, the only connected input.
  ASSERT_EQ(audioIn->NewSegment(0, 0x7FFFFFFFFFFFFFFFll, 1.0), S_OK);
  ASSERT_TRUE(g.sinks[0]->WaitSamples(3));
  std::vector<REFERENCE_TIME> times = g.sinks[0]->Times();
  // Stamps are whole multiples of the period: 0, 333667, 667334.
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(times[n], static_cast<REFERENCE_TIME>(n) * kGeneratedFramePeriod) << n;
  EXPECT_EQ(g.sinks[0]->Samples()[0].size(), static_cast<size_t>(kGeneratedWidth * kGeneratedHeight * 2));
  // Between BeginFlush and the next segment: none.
  ASSERT_EQ(audioIn->BeginFlush(), S_OK);
  // The first pause lets a frame that was already on its way arrive before the count is taken. The
  // second covers about six frame periods, in which nothing may be added.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t flushed = g.sinks[0]->Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g.sinks[0]->Count(), flushed);
  ASSERT_EQ(audioIn->EndFlush(), S_OK);
  ASSERT_EQ(audioIn->NewSegment(0, 0x7FFFFFFFFFFFFFFFll, 1.0), S_OK);
  // The sink's count runs on across the flush, so index flushed is the first frame of the new
  // segment.
  ASSERT_TRUE(g.sinks[0]->WaitSamples(flushed + 2));
  EXPECT_EQ(g.sinks[0]->Times()[flushed], 0);  // the new segment starts at 0 again
  // Stop ends the generator.
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_FALSE(g.fractal->GeneratorRunning());
}

// Each filter's generator has a wake-up source of its own: two at once both keep the rate.
TEST(CaptureFractal, TwoGeneratorsEachKeepTheirRate) {
  Graph a(nullptr, {}, {}, true), b(nullptr, {}, {}, true);
  ASSERT_TRUE(SUCCEEDED(a.control->Run()));
  ASSERT_TRUE(SUCCEEDED(b.control->Run()));
  for (Graph* g : {&a, &b}) ASSERT_EQ(g->fractal->GetInputPin(1)->NewSegment(0, 0x7FFFFFFFFFFFFFFFll, 1.0), S_OK);
  // One second holds 29.97 frame periods; the limit of 24 leaves room for a late start or a busy
  // machine while staying well above the 15 of a halved rate.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // 30 frames a second; one shared wake-up would give each about half.
  EXPECT_GE(a.sinks[0]->Count(), 24u);
  EXPECT_GE(b.sinks[0]->Count(), 24u);
}

TEST(CaptureFractal, StopWhileNoSegmentCameEndsTheGenerator) {
  Graph g(nullptr, {}, {}, true);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.fractal->GeneratorRunning());
  // Without a segment the generator is waiting and has to be woken by Stop. Stop runs on another
  // thread so that the wait below can report one that takes longer than five seconds.
  std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the generator did not end";
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_FALSE(g.fractal->GeneratorRunning());
}

// A clock that takes periodic advises and never releases them.
class CSilentClock : public CUnknown, public IReferenceClock {
 public:
  // The constructor takes the test's own reference, which the last line of the test gives back.
  CSilentClock() : CUnknown("silent clock", nullptr) { NonDelegatingAddRef(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IReferenceClock::kIid) return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT GetTime(REFERENCE_TIME* t) override {
    *t = 0;
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* c) override {
    *c = 1;
    return S_OK;
  }
  // Reports success but never touches the semaphore, so a generator that waits for its ticks can
  // only time out.
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* c) override {
    *c = 1;
    return S_OK;
  }
  HRESULT Unadvise(DWORD_PTR) override { return S_OK; }
};

TEST(CaptureFractal, GeneratorThatEndedIsReplacedAtTheNextStart) {
  HRESULT hr = E_FAIL;
  auto* f = static_cast<CCaptureFractalFilter*>(CCaptureFractalFilter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  auto* clock = new CSilentClock();
  ASSERT_EQ(f->SetSyncSource(clock), S_OK);
  // Pause alone starts the generator, even with no graph and no connected pin. The clock is set
  // before it because the generator takes its clock when it starts.
  ASSERT_EQ(f->Pause(), S_OK);
  ASSERT_TRUE(f->GeneratorRunning());
  // No clock tick for a second: the generator ends by itself.
  for (int n = 0; n < 40 && f->GeneratorRunning(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(f->GeneratorRunning());
  // The thread has already ended by itself, but the filter is still paused. Only after this Stop
  // does the next Pause count as a new start, which must bring up a new generator.
  ASSERT_EQ(f->Stop(), S_OK);
  ASSERT_EQ(f->Pause(), S_OK);
  EXPECT_TRUE(f->GeneratorRunning());
  ASSERT_EQ(f->Stop(), S_OK);
  EXPECT_FALSE(f->GeneratorRunning());
  f->SetSyncSource(nullptr);
  f->NonDelegatingRelease();
  clock->NonDelegatingRelease();
}

TEST(CaptureFractal, MediaTypesAndInterface) {
  HRESULT hr = E_FAIL;
  auto* f = static_cast<CCaptureFractalFilter*>(CCaptureFractalFilter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  EXPECT_EQ(f->GetPinCount(), 4);
  const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, MakeFourcc('Y', 'U', 'Y', '2'), 16);
  CMediaType bare(MEDIATYPE_Video);
  bare.SetSubtype(&MEDIASUBTYPE_YUY2);
  const CMediaType pcm = PcmType();
  EXPECT_EQ(f->CheckInputType(0, &yuy2), S_OK);
  // The subtype alone is not enough: the type must carry a format block. The refusal is S_FALSE,
  // which is a success code, so callers have to compare with S_OK rather than use SUCCEEDED.
  EXPECT_EQ(f->CheckInputType(0, &bare), S_FALSE);  // no format block
  EXPECT_EQ(f->CheckInputType(0, &pcm), S_FALSE);
  EXPECT_EQ(f->CheckInputType(1, &pcm), S_OK);
  // Output 0 without a video input: only the generated type.
  EXPECT_EQ(f->CheckOutputType(0, &yuy2), S_OK);
  const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB555, 0, 16);
  EXPECT_EQ(f->CheckOutputType(0, &rgb), S_FALSE);
  CMediaType mt;
  ASSERT_EQ(f->GetOutputMediaType(0, 0, &mt), S_OK);
  // 88 bytes are a VIDEOINFOHEADER: 48 bytes of its own fields and a 40-byte BITMAPINFOHEADER.
  ASSERT_EQ(mt.cbFormat, 88u);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(vih->AvgTimePerFrame, 333667);
  EXPECT_EQ(vih->dwBitRate, 4608000u);
  EXPECT_EQ(vih->bmiHeader.biWidth, 640);
  EXPECT_EQ(vih->bmiHeader.biHeight, 480);
  // 640 * 480 pixels of 2 bytes each.
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 614400u);
  // The generated type is the only one offered, so position 1 is already past the end.
  EXPECT_EQ(f->GetOutputMediaType(0, 1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f->GetInputMediaType(0, -1, &mt), E_INVALIDARG);
  // The video input lists five types, at positions 0 to 4, with RGB555 last. A negative position
  // is an error, one past the end only closes the list, and an input that does not exist gives
  // S_FALSE.
  ASSERT_EQ(f->GetInputMediaType(0, 4, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB555);
  EXPECT_EQ(f->GetInputMediaType(0, 5, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f->GetInputMediaType(2, 0, &mt), S_FALSE);

  void* p = nullptr;
  EXPECT_EQ(f->NonDelegatingQueryInterface(ICaptureFractal::kIid, nullptr), E_POINTER);
  ASSERT_EQ(f->NonDelegatingQueryInterface(ICaptureFractal::kIid, &p), S_OK);
  // A cast from void* adjusts nothing, so it is right only because the query stored an
  // ICaptureFractal pointer.
  auto* icf = static_cast<ICaptureFractal*>(p);
  EXPECT_TRUE(f->PassThrough());
  EXPECT_EQ(icf->SetPassThrough(FALSE), S_OK);
  EXPECT_FALSE(f->PassThrough());
  EXPECT_EQ(icf->SetSilent(TRUE), S_OK);
  // Gives back the reference the query added, before the test drops its own.
  icf->Release();
  f->NonDelegatingRelease();
}

TEST(CaptureFractal, FractalshotWritesAPng) {
  const std::string png = tk::RootPath("frame.png");
  const tk::ProgramResult r = tk::RunProgram({PEL_BINARY_DIR "/tools/fractalshot/fractalshot", png, "40"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A separate program reads the file back, so the test does not rely on the tool's own word. The
  // p=0 option leaves out the section name, and the output is just the three fields.
  const tk::ProgramResult probe = tk::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                                  "stream=codec_name,width,height", "-of", "csv=p=0", png});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "png,640,480\n");
  // A bad frame count is refused and writes nothing.
  const std::string bad = tk::RootPath("bad.png");
  EXPECT_EQ(tk::RunProgram({PEL_BINARY_DIR "/tools/fractalshot/fractalshot", bad, "0"}).exitCode, 2);
  EXPECT_FALSE(std::filesystem::exists(bad));
}

}  // namespace
