#include "engine/formats/card_formats.h"

#include "engine/formats/format_helpers.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "foundation/log/log.h"
#include "platform/win/product_registry.h"

#include <cstdlib>
#include <string>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;
using Utlo::Log::LogResult;

// ---- the thirteen encoder values ----------------------------------------------------------

unsigned RoundUpAudioBitrate1000TV(unsigned kbps) {
  for (unsigned step : {64u, 128u, 160u, 192u, 224u, 256u})
    if (kbps <= step) return step;
  return 384;
}

unsigned RoundUpAudioBitrate1500TV(unsigned kbps) {
  for (unsigned step : {128u, 160u, 192u, 224u, 256u, 320u})
    if (kbps <= step) return step;
  return 384;
}

int MapStreamType1000TV(MpegStreamType type) {
  switch (type) {
    case MPEG1: return 1;
    case VCD: return 3;
    case DVD: return 2;
    default: return 0;
  }
}

void ParseGopStructure(const std::string& text, int* length, int* distance) {
  int l = 0, d = 0;
  if (!text.empty()) {
    const char* p = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end != p) {
      l = v > 0 && v < 1000 ? static_cast<int>(v) : 0;
      if (*end == '(') {
        const char* q = end + 1;
        const long w = std::strtol(q, &end, 10);
        if (end != q) d = w > 0 && w < 1000 ? static_cast<int>(w) : 0;
      }
    }
  }
  if (length) *length = l ? l : 15;
  if (distance) *distance = d ? d : 3;
}

namespace {

// A kbit/s value for one 16-bit half of the 1000TV's fifth parameter.
std::int32_t Half16(DWORD value, const char* what) {
  if (value <= 0xFFFF) return static_cast<std::int32_t>(value);
  LogPrintf(kLogTrace, 10000205, "%s %u kbit/s does not fit the encoder parameter; 65535 is used", what,
            static_cast<unsigned>(value));
  return 0xFFFF;
}

unsigned Kbps(std::int32_t v) { return v < 0 ? 0u : static_cast<unsigned>(v); }

}  // namespace

MpegEncoderParams MpegParams1000TV(const CRecordSettings& s) {
  MpegEncoderParams p{};
  const int mode = static_cast<int>(s.audioChannelMode);
  p.value[0] = mode >= 0 && mode <= 3 ? mode : 0;
  p.value[1] = s.audioSampleRate;
  p.value[2] = static_cast<std::int32_t>(RoundUpAudioBitrate1000TV(Kbps(s.audioBitrate)));
  p.value[3] = 0;
  const std::int32_t rate = Half16(s.bitrate, "Bitrate");  // not a registry value: the log's label
  const std::uint32_t packed = static_cast<std::uint32_t>(rate) |
                               (static_cast<std::uint32_t>(Half16(s.peakBps, "PeakBps")) << 16);  // not a registry value: the log's label
  p.value[4] = static_cast<std::int32_t>(packed);
  p.value[5] = s.vbr ? 1 : 0;
  p.value[6] = 15;
  p.value[7] = 3;
  p.value[8] = s.width;
  p.value[9] = s.height;
  p.value[10] = MapStreamType1000TV(s.mpegStreamType);
  p.value[11] = s.GetDWORD(pel::reg::kPresetClosedGop.prefix, 0) ? 1 : 0;
  p.value[12] = static_cast<std::int32_t>(s.GetDWORD(pel::reg::kPresetAudioCrc.prefix, 0));
  return p;
}

MpegEncoderParams MpegParams1500TV(const CRecordSettings& s) {
  MpegEncoderParams p{};
  switch (s.audioChannelMode) {
    case Dual: p.value[0] = 2; break;
    case Mono: p.value[0] = 3; break;
    default: p.value[0] = 0; break;  // stereo and joint stereo
  }
  p.value[1] = s.audioSampleRate;
  p.value[2] = static_cast<std::int32_t>(RoundUpAudioBitrate1500TV(Kbps(s.audioBitrate)));
  p.value[3] = 0;
  p.value[4] = static_cast<std::int32_t>(s.bitrate);
  p.value[5] = static_cast<std::int32_t>(s.peakBps);
  p.value[6] = s.vbr ? 1 : 0;
  int length = 15, distance = 3;
  ParseGopStructure(s.gopSize, &length, &distance);
  p.value[7] = length;
  p.value[8] = distance;
  p.value[9] = s.width;
  p.value[10] = s.height;
  p.value[11] = s.mpegStreamType == MPEG1 || s.mpegStreamType == VCD ? 1 : 0;
  p.value[12] = s.GetDWORD(pel::reg::kPresetClosedGop.prefix, 0) ? 1 : 0;
  return p;
}

