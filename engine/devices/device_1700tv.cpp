#include "engine/devices/device_1700tv.h"

#include "engine/devices/device_common.h"
#include "engine/devices/device_table.h"
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "interface/app_controller.h"
#include "interface/record_settings.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
constexpr const char16_t* kMpeg2DecoderName = u"VELMORA MPEG-2 Video Decoder";
constexpr const char16_t* kNullRendererName = u"Null Renderer";
constexpr const char16_t* kTeeName = u"Infinite Pin Tee Filter";
// The driver's stream types of the hardware formats (MPEG-2 for any other name).
int StreamTypeOf(HwFormat format) {
  switch (format) {
    case HwFormat::Mpeg1: return 3;
    case HwFormat::DivX: return 0;
    case HwFormat::Mpeg4: return 1;
    default: return 2;
  }
}
}  // namespace

CDevice1700TV::~CDevice1700TV() {
  binding_.Unload();
  captureField_ = nullptr;
  audioRenderer_.Release();
  audioTee_.Release();
  previewDecoder_.Release();
  quality_.reset();
}

HRESULT CDevice1700TV::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                  const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const CDeviceTableSection table(deviceTablePath, modelName);
  boardName_ = modelName;
  helperDll_ = table.GetString("HelperDll", "");
  liveVideoBitRate_ = static_cast<WORD>(table.GetInt("LiveVideoBitRate", 4000));
  ApplyTunerSettingMode(*this, table.GetInt("TunerSettingMode", 1));
  audioRendererName_ = ReadAudioRendererName(*this);
  quality_ = std::make_unique<CVideoQuality>(static_cast<DWORD>(table.GetInt("VPAWait", 25)), deviceNumber);
  return InitializeCommon(deviceTablePath, modelName, devicePath, matchedId, deviceNumber) ? S_OK : E_NOINTERFACE;
}

void CDevice1700TV::LoadDriver() {
  captureField_ = capture_;
  if (!binding_.Load(helperDll_, &captureField_))
    LogPrintf(kCat, 10000802, "helper library not ready: %s", helperDll_.c_str());
}

HRESULT CDevice1700TV::AddGraphParts(int renderMode) {
  const HRESULT hr = AddCaptureFilter();
  if (SUCCEEDED(hr)) {
    if (renderMode == kRenderNone) {
      CComPtr<IBaseFilter> null;
      null.Attach(AddSystemFilter(*this, CLSID_NullRenderer, kNullRendererName));
    } else {
      audioRenderer_.Release();
      audioRenderer_.Attach(AddAudioRenderer(audioRendererName_));
      if (graph_) SetSyncSource(1);
      LogHResult(AddVideoRenderer(renderMode), kCat, 10000803, "video renderer %d", renderMode);
    }
  }
  if (quality_) quality_->Load(capture_);
  ApplyTunerDefaults();
  LoadDriver();
  return hr;
}

HRESULT CDevice1700TV::BuildPreviewGraph(int renderMode) { return AddGraphParts(renderMode); }

IPin* CDevice1700TV::PreviewPin() { return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video); }

HRESULT CDevice1700TV::SetCaptureFormat(bool liveFormat) {
  binding_.SetStreamType(2);
  binding_.SetVideoBitRate(2000);
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  binding_.SetVideoResolution(f.width, f.height);
  if (liveFormat) binding_.SetVideoBitRate(liveVideoBitRate_);
  CComPtr<IBaseFilter> mpeg2;
  mpeg2.Attach(AddFilterOfClass(*this, mpegcodec::CLSID_Mpeg2VideoDecoder, kMpeg2DecoderName));
  previewDecoder_.Release();
  if (liveFormat) {
    previewDecoder_ = mpeg2;
    return mpeg2 ? S_OK : E_FAIL;
  }
  previewDecoder_.Attach(AddFilterOfClass(*this, CLSID_AVIDec, u"AVI Decompressor"));
  return previewDecoder_ ? S_OK : E_FAIL;
}

void CDevice1700TV::ConnectRecordStream(int renderMode) {
  if (renderMode == kRenderNone) return;
  if (CurrentViewMode() != 2) {
    CComPtr<IBaseFilter> renderer;
    if (CurrentViewMode() == 1) {
      renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
      BindRendererSettings(renderer, renderMode == kRenderSuite);
    } else {
      renderer.Attach(FindRenderer(graph_, false));
    }
    if (SUCCEEDED(ConnectPins(PreviewPin(), previewDecoder_.Get(), false, "preview -> decoder")))
      ConnectPins(GetOutPin(previewDecoder_, 0), renderer.Get(), true, "decoder -> renderer");
  }
  ConnectPins(FindPinByNameA(capture_, "Audio Capture"), audioRenderer_.Get(), true, "Audio Capture -> audio renderer");
  SetGraphVolume(kVolumeSilent);
}

