#include "engine/formats/mpeg_formats.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "foundation/log/log.h"
#include "platform/media/media_filters.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"

#include <string>

using Utlo::Log::LogHResult;
using Utlo::Log::LogResult;

// ---- hardware MPEG stream ----------------------------------------------------------------

HRESULT CRecordFormatHWStream::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return E_UNEXPECTED;

  CComPtr<IBaseFilter> encoder, mux, writer;
  HRESULT hr = CreateAndAddFilter(graph, CLSID_OutsideMpegAudioEncoder, u"VELMORA MPEG Audio Layer-2 Encoder", encoder,
                                  10000761, 10000762);
  if (FAILED(hr)) return hr;
  ConfigureMpegEncoder(encoder, static_cast<DWORD>(settings->audioBitrate), 1, 0, 0, 10000763);
  const CLSID& muxClass = settings->IsMPEG2ProgramStream() ? CLSID_VelmoraMpegMux2 : CLSID_VelmoraMpegMux;
  hr = CreateAndAddFilter(graph, muxClass, u"VELMORA MPEG-1/2 Multiplexer", mux, 10000764, 10000765);
  if (FAILED(hr)) return hr;
  // Either multiplexer marks where the card's groups of pictures begin, so that the writer
  // can go on in the next file there.
  EnableGroupStarts(mux);
  hr = CreateAndAddFilter(graph, CLSID_VelmoraFileWriter, u"VELMORA File Writer", writer, 10000766, 10000767);
  if (FAILED(hr)) return hr;
  hr = NameOutputFile(writer, path, 10000768, 10000769);
  if (FAILED(hr)) return hr;

  CComPtr<IPin> stream(device->GetStreamOutPin()), audio(device->GetAudioOutPin());
  hr = ConnectPins(graph, stream, GetInPin(mux, 0), true);
  LogHResult(hr, kLogFailure, 10000770, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, audio, GetInPin(encoder, 0), true);
  LogHResult(hr, kLogFailure, 10000771, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, GetOutPin(encoder, 0), GetInPin(mux, 1), true);
  LogHResult(hr, kLogFailure, 10000772, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, GetOutPin(mux, 0), GetInPin(writer, 0), true);
  LogHResult(hr, kLogFailure, 10000773, nullptr);
  return hr;
}

HRESULT CRecordFormatHWStream::ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
  return WriterContinueInFile(device, u"VELMORA File Writer", std::string(basePath ? basePath : "") + "." + GetExtension(),
                              limitBytes);
}
HRESULT CRecordFormatHWStream::GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) {
  return WriterGetContinuation(device, u"VELMORA File Writer", leftBytes);
}
HRESULT CRecordFormatHWStream::CancelContinuation(ICaptureDevice* device) {
  return WriterCancelContinuation(device, u"VELMORA File Writer");
}

// ---- software MPEG -----------------------------------------------------------------------

PEL_TRACE_CHANNEL(formats);

namespace {
constexpr const WCHAR* kMpegFilterNames[] = {u"MPEG Writer", u"MPEG Mux", u"MPEG Video Encoder", u"MPEG Audio Encoder"};

// The stream is made to be cut where a group of pictures begins: the multiplexer begins
// those packs with a system header and marks them (the writer changes file there), and,
// when asked, the encoder closes its groups. A filter without the interface leaves the
// stream as it makes it (the recorder then stops the graph to change file).
void PrepareForFileChanges(const MpegRecordFilters& f, bool closedGroups) {
  EnableGroupStarts(f.multiplexer.Get());
  if (!closedGroups) return;
  if (auto groups = CComPtr<IMpegEncoderGroups>::From(f.videoEncoder.Get())) groups->SetClosedGroups(TRUE);
  else PEL_TRACE(formats, "the video encoder cannot close its groups of pictures");
}
}  // namespace

