#include "engine/devices/hardware_encoder_device.h"

#include "engine/devices/device_table.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "engine/recorder/video_quality.h"
#include "foundation/log/log.h"
#include "interface/record_settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/system_filters.h"

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
}

void ApplyVideoQualityTo(CVideoQuality* quality, IBaseFilter* capture, bool bind, bool save) {
  if (!quality) {
    LogPrintf(kCat, 10000740, "no TVQuality");
    return;
  }
  if (!capture) {
    LogPrintf(kCat, 10000741, "no VideoCapture");
    return;
  }
  if (bind) quality->Load(capture);
  quality->ApplyAll();
  if (save) quality->Apply(true);
}

IBaseFilter* AddSystemFilter(CCaptureDevice& device, const CLSID& clsid, const std::u16string& name) {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = filter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = device.AddFilter(filter, name);
  if (FAILED(hr)) {
    LogHResult(hr, kCat, 10000742, "new filter");
    return nullptr;
  }
  return filter.Detach();
}

CHardwareEncoderDevice::~CHardwareEncoderDevice() {
  quality_.reset();
  audioRenderer_.Release();
  audioTee_.Release();
  nullRenderer_.Release();
}

HRESULT CHardwareEncoderDevice::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                           const std::string& modelName, const std::string& matchedId,
                                           DWORD deviceNumber) {
  const CDeviceTableSection table(deviceTablePath, modelName);
  boardName_ = modelName;
  helperPath_ = HelperLibraryFile(table.GetString("HelperDll", ""));
  const bool multi = CurrentViewMode() == 3;
  liveVideoBitRate_ = static_cast<WORD>(table.GetInt(multi ? "MultiLiveVideoBitRate" : "LiveVideoBitRate", liveVideoBitRate_));
  liveAudioBitRate_ = static_cast<WORD>(table.GetInt(multi ? "MultiLiveAudioBitRate" : "LiveAudioBitRate", liveAudioBitRate_));
  pinpVideoBitRate_ = static_cast<WORD>(table.GetInt("PinPVideoBitRate", pinpVideoBitRate_));
  forceTuning_ = table.GetInt("ForceTuning", 0) != 0;
  tuningStopMode_ = table.GetInt("TuningStopGraph", 1);
  liveClockMode_ = table.GetInt("LiveSyncSource", 1);
  recordClockMode_ = table.GetInt("CaptureSyncSource", 1);
  audioRendererName_ = ReadAudioRendererName(*this);
  quality_ = std::make_unique<CVideoQuality>(static_cast<DWORD>(table.GetInt("VPAWait", 25)), deviceNumber);
  return InitializeCommon(deviceTablePath, modelName, devicePath, matchedId, deviceNumber) ? S_OK : E_NOINTERFACE;
}

HRESULT CHardwareEncoderDevice::AddRenderers(int renderMode) {
  HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) {
    LogHResult(hr, kCat, 10000743, "AddCaptureFilter");
    return hr;
  }
  if (!HasTuner(true)) {
    LogPrintf(kCat, 10000744, "Not Found Tuner");
    return E_FAIL;
  }
  if (renderMode == kRenderNone) return S_OK;
  audioRenderer_.Release();
  audioRenderer_.Attach(AddAudioRenderer(audioRendererName_));
  hr = AddVideoRenderer(renderMode);
  LogHResult(hr, kCat, 10000745, "video renderer %d", renderMode);
  return S_OK;
}

void CHardwareEncoderDevice::ApplyTunerDefaults() {
  if (quality_) quality_->Load(capture_);
  CCaptureDevice::ApplyTunerDefaults();
}

IPin* CHardwareEncoderDevice::GetAnalogVideoInPin() { return GetPinByCategory(capture_, &PIN_CATEGORY_ANALOGVIDEOIN); }
IPin* CHardwareEncoderDevice::GetPreviewVideoPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video);
}
IPin* CHardwareEncoderDevice::GetCaptureVideoPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
}
IPin* CHardwareEncoderDevice::GetCaptureAudioPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio);
}

HRESULT CHardwareEncoderDevice::BuildPreviewGraph(int renderMode) {
  const HRESULT hr = AddRenderers(renderMode);
  if (FAILED(hr)) return hr;
  ApplyTunerDefaults();
  return S_OK;
}

HRESULT CHardwareEncoderDevice::SetCaptureFormat(bool liveFormat) {
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  const HRESULT hr = SetVideoCaptureFormat(GetPreviewVideoPin(), f.width, f.height, f.bitCount, &f.subtype);
  LogHResult(hr, kCat, 10000746, "%ldx%ld", static_cast<long>(f.width), static_cast<long>(f.height));
  SetSyncSource(liveClockMode_);
  return hr;
}