HRESULT CDevice1700TV::BuildRecordGraph(int renderMode, const std::string& formatName) {
  AddGraphParts(renderMode);
  if (renderMode != kRenderNone) {
    if (audioTee_ && graph_) DisconnectAndRemove(audioTee_);
    audioTee_.Release();
    audioTee_.Attach(AddSystemFilter(*this, CLSID_InfTee, kTeeName));
  }
  const HwFormat format = HardwareFormat(formatName);
  binding_.SetStreamType(StreamTypeOf(format));
  CComPtr<IBaseFilter> decoder;
  decoder.Attach(AddRegisteredFilter(*this, HardwareFormatDecoder(format)));
  return decoder ? S_OK : E_FAIL;
}

HRESULT CDevice1700TV::SetRecordFormat(const CRecordSettings& settings) {
  int r = binding_.SetVideoResolution(640, 480);
  if (r == 0) r = binding_.SetVideoBitRate(static_cast<int>(settings.bitrate));
  if (r == 0) r = binding_.SetVideoResolution(static_cast<int>(settings.width), static_cast<int>(settings.height));
  if (r != 0) LogPrintf(kCat, 10000804, "encoder settings refused: %d", r);
  return S_OK;
}

HRESULT CDevice1700TV::RenderStream(bool stereo, DWORD, WORD, bool) {
  return binding_.SetAudioMode(stereo ? 2 : 1) == 0 ? S_OK : E_FAIL;
}

HRESULT CDevice1700TV::ConnectPreview(int renderMode, bool) {
  if (renderMode == kRenderVmr9) renderMode = kRenderNone;
  CComPtr<IBaseFilter> renderer;
  if (renderMode == kRenderNone) {
    renderer = FindFilterByName(graph_, kNullRendererName);
  } else {
    renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
    BindRendererSettings(renderer, renderMode == kRenderSuite);
  }
  HRESULT hr = ConnectPins(PreviewPin(), renderer.Get(), false, "preview -> renderer");
  if (FAILED(hr) || renderMode == kRenderNone) return hr;
  hr = ConnectPins(FindPinByNameA(capture_, "Audio Capture"), audioTee_.Get(), true, "Audio Capture -> tee");
  if (FAILED(hr)) return hr;
  hr = ConnectPins(GetOutPin(audioTee_, 0), audioRenderer_.Get(), true, "tee -> audio renderer");
  if (FAILED(hr)) return hr;
  SetGraphVolume(kVolumeSilent);
  return S_OK;
}

void CDevice1700TV::TearDownGraph(int renderMode) {
  if (quality_) quality_->Load(nullptr);
  ReleaseCaptureFilter();
  for (IBaseFilter* f : {audioRenderer_.Get(), audioTee_.Get()})
    if (f && graph_) DisconnectAndRemove(f);
  if (graph_) {
    RemoveFilterByName(renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
    RemoveAllFilters();
  }
  audioRenderer_.Release();
  audioTee_.Release();
  previewDecoder_.Release();
  binding_.Unload();
  captureField_ = nullptr;
}

void CDevice1700TV::ApplyVideoQuality(bool bind, bool save) { ApplyVideoQualityTo(quality_.get(), capture_, bind, save); }

IPin* CDevice1700TV::GetAudioOutPin() {
  if (!capture_) return nullptr;
  if (audioTee_) return GetOutPin(audioTee_, 1);
  return FindPinByNameA(capture_, "Audio Capture");
}

IPin* CDevice1700TV::GetVideoOutPin() { return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video); }

bool CDevice1700TV::SetYCSeparation(int mode) {
  if (!binding_.SetYCSeparationFn || mode < 0 || mode > 2) return false;
  LONG routed = 0;
  GetRoutedVideoInputType(routed);
  const bool svideo = routed == PhysConn_Video_SVideo;
  ycValue_ = svideo ? 3 : (mode == 0 ? 1 : 0);
  return binding_.SetYCSeparation(ycValue_) != 0;
}

int CDevice1700TV::GetYCSeparation() {
  if (ycValue_ == 0) return 1;
  if (ycValue_ >= 1 && ycValue_ <= 3) return 0;
  return 3;
}

bool CDevice1700TV::SetGhostReducer(bool on) {
  if (!binding_.SetGhostReducerFn) return false;
  ghostValue_ = on ? 1 : 0;
  return binding_.SetGhostReducer(ghostValue_) != 0;
}

int CDevice1700TV::GetGhostReducer() { return ghostValue_ == 0 || ghostValue_ == 1 ? ghostValue_ : 2; }
