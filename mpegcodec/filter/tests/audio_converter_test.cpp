// The audio converter between the MPEG splitter's audio pin and a sink that takes only
// the wave-format MPEG label, over a program stream made by ffmpeg.
#include "mpegcodec/filter/audio_converter_filter.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/registration.h"
#include "muxlab/splitter/splitter_filter.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace mpegcodec;
using testf::PinAt;
using testf::Query;

namespace {

// Takes MEDIATYPE_Audio with the MPEG wave subtype only; counts bytes and the type each
// sample announces.
class CWaveSink final : public CBaseRenderer {
 public:
  // The constructor leaves the object without a reference, so the one added here belongs to the
  // caller.
  static CWaveSink* Create() {
    HRESULT hr = S_OK;
    auto* f = new CWaveSink(&hr);
    f->NonDelegatingAddRef();
    return f;
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_MpegWave ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    // Samples arrive on a streaming thread while the test reads the counters from its own, so both
    // sides take this mutex.
    std::lock_guard l(m_);
    bytes += static_cast<size_t>(s->GetActualDataLength());
    ++samples;
    AM_MEDIA_TYPE* mt = nullptr;
    // S_OK means that the sample carries a type of its own. The structure returned belongs to the
    // caller, hence the DeleteMediaType.
    if (s->GetMediaType(&mt) == S_OK && mt) {
      if (mt->subtype == MEDIASUBTYPE_MpegWave) ++relabelled;
      DeleteMediaType(mt);
    }
    return S_OK;
  }
  IPin* In() { return GetPin(0); }
  std::mutex m_;
  size_t bytes = 0;
  int samples = 0, relabelled = 0;