void CHardwareEncoderDevice::ConnectRecordStream(int renderMode) {
  if (renderMode == kRenderNone) return;
  CComPtr<IBaseFilter> renderer;
  if (CurrentViewMode() != 3) {
    renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
    BindRendererSettings(renderer, renderMode == kRenderSuite);
  } else {
    renderer.Attach(FindRenderer(graph_, false));
  }
  ConnectPins(GetPreviewVideoPin(), renderer.Get(), false, "preview video -> renderer");
  ConnectPins(GetCaptureAudioPin(), audioRenderer_.Get(), false, "capture audio -> audio renderer");
  SetGraphVolume(kVolumeSilent);
}

HRESULT CHardwareEncoderDevice::BuildRecordGraph(int renderMode, const std::string&) {
  const HRESULT hr = AddRenderers(renderMode);
  ApplyTunerDefaults();
  if (renderMode == kRenderVmr9) {
    nullRenderer_.Attach(AddSystemFilter(*this, CLSID_NullRenderer, u"Null Renderer"));
  } else if (renderMode != kRenderNone) {
    audioTee_.Attach(AddSystemFilter(*this, CLSID_InfTee, u"Infinite Pin Tee Filter"));
  }
  return hr;
}

HRESULT CHardwareEncoderDevice::SetRecordFormat(const CRecordSettings& settings) {
  const HRESULT hr = SetRecordCaptureFormat(GetCaptureVideoPin(), settings);
  SetSyncSource(recordClockMode_);
  return hr;
}

HRESULT CHardwareEncoderDevice::RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample, bool) {
  const HRESULT hr = SetAudioCaptureFormat(GetCaptureAudioPin(), stereo ? 2 : 1, sampleRate, bitsPerSample);
  LogHResult(hr, kCat, 10000747, "%lu, %u", static_cast<unsigned long>(sampleRate), bitsPerSample);
  return hr;
}

HRESULT CHardwareEncoderDevice::ConnectPreview(int renderMode, bool hardwareMpeg2) {
  IPin* video = hardwareMpeg2 ? GetPreviewVideoPin() : GetCaptureVideoPin();
  if (renderMode == kRenderVmr9) return ConnectPins(video, nullRenderer_.Get(), false, "video -> null renderer");
  if (renderMode == kRenderNone) return S_OK;
  if (audioTee_) {
    ConnectPins(GetCaptureAudioPin(), audioTee_.Get(), true, "capture audio -> tee");
    ConnectPins(GetOutPin(audioTee_, 0), audioRenderer_.Get(), true, "tee -> audio renderer");
  }
  SetGraphVolume(kVolumeSilent);
  CComPtr<IBaseFilter> renderer;
  renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
  BindRendererSettings(renderer, renderMode == kRenderSuite);
  return ConnectPins(video, renderer.Get(), false, "video -> renderer");
}

void CHardwareEncoderDevice::TearDownGraph(int renderMode) {
  if (quality_) quality_->Load(nullptr);
  ReleaseCaptureFilter();
  for (IBaseFilter* f : {audioRenderer_.Get(), audioTee_.Get(), nullRenderer_.Get()})
    if (f && graph_) DisconnectAndRemove(f);
  if (graph_) {
    RemoveFilterByName(renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
    RemoveAllFilters();
  }
  audioRenderer_.Release();
  audioTee_.Release();
  nullRenderer_.Release();
}

void CHardwareEncoderDevice::ApplyVideoQuality(bool bind, bool save) {
  ApplyVideoQualityTo(quality_.get(), capture_, bind, save);
}

IBaseFilter* CHardwareEncoderDevice::GetVideoFilter() {
  if (CurrentViewMode() != 3) {
    IBaseFilter* renderer = FindFilterByName(graph_, kSuiteRendererName);
    if (renderer) return renderer;
  }
  return capture_;
}

IPin* CHardwareEncoderDevice::GetAudioOutPin() {
  if (!capture_) return nullptr;
  if (audioTee_) {
    ULONG inputs = 0, outputs = 0;
    if (SUCCEEDED(CountFilterPins(audioTee_, &inputs, &outputs)) && outputs)
      return GetOutPin(audioTee_, static_cast<int>(outputs) - 1);
  }
  return GetCaptureAudioPin();
}

IPin* CHardwareEncoderDevice::GetVideoOutPin() {
  if (CurrentViewMode() != 3)
    if (IBaseFilter* renderer = FindFilterByName(graph_, kSuiteRendererName))
      if (IPin* out = GetOutPin(renderer, 0)) return out;
  return GetCaptureVideoPin();
}

IPin* CHardwareEncoderDevice::GetStreamOutPin() {
  return FindPinByDirectionAndMajorType(capture_, PINDIR_OUTPUT, &MEDIATYPE_Stream);
}
