#include "engine/devices/device_m111.h"

#include "engine/devices/device_common.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "interface/record_settings.h"
#include "platform/dshow/system_filters.h"

#include <filesystem>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
constexpr const char16_t* kEncoderName = u"ELSA EX-VISION 1700TV PCI BDA MPEG VES Encoder";
constexpr const char16_t* kTeeName = u"Infinite Pin Tee Filter";

int StreamTypeOf(HwFormat format) {
  switch (format) {
    case HwFormat::DivX: return 5;
    case HwFormat::Mpeg2: return 4;
    case HwFormat::Mpeg4: return 6;
    case HwFormat::Mpeg1: return 3;
    default: return -1;
  }
}
}  // namespace

bool CAverApiM111::Load(const std::string& fileName) {
  const bool ready = CAverBindingM111::Load(fileName);
  if (IsLoaded()) Bind(SetGhostReducerFn, "AVER_SetGhostReducer");
  return ready;
}

void CAverApiM111::Unload() {
  SetGhostReducerFn = nullptr;
  CAverBindingM111::Unload();
}

int CAverApiM111::SetGhostReducer(IUnknown* card, int on) {
  if (!card) return kAverNoCard;
  if (!SetGhostReducerFn) return kAverNoFunction;
  return SetGhostReducerFn(card, on);
}

void FillMpegParamsM111(MpegEncoderParams& params, const CRecordSettings& settings, int streamType) {
  params.value[4] = static_cast<std::int32_t>(settings.bitrate);
  params.value[5] = static_cast<std::int32_t>(settings.peakBps);
  params.value[6] = settings.vbr ? 1 : 0;
  params.value[9] = settings.width;
  params.value[10] = settings.height;
  params.value[11] = streamType;
}

CDeviceM111::~CDeviceM111() {
  api_.Unload();
  tee_.Release();
  encoder_.Release();
}

HRESULT CDeviceM111::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const HRESULT hr = CHardwareEncoderDevice::Initialize(deviceTablePath, devicePath, modelName, matchedId, deviceNumber);
  if (FAILED(hr)) return hr;
  const std::string file = std::filesystem::path(HelperLibraryPath()).filename().string();
  if (!api_.Load(file)) LogPrintf(kCat, 10000830, "helper library not ready: %s", file.c_str());
  return S_OK;
}

HRESULT CDeviceM111::AddRenderers(int renderMode) {
  HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) {
    LogHResult(hr, kCat, 10000831, "AddCaptureFilter");
    return hr;
  }
  if (!HasTuner(true)) {
    LogPrintf(kCat, 10000832, "Not Found Tuner");
    return E_FAIL;
  }
  if (renderMode == kRenderNone) return S_OK;
  if (!IsAnalogAudioOutput()) {
    audioRenderer_.Release();
    audioRenderer_.Attach(AddAudioRenderer(audioRendererName_));
  }
  LogHResult(AddVideoRenderer(renderMode), kCat, 10000833, "video renderer %d", renderMode);
  return S_OK;
}

IPin* CDeviceM111::GetCaptureVideoPin() {
  if (tee_) return GetOutPin(tee_, 0);
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
}

HRESULT CDeviceM111::PrepareRecord(const RecordRequest&, const CRecordSettings&) {
  api_.SetAudioSyncWithMPEGVideo(capture_, 1);
  return S_OK;
}
HRESULT CDeviceM111::OnGraphRunning() {
  api_.SetAudioSyncWithMPEGVideo(capture_, 1);
  return S_OK;
}
HRESULT CDeviceM111::AuxiliaryHook() {
  api_.SetAudioSyncWithMPEGVideo(capture_, 1);
  return S_OK;
}

