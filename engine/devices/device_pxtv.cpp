#include "engine/devices/device_pxtv.h"

#include "engine/devices/device_common.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "interface/record_settings.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(capdev);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
constexpr const char16_t* kTeeName = u"Infinite Pin Tee Filter";
constexpr const char16_t* kEncoderName = u"PX-TV432P MPEG VES Encoder";

// The tee's last output: its pins less the input, counted from 0.
IPin* LastTeeOutput(IBaseFilter* tee) {
  ULONG pins = 0;
  if (!tee || FAILED(CountAllPins(tee, &pins)) || pins < 2) return nullptr;
  return GetOutPin(tee, static_cast<int>(pins) - 2);
}

// The capability block of a vendor call.
template <typename Call>
HRESULT ReadCapabilities(Call call, std::vector<std::uint8_t>& block) {
  block.assign(pxrec::kCapabilityBytes, 0);
  return call(block.data(), static_cast<ULONG>(block.size()));
}

IBaseFilter* SuiteRendererOrCapture(IGraphBuilder* graph, IBaseFilter* capture) {
  if (CurrentViewMode() == 1)
    if (IBaseFilter* renderer = FindFilterByName(graph, kSuiteRendererName)) return renderer;
  return capture;
}
}  // namespace

// ---- PX-TV402U -------------------------------------------------------------------------

CDevicePXTV402U::~CDevicePXTV402U() {
  status_.Release();
  tee_.Release();
}

IPin* CDevicePXTV402U::CaptureCategoryVideoPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
}

IPin* CDevicePXTV402U::GetCaptureVideoPin() { return tee_ ? GetOutPin(tee_, 0) : CaptureCategoryVideoPin(); }
IPin* CDevicePXTV402U::GetCaptureAudioPin() {
  return FindPinByCategoryAndMajorType(capture_, &KSCATEGORY_AUDIO, &MEDIATYPE_Audio);
}

HRESULT CDevicePXTV402U::BuildPreviewGraph(int renderMode) {
  CComPtr<IBaseFilter> decoder;
  decoder.Attach(AddRegisteredFilter(*this, u"VELMORA MPEG-2 Video Decoder"));
  return CHardwareEncoderDevice::BuildPreviewGraph(renderMode);
}

HRESULT CDevicePXTV402U::SetCaptureFormat(bool liveFormat) {
  CRecordSettings preset;
  preset.frameRate = "29.97";
  preset.formatType = "HWMPEG2 Video";
  preset.bitrate = liveFormat ? LiveVideoBitRate() : 4000;
  // A constant bit rate at the picture size of the live or picture-in-picture format (a
  // preset without size or peak matches no frame size and gives no buffer).
  preset.peakBps = preset.bitrate;
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  preset.width = f.width, preset.height = f.height;
  SetSyncSource(liveClockMode_);
  return ConfigureEncoder(preset, false);
}

HRESULT CDevicePXTV402U::BuildRecordGraph(int renderMode, const std::string& formatName) {
  const HRESULT hr = CHardwareEncoderDevice::BuildRecordGraph(renderMode, formatName);
  if (FAILED(hr)) return hr;
  tee_.Release();
  tee_.Attach(AddSystemFilter(*this, CLSID_InfTee, kTeeName));
  CComPtr<IBaseFilter> decoder;
  decoder.Attach(AddRegisteredFilter(*this, HardwareFormatDecoder(HardwareFormat(formatName))));
  return hr;
}

HRESULT CDevicePXTV402U::SetRecordFormat(const CRecordSettings& settings) {
  SetSyncSource(recordClockMode_);
  return ConfigureEncoder(settings, true);
}

HRESULT CDevicePXTV402U::ConnectPreview(int renderMode, bool hardwareMpeg2) {
  ConnectPins(CaptureCategoryVideoPin(), tee_.Get(), true, "capture video -> tee");
  return CHardwareEncoderDevice::ConnectPreview(renderMode, hardwareMpeg2);
}

void CDevicePXTV402U::TearDownGraph(int renderMode) {
  CHardwareEncoderDevice::TearDownGraph(renderMode);
  status_.Release();
  tee_.Release();
}

