#include "engine/devices/device_1500tv.h"

#include "engine/devices/device_table.h"
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "foundation/record_request.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/ascii.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(capdev);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCat = 0x20000000;
constexpr CLSID kNoiseFilter = pel::MakeGuid("{AE3C4B86-893B-4E21-B0A8-757064BB6677}");
constexpr const char16_t* kNoiseFilterName = u"AVerMedia Noise Reduction Filter";
// The noise filter's control: its first method takes the algorithm and three values.
struct INoiseReductionControl : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{942BCAAB-1DDD-4145-B522-2F4F581498D3}");
  using Base = IUnknown;
  virtual HRESULT SetParameters(LONG a, LONG b, LONG c, LONG d) = 0;
};
constexpr DWORD kStatBufferFullness = 11;  // AM_AUDREN_STAT_PARAM_BUFFERFULLNESS

template <typename I, typename From>
CComPtr<I> Query(From* from) {
  CComPtr<I> p;
  if (from) from->QueryInterface(I::kIid, reinterpret_cast<void**>(&p));
  return p;
}

DWORD ReadTunerDword(const char* suffix, const char* name, DWORD fallback) {
  Utlo::CLogRegKey key;
  DWORD value = fallback;
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, TunerKeyPath(suffix).c_str(), KEY_READ)) ||
      FAILED(key.QueryDWORD(name, &value)))
    return fallback;
  return value;
}

}  // namespace

CDevice1500TV::~CDevice1500TV() {
  quality_.reset();
  audioRenderer_.Release();
  audioTee_.Release();
  noise_.Release();
  binding_.Release();
}

HRESULT CDevice1500TV::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                  const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const CDeviceTableSection table(deviceTablePath, modelName);
  boardName_ = modelName;
  quality_ = std::make_unique<CVideoQuality>(0, deviceNumber);
  const std::string helper = table.GetString("HelperDll", "");
  useDefaultClock_ = table.GetInt("UseDefaultSyncSource", 0) != 0;
  audioSampleRate_ = static_cast<DWORD>(table.GetInt("LiveAudioSampleRate", 48000));
  switch (table.GetInt("TunerSettingMode", 3)) {
    case 0: SetTuning(true, 2); break;
    case 1: SetTuning(true, 0); break;
    case 2: SetTuning(false, 2); break;
    case 3: SetTuning(false, 0); break;
    default: break;
  }
  SetTunerSettleTime(static_cast<DWORD>(table.GetInt("TunerSettingWait", 33)));
  // Bounded: at most 100 initialisation calls 100 ms apart. Initialize goes on either way.
  if (!binding_.IsLoaded() && !binding_.Load(helper))
    LogPrintf(kCat, 10000750, "helper library not ready: %s", helper.c_str());
  mpeg2PinName_ = table.GetString("VideoCaptureMpeg2Pin", "", 260);
  audioRendererName_ = ReadAudioRendererName(*this);
  driverVolume_ = ReadTunerDword("", pel::reg::kTunerPcmVolume.prefix, 0);
  if (!InitializeCommon(deviceTablePath, modelName, devicePath, matchedId, deviceNumber)) return E_NOINTERFACE;
  quality_ = std::make_unique<CVideoQuality>(static_cast<DWORD>(table.GetInt("VPAWait", 25)), deviceNumber);
  return S_OK;
}

IPin* CDevice1500TV::CaptureVideoPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
}
IPin* CDevice1500TV::CaptureAudioPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio);
}

HRESULT CDevice1500TV::AddRenderers(int renderMode) {
  if (renderMode != kRenderNone) {
    audioRenderer_.Release();
    audioRenderer_.Attach(AddAudioRenderer(audioRendererName_));
    cachedVolume_ = GraphVolume();
    LogHResult(AddVideoRenderer(renderMode), kCat, 10000751, "video renderer %d", renderMode);
  }
  if (ReadTunerDword("\\Video", pel::reg::kTunerUseAsnr.prefix, 0) != 0) {
    noise_.Release();
    noise_.Attach(AddSystemFilter(*this, kNoiseFilter, kNoiseFilterName));
  }
  return S_OK;
}

HRESULT CDevice1500TV::BuildPreviewGraph(int renderMode) {
  const HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) return hr;
  AddRenderers(renderMode);
  quality_->Load(capture_);
  ApplyTunerDefaults();
  return S_OK;
}

void CDevice1500TV::SetNoiseReduction(DWORD algorithm, DWORD, DWORD) {
  auto control = Query<INoiseReductionControl>(noise_.Get());
  if (!control) return;
  const HRESULT hr = algorithm ? control->SetParameters(2, 0, 0, 1) : control->SetParameters(0, 0, 0, 0);
  LogHResult(hr, kCat, 10000752, "%lu", static_cast<unsigned long>(algorithm));
}

HRESULT CDevice1500TV::SetCaptureFormat(bool liveFormat) {
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  const HRESULT hr = SetVideoCaptureFormat(CaptureVideoPin(), f.width, f.height, f.bitCount, &f.subtype);
  LogHResult(hr, kCat, 10000753, "%ldx%ld", static_cast<long>(f.width), static_cast<long>(f.height));
  if (noise_)
    SetNoiseReduction(ReadTunerDword("\\Video", pel::reg::kTunerAsnrAlgorithm.prefix, 0), 0, 0);
  return hr;
}

