#include "engine/devices/device_m775.h"

#include "engine/devices/device_common.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "interface/record_settings.h"
#include "mpegcodec/filter/mpegcodec_guids.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/system_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/product_registry.h"

#include <cstring>
#include <filesystem>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
constexpr const char16_t* kEncoderName = u"AVerMedia MPEG Encoder (61153)";
constexpr const char16_t* kDemuxName = u"MPEG-2 Demultiplexer";
constexpr const char16_t* kTeeName = u"Infinite Pin Tee Filter";
using GetMpegFn = int(IUnknown*, MpegEncoderParams*);
using SetMpegFn = int(IUnknown*, MpegEncoderParams);
using SetValueFn = int(IUnknown*, int);
using GetValueFn = int(IUnknown*, int*);
}  // namespace

void CAverModule::SetPath(std::string fileName) {
  Free(false);
  path_ = std::move(fileName);
}

void* CAverModule::GetProc(const char* name) {
  size_t i = 0;
  while (i < names_.size() && names_[i] != name) ++i;
  if (i < names_.size() && procs_[i]) return procs_[i];
  if (!IsLoaded()) Open(path_);
  ++lookups_;
  void* address = IsLoaded() ? Find(name) : nullptr;
  if (i == names_.size()) {
    names_.emplace_back(name);
    procs_.push_back(address);
  } else {
    procs_[i] = address;
  }
  return address;
}

int CAverModule::HWInit() {
  auto* init = Proc<int(const int*)>("AVER_HWInit");
  if (!init) return 1;
  static const int kBoard = 9;
  return init(&kBoard);
}

void CAverModule::Free(bool clearCache) {
  if (IsLoaded()) {
    if (auto* release = Proc<int()>("AVER_Free")) release();
    Close();
  }
  // The addresses went with the library.
  for (void*& p : procs_) p = nullptr;
  if (clearCache) names_.clear(), procs_.clear();
}

void FillMpegParamsM775(MpegEncoderParams& params, const CRecordSettings& settings) {
  params.value[2] = settings.audioBitrate;
  params.value[4] = static_cast<std::int32_t>(settings.bitrate);
  params.value[5] = static_cast<std::int32_t>(settings.peakBps);
  params.value[6] = settings.vbr ? 1 : 0;
  params.value[8] = 3;
  params.value[9] = settings.width;
  params.value[10] = settings.height;
  params.value[12] = settings.GetDWORD(pel::reg::kPresetClosedGop.prefix, 0) != 0 ? 1 : 0;
}

CDeviceM775::~CDeviceM775() {
  encoder_.Release();
  demux_.Release();
  tee_.Release();
  module_.Free(true);
}

HRESULT CDeviceM775::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const HRESULT hr = CHardwareEncoderDevice::Initialize(deviceTablePath, devicePath, modelName, matchedId, deviceNumber);
  if (FAILED(hr)) return hr;
  module_.SetPath(std::filesystem::path(HelperLibraryPath()).filename().string());
  return S_OK;
}

HRESULT CDeviceM775::AddRenderers(int renderMode) {
  HRESULT hr = CHardwareEncoderDevice::AddRenderers(renderMode);
  if (FAILED(hr)) return hr;
  encoder_.Release();
  hr = FindFilterByDevicePathPrefix(KSCATEGORY_ENCODER, &encoder_);
  if (SUCCEEDED(hr) && !encoder_) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = AddFilter(encoder_, kEncoderName);
  if (FAILED(hr)) {
    LogHResult(hr, kCat, 10000840, "encoder");
    encoder_.Release();
    return hr;
  }
  if (renderMode != kRenderNone) {
    demux_.Release();
    demux_.Attach(AddFilterOfClass(*this, CLSID_MPEG2Demultiplexer, kDemuxName));
    CComPtr<IBaseFilter> decoder, converter;
    decoder.Attach(AddFilterOfClass(*this, mpegcodec::CLSID_Mpeg2VideoDecoder, u"VELMORA MPEG-2 Video Decoder"));
    converter.Attach(AddFilterOfClass(*this, mpegcodec::CLSID_Mpeg2AudioConverter, u"VELMORA MPEG-2 Audio Converter"));
  }
  return S_OK;
}

