#include "engine/formats/mp4_format.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/graph_helpers.h"
#include "foundation/log/log.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"

#include <string>

using Utlo::Log::LogHResult;

HRESULT CRecordFormatMP4::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return E_UNEXPECTED;

  CComPtr<IBaseFilter> video, audio, mux, writer;
  HRESULT hr = CreateAndAddFilter(graph, CLSID_H264VideoEncoder, u"AVC/H.264 Video Encoder", video, 10000766, 10000767);
  if (FAILED(hr)) return hr;
  hr = CreateAndAddFilter(graph, CLSID_AacAudioEncoder, u"AAC Encoder", audio, 10000766, 10000767);
  if (FAILED(hr)) return hr;
  hr = CreateAndAddFilter(graph, CLSID_Mp4Multiplexer, u"MP4 Multiplexer", mux, 10000764, 10000765);
  if (FAILED(hr)) return hr;
  hr = CreateAndAddFilter(graph, CLSID_FileWriter, u"File Writer", writer, 10000766, 10000767);
  if (FAILED(hr)) return hr;
  hr = NameOutputFile(writer, path, 10000768, 10000769);
  if (FAILED(hr)) return hr;

  // Five direct connections, no converter in between; the first refusal ends the build.
  auto link = [&](IPin* out, IPin* in) {
    hr = ConnectPins(graph, out, in, true);
    LogHResult(hr, kLogFailure, 10000773, nullptr);
    return SUCCEEDED(hr);
  };
  CComPtr<IPin> videoOut(device->GetVideoOutPin()), audioOut(device->GetAudioOutPin());
  if (link(videoOut, GetInPin(video, 0)) && link(audioOut, GetInPin(audio, 0)) &&
      link(GetOutPin(video, 0), GetInPin(mux, 0)) && link(GetOutPin(audio, 0), GetInPin(mux, 1)))
    link(GetOutPin(mux, 0), GetInPin(writer, 0));
  return hr;
}
