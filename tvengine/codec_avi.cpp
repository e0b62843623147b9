#include "tvengine/codec_avi.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/graph_helpers.h"
#include "platform/dshow/media_types.h"
#include "platform/media/media_filters.h"
#include "platform/media/mux_filter.h"
#include "platform/win/trace.h"
#include "tvengine/device_lookup_fns.h"

PEL_TRACE_CHANNEL(codecavi);

namespace APE {

namespace {

// The frame time of one frame per second: NTSC's 29.97 is written as 30 frames of 333666.
constexpr REFERENCE_TIME kFrameTimeOneFps = 10010000;

}  // namespace

CCodecAVI::CCodecAVI(const CRecordingPreset& preset, const std::string& pathBase)
    : preset_(preset), output_(pathBase + ".AVI") {}

CCodecAVI::~CCodecAVI() = default;

REFERENCE_TIME CCodecAVI::FrameTime() const {
  const LONG fps = preset_.FramesPerSecond();
  return fps > 0 ? kFrameTimeOneFps / fps : 0;
}

HRESULT CCodecAVI::Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                         IBaseFilter* audioSource) {
  CComPtr<IGraphBuilder> graph = BuilderGraph(builder);
  if (!graph) return E_POINTER;
  if (const REFERENCE_TIME frameTime = FrameTime(); frameTime > 0) {
    if (IPin* out = GetOutPin(videoSource, 0)) SetFrameRateUpstream(graph, out, frameTime);
  } else {
    PEL_TRACE(codecavi, "frame rate \"%s\" gives no frame time: the capture keeps its own",
              preset_.frameRate.c_str());
  }

  const std::u16string file = WidePath(output_);
  HRESULT hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), &mux_, &sink_);
  if (FAILED(hr)) {
    PEL_TRACE(codecavi, "%s: no AVI multiplexer and writer (%#x)", output_.c_str(),
              static_cast<unsigned>(hr));
    return hr;
  }
  auto config = CComPtr<IConfigAviMux>::From(mux_.Get());
  if (!config) return E_NOINTERFACE;
  config->SetOutputCompatibilityIndex(TRUE);
  config_ = config;

  if (IPin* video = CaptureOrFirstOutPin(videoSource))
    SetFrameSizeUpstream(graph, video, preset_.width, preset_.height);
  SetAudioCaptureFormat(GetOutPin(audioSource, 0), preset_.Channels(), preset_.SamplesPerSecond(),
                        static_cast<WORD>(preset_.bitsPerSample));

  CComPtr<ICreateDevEnum> devices;
  if (SUCCEEDED(devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER)) &&
      pelsetup2::FindFilterByFriendlyName(devices, CLSID_VideoCompressorCategory, &compressor_,
                                          preset_.codecDescription)) {
    if (FAILED(graph->AddFilter(compressor_, u"CODEC"))) {
      PEL_TRACE(codecavi, "the compressor \"%s\" did not join the graph",
                preset_.codecDescription.c_str());
      compressor_.Release();
    } else if (!preset_.compressorState.empty()) {
      if (auto dialogs = CComPtr<IAMVfwCompressDialogs>::From(compressor_.Get())) {
        std::vector<BYTE> state = preset_.compressorState;
        if (FAILED(dialogs->SetState(state.data(), static_cast<int>(state.size()))))
          PEL_TRACE(codecavi, "the compressor refused the preset's state (%zu bytes)",
                    state.size());
      }
    }
  } else {
    PEL_TRACE(codecavi, "no compressor \"%s\": the picture is recorded uncompressed",
              preset_.codecDescription.c_str());
  }

  hr = builder->RenderStream(nullptr, nullptr, videoSource, compressor_, mux_);
  if (FAILED(hr)) {
    PEL_TRACE(codecavi, "video not rendered into the multiplexer (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = builder->RenderStream(nullptr, nullptr, audioSource, nullptr, mux_);
  if (FAILED(hr))
    PEL_TRACE(codecavi, "audio not rendered into the multiplexer (%#x)", static_cast<unsigned>(hr));
  return hr;
}

}  // namespace APE