IPin* CDeviceM775::GetPreviewVideoPin() { return GetOutPin(demux_, 1); }
IPin* CDeviceM775::GetCaptureAudioPin() { return GetOutPin(demux_, 0); }

HRESULT CDeviceM775::ConfigureEncoder(const CRecordSettings& settings) {
  module_.HWInit();
  MpegEncoderParams params{};
  if (auto* get = module_.Proc<GetMpegFn>("AVER_GetMPEGParam"); get && capture_) get(capture_, &params);
  FillMpegParamsM775(params, settings);
  if (auto* set = module_.Proc<SetMpegFn>("AVER_SetMPEGParam"); set && capture_) {
    const int r = set(capture_, params);
    if (r != 0) LogPrintf(kCat, 10000841, "AVER_SetMPEGParam %d", r);
  }
  auto demux = QueryFrom<IMpeg2Demultiplexer>(demux_.Get());
  if (!demux) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  // "Audio": MPEG-1 layer 2, stereo at 48 kHz, stream 0xC0.
  if (!FindPinByName(demux_, u"Audio")) {
    MPEG1WAVEFORMAT wave{};
    wave.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    wave.wfx.nChannels = 2;
    wave.wfx.nSamplesPerSec = 48000;
    wave.wfx.nAvgBytesPerSec = 1;
    wave.wfx.nBlockAlign = 1;
    wave.wfx.wBitsPerSample = 0;
    wave.wfx.cbSize = 22;
    wave.fwHeadLayer = 2;
    wave.fwHeadMode = 1;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_MPEG2_AUDIO;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = sizeof wave;
    mt.pbFormat = reinterpret_cast<BYTE*>(&wave);
    CComPtr<IPin> pin;
    hr = demux->CreateOutputPin(&mt, u"Audio", &pin);
    if (SUCCEEDED(hr)) {
      auto map = QueryFrom<IMPEG2StreamIdMap>(pin.Get());
      hr = map ? map->MapStreamId(0xC0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0) : E_NOINTERFACE;
    }
    LogHResult(hr, kCat, 10000842, "demultiplexer Audio");
  }
  // "Video": MPEG-2 video of the preset's size, 4:3, stream 0xE0.
  if (!FindPinByName(demux_, u"Video")) {
    BYTE block[SIZE_MPEG2VIDEOINFO(4)] = {};
    static_assert(sizeof block == 136);
    MPEG2VIDEOINFO info{};
    info.hdr.rcSource = RECT{0, 0, settings.width, settings.height};
    info.hdr.dwPictAspectRatioX = 4;
    info.hdr.dwPictAspectRatioY = 3;
    info.hdr.bmiHeader.biSize = 40;
    info.hdr.bmiHeader.biWidth = settings.width;
    info.hdr.bmiHeader.biHeight = settings.height;
    std::memcpy(block, &info, std::min(sizeof info, sizeof block));
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    mt.formattype = FORMAT_MPEG2Video;
    mt.cbFormat = sizeof block;
    mt.pbFormat = block;
    CComPtr<IPin> pin;
    hr = demux->CreateOutputPin(&mt, u"Video", &pin);
    if (SUCCEEDED(hr)) {
      auto map = QueryFrom<IMPEG2StreamIdMap>(pin.Get());
      hr = map ? map->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0) : E_NOINTERFACE;
    }
    LogHResult(hr, kCat, 10000843, "demultiplexer Video");
  }
  return hr;
}

HRESULT CDeviceM775::SetCaptureFormat(bool liveFormat) {
  CRecordSettings preset;
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  preset.width = f.width, preset.height = f.height;
  preset.bitrate = liveFormat ? LiveVideoBitRate() : PinPVideoBitRate();
  preset.peakBps = preset.bitrate;
  preset.vbr = false;
  preset.audioBitrate = LiveAudioBitRate();
  const HRESULT hr = ConfigureEncoder(preset);
  SetSyncSource(liveClockMode_);
  return hr;
}