HRESULT CRecordFormatMPEG::AddFilters(IGraphBuilder* graph, MpegRecordFilters* filters, bool mpeg2, bool vbr,
                                      const char* path, DWORD audioBitrate, DWORD videoBitrate, bool closedGroups) {
  if (!filters) return E_POINTER;
  HRESULT hr = CreateAndAddFilter(graph, CLSID_VelmoraFileWriter, kMpegFilterNames[0], filters->writer, 10000218, 10000219);
  if (FAILED(hr)) return hr;
  hr = CreateAndAddFilter(graph, CLSID_VelmoraMpegMux, kMpegFilterNames[1], filters->multiplexer, 10000220, 10000221);
  if (FAILED(hr)) return hr;
  hr = CreateAndAddFilter(graph, CLSID_OutsideMpegVideoEncoder, kMpegFilterNames[2], filters->videoEncoder, 10000222,
                          10000223);
  if (FAILED(hr)) return hr;
  hr = CreateAndAddFilter(graph, CLSID_OutsideMpegAudioEncoder, kMpegFilterNames[3], filters->audioEncoder, 10000224,
                          10000225);
  if (FAILED(hr)) return hr;
  const DWORD version = mpeg2 ? 2 : 1;
  ConfigureMpegEncoder(filters->videoEncoder, videoBitrate, version, 0, vbr ? 1 : 0, 10000226);
  ConfigureMpegEncoder(filters->audioEncoder, audioBitrate, version, 0, 0, 10000227);
  PrepareForFileChanges(*filters, closedGroups);
  return NameOutputFile(filters->writer, path ? path : "", 10000228, 10000229);
}

HRESULT CRecordFormatMPEG::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  const bool mpeg2 = settings->IsMPEG2ProgramStream();
  const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return E_UNEXPECTED;
  MpegRecordFilters f;
  HRESULT hr = AddFilters(graph, &f, mpeg2, settings->vbr, path.c_str(),
                          static_cast<DWORD>(settings->audioBitrate), settings->bitrate,
                          settings->GetDWORD(pel::reg::kPresetClosedGop.prefix, 0) != 0);
  LogHResult(hr, kLogFailure, 10000244, nullptr);
  if (FAILED(hr)) return hr;

  CComPtr<IPin> video(device->GetVideoOutPin());
  IPin* muxVideo = GetInPin(f.multiplexer, 0);
  LogResult(!video, kLogFailure, 10000245, nullptr);
  LogResult(!muxVideo, kLogFailure, 10000246, nullptr);
  hr = ConnectPins(graph, video, GetInPin(f.videoEncoder, 0), false);
  LogHResult(hr, kLogFailure, 10000247, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, GetOutPin(f.videoEncoder, 0), muxVideo, false);
  LogHResult(hr, kLogTrace, 10000248, nullptr);
  if (FAILED(hr)) return hr;

  // The multiplexer's second input exists only once the first is connected.
  CComPtr<IPin> audio(device->GetAudioOutPin());
  IPin* muxAudio = GetInPin(f.multiplexer, 1);
  LogResult(!audio, kLogTrace, 10000249, nullptr);
  LogResult(!muxAudio, kLogTrace, 10000250, nullptr);
  if (!audio) {
    // A device without its sound device (none configured or found) records its pictures
    // alone; the sound encoder leaves the graph.
    PEL_TRACE(formats, "no sound to record: the file holds the pictures only");
    RemoveFilterByName(graph, kMpegFilterNames[3]);
    f.audioEncoder.Release();
  } else {
    hr = ConnectPins(graph, audio, GetInPin(f.audioEncoder, 0), false);
    // A sound pin the encoder refuses fails the build.
    LogHResult(hr, kLogFailure, 10000251, nullptr);
    if (FAILED(hr)) return hr;
    hr = ConnectPins(graph, GetOutPin(f.audioEncoder, 0), muxAudio, false);
    LogHResult(hr, kLogFailure, 10000252, nullptr);
    if (FAILED(hr)) return hr;
  }
  hr = ConnectPins(graph, GetOutPin(f.multiplexer, 0), GetInPin(f.writer, 0), false);
  LogHResult(hr, kLogFailure, 10000253, nullptr);
  return hr;
}

void CRecordFormatMPEG::Teardown(ICaptureDevice* device) {
  if (!device) return;
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return;
  for (const WCHAR* name : kMpegFilterNames) RemoveFilterByName(graph, name);
}

HRESULT CRecordFormatMPEG::ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
  return WriterContinueInFile(device, kMpegFilterNames[0], std::string(basePath ? basePath : "") + "." + GetExtension(),
                              limitBytes);
}
HRESULT CRecordFormatMPEG::GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) {
  return WriterGetContinuation(device, kMpegFilterNames[0], leftBytes);
}
HRESULT CRecordFormatMPEG::CancelContinuation(ICaptureDevice* device) {
  return WriterCancelContinuation(device, kMpegFilterNames[0]);
}
