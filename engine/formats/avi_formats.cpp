#include "engine/formats/avi_formats.h"

#include "engine/formats/capture_builder.h"
#include "engine/formats/format_helpers.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "filters/AviSink/avisink_config.h"
#include "filters/FrameTally/frame_tally.h"
#include "foundation/log/log.h"
#include "platform/com/class_table.h"
#include "platform/media/mux_filter.h"
#include "platform/win/trace.h"

#include <dlfcn.h>

#include <exception>

PEL_TRACE_CHANNEL(aviformat);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;
using Utlo::Log::LogResult;

CRecordFormatAVI::~CRecordFormatAVI() = default;

// ---- build --------------------------------------------------------------------------------

HRESULT CRecordFormatAVI::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  try {
    return BuildChain(device, std::string(basePath ? basePath : "") + "." + GetExtension());
  } catch (...) {
    PEL_TRACE(aviformat, "the AVI chain raised an exception");
    return E_FAIL;
  }
}

HRESULT CRecordFormatAVI::BuildChain(ICaptureDevice* device, const std::string& path) {
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  HRESULT hr = S_OK;
  CComPtr<ICaptureGraphBuilder2> builder = CaptureBuilderFor(graph, &hr);
  if (graph && FAILED(hr)) return hr;
  AviChainFilters f;
  hr = AddWriterAndCompressors(graph, builder, &f, path);
  LogHResult(hr, kLogFailure, 10000191, nullptr);
  if (FAILED(hr)) return hr;

  CComPtr<IBaseFilter> videoTally;
  hr = videoTally.CoCreateInstance(CLSID_FrameTally, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    PEL_TRACE(aviformat, "no FrameTally counter (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = graph->AddFilter(videoTally, kTallyVideoName);
  if (FAILED(hr)) return hr;

  const bool audioOnly = settings->IsAudioOnly();
  if (!audioOnly) {
    IPin* muxVideo = GetInPin(f.multiplexer, 0);
    if (IBaseFilter* source = device->GetVideoFilter()) {
      hr = builder ? builder->RenderStream(nullptr, nullptr, source, f.videoCompressor, videoTally) : E_UNEXPECTED;
      LogHResult(hr, kLogFailure, 10000192, nullptr);
      if (FAILED(hr)) return hr;
    } else if (f.videoCompressor) {
      hr = ConnectPins(graph, device->GetVideoOutPin(), GetInPin(f.videoCompressor, 0), false);
      if (FAILED(hr)) return hr;
      hr = ConnectPins(graph, GetOutPin(f.videoCompressor, 0), GetInPin(videoTally, 0), false);
      if (FAILED(hr)) return hr;
    } else {
      hr = ConnectPins(graph, device->GetVideoOutPin(), GetInPin(videoTally, 0), false);
      if (FAILED(hr)) return hr;
    }
    hr = ConnectPins(graph, GetOutPin(videoTally, 0), muxVideo, false);
    if (FAILED(hr)) return hr;
  }

  CComPtr<IBaseFilter> audioTally;
  hr = audioTally.CoCreateInstance(CLSID_FrameTally, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(audioTally, kTallyAudioName);
  if (FAILED(hr)) return hr;

  // The multiplexer's inputs grow as they connect: the audio takes the one after the video.
  const int audioInput = audioOnly ? 0 : 1;
  if (IBaseFilter* source = device->GetSoundFilter()) {
    hr = builder ? builder->RenderStream(nullptr, &MEDIATYPE_Audio, source, f.audioCompressor, audioTally)
                 : E_UNEXPECTED;
    LogHResult(hr, kLogFailure, 10000193, nullptr);
    if (FAILED(hr)) return hr;
  } else if (f.audioCompressor) {
    hr = ConnectPins(graph, device->GetAudioOutPin(), GetInPin(f.audioCompressor, 0), false);
    if (FAILED(hr)) return hr;
    hr = ConnectPins(graph, GetOutPin(f.audioCompressor, 0), GetInPin(audioTally, 0), false);
    if (FAILED(hr)) return hr;
  } else {
    hr = ConnectPins(graph, device->GetAudioOutPin(), GetInPin(audioTally, 0), false);
    if (FAILED(hr)) return hr;
  }
  return ConnectPins(graph, GetOutPin(audioTally, 0), GetInPin(f.multiplexer, audioInput), false);
}

HRESULT CRecordFormatAVI::AddWriterAndCompressors(IGraphBuilder* graph, ICaptureGraphBuilder2* builder,
                                                  AviChainFilters* filters, const std::string& path) {
  if (!graph) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  if (!filters) return E_POINTER;
  HRESULT hr = AddMultiplexer(graph, builder, filters, path);
  if (FAILED(hr)) return hr;
  CComPtr<ICreateDevEnum> devices;
  hr = devices.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL);
  LogHResult(hr, kLogFailure, 10000188, nullptr);
  if (FAILED(hr)) return hr;
  if (!settings->aviCodec.empty() && settings->aviCodec != kUncompressed) {
    hr = AddVideoCompressor(graph, devices, filters, settings->aviCodec);
    if (FAILED(hr)) return hr;
  }
  if (!settings->aviAudioCodec.empty() && settings->aviAudioCodec != kUncompressed) {
    hr = AddAudioCompressor(graph, devices, filters, settings->aviAudioCodec);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT CRecordFormatAVI::AddMultiplexer(IGraphBuilder*, ICaptureGraphBuilder2* builder, AviChainFilters* filters,
                                         const std::string& path) {
  return AddSystemMultiplexer(builder, filters, path);
}

HRESULT CRecordFormatAVI::AddSystemMultiplexer(ICaptureGraphBuilder2* builder, AviChainFilters* filters,
                                               const std::string& path) {
  outputPath = WidePath(path);
  if (!builder) return E_UNEXPECTED;
  filters->multiplexer.Release();
  filters->fileSink.Release();
  HRESULT hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, outputPath.c_str(), &filters->multiplexer,
                                          &filters->fileSink);
  if (FAILED(hr)) return hr;
  // The old-style index too, and the audio as the master stream the other follows.
  if (auto config = CComPtr<IConfigAviMux>::From(filters->multiplexer.Get())) {
    config->SetOutputCompatibilityIndex(TRUE);
    config->SetMasterStream(settings->IsAudioOnly() ? 0 : 1);
  }
  return S_OK;
}

HRESULT CRecordFormatDivX::AddMultiplexer(IGraphBuilder* graph, ICaptureGraphBuilder2* builder,
                                          AviChainFilters* filters, const std::string& path) {
  if (!settings->divxMux) {
    LogPrintf(kLogTrace, 10000803, "add MS AVI Mux");
    return AddSystemMultiplexer(builder, filters, path);
  }
  LogPrintf(kLogTrace, 10000804, "add TAVO AVI Writer");
  filters->multiplexer.Release();
  HRESULT hr = filters->multiplexer.CoCreateInstance(CLSID_AviSink, nullptr, CLSCTX_ALL);
  LogHResult(hr, kLogFailure, 10000779, nullptr);
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(filters->multiplexer, kAviMuxName);
  LogHResult(hr, kLogFailure, 10000780, nullptr);
  if (FAILED(hr)) return hr;
  auto sink = CComPtr<IFileSinkFilter>::From(filters->multiplexer.Get());
  LogResult(!sink, kLogFailure, 10000781, nullptr);
  if (!sink) return E_NOINTERFACE;
  const std::u16string wide = WidePath(path);
  hr = sink->SetFileName(wide.c_str(), nullptr);
  LogHResult(hr, kLogFailure, 10000782, "%s", path.c_str());
  if (FAILED(hr)) return hr;
  auto config = CComPtr<IAviSinkConfig>::From(filters->multiplexer.Get());
  LogResult(!config, kLogFailure, 10000783, nullptr);
  if (!config) return E_NOINTERFACE;
  hr = config->SetCaptureMode(TRUE);
  LogHResult(hr, kLogFailure, 10000784, nullptr);
  if (FAILED(hr)) return hr;
  unsigned scale = 1000, rate = 0;
  settings->ParseFrameRate(&scale, &rate);
  hr = config->SetRate(rate);
  LogHResult(hr, kLogFailure, 10000799, nullptr);
  if (SUCCEEDED(hr)) {
    hr = config->SetScale(scale);
    LogHResult(hr, kLogFailure, 10000800, nullptr);
  }
  if (SUCCEEDED(hr)) {
    hr = config->SetAudioPreload(2000);
    LogHResult(hr, kLogFailure, 10000801, nullptr);
  }
  if (SUCCEEDED(hr)) {
    hr = config->SetBufferSize(0x200000);
    LogHResult(hr, kLogFailure, 10000802, nullptr);
  }
  return hr;
}

// ---- teardown and size ----------------------------------------------------------------------

void CRecordFormatAVI::Teardown(ICaptureDevice* device) {
  if (!device) return;
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return;
  if (!outputPath.empty()) {
    RemoveFilterByName(graph, outputPath.c_str());
    outputPath.clear();
  }
  RemoveFilterByName(graph, kAviMuxName);
  if (!audioCompressorName.empty()) {
    RemoveFilterByName(graph, audioCompressorName.c_str());
    audioCompressorName.clear();
  }
  if (!videoCompressorName.empty()) {
    RemoveFilterByName(graph, videoCompressorName.c_str());
    videoCompressorName.clear();
  }
  // The encoder it made has left the graph with its name.
  if (encoderLibrary) {
    dlclose(encoderLibrary);
    encoderLibrary = nullptr;
  }
}

bool CRecordFormatAVI::GetWrittenSize(ICaptureDevice* device, ULONGLONG& bytes) {
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return false;
  auto video = CComPtr<IFrameTally>::From(FindFilterByName(graph, kTallyVideoName));
  LONGLONG videoTotal = 0;
  if (!video || FAILED(video->GetByteCount(&videoTotal))) return false;
  LONGLONG audioTotal = 0;
  if (auto audio = CComPtr<IFrameTally>::From(FindFilterByName(graph, kTallyAudioName)))
    if (FAILED(audio->GetByteCount(&audioTotal))) audioTotal = 0;
  bytes = static_cast<ULONGLONG>(videoTotal) + static_cast<ULONGLONG>(audioTotal);
  return true;
}