HRESULT CDevice1500TV::ApplyDeviceSettings() {
  int r = binding_.SetAudioCaptureBitPerSample(capture_, 16);
  if (r) LogPrintf(kCat, 10000754, "AVER_SetAudioCaptureBitPerSample %d", r);
  r = binding_.SetAudioCaptureSampleRate(capture_, static_cast<int>(audioSampleRate_));
  if (r) LogPrintf(kCat, 10000755, "AVER_SetAudioCaptureSampleRate %d", r);
  r = binding_.SetVolume(capture_, static_cast<int>(driverVolume_));
  if (r) LogPrintf(kCat, 10000756, "AVER_SetVolume %d", r);
  return S_OK;
}

HRESULT CDevice1500TV::PrepareRecord(const RecordRequest& request, const CRecordSettings& settings) {
  const bool hardware = pel::AsciiEqualNoCase(settings.formatType, "HWMPEG2 Video");
  SetSyncSource(hardware && !useDefaultClock_ ? 0 : 1);
  LONG type = 0;
  switch (request.station.inputKind) {
    case Input_Antenna:
    case Input_Cable: type = PhysConn_Video_Tuner; break;
    case Input_Video: type = PhysConn_Video_Composite; break;
    case Input_SVideo: type = PhysConn_Video_SVideo; break;
    default: break;
  }
  SelectCrossbarInput(type, forceTuning_, 0);
  SetNoiseReduction(settings.asnrAlgorithm, settings.asnrLevel0, settings.asnrLevel1);
  return S_OK;
}

IPin* CDevice1500TV::VideoSource(const char* what) {
  IPin* pin = CaptureVideoPin();
  if (!noise_) return pin;
  if (FAILED(ConnectPins(pin, noise_.Get(), true, what))) return nullptr;
  return GetOutPin(noise_, 0);
}

void CDevice1500TV::ConnectRecordStream(int renderMode) {
  if (renderMode == kRenderNone) return;
  const bool single = CurrentViewMode() != 3;
  CComPtr<IBaseFilter> renderer;
  renderer.Attach(FindRenderer(graph_, single && renderMode == kRenderSuite));
  if (single) BindRendererSettings(renderer, renderMode == kRenderSuite);
  if (IPin* video = VideoSource("capture video -> noise filter"))
    ConnectPins(video, renderer.Get(), single && renderMode == kRenderSuite, "video -> renderer");
  ConnectPins(CaptureAudioPin(), audioRenderer_.Get(), true, "capture audio -> audio renderer");
  SetGraphVolume(kVolumeSilent);
  SetSyncSource(useDefaultClock_ ? 1 : 0);
}

HRESULT CDevice1500TV::BuildRecordGraph(int renderMode, const std::string& codecName) {
  const HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) return hr;
  AddRenderers(renderMode);
  quality_->Load(capture_);
  ApplyTunerDefaults();
  if (!pel::AsciiEqualNoCase(codecName, "HWMPEG2 Video") && renderMode != kRenderNone)
    audioTee_.Attach(AddSystemFilter(*this, CLSID_InfTee, u"Infinite Pin Tee Filter"));
  return hr;
}

HRESULT CDevice1500TV::SetRecordFormat(const CRecordSettings& settings) {
  IPin* pin = CaptureVideoPin();
  if (!pin) return E_NOINTERFACE;
  return SetRecordCaptureFormat(pin, settings);
}

HRESULT CDevice1500TV::RenderStream(bool, DWORD sampleRate, WORD bitsPerSample, bool) {
  int r = binding_.SetAudioCaptureBitPerSample(capture_, bitsPerSample);
  if (r) LogPrintf(kCat, 10000757, "AVER_SetAudioCaptureBitPerSample %d", r);
  r = binding_.SetAudioCaptureSampleRate(capture_, static_cast<int>(sampleRate));
  if (r) LogPrintf(kCat, 10000758, "AVER_SetAudioCaptureSampleRate %d", r);
  r = binding_.SetVolume(capture_, static_cast<int>(driverVolume_));
  if (r) LogPrintf(kCat, 10000759, "AVER_SetVolume %d", r);
  return S_OK;
}

