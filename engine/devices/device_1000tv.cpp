#include "engine/devices/device_1000tv.h"

#include "engine/devices/device_table.h"
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "interface/record_settings.h"
#include "platform/com/class_table.h"
#include "platform/win/ascii.h"

#include <memory>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCat = 0x20000000;
constexpr const char16_t* kConverterName = u"VELMORA IYUV Converter";
constexpr const char16_t* kTeeName = u"Tee/Sink-to-Sink Converter";

// The first output of a filter that is not connected yet; borrowed, or null.
IPin* FreeOutput(IBaseFilter* filter) {
  ULONG inputs = 0, outputs = 0;
  if (!filter || FAILED(CountFilterPins(filter, &inputs, &outputs))) return nullptr;
  for (ULONG i = 0; i < outputs; ++i)
    if (IPin* pin = GetOutPin(filter, static_cast<int>(i))) {
      CComPtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(&peer)) || !peer) return pin;
    }
  return nullptr;
}

}  // namespace

CDevice1000TV::~CDevice1000TV() {
  binding_.Unload();
  quality_.reset();
  audioRenderer_.Release();
  liveConverter_.Release();
  recordConverter_.Release();
  videoTee_.Release();
  audioTee_.Release();
}

HRESULT CDevice1000TV::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                  const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const CDeviceTableSection table(deviceTablePath, modelName);
  boardName_ = modelName;
  const std::string helper = table.GetString("HelperDll", "");
  if (!binding_.IsLoaded() && !binding_.Load(helper))
    LogPrintf(kCat, 10000770, "helper library not ready: %s (%d)", helper.c_str(), binding_.InitResult());
  preFilter_ = table.GetGuid("LivePreFilter");
  audioRendererName_ = ReadAudioRendererName(*this);
  if (!InitializeCommon(deviceTablePath, modelName, devicePath, matchedId, deviceNumber)) return E_NOINTERFACE;
  quality_ = std::make_unique<CVideoQuality>(static_cast<DWORD>(table.GetInt("VPAWait", 25)), 0);
  return S_OK;
}

IPin* CDevice1000TV::Pin(const char* name) const { return FindPinByNameA(capture_, name); }

IBaseFilter* CDevice1000TV::AddConverter(const std::u16string& name) {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = filter.CoCreateInstance(preFilter_, nullptr, CLSCTX_INPROC_SERVER);
  if (SUCCEEDED(hr)) hr = AddFilter(filter, name);
  LogHResult(hr, kCat, 10000771, "converter");
  return SUCCEEDED(hr) ? filter.Detach() : nullptr;
}

HRESULT CDevice1000TV::AddRenderers(int renderMode) {
  liveConverter_.Release();
  liveConverter_.Attach(AddConverter(kConverterName));
  if (renderMode == kRenderNone) return S_OK;
  audioRenderer_.Release();
  audioRenderer_.Attach(AddAudioRenderer(audioRendererName_));
  const HRESULT hr = AddVideoRenderer(renderMode);
  LogHResult(hr, kCat, 10000772, "video renderer %d", renderMode);
  return S_OK;
}

HRESULT CDevice1000TV::AddRecordBranch(int renderMode) {
  recordConverter_.Release();
  recordConverter_.Attach(AddConverter(std::u16string(kConverterName) + u"(rec)"));
  if (!recordConverter_) return E_FAIL;
  if (renderMode == kRenderNone) return S_OK;
  for (CComPtr<IBaseFilter>* member : {std::addressof(videoTee_), std::addressof(audioTee_)}) {
    CComPtr<IBaseFilter> tee;
    const std::u16string name = std::u16string(kTeeName) + (member == std::addressof(videoTee_) ? u"(video)" : u"(audio)");
    if (FAILED(FindFilterByFriendlyName(AM_KSCATEGORY_SPLITTER, &tee, kTeeName)) || FAILED(AddFilter(tee, name))) {
      LogPrintf(kCat, 10000773, "no tee");
      return E_FAIL;
    }
    *member = tee;
  }
  return S_OK;
}

HRESULT CDevice1000TV::BuildPreviewGraph(int renderMode) {
  const HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) return hr;
  AddRenderers(renderMode);
  if (quality_) quality_->Load(capture_);
  ApplyTunerDefaults();
  return S_OK;
}

HRESULT CDevice1000TV::SetCaptureFormat(bool liveFormat) {
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  const HRESULT hr = SetVideoCaptureFormat(Pin("Video IYUV"), f.width, f.height, f.bitCount, &f.subtype);
  LogHResult(hr, kCat, 10000774, "%ldx%ld", static_cast<long>(f.width), static_cast<long>(f.height));
  return hr;
}

void CDevice1000TV::ConnectRecordStream(int renderMode) {
  if (renderMode == kRenderNone) return;
  CComPtr<IBaseFilter> renderer;
  renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
  BindRendererSettings(renderer, renderMode == kRenderSuite);
  if (FAILED(ConnectPins(Pin("Video IYUV"), liveConverter_.Get(), true, "Video IYUV -> converter"))) return;
  if (FAILED(ConnectPins(GetOutPin(liveConverter_, 0), renderer.Get(), true, "converter -> renderer"))) return;
  ConnectPins(Pin("Audio PCM"), audioRenderer_.Get(), true, "Audio PCM -> audio renderer");
}