IBaseFilter* CDevicePXTV402U::GetVideoFilter() { return tee_ ? tee_.Get() : SuiteRendererOrCapture(graph_, capture_); }

IPin* CDevicePXTV402U::GetStreamOutPin() { return tee_ ? LastTeeOutput(tee_) : CaptureCategoryVideoPin(); }

HRESULT CDevicePXTV402U::ConfigureEncoder(const CRecordSettings& settings, bool recording) {
  if (pxrec::CodecKeyword(settings.formatType).empty()) return E_INVALIDARG;
  auto config = QueryFrom<IPxTvEncoderConfig>(capture_.Get());
  auto caps = QueryFrom<IPxTvEncoderCaps>(config.Get());
  if (!config || !caps) return E_NOINTERFACE;
  status_.Release();
  capture_->QueryInterface(IID_PxTvEncoderStatus, reinterpret_cast<void**>(&status_));
  std::vector<std::uint8_t> block, record;
  HRESULT hr = ReadCapabilities([&](BYTE* b, ULONG n) { return caps->Capabilities(b, n); }, block);
  if (FAILED(hr)) {
    LogHResult(hr, kCat, 10000860, "vendor capabilities");
    PEL_TRACE(capdev, "no vendor capabilities (%#x)", static_cast<unsigned>(hr));
    return hr;
  }
  hr = pxrec::BuildConfiguration(block, settings, pxrec::Model::PX402U, record);
  if (FAILED(hr)) return hr;
  hr = config->Configure(record.data(), static_cast<ULONG>(record.size()));
  LogHResult(hr, kCat, 10000861, "vendor configuration");
  if (FAILED(hr)) PEL_TRACE(capdev, "the encoder refused the configuration record (%#x)", static_cast<unsigned>(hr));
  SetEncodedFormat(recording ? CaptureCategoryVideoPin() : GetPreviewVideoPin(), settings.width, settings.height,
                   HardwareFormat(settings.formatType));
  return hr;
}

// ---- PX-TV432P -------------------------------------------------------------------------

CDevicePXTV432P::~CDevicePXTV432P() {
  processing_.Release();
  encoder_.Release();
  tee_.Release();
}

void CDevicePXTV432P::ApplyTunerDefaults() {
  CHardwareEncoderDevice::ApplyTunerDefaults();
  processing_ = QueryFrom<IPxTvVideoProcessing>(capture_.Get());
}

IPin* CDevicePXTV432P::GetCaptureVideoPin() {
  if (tee_) return GetOutPin(tee_, 0);
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
}

std::u16string CDevicePXTV432P::EncoderPath(const std::u16string& capturePath) {
  const size_t hash = capturePath.rfind(u'#');
  return (hash == std::u16string::npos ? capturePath : capturePath.substr(0, hash)) +
         u"#{19689bf6-c384-48fd-ad51-90e58c79f70b}\\{86f9c4fc-ecb1-4e52-8625-08c974b0ee00}";
}

HRESULT CDevicePXTV432P::BuildRecordGraph(int renderMode, const std::string& formatName) {
  const HRESULT hr = CHardwareEncoderDevice::BuildRecordGraph(renderMode, formatName);
  if (FAILED(hr)) return hr;
  const HwFormat format = HardwareFormat(formatName);
  if (format == HwFormat::None) return S_OK;
  encoder_.Release();
  HRESULT found = FindFilterByDevicePath(KSCATEGORY_ENCODER, &encoder_, EncoderPath(DevicePath()));
  if (SUCCEEDED(found)) found = AddFilter(encoder_, kEncoderName);
  if (FAILED(found)) {
    LogHResult(found, kCat, 10000862, "no encoder");
    encoder_.Release();
  }
  if (format == HwFormat::DivX || format == HwFormat::Mpeg4) {
    tee_.Release();
    tee_.Attach(AddSystemFilter(*this, CLSID_InfTee, kTeeName));
    CComPtr<IBaseFilter> decoder;
    decoder.Attach(AddRegisteredFilter(*this, HardwareFormatDecoder(format)));
  }
  return hr;
}