HRESULT CDevice1500TV::ConnectPreview(int renderMode, bool hardwareMpeg2) {
  if (renderMode == kRenderVmr9) renderMode = kRenderNone;
  CComPtr<IBaseFilter> renderer;
  if (renderMode != kRenderNone) {
    renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
    BindRendererSettings(renderer, renderMode == kRenderSuite);
  }
  const bool single = CurrentViewMode() != 3;
  if (hardwareMpeg2) {
    if (renderMode == kRenderNone) return S_OK;
    if (IPin* video = VideoSource("capture video -> noise filter"))
      ConnectPins(video, renderer.Get(), true, "video -> renderer");
    ConnectPins(CaptureAudioPin(), audioRenderer_.Get(), true, "capture audio -> audio renderer");
    SetGraphVolume(kVolumeSilent);
    return S_OK;
  }
  IPin* video = VideoSource("capture video -> noise filter");
  if (renderMode == kRenderNone) return S_OK;
  if (single) {
    ConnectPins(video, renderer.Get(), true, "video -> renderer");
  } else {
    CComPtr<IBaseFilter> system;
    system.Attach(FindRenderer(graph_, false));
    ConnectPins(GetPinByCategory(capture_, &PIN_CATEGORY_PREVIEW), system.Get(), false, "preview video -> renderer");
  }
  ConnectPins(CaptureAudioPin(), audioTee_.Get(), true, "capture audio -> tee");
  ConnectPins(GetOutPin(audioTee_, 0), audioRenderer_.Get(), true, "tee -> audio renderer");
  SetGraphVolume(kVolumeSilent);
  return S_OK;
}

void CDevice1500TV::TearDownGraph(int renderMode) {
  if (quality_) quality_->Load(nullptr);
  ReleaseCaptureFilter();
  for (IBaseFilter* f : {audioRenderer_.Get(), audioTee_.Get(), noise_.Get()})
    if (f && graph_) DisconnectAndRemove(f);
  if (graph_) {
    RemoveFilterByName(renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
    RemoveAllFilters();
  }
  audioRenderer_.Release();
  audioTee_.Release();
  noise_.Release();
}

void CDevice1500TV::ApplyVideoQuality(bool bind, bool save) { ApplyVideoQualityTo(quality_.get(), capture_, bind, save); }

IBaseFilter* CDevice1500TV::GetVideoFilter() {
  if (noise_) return noise_;
  if (CurrentViewMode() != 3) return FindFilterByName(graph_, kSuiteRendererName);
  return nullptr;
}

IPin* CDevice1500TV::GetAudioOutPin() {
  if (!capture_) return nullptr;
  if (audioTee_) return GetOutPin(audioTee_, 1);
  return CaptureAudioPin();
}

IPin* CDevice1500TV::GetVideoOutPin() {
  if (CurrentViewMode() != 3)
    if (IBaseFilter* renderer = FindFilterByName(graph_, kSuiteRendererName))
      if (IPin* out = GetOutPin(renderer, 0)) return out;
  return CaptureVideoPin();
}

IPin* CDevice1500TV::GetStreamOutPin() {
  return FindPinByDirectionAndMajorType(capture_, PINDIR_OUTPUT, &MEDIATYPE_Stream);
}

bool CDevice1500TV::SetYCSeparation(int mode) {
  LONG routed = 0;
  GetRoutedVideoInputType(routed);
  int value = 0;
  if (mode == 0)
    value = routed == PhysConn_Video_SVideo ? 3 : 0;
  else if (mode == 1 || mode == 2)
    value = 1;
  else {
    LogPrintf(kCat, 10000760, "SetYCSeparation(%d) refused", mode);
    return false;
  }
  return binding_.Set3DYC(capture_, value) == 0;
}

int CDevice1500TV::GetYCSeparation() {
  int value = 0;
  if (!capture_ || !binding_.Get3DYCFn || binding_.Get3DYC(capture_, &value) != 0) return 3;
  return value == 1 ? 1 : 0;
}

bool CDevice1500TV::SetGhostReducer(bool on) { return binding_.SetGhostReducer(capture_, on ? 1 : 0) == 0; }

int CDevice1500TV::GetGhostReducer() {
  int value = 0;
  if (!capture_ || !binding_.GetGhostReducerFn || binding_.GetGhostReducer(capture_, &value) != 0) return 2;
  return value == 1 ? 1 : 0;
}

LRESULT CDevice1500TV::CheckFirmware(WPARAM, LPARAM) {
  int complete = 0;
  const int r = binding_.IsFWComplete(capture_, &complete);
  LogPrintf(kCat, 10000761, "AVER_IsFWComplete %d, %d", r, complete);
  return 0;
}

bool CDevice1500TV::SetMpegParams(const MpegEncoderParams& params) {
  return SetMpegParams1500TV(binding_, capture_, params);
}

void CDevice1500TV::FlushAudioRenderer(bool always) {
  auto stats = Query<IAMAudioRendererStats>(audioRenderer_.Get());
  if (!stats) return;
  if (!always) {
    const int threshold = GetSettings().audioDelayThreshold;
    if (threshold < 1 || threshold > 99) return;
    DWORD fullness = 0, unused = 0;
    if (FAILED(stats->GetStatParam(kStatBufferFullness, &fullness, &unused)) ||
        fullness < static_cast<DWORD>(threshold))
      return;
  }
  if (IPin* in = GetInPin(audioRenderer_, 0)) {
    in->BeginFlush();
    in->EndFlush();
    PEL_TRACE(capdev, "audio renderer flushed to drop its delay");
  }
}

void CDevice1500TV::Poll() { FlushAudioRenderer(false); }
void CDevice1500TV::FlushAudio() { FlushAudioRenderer(true); }