 private:
  explicit CWaveSink(HRESULT* hr) : CBaseRenderer(GUID_NULL, "wave sink", nullptr, hr) {}
};

TEST(AudioConverter, RelabelsTheSplittersAudioForAWaveFormatDecoder) {
  // The process id keeps test runs that go on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("audio_converter_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "clip.vob").string();
  // Two seconds of picture and of 48 kHz stereo tone. The audio rate of 224 kbit/s is what the
  // byte rate and buffer size checked below come from.
  ASSERT_EQ(pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=176x144:rate=25:duration=2", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=2:sample_rate=48000", "-ac", "2", "-c:v",
                                      "mpeg2video", "-c:a", "mp2", "-b:a", "224k", "-f", "vob", file})
                .exitCode,
            0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_EQ(pel::RegisterSystemFilters(), S_OK);
  ASSERT_EQ(RegisterMpegCodecFilters(), S_OK);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  // Without a reference clock the renderers don't wait for each sample's time, so the clip runs
  // through as fast as it can be read.
  Query<IMediaFilter>(graph)->SetSyncSource(nullptr);
  {
    // The smart pointers live in this inner block so that they let go of their filters before the
    // graph is released at the end.
    CComPtr<IBaseFilter> src;
    ASSERT_EQ(src.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CMediaType mt(MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    std::u16string name;
    pel::Utf8ToUtf16(file, name);
    ASSERT_EQ(Query<IFileSourceFilter>(src.Get())->Load(name.c_str(), &mt), S_OK);
    ASSERT_EQ(graph->AddFilter(src, u"source"), S_OK);
    HRESULT hr = S_OK;
    auto* splitter = MPEG::CMpegSplitterFilter::Create(nullptr, &hr);
    ASSERT_EQ(graph->AddFilter(splitter, u"splitter"), S_OK);
    // The graph holds its own reference from AddFilter, so the plain pointer stays usable for as
    // long as the graph keeps the filter.
    splitter->Release();
    ASSERT_EQ(graph->ConnectDirect(PinAt(src, 0), splitter->Input(), nullptr), S_OK);
    CComPtr<IBaseFilter> conv;
    ASSERT_EQ(conv.CoCreateInstance(CLSID_Mpeg2AudioConverter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(graph->AddFilter(conv, u"converter"), S_OK);
    // Steps down from the interface to the concrete class without adding a reference; conv keeps
    // the object alive. The casts are valid because the class identifier above creates exactly
    // this class.
    auto* converter = static_cast<CMpeg2AudioConverter*>(static_cast<CBaseFilter*>(static_cast<IBaseFilter*>(conv.Get())));
    // Before the input connects: major type and subtype only.
    CMediaType early;
    ASSERT_EQ(converter->GetMediaType(0, &early), S_OK);
    EXPECT_EQ(early.subtype, MEDIASUBTYPE_MpegWave);
    EXPECT_EQ(early.cbFormat, 0u);
    // There is one output type, at position 0, so position 1 is past the end.
    EXPECT_EQ(converter->GetMediaType(1, &early), E_UNEXPECTED);
    CWaveSink* sink = CWaveSink::Create();
    ASSERT_EQ(graph->AddFilter(sink, u"sink"), S_OK);
    sink->Release();
    MPEG::CMpegSplitterOutputPin* audio = nullptr;
    // Starts at 1 because pin 0 is the splitter's input.
    for (int i = 1; i < splitter->GetPinCount(); ++i) {
      auto* out = static_cast<MPEG::CMpegSplitterOutputPin*>(splitter->GetPin(i));
      if (out->StreamId() == 0xC0) {
        audio = out;
        // The sink refuses the splitter's own label: only the converter connects them.
        EXPECT_NE(graph->ConnectDirect(out, sink->In(), nullptr), S_OK);
        // The converter's input goes first. Its output can then offer the full format and size its
        // buffers from the real byte rate, which the checks below depend on.
        ASSERT_EQ(graph->ConnectDirect(out, PinAt(conv, 0), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(PinAt(conv, 1), sink->In(), nullptr), S_OK);
        continue;
      }
      // Every other stream gets a null renderer, so its samples have somewhere to go while the
      // audio is being checked.
      CComPtr<IBaseFilter> nul;
      ASSERT_EQ(nul.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
      ASSERT_TRUE(SUCCEEDED(graph->AddFilter(nul, nullptr)));
      ASSERT_EQ(graph->ConnectDirect(out, PinAt(nul, 0), nullptr), S_OK);
    }
    // Fails here if no pin had stream id 0xC0, before the pointer is used for the byte count.
    ASSERT_NE(audio, nullptr);
    // The connection's type: the input's format with the header fix-ups.
    const CMediaType& out = converter->OutputPin()->CurrentMediaType();
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_MpegWave);
    ASSERT_GE(out.cbFormat, sizeof(MPEG1WAVEFORMAT));
    MPEG1WAVEFORMAT in{}, got{};
    std::memcpy(&in, converter->InputPin()->CurrentMediaType().pbFormat, sizeof in);
    std::memcpy(&got, out.pbFormat, sizeof got);
    // 224000 bits a second divided by 8.
    EXPECT_EQ(got.wfx.nAvgBytesPerSec, 28000u);
    // The expected values are worked out from the input's own header, so the check holds whichever
    // channel mode the encoder chose.
    EXPECT_EQ(got.fwHeadModeExt, in.fwHeadMode == 2 ? 15 : 0);
    EXPECT_EQ(got.fwHeadFlags, in.fwHeadFlags | 0x10);
    // Buffers of four seconds of the stream: 4 x 28000 bytes.
    ALLOCATOR_PROPERTIES props{};
    ASSERT_NE(converter->OutputPin()->Allocator(), nullptr);
    ASSERT_EQ(converter->OutputPin()->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cbBuffer, 112000);
    // The converter asks for 16, but an allocator may grant a larger alignment, so only the lower
    // bound is checked.
    EXPECT_GE(props.cbAlign, 16);
    // The delivered samples announce the relabelled type; every byte arrives.
    CComPtr<IMediaControl> control = Query<IMediaControl>(graph);
    CComPtr<IMediaEventEx> events = Query<IMediaEventEx>(graph);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    // Waits up to 30 seconds, so a stalled graph fails the test instead of hanging it.
    ASSERT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Streaming ends before the counters are compared, so they no longer change.
    control->Stop();
    std::lock_guard l(sink->m_);
    EXPECT_GT(sink->samples, 0);
    // Both counters rise in the same call, so equality means that no sample came without the new
    // label.
    EXPECT_EQ(sink->relabelled, sink->samples);
    // Compares with what the splitter says it sent on this pin, so a sample lost or cut short on
    // the way would show.
    EXPECT_EQ(sink->bytes, audio->BytesDelivered());
  }
  graph->Release();
  std::error_code ec;
  // The overload with an error code doesn't throw, so a failed cleanup can't fail the test.
  fs::remove_all(dir, ec);
}

}  // namespace
