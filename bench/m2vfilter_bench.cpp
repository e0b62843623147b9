// What the MPEG-2 video decoder filter adds to the decoding core per picture: the same
// 720x480 stream of about 8 Mbit/s with B pictures, in 2048-byte samples, once through
// the core alone (start-code splitter and DecodePicture) and once through a graph of a
// push source, the decoder filter (I420 output) and a sink that only takes the samples.
// The ratio of the two times per picture is the filter's overhead (goal: at most 1.10).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/m2v_stream.h"
#include "mpegcodec/decoder.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "mpegcodec/filter/video_decoder_filter.h"
#include "mpegcodec/picture_buffer.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"

namespace {

using namespace mpegcodec;

constexpr size_t kChunk = 2048;

const std::vector<uint8_t>& Stream() { return bench::M2vStream(); }

void BM_CoreAlone(benchmark::State& state) {
  const std::vector<uint8_t>& s = Stream();
  if (s.empty()) return state.SkipWithError("no test stream (is ffmpeg installed?)");
  int64_t pictures = 0;
  DecoderContext* ctx = CreateDecoder();
  CStartCodeSplitter splitter;
  for (auto _ : state) {
    ResetDecoder(ctx);
    splitter.ResetSplitter();
    for (size_t at = 0; at < s.size(); at += kChunk) {
      const uint8_t* cur = s.data() + at;
      const uint8_t* end = s.data() + std::min(s.size(), at + kChunk);
      while (PictureBuffer* b = splitter.SplitPicture(cur, end, SampleTimes{}))
        if (DecodePicture(ctx, *b)) ++pictures;
    }
    if (PictureBuffer* b = splitter.Finish())
      if (DecodePicture(ctx, *b)) ++pictures;
    while (FlushDecoder(ctx)) ++pictures;
  }
  DestroyDecoder(ctx);
  state.SetItemsProcessed(pictures);
  state.counters["pictures_per_run"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CoreAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

class CChunkSource;

class CChunkStream final : public CSourceStream {
 public:
  CChunkStream(CSource* filter, HRESULT* hr) : CSourceStream("chunks", hr, filter, u"Out") {}
  HRESULT GetMediaType(CMediaType* mt) override {
    mt->InitMediaType();
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    mt->formattype = FORMAT_MPEG2Video;
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = {0, 0, 720, 480};
    info.hdr.AvgTimePerFrame = 333667;
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = 720;
    info.hdr.bmiHeader.biHeight = 480;
    mt->SetFormat(reinterpret_cast<const BYTE*>(&info), SIZE_MPEG2VIDEOINFO(4));
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{4, static_cast<LONG>(kChunk), 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    const std::vector<uint8_t>& s = Stream();
    if (at_ >= s.size()) return S_FALSE;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const size_t n = std::min(kChunk, s.size() - at_);
    std::memcpy(p, s.data() + at_, n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    at_ += n;
    return S_OK;
  }
  HRESULT OnThreadCreate() override {
    at_ = 0;
    return S_OK;
  }

 private:
  size_t at_ = 0;
};

class CChunkSource final : public CSource {
 public:
  CChunkSource() : CSource("chunk source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    new CChunkStream(this, &hr);
  }
};

class CCountingSink final : public CBaseRenderer {
 public:
  explicit CCountingSink(HRESULT* hr) : CBaseRenderer(GUID_NULL, "counting sink", nullptr, hr) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->subtype == MEDIASUBTYPE_I420 && mt->formattype == FORMAT_VideoInfo2 ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample*) override {
    ++pictures;
    return S_OK;
  }
  std::atomic<int64_t> pictures{0};
};

void BM_DecoderFilter(benchmark::State& state) {
  if (Stream().empty()) return state.SkipWithError("no test stream (is ffmpeg installed?)");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IGraphBuilder* graph = nullptr;
  if (FAILED(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph))))
    return state.SkipWithError("no graph");
  CComPtr<IMediaFilter> mf;
  graph->QueryInterface(IMediaFilter::kIid, reinterpret_cast<void**>(&mf));
  auto* source = new CChunkSource();
  source->NonDelegatingAddRef();
  HRESULT hr = S_OK;
  CMpeg2VideoDecoder* decoder = CMpeg2VideoDecoder::Create(nullptr, &hr);
  auto* sink = new CCountingSink(&hr);
  sink->NonDelegatingAddRef();
  graph->AddFilter(source, u"source");
  graph->AddFilter(decoder, u"decoder");
  graph->AddFilter(sink, u"sink");
  if (graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr) != S_OK ||
      graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr) != S_OK)
    state.SkipWithError("cannot connect");
  mf->SetSyncSource(nullptr);
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&events));
  for (auto _ : state) {
    control->Run();
    LONG code = 0;
    events->WaitForCompletion(60000, &code);
    control->Stop();
  }
  state.SetItemsProcessed(sink->pictures.load());
  state.counters["pictures_per_run"] =
      static_cast<double>(sink->pictures.load()) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  control.Release();
  events.Release();
  mf.Release();
  graph->Release();
  source->Release();
  decoder->Release();
  sink->Release();
}
// The graph streams on the source's thread: wall time is what counts.
BENCHMARK(BM_DecoderFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
