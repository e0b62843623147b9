#include "tvengine/codec_mpeg.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/graph_helpers.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"

#include <algorithm>

PEL_TRACE_CHANNEL(codecmpeg);

namespace APE {

namespace {

// NTSC's frame time: the capture delivers it whatever the preset's frame rate says.
constexpr REFERENCE_TIME kMpegFrameTime = 333666;

std::string Narrow(const WCHAR* name) {
  std::string text;
  pel::Utf16ToUtf8(name, text);
  return text;
}

HRESULT CreateAndAdd(IGraphBuilder* graph, REFCLSID clsid, const WCHAR* name,
                     CComPtr<IBaseFilter>& filter) {
  filter.Release();
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    PEL_TRACE(codecmpeg, "filter for \"%s\" not created (%#x)", Narrow(name).c_str(),
              static_cast<unsigned>(hr));
    return hr;
  }
  hr = graph->AddFilter(filter, name);
  if (FAILED(hr))
    PEL_TRACE(codecmpeg, "\"%s\" not added (%#x)", Narrow(name).c_str(), static_cast<unsigned>(hr));
  return hr;
}

void Configure(IBaseFilter* encoder, DWORD bitrate, DWORD streamType) {
  auto settings = CComPtr<IMpegEncoderConfig>::From(encoder);
  if (!settings) return;
  const DWORD values[4] = {bitrate, streamType, 0, 0};
  const HRESULT hr = settings->SetSettings(values);
  if (FAILED(hr))
    PEL_TRACE(codecmpeg, "encoder settings %u kbit/s type %u refused (%#x)", bitrate, streamType,
              static_cast<unsigned>(hr));
}

HRESULT Connect(IGraphBuilder* graph, IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  return graph->Connect(out, in);
}

}  // namespace

CCodecMPEG::CCodecMPEG(const CRecordingPreset& preset, const std::string& pathBase)
    : preset_(preset), output_(pathBase + ".MPG") {}

CCodecMPEG::~CCodecMPEG() = default;

DWORD CCodecMPEG::StreamType() const {
  return preset_.codecName == "MPEG2 Video" ? 2 : 1;
}

HRESULT CCodecMPEG::Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                          IBaseFilter* audioSource) {
  const DWORD streamType = StreamType();
  CComPtr<IGraphBuilder> graph = BuilderGraph(builder);
  if (!graph) return E_POINTER;

  IPin* videoPin = CaptureOrFirstOutPin(videoSource);
  if (videoPin) SetFrameSizeUpstream(graph, videoPin, preset_.width, preset_.height);

  const HRESULT writerMade = CreateAndAdd(graph, CLSID_VelmoraFileWriter, kMpegWriterName, writer_);
  CreateAndAdd(graph, CLSID_VelmoraMpegMux, kMpegMuxName, mux_);
  CreateAndAdd(graph, CLSID_MpegVideoEncoderLive, kMpegVideoEncoderName, videoEncoder_);
  CreateAndAdd(graph, CLSID_MpegAudioEncoderLive, kMpegAudioEncoderName, audioEncoder_);

  Configure(videoEncoder_, preset_.GetDword(pel::reg::kPresetBitrate.prefix), streamType);
  // The preset's audio rate whether it keeps it as text or as a number.
  Configure(audioEncoder_, static_cast<DWORD>(std::max<LONG>(preset_.audioBitrate, 0)), streamType);

  if (IPin* out = GetOutPin(videoSource, 0)) SetFrameRateUpstream(graph, out, kMpegFrameTime);
  SetAudioCaptureFormat(GetOutPin(audioSource, 0), preset_.Channels(), preset_.SamplesPerSecond(),
                        static_cast<WORD>(preset_.bitsPerSample));

  // Without a writer that takes the file name there is no recording to make.
  if (FAILED(writerMade)) return writerMade;
  auto sink = CComPtr<IFileSinkFilter>::From(writer_.Get());
  if (!sink) return E_NOINTERFACE;
  HRESULT hr = sink->SetFileName(WidePath(output_).c_str(), nullptr);
  if (FAILED(hr)) {
    PEL_TRACE(codecmpeg, "%s: the writer refused the file (%#x)", output_.c_str(),
              static_cast<unsigned>(hr));
    return hr;
  }

  hr = Connect(graph, videoPin, GetInPin(videoEncoder_, 0));
  if (FAILED(hr))
    PEL_TRACE(codecmpeg, "video source to encoder refused (%#x)", static_cast<unsigned>(hr));
  hr = Connect(graph, GetOutPin(videoEncoder_, 0), GetInPin(mux_, 0));
  if (FAILED(hr)) {
    PEL_TRACE(codecmpeg, "video encoder to multiplexer refused (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = Connect(graph, CaptureOrFirstOutPin(audioSource), GetInPin(audioEncoder_, 0));
  if (FAILED(hr))
    PEL_TRACE(codecmpeg, "audio source to encoder refused (%#x)", static_cast<unsigned>(hr));
  // The multiplexer's second input exists once the first is connected.
  hr = Connect(graph, GetOutPin(audioEncoder_, 0), GetInPin(mux_, 1));
  if (FAILED(hr)) {
    PEL_TRACE(codecmpeg, "audio encoder to multiplexer refused (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = Connect(graph, GetOutPin(mux_, 0), GetInPin(writer_, 0));
  if (FAILED(hr))
    PEL_TRACE(codecmpeg, "multiplexer to writer refused (%#x)", static_cast<unsigned>(hr));
  return hr;
}

}  // namespace APE