HRESULT CDevicePXTV432P::SetRecordFormat(const CRecordSettings& settings) {
  return ConfigureEncoder(settings, CHardwareEncoderDevice::SetRecordFormat(settings));
}

HRESULT CDevicePXTV432P::ConfigureEncoder(const CRecordSettings& settings, HRESULT baseResult) {
  if (pxrec::CodecKeyword(settings.formatType).empty()) return baseResult;
  auto encoder = QueryFrom<IPxTvVesEncoder>(encoder_.Get());
  if (!encoder) return E_NOINTERFACE;
  std::vector<std::uint8_t> block, record;
  HRESULT hr = ReadCapabilities([&](BYTE* b, ULONG n) { return encoder->Capabilities(b, n); }, block);
  if (FAILED(hr)) {
    LogHResult(hr, kCat, 10000863, "vendor capabilities");
    return hr;
  }
  hr = pxrec::BuildConfiguration(block, settings, pxrec::Model::PX432P, record);
  if (FAILED(hr)) return hr;
  hr = encoder->Configure(record.data(), static_cast<ULONG>(record.size()));
  LogHResult(hr, kCat, 10000864, "vendor configuration");
  if (FAILED(hr)) PEL_TRACE(capdev, "the encoder refused the configuration record (%#x)", static_cast<unsigned>(hr));
  SetEncodedFormat(GetOutPin(encoder_, 0), settings.width, settings.height, HardwareFormat(settings.formatType));
  return hr;
}

HRESULT CDevicePXTV432P::ConnectPreview(int renderMode, bool hardwareMpeg2) {
  if (encoder_) {
    ConnectPins(GetOutPin(capture_, 5), GetInPin(encoder_, 0), true, "capture bus -> encoder");
    if (tee_) ConnectPins(GetOutPin(encoder_, 0), tee_.Get(), true, "encoder -> tee");
  }
  return CHardwareEncoderDevice::ConnectPreview(renderMode, hardwareMpeg2);
}

void CDevicePXTV432P::TearDownGraph(int renderMode) {
  CHardwareEncoderDevice::TearDownGraph(renderMode);
  encoder_.Release();
  processing_.Release();
  tee_.Release();
}

IBaseFilter* CDevicePXTV432P::GetVideoFilter() {
  if (tee_) return tee_;
  if (encoder_) return encoder_;
  return SuiteRendererOrCapture(graph_, capture_);
}

IPin* CDevicePXTV432P::GetStreamOutPin() { return GetOutPin(encoder_, 0); }

bool CDevicePXTV432P::SetYCSeparation(int mode) {
  if (!processing_) return false;
  LONG yc = 2, level = -1;
  switch (mode) {
    case 1: yc = 0; break;
    case 2: yc = 1, level = 2; break;
    case -1: yc = 1, level = 1; break;
    case -2: yc = 1, level = 2; break;
    case -3: yc = 1, level = 3; break;
    default: break;
  }
  HRESULT hr = processing_->SetYCMode(yc);
  if (SUCCEEDED(hr) && yc == 1) hr = processing_->SetYCLevel(level);
  return SUCCEEDED(hr);
}

int CDevicePXTV432P::GetYCSeparation() {
  if (!processing_) return 3;
  LONG yc = 2, level = 0;
  processing_->GetYCMode(&yc);
  processing_->GetYCLevel(&level);
  if (yc == 0) return 1;
  if (yc == 2) return 2;
  if (yc == 1) {
    switch (level) {
      case 0: return 2;
      case 1: return -1;
      case 2: return -2;
      case 3: return -3;
      default: return 2;
    }
  }
  return 2;
}

bool CDevicePXTV432P::SetGhostReducer(bool on) {
  if (!processing_) return false;
  // The interface's values: 1 for mode 0 (off), 0 for mode 1 (on).
  return SUCCEEDED(processing_->SetGhostReducer(on ? 0 : 1));
}

int CDevicePXTV432P::GetGhostReducer() {
  LONG mode = 2;
  if (processing_) processing_->GetGhostReducer(&mode);
  return mode == 0 ? 1 : mode == 1 ? 0 : 2;
}
