// The audio converter's types and buffers for inputs of each kind, connected to a source
// pin that offers one given format.
#include "mpegcodec/filter/audio_converter_filter.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"
#include "platform/dshow/tests/test_filters.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mpegcodec;
using testf::Query;

namespace {

// An output pin that offers the one media type it was built with. It serves for connecting, as the
// tests here do not run the graph.
class CTypeStream final : public CSourceStream {
 public:
  CTypeStream(CSource* filter, HRESULT* hr, const CMediaType& mt) : CSourceStream("type", hr, filter, u"Out"), mt_(mt) {}
  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = mt_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{1, 4096, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample*) override { return S_FALSE; }

 private:
  CMediaType mt_;
};

class CTypeSource final : public CSource {
 public:
  explicit CTypeSource(const CMediaType& mt) : CSource("type source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    // The pointer is not kept: the constructor gets the filter and adds the pin to it, where the
    // test finds it as GetPin(0).
    new CTypeStream(this, &hr, mt);
  }
};

CMediaType MpegAudio(WORD tag, WORD mode, WORD flags, DWORD bytesPerSecond) {
  CMediaType mt(MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  MPEG1WAVEFORMAT f{};
  f.wfx.wFormatTag = tag;
  f.wfx.nChannels = 2;
  f.wfx.nSamplesPerSec = 48000;
  f.wfx.nAvgBytesPerSec = bytesPerSecond;
  // The bytes that follow the WAVEFORMATEX: 40 for the whole MPEG1WAVEFORMAT less 18.
  f.wfx.cbSize = 22;
  f.fwHeadLayer = 2;
  f.fwHeadMode = mode;
  // Differs from both values the converter may write, 15 and 0, so a 3 in the result means the
  // field was left alone.
  f.fwHeadModeExt = 3;
  f.fwHeadFlags = flags;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f);
  return mt;
}

struct Case {
  const char* name;
  WORD tag, mode, flags;
  WORD wantModeExt, wantFlags;
};

class ConverterTypes : public ::testing::TestWithParam<Case> {};

// With tag 0x50 the converter sets bit 0x10 in the flags (0x08 becomes 0x18, 0x10 stays) and puts
// 15 in the mode extension for mode 2, 0 for modes 1 and 4. With tag 0x55 both fields pass through
// as 3 and 0x08.
TEST_P(ConverterTypes, OutputTypeFixesTheMpegHeaderFields) {
  const Case& c = GetParam();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
  auto* source = new CTypeSource(MpegAudio(c.tag, c.mode, c.flags, 28000));
  HRESULT hr = S_OK;
  CMpeg2AudioConverter* conv = CMpeg2AudioConverter::Create(nullptr, &hr);
  ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(conv, u"converter"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->GetPin(0), conv->GetPin(0), nullptr), S_OK);
  CMediaType out;
  ASSERT_EQ(conv->GetMediaType(0, &out), S_OK);
  EXPECT_EQ(out.subtype, MEDIASUBTYPE_MpegWave);
  EXPECT_EQ(out.formattype, FORMAT_WaveFormatEx);
  ASSERT_EQ(out.cbFormat, sizeof(MPEG1WAVEFORMAT));
  MPEG1WAVEFORMAT f;
  std::memcpy(&f, out.pbFormat, sizeof f);
  EXPECT_EQ(f.fwHeadModeExt, c.wantModeExt);
  EXPECT_EQ(f.fwHeadFlags, c.wantFlags);
  EXPECT_EQ(f.fwHeadMode, c.mode);
  // The samples announce the input's format unchanged, only relabelled.
  EXPECT_EQ(conv->OutputType().subtype, MEDIASUBTYPE_MpegWave);
  // GetMediaType's corrections do not reach OutputType: in the joint stereo case the offered type
  // says 15, while this one still holds the input's 3.
  EXPECT_EQ(0, std::memcmp(conv->OutputType().pbFormat, conv->InputPin()->CurrentMediaType().pbFormat,
                           sizeof(MPEG1WAVEFORMAT)));
  // Buffers of four seconds: 4 x 28000 bytes (224 kbit/s).
  CMemAllocator* a = new CMemAllocator("test", nullptr, &hr);
  // A new allocator starts without a reference; this one keeps it alive through DecideBufferSize
  // until the matching release.
  a->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES req{0, 0, 0, 0};
  ASSERT_EQ(conv->DecideBufferSize(a, &req), S_OK);
  EXPECT_EQ(req.cbBuffer, 112000);
  // The request of zero buffers was raised to one; in the other test a request of 3 stands.
  EXPECT_EQ(req.cBuffers, 1);
  EXPECT_GE(req.cbAlign, 16);
  a->NonDelegatingRelease();
  // Drops Create's reference; the graph still holds its own, and its release then lets the filters
  // go.
  conv->Release();
  graph->Release();
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConverterTypes,
                         ::testing::Values(Case{"JointStereo", 0x50, 2, 0x08, 15, 0x18},
                                           Case{"DualChannel", 0x50, 4, 0x00, 0, 0x10},
                                           Case{"Stereo", 0x50, 1, 0x10, 0, 0x10},
                                           Case{"NotMpegWaveFormat", 0x55, 2, 0x08, 3, 0x08}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConverterTypes, BeforeTheInputConnects) {
  HRESULT hr = S_OK;
  CMpeg2AudioConverter* conv = CMpeg2AudioConverter::Create(nullptr, &hr);
  CMediaType mt;
  EXPECT_EQ(conv->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(conv->GetInputMediaType(1, &mt), E_UNEXPECTED);
  ASSERT_EQ(conv->GetInputMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_AUDIO);
  CMediaType bare(MEDIATYPE_Audio);
  bare.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
  EXPECT_EQ(conv->CheckInputType(&bare), S_FALSE);  // no format block
  CMediaType any;
  EXPECT_EQ(conv->CheckOutputType(&any), S_OK);
  CMemAllocator* a = new CMemAllocator("test", nullptr, &hr);
  a->NonDelegatingAddRef();
  // No input format means no byte rate to multiply, so the size is a fixed 384000 bytes.
  ALLOCATOR_PROPERTIES req{3, 0, 0, 0};
  ASSERT_EQ(conv->DecideBufferSize(a, &req), S_OK);
  EXPECT_EQ(req.cbBuffer, 384000);
  EXPECT_EQ(req.cBuffers, 3);
  a->NonDelegatingRelease();
  IPin* pin = nullptr;
  EXPECT_EQ(conv->FindPin(u"Out", &pin), S_OK);
  pin->Release();
  // The identifier must match as a whole. Nothing is released here, since a failed lookup hands
  // out no pin.
  EXPECT_EQ(conv->FindPin(u"Output", &pin), VFW_E_NOT_FOUND);
  conv->Release();
}

}  // namespace