HRESULT CDevice1000TV::BuildRecordGraph(int renderMode, const std::string& codecName) {
  const HRESULT hr = BuildPreviewGraph(renderMode);
  if (FAILED(hr)) return hr;
  if (!pel::AsciiEqualNoCase(codecName, "HWMPEG2 Video")) AddRecordBranch(renderMode);
  return hr;
}

// The software-encoded presets take their pictures from the raw pin too: it gets their
// size as well (the answer stays E_FAIL for them, as callers expect of a format the card's
// encoder does not make).
HRESULT CDevice1000TV::SetRecordFormat(const CRecordSettings& settings) {
  const bool hardware = pel::AsciiEqualNoCase(settings.formatType, "HWMPEG2 Video");
  IPin* pin = Pin("Video IYUV");
  if (!pin) return hardware ? E_NOINTERFACE : E_FAIL;
  const HRESULT hr = SetRecordCaptureFormat(pin, settings);
  return hardware ? hr : E_FAIL;
}

HRESULT CDevice1000TV::RenderStream(bool, DWORD, WORD, bool hardwareMpeg2) { return hardwareMpeg2 ? S_OK : E_FAIL; }

HRESULT CDevice1000TV::ConnectPreview(int renderMode, bool hardwareMpeg2) {
  CComPtr<IBaseFilter> renderer;
  if (renderMode != kRenderNone) {
    renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
    BindRendererSettings(renderer, renderMode == kRenderSuite);
  }
  if (hardwareMpeg2) {
    if (renderMode == kRenderNone) return S_OK;
    if (SUCCEEDED(ConnectPins(Pin("Video IYUV"), liveConverter_.Get(), true, "Video IYUV -> converter")))
      ConnectPins(GetOutPin(liveConverter_, 0), renderer.Get(), true, "converter -> renderer");
    ConnectPins(Pin("Audio PCM"), audioRenderer_.Get(), true, "Audio PCM -> audio renderer");
    return S_OK;
  }
  if (renderMode == kRenderNone) {
    ConnectPins(Pin("Video IYUV"), recordConverter_.Get(), true, "Video IYUV -> converter(rec)");
    return S_OK;
  }
  if (FAILED(ConnectPins(Pin("Video IYUV"), videoTee_.Get(), true, "Video IYUV -> tee(video)"))) return S_OK;
  ConnectPins(GetOutPin(videoTee_, 0), liveConverter_.Get(), true, "tee(video) -> converter");
  IPin* splitter = FindPinByNameA(videoTee_, "Splitter");
  if (!splitter) splitter = FreeOutput(videoTee_);
  ConnectPins(splitter, recordConverter_.Get(), true, "tee(video) Splitter -> converter(rec)");
  if (FAILED(ConnectPins(GetOutPin(liveConverter_, 0), renderer.Get(), true, "converter -> renderer"))) return S_OK;
  ConnectPins(Pin("Audio PCM"), audioTee_.Get(), true, "Audio PCM -> tee(audio)");
  ConnectPins(GetOutPin(audioTee_, 0), audioRenderer_.Get(), true, "tee(audio) -> audio renderer");
  return S_OK;
}

void CDevice1000TV::TearDownGraph(int renderMode) {
  if (quality_) quality_->Load(nullptr);
  ReleaseCaptureFilter();
  for (IBaseFilter* f : {audioRenderer_.Get(), liveConverter_.Get(), recordConverter_.Get(), videoTee_.Get(),
                         audioTee_.Get()})
    if (f && graph_) DisconnectAndRemove(f);
  if (graph_) {
    RemoveFilterByName(renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
    RemoveAllFilters();
  }
  audioRenderer_.Release();
  liveConverter_.Release();
  recordConverter_.Release();
  videoTee_.Release();
  audioTee_.Release();
}

void CDevice1000TV::ApplyVideoQuality(bool bind, bool save) { ApplyVideoQualityTo(quality_.get(), capture_, bind, save); }

// The format takes a free output of the audio tee (the first one feeds the audio renderer).
IPin* CDevice1000TV::GetAudioOutPin() {
  if (!capture_) return nullptr;
  if (audioTee_) return FreeOutput(audioTee_);
  return Pin("Audio PCM");
}

IPin* CDevice1000TV::GetVideoOutPin() { return GetOutPin(recordConverter_, 0); }
IPin* CDevice1000TV::GetStreamOutPin() { return Pin("Video/Muxed Out"); }

int CDevice1000TV::YCSeparationValue(int mode) {
  LONG routed = 0;
  GetRoutedVideoInputType(routed);
  switch (mode) {
    case 0: return 3;
    case 1: return 0;
    case 2: return routed == PhysConn_Video_SVideo ? 3 : 1;
    default: return -1;
  }
}

bool CDevice1000TV::SetYCSeparation(int mode) {
  const int value = YCSeparationValue(mode);
  if (value < 0 || !binding_.Ready() || !binding_.SetYCSeparationFn) {
    LogPrintf(kCat, 10000775, "SetYCSeparation(%d) not set", mode);
    return false;
  }
  return binding_.SetYCSeparation(value) != 0;
}

bool CDevice1000TV::SetGhostReducer(bool on) {
  if (!binding_.Ready() || !binding_.SetGhostReducerFn) {
    LogPrintf(kCat, 10000776, "SetGhostReducer(%d) not set", on ? 1 : 0);
    return false;
  }
  return binding_.SetGhostReducer(on ? 1 : 0) != 0;
}

bool CDevice1000TV::SetMpegParams(const MpegEncoderParams& params) { return SetMpegParams1000TV(binding_, params); }