HRESULT CDeviceM111::BuildRecordGraph(int renderMode, const std::string& formatName) {
  const HRESULT hr = CHardwareEncoderDevice::BuildRecordGraph(renderMode, formatName);
  if (FAILED(hr)) return hr;
  const HwFormat format = HardwareFormat(formatName);
  if (format == HwFormat::None) {
    audioTee_.Release();
    return hr;
  }
  encoder_.Release();
  HRESULT found = FindFilterByDevicePathPrefix(KSCATEGORY_ENCODER, &encoder_);
  if (SUCCEEDED(found) && encoder_) found = AddFilter(encoder_, kEncoderName);
  if (FAILED(found) || !encoder_) {
    LogHResult(FAILED(found) ? found : E_FAIL, kCat, 10000834, "no encoder");
    encoder_.Release();
  }
  if (!IsAnalogAudioOutput() && (format == HwFormat::DivX || format == HwFormat::Mpeg4)) {
    tee_.Release();
    tee_.Attach(AddSystemFilter(*this, CLSID_InfTee, kTeeName));
    CComPtr<IBaseFilter> decoder;
    decoder.Attach(AddRegisteredFilter(*this, HardwareFormatDecoder(format)));
  }
  return hr;
}

HRESULT CDeviceM111::SetRecordFormat(const CRecordSettings& settings) {
  const HRESULT hr = CHardwareEncoderDevice::SetRecordFormat(settings);
  const HwFormat format = HardwareFormat(settings.formatType);
  const int type = StreamTypeOf(format);
  if (type < 0) return hr;
  MpegEncoderParams params{};
  api_.GetMPEGParam(encoder_, &params);
  FillMpegParamsM111(params, settings, type);
  const int r = api_.SetMPEGParam(encoder_, params);
  if (r != 0) LogPrintf(kCat, 10000835, "AVER_SetMPEGParam %d", r);
  SetEncodedFormat(GetOutPin(encoder_, 0), settings.width, settings.height, format);
  return hr;
}

HRESULT CDeviceM111::ConnectPreview(int renderMode, bool) {
  if (encoder_) {
    ConnectPins(GetOutPin(capture_, 5), GetInPin(encoder_, 0), true, "capture bus -> encoder");
    if (tee_) ConnectPins(GetOutPin(encoder_, 0), tee_.Get(), true, "encoder -> tee");
  }
  return CHardwareEncoderDevice::ConnectPreview(renderMode, false);
}

void CDeviceM111::TearDownGraph(int renderMode) {
  CHardwareEncoderDevice::TearDownGraph(renderMode);
  encoder_.Release();
  tee_.Release();
}

IBaseFilter* CDeviceM111::GetVideoFilter() {
  if (tee_) return tee_;
  if (encoder_) return encoder_;
  if (CurrentViewMode() == 1)
    if (IBaseFilter* renderer = FindFilterByName(graph_, kSuiteRendererName)) return renderer;
  return capture_;
}

IPin* CDeviceM111::GetStreamOutPin() {
  if (tee_) {
    ULONG pins = 0;
    if (FAILED(CountAllPins(tee_, &pins)) || pins < 2) return nullptr;
    return GetOutPin(tee_, static_cast<int>(pins) - 2);
  }
  return GetOutPin(encoder_, 0);
}

int CDeviceM111::YCSeparationValue(int mode) {
  if (mode < 0 || mode > 2) return mode;
  LONG routed = 0;
  GetRoutedVideoInputType(routed);
  if (routed == PhysConn_Video_SVideo) return 3;
  return mode == 0 ? 1 : 0;
}

bool CDeviceM111::SetYCSeparation(int mode) { return api_.SetYCSeparation(capture_, YCSeparationValue(mode)) == 0; }

int CDeviceM111::GetYCSeparation() {
  int value = 1;
  api_.GetYCSeparation(capture_, &value);
  return value == 0 ? 1 : 0;
}

bool CDeviceM111::SetGhostReducer(bool on) { return api_.SetGhostReducer(capture_, on ? 1 : 0) == 0; }

int CDeviceM111::GetGhostReducer() {
  int value = 0;
  api_.GetGhostReducer(capture_, &value);
  return value != 0 ? 1 : 0;
}