HRESULT AddFileWriter(IGraphBuilder* graph, CComPtr<IBaseFilter>& writer, const std::string& path, const WCHAR* name,
                      const DWORD ids[4]) {
  HRESULT hr = CreateAndAddFilter(graph, CLSID_VelmoraFileWriter, name, writer, ids[0], ids[1]);
  if (FAILED(hr)) return hr;
  return NameOutputFile(writer, path, ids[2], ids[3]);
}

namespace {

bool SetDeviceMpegParams(ICaptureDevice* device, const MpegEncoderParams& params) {
  auto* target = dynamic_cast<IMpegParamDevice*>(device);
  if (!target) {
    LogPrintf(kLogFailure, 10000206, "the device takes no encoder parameters");
    return false;
  }
  return target->SetMpegParams(params);
}

std::string ContinuationPath(const char* basePath, const char* extension) {
  return std::string(basePath ? basePath : "") + "." + extension;
}

bool ModelHas(ICaptureDevice* device, const char* key) { return device->GetModelName().find(key) != std::string::npos; }

}  // namespace

// ---- 1000TV and 1500TV ---------------------------------------------------------------------

HRESULT CRecordFormat1000TV::Build(ICaptureDevice* device, const char* basePath) {
  try {
    if (!device) return E_UNEXPECTED;
    if (!settings) return E_FAIL;
    if (!ModelHas(device, "1000TV")) return E_ABORT;
    if (!SetDeviceMpegParams(device, MpegParams1000TV(*settings))) return E_FAIL;
    const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
    CComPtr<IGraphBuilder> graph = DeviceGraph(device);
    static const DWORD kIds[4] = {10000198, 10000199, 10000200, 10000201};
    HRESULT hr = AddFileWriter(graph, fileWriter, path, u"File Writer", kIds);
    if (FAILED(hr)) return hr;
    IPin* stream = device->GetStreamOutPin();
    IPin* input = FindPinByName(fileWriter, u"Input");
    LogResult(!stream, kLogFailure, 10000202, nullptr);
    LogResult(!input, kLogFailure, 10000203, nullptr);
    if (!stream || !input) return E_POINTER;
    hr = ConnectPins(graph, stream, input, false);
    LogHResult(hr, kLogFailure, 10000204, nullptr);
    return hr;
  } catch (...) {
    return E_POINTER;
  }
}

void CRecordFormat1000TV::Teardown(ICaptureDevice* device) {
  if (!device) return;
  if (auto graph = DeviceGraph(device)) RemoveFilterByName(graph, u"File Writer");
}

HRESULT CRecordFormat1500TV::Build(ICaptureDevice* device, const char* basePath) {
  try {
    if (!device) return E_UNEXPECTED;
    if (!settings) return E_FAIL;
    if (!SetDeviceMpegParams(device, MpegParams1500TV(*settings))) return E_FAIL;
    const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
    CComPtr<IGraphBuilder> graph = DeviceGraph(device);
    static const DWORD kIds[4] = {10000209, 10000210, 10000211, 10000212};
    HRESULT hr = AddFileWriter(graph, fileWriter, path, u"File Writer", kIds);
    if (FAILED(hr)) return hr;
    IPin* stream = device->GetStreamOutPin();
    LogResult(!stream, kLogFailure, 10000215, nullptr);
    if (!stream) return E_NOINTERFACE;
    IPin* input = FindPinByName(fileWriter, u"Input");
    LogResult(!input, kLogFailure, 10000797, nullptr);
    if (!input) return E_NOINTERFACE;
    hr = ConnectPins(graph, stream, input, false);
    LogHResult(hr, kLogFailure, 10000798, nullptr);
    return hr;
  } catch (...) {
    return E_POINTER;
  }
}

void CRecordFormat1500TV::Teardown(ICaptureDevice* device) {
  if (!device) return;
  if (auto graph = DeviceGraph(device)) RemoveFilterByName(graph, u"File Writer");
}

// ---- 1700TV and M775 ------------------------------------------------------------------------

CRecordFormat1700TV::~CRecordFormat1700TV() {
  fileWriter.Release();
  multiplexer.Release();
  audioEncoder.Release();
}