void CDeviceM775::ConnectRecordStream(int renderMode) {
  if (FAILED(ConnectPins(GetOutPin(capture_, 4), GetInPin(encoder_, 0), false, "capture bus -> encoder"))) return;
  if (FAILED(ConnectPins(GetOutPin(encoder_, 0), demux_.Get(), false, "encoder -> demultiplexer"))) return;
  CHardwareEncoderDevice::ConnectRecordStream(renderMode);
}

HRESULT CDeviceM775::BuildRecordGraph(int renderMode, const std::string&) {
  const HRESULT hr = AddRenderers(renderMode);
  ApplyTunerDefaults();
  if (renderMode == kRenderNone || renderMode == kRenderVmr9) return hr;
  tee_.Release();
  tee_.Attach(AddSystemFilter(*this, CLSID_InfTee, kTeeName));
  return tee_ ? S_OK : E_FAIL;
}

HRESULT CDeviceM775::SetRecordFormat(const CRecordSettings& settings) {
  const HRESULT hr = ConfigureEncoder(settings);
  SetSyncSource(recordClockMode_);
  return hr;
}

HRESULT CDeviceM775::ConnectPreview(int renderMode, bool) {
  if (renderMode == kRenderNone || renderMode == kRenderVmr9) return S_OK;
  HRESULT hr = ConnectPins(GetOutPin(capture_, 4), GetInPin(encoder_, 0), false, "capture bus -> encoder");
  if (SUCCEEDED(hr)) {
    if (tee_) {
      hr = ConnectPins(GetOutPin(encoder_, 0), tee_.Get(), false, "encoder -> tee");
      if (SUCCEEDED(hr)) hr = ConnectPins(GetOutPin(tee_, 0), demux_.Get(), false, "tee -> demultiplexer");
    } else {
      hr = ConnectPins(GetOutPin(encoder_, 0), demux_.Get(), false, "encoder -> demultiplexer");
    }
  }
  if (SUCCEEDED(hr)) {
    CComPtr<IBaseFilter> renderer;
    renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
    BindRendererSettings(renderer, renderMode == kRenderSuite);
    hr = ConnectPins(GetPreviewVideoPin(), renderer.Get(), false, "demultiplexer Video -> renderer");
  }
  if (SUCCEEDED(hr)) hr = ConnectPins(GetCaptureAudioPin(), audioRenderer_.Get(), false, "demultiplexer Audio -> audio renderer");
  if (SUCCEEDED(hr)) SetGraphVolume(kVolumeSilent);
  return hr;
}

void CDeviceM775::TearDownGraph(int renderMode) {
  if (auto* release = module_.Proc<int()>("AVER_Free")) release();
  encoder_.Release();
  demux_.Release();
  tee_.Release();
  CHardwareEncoderDevice::TearDownGraph(renderMode);
}

IPin* CDeviceM775::GetStreamOutPin() {
  if (tee_) return GetOutPin(tee_, 1);
  return GetOutPin(encoder_, 0);
}

bool CDeviceM775::SetYCSeparation(int mode) {
  auto* set = module_.Proc<SetValueFn>("AVER_SetYCSeparation");
  if (!set) return false;
  int value = 3;
  if (mode != 0) {
    LONG routed = 0;
    GetRoutedVideoInputType(routed);
    value = routed == PhysConn_Video_SVideo ? 0 : 2;
  }
  return capture_ && set(capture_, value) == 0;
}

int CDeviceM775::GetYCSeparation() {
  int value = 3;
  if (auto* get = module_.Proc<GetValueFn>("AVER_GetYCSeparation"); get && capture_) get(capture_, &value);
  return value != 3 ? 1 : 0;
}

bool CDeviceM775::SetGhostReducer(bool on) {
  auto* set = module_.Proc<SetValueFn>("AVER_SetGhostReducer");
  return set && capture_ && set(capture_, on ? 1 : 0) == 0;
}

int CDeviceM775::GetGhostReducer() {
  int value = 0;
  if (auto* get = module_.Proc<GetValueFn>("AVER_GetGhostReducer"); get && capture_) get(capture_, &value);
  return value != 0 ? 1 : 0;
}
