#include "engine/formats/format_helpers.h"

#include "engine/devices/capture_device_base.h"
#include "filters/shiftfile/file_writer_filter.h"
#include "foundation/log/log.h"
#include "muxlab/mux/mux_group_starts.h"
#include "platform/com/class_table.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(formats);

namespace {


CComPtr<IGraphBuilder> GraphOfFilter(IBaseFilter* filter) {
  if (!filter) return nullptr;
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info)) || !info.pGraph) return nullptr;
  CComPtr<IFilterGraph> graph;
  graph.Attach(info.pGraph);
  return CComPtr<IGraphBuilder>::From(graph.Get());
}

CComPtr<IGraphBuilder> GraphOfPin(IPin* pin) {
  if (!pin) return nullptr;
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return nullptr;
  CComPtr<IBaseFilter> owner;
  owner.Attach(info.pFilter);
  return GraphOfFilter(owner);
}

}  // namespace

CComPtr<IGraphBuilder> DeviceGraph(ICaptureDevice* device) {
  if (!device) return nullptr;
  // A device class holds its graph from construction, before any pin exists.
  if (CCaptureDevice* base = device->GetCaptureDevice())
    if (IGraphBuilder* graph = base->Graph()) return CComPtr<IGraphBuilder>(graph);
  // A device without the base: the graph of its pins or filters.
  for (IPin* pin : {device->GetStreamOutPin(), device->GetVideoOutPin(), device->GetAudioOutPin()})
    if (auto graph = GraphOfPin(pin)) return graph;
  for (IBaseFilter* filter : {device->GetVideoFilter(), device->GetSoundFilter()})
    if (auto graph = GraphOfFilter(filter)) return graph;
  return nullptr;
}

HRESULT CreateAndAddFilter(IGraphBuilder* graph, REFCLSID clsid, const WCHAR* name, CComPtr<IBaseFilter>& filter,
                           DWORD createId, DWORD addId) {
  filter.Release();
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
  Utlo::Log::LogHResult(hr, kLogFailure, createId, nullptr);
  if (FAILED(hr)) {
    PEL_TRACE(formats, "a filter of the chain could not be created (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  if (!filter) return E_NOINTERFACE;
  hr = graph ? graph->AddFilter(filter, name) : E_UNEXPECTED;
  Utlo::Log::LogHResult(hr, kLogFailure, addId, nullptr);
  return hr;
}

std::u16string WidePath(const std::string& path) {
  std::u16string wide;
  if (!pel::Utf8ToUtf16(path, wide)) wide.assign(path.begin(), path.end());
  return wide;
}

HRESULT NameOutputFile(IBaseFilter* writer, const std::string& path, DWORD noSinkId, DWORD setId) {
  auto sink = CComPtr<IFileSinkFilter>::From(writer);
  Utlo::Log::LogResult(!sink, kLogTrace, noSinkId, nullptr);
  if (!sink) return E_NOINTERFACE;
  const std::u16string wide = WidePath(path);
  const HRESULT hr = sink->SetFileName(wide.c_str(), nullptr);
  Utlo::Log::LogHResult(hr, kLogFailure, setId, "%s", path.c_str());
  return hr;
}

bool ConfigureMpegEncoder(IBaseFilter* encoder, DWORD bitrateKbps, DWORD mpegVersion, DWORD reserved, DWORD vbr,
                          DWORD missingId) {
  auto config = CComPtr<IMpegEncoderConfig>::From(encoder);
  Utlo::Log::LogResult(!config, kLogTrace, missingId, nullptr);
  if (!config) return false;
  const DWORD values[4] = {bitrateKbps, mpegVersion, reserved, vbr};
  const HRESULT hr = config->SetSettings(values);
  if (FAILED(hr))
    PEL_TRACE(formats, "the encoder kept its own settings: %u kbit/s, version %u refused (%#x)",
              static_cast<unsigned>(bitrateKbps), static_cast<unsigned>(mpegVersion), static_cast<unsigned>(hr));
  return true;
}

HRESULT ConnectPins(IGraphBuilder* graph, IPin* out, IPin* in, bool direct) {
  if (!graph) return E_UNEXPECTED;
  if (!out || !in) return E_POINTER;
  const HRESULT hr = direct ? graph->ConnectDirect(out, in, nullptr) : graph->Connect(out, in);
  if (FAILED(hr)) PEL_TRACE(formats, "connection refused (%#x)", static_cast<unsigned>(hr));
  return hr;
}

namespace {

CComPtr<IFileSinkContinuation> WriterContinuation(ICaptureDevice* device, const WCHAR* writerName) {
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph || !writerName) return nullptr;
  CComPtr<IBaseFilter> writer;
  if (FAILED(graph->FindFilterByName(writerName, &writer)) || !writer) return nullptr;
  return CComPtr<IFileSinkContinuation>::From(writer.Get());
}

}  // namespace

bool EnableGroupStarts(IBaseFilter* multiplexer) {
  auto marks = CComPtr<IMpegMuxGroupStarts>::From(multiplexer);
  if (marks && SUCCEEDED(marks->SetGroupStarts(TRUE))) return true;
  PEL_TRACE(formats, "the multiplexer cannot mark where a group of pictures begins");
  return false;
}

HRESULT WriterContinueInFile(ICaptureDevice* device, const WCHAR* writerName, const std::string& path,
                             ULONGLONG limitBytes) {
  CComPtr<IFileSinkContinuation> writer = WriterContinuation(device, writerName);
  if (!writer) return E_NOTIMPL;
  const HRESULT hr = writer->ContinueInFileBefore(WidePath(path).c_str(), limitBytes);
  PEL_TRACE(formats, "the writer goes on in %s from the group that %s (%#x)", path.c_str(),
            limitBytes ? "would pass the size limit" : "begins next", static_cast<unsigned>(hr));
  return hr;
}

HRESULT WriterGetContinuation(ICaptureDevice* device, const WCHAR* writerName, ULONGLONG* leftBytes) {
  CComPtr<IFileSinkContinuation> writer = WriterContinuation(device, writerName);
  return writer ? writer->GetContinuation(leftBytes) : E_NOTIMPL;
}

HRESULT WriterCancelContinuation(ICaptureDevice* device, const WCHAR* writerName) {
  CComPtr<IFileSinkContinuation> writer = WriterContinuation(device, writerName);
  return writer ? writer->CancelContinuation() : S_FALSE;
}