HRESULT CRecordFormat1700TV::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  if (!ModelHas(device, "1700TV")) return E_ABORT;
  const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  HRESULT hr = CreateAndAddFilter(graph, CLSID_OutsideMpegAudioEncoder, u"VELMORA MPEG-1/2 Audio Encoder", audioEncoder,
                                  10000761, 10000762);
  if (FAILED(hr)) return hr;
  ConfigureMpegEncoder(audioEncoder, static_cast<DWORD>(settings->audioBitrate), 1, 0, 0, 10000763);
  hr = CreateAndAddFilter(graph, CLSID_VelmoraMpegMux, u"VELMORA MPEG-1/2 Multiplexer", multiplexer, 10000764, 10000765);
  if (FAILED(hr)) return hr;
  // The multiplexer finds the groups of pictures in the card's video and marks them, so that
  // the writer can go on in the next file where one begins.
  EnableGroupStarts(multiplexer);
  static const DWORD kIds[4] = {10000766, 10000767, 10000768, 10000769};
  hr = AddFileWriter(graph, fileWriter, path, u"File Writer", kIds);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, device->GetVideoOutPin(), GetInPin(multiplexer, 0), true);
  LogHResult(hr, kLogFailure, 10000770, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, device->GetAudioOutPin(), GetInPin(audioEncoder, 0), true);
  LogHResult(hr, kLogFailure, 10000771, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, GetOutPin(audioEncoder, 0), GetInPin(multiplexer, 1), true);
  LogHResult(hr, kLogFailure, 10000772, nullptr);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, GetOutPin(multiplexer, 0), GetInPin(fileWriter, 0), true);
  LogHResult(hr, kLogFailure, 10000773, nullptr);
  return hr;
}

void CRecordFormat1700TV::Teardown(ICaptureDevice* device) {
  if (!device) return;
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  if (!graph) return;
  for (const WCHAR* name : {u"File Writer", u"VELMORA MPEG-1/2 Multiplexer", u"VELMORA MPEG-1/2 Audio Encoder"})
    RemoveFilterByName(graph, name);
}

HRESULT CRecordFormatM775::Build(ICaptureDevice* device, const char* basePath) {
  if (!device) return E_UNEXPECTED;
  if (!settings) return E_FAIL;
  const std::string path = std::string(basePath ? basePath : "") + "." + GetExtension();
  CComPtr<IGraphBuilder> graph = DeviceGraph(device);
  CComPtr<IBaseFilter> writer;  // from now on the graph alone holds the writer
  static const DWORD kIds[4] = {10000766, 10000767, 10000768, 10000769};
  HRESULT hr = AddFileWriter(graph, writer, path, u"VELMORA File Writer", kIds);
  if (FAILED(hr)) return hr;
  hr = ConnectPins(graph, device->GetStreamOutPin(), GetInPin(writer, 0), true);
  LogHResult(hr, kLogFailure, 10000773, nullptr);
  return hr;
}

HRESULT CRecordFormat1000TV::ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
  return WriterContinueInFile(device, u"File Writer", ContinuationPath(basePath, GetExtension()), limitBytes);
}
HRESULT CRecordFormat1000TV::GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) {
  return WriterGetContinuation(device, u"File Writer", leftBytes);
}
HRESULT CRecordFormat1000TV::CancelContinuation(ICaptureDevice* device) { return WriterCancelContinuation(device, u"File Writer"); }

HRESULT CRecordFormat1500TV::ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
  return WriterContinueInFile(device, u"File Writer", ContinuationPath(basePath, GetExtension()), limitBytes);
}
HRESULT CRecordFormat1500TV::GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) {
  return WriterGetContinuation(device, u"File Writer", leftBytes);
}
HRESULT CRecordFormat1500TV::CancelContinuation(ICaptureDevice* device) { return WriterCancelContinuation(device, u"File Writer"); }

HRESULT CRecordFormat1700TV::ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
  return WriterContinueInFile(device, u"File Writer", ContinuationPath(basePath, GetExtension()), limitBytes);
}
HRESULT CRecordFormat1700TV::GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) {
  return WriterGetContinuation(device, u"File Writer", leftBytes);
}
HRESULT CRecordFormat1700TV::CancelContinuation(ICaptureDevice* device) { return WriterCancelContinuation(device, u"File Writer"); }

HRESULT CRecordFormatM775::ContinueInFileBefore(ICaptureDevice* device, const char* basePath, ULONGLONG limitBytes) {
  return WriterContinueInFile(device, u"VELMORA File Writer", ContinuationPath(basePath, GetExtension()), limitBytes);
}
HRESULT CRecordFormatM775::GetContinuation(ICaptureDevice* device, ULONGLONG* leftBytes) {
  return WriterGetContinuation(device, u"VELMORA File Writer", leftBytes);
}
HRESULT CRecordFormatM775::CancelContinuation(ICaptureDevice* device) { return WriterCancelContinuation(device, u"VELMORA File Writer"); }
