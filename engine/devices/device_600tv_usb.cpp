#include "engine/devices/device_600tv_usb.h"

#include "engine/devices/device_common.h"
#include "engine/devices/device_table.h"
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"
#include "interface/app_controller.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <algorithm>

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {
constexpr DWORD kCat = 0x20000000;
constexpr DWORD kSoundCat = 0x90000000;
constexpr DWORD kCheckCat = 0x30000000;

std::string Narrow(const std::u16string& s) {
  std::string out;
  pel::Utf16ToUtf8(s, out);
  return out;
}
std::u16string Wide(const std::string& s) {
  std::u16string out;
  pel::Utf8ToUtf16(s, out);
  return out;
}

// PCMVolume of the tuner key; written as 0 when it cannot be read.
LONG ReadPcmVolume() {
  Utlo::CLogRegKey key;
  DWORD value = 0;
  if (FAILED(key.Create(HKEY_LOCAL_MACHINE, TunerKeyPath("").c_str(), nullptr, 0, KEY_READ | KEY_WRITE, nullptr, nullptr)))
    return 0;
  if (FAILED(key.QueryDWORD(pel::reg::kTunerPcmVolume.prefix, &value))) {
    value = 0;
    RegSetValueExA(key.Key(), pel::reg::kTunerPcmVolume.prefix, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  return static_cast<LONG>(value);
}
}  // namespace

double MixLevelOfPcmVolume(LONG value) { return (static_cast<double>(value) + 20.0) * 0.025; }

CDevice600TVUSB::~CDevice600TVUSB() {
  quality_.reset();
  helper_.Release();
  renderer_.Release();
  sound_ = CSoundCaptureSettings{};
}

HRESULT CDevice600TVUSB::FindInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (helper_ && SUCCEEDED(helper_->QueryInterface(iid, object)) && *object) return S_OK;
  if (!graph_ || !builder_) return E_UNEXPECTED;
  return CCaptureDevice::FindInterface(iid, object);
}

HRESULT CDevice600TVUSB::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                    const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const CDeviceTableSection table(deviceTablePath, modelName);
  boardName_ = modelName;
  helperClass_ = table.GetGuid("HelperFilter");
  if (!InitializeCommon(deviceTablePath, modelName, devicePath, matchedId, deviceNumber)) return E_NOINTERFACE;
  {
    Utlo::CLogRegKey key;
    std::string name, pin;
    const std::string path = pel::reg::kSettingKey;
    if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ))) {
      if (FAILED(key.QueryCString(pel::reg::kAudioCaptureDevice.name, name, 128, 7))) name.clear();
      if (FAILED(key.QueryCString(pel::reg::kAudioCapturePin.name, pin, 128, 7))) pin.clear();
    }
    sound_.deviceName = Wide(name.substr(0, 127));
    sound_.selectPinName = Wide(pin.substr(0, 127));
  }
  sound_.mixLevel = MixLevelOfPcmVolume(ReadPcmVolume());
  std::vector<std::u16string> names;
  EnumerateFriendlyNames(CLSID_AudioInputDeviceCategory, names);
  if (names.empty())
    LogPrintf(kCheckCat, 10000820, "このシステムで使用できるサウンドデバイスを見つけることができませんでした");
  else if (std::find(names.begin(), names.end(), sound_.deviceName) == names.end())
    LogPrintf(kCheckCat, 10000821, "指定されたサウンドデバイスを見つけることができませんでした。(%s)",
              Narrow(sound_.deviceName).c_str());
  quality_ = std::make_unique<CVideoQuality>(static_cast<DWORD>(table.GetInt("VPAWait", 25)), 0);
  return S_OK;
}

HRESULT CDevice600TVUSB::BuildPreviewGraph(int renderMode) {
  HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) return hr;
  if (quality_) quality_->Load(capture_);
  helper_.Release();
  if (helperClass_ != GUID{}) {
    hr = helper_.CoCreateInstance(helperClass_, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = AddFilter(helper_, Wide(pel::GuidToString(helperClass_)));
    LogHResult(hr, kCat, 10000822, "helper filter");
  }
  ApplyTunerDefaults();
  if (renderMode == kRenderNone) return S_OK;
  renderer_.Release();
  renderer_.Attach(CreateVideoRenderer(renderMode == kRenderSuite, renderMode == kRenderVmr9));
  if (!renderer_) return E_NOINTERFACE;
  hr = AddFilter(renderer_, renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
  LogHResult(hr, kCat, 10000823, "video renderer %d", renderMode);
  return S_OK;
}

HRESULT CDevice600TVUSB::SetCaptureFormat(bool liveFormat) {
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  const HRESULT hr = SetVideoCaptureFormat(GetOutPin(capture_, 0), f.width, f.height, f.bitCount, &f.subtype);
  LogHResult(hr, kCat, 10000824, "%ldx%ld", static_cast<long>(f.width), static_cast<long>(f.height));
  return hr;
}

HRESULT CDevice600TVUSB::ConnectVideo(int renderMode, bool direct) {
  if (renderMode == kRenderNone) return S_OK;
  BindRendererSettings(renderer_, renderMode == kRenderSuite);
  return ConnectPins(GetOutPin(capture_, 0), renderer_.Get(), direct, "capture -> renderer");
}

void CDevice600TVUSB::ConnectRecordStream(int renderMode) { ConnectVideo(renderMode, false); }
HRESULT CDevice600TVUSB::ConnectPreview(int renderMode, bool) { return ConnectVideo(renderMode, true); }

HRESULT CDevice600TVUSB::BuildRecordGraph(int renderMode, const std::string&) {
  const HRESULT hr = BuildPreviewGraph(renderMode);
  if (SUCCEEDED(hr)) AddSoundFilter();
  return hr;
}

void CDevice600TVUSB::AddSoundFilter() {
  const std::string name = Narrow(sound_.deviceName);
  sound_.filter.Release();
  bool keep = false;
  if (sound_.deviceName.empty()) {
    LogPrintf(kSoundCat, 10000825, "サウンドデバイスが登録されていません");
  } else if (FAILED(FindFilterByFriendlyName(CLSID_AudioInputDeviceCategory, &sound_.filter, sound_.deviceName)) ||
             !sound_.filter) {
    LogPrintf(kSoundCat, 10000826, "サウンドデバイスのロードに失敗しました(%s)", name.c_str());
  } else if (FAILED(AddFilter(sound_.filter, sound_.deviceName))) {
    LogPrintf(kSoundCat, 10000827, "サウンドフィルタの登録に失敗しました(%s)", name.c_str());
  } else {
    keep = true;
    const std::string pinName = Narrow(sound_.selectPinName);
    if (!FindPinByCategoryAndMajorType(sound_.filter, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio)) {
      LogPrintf(kSoundCat, 10000828, "ピンのセレクトに失敗しました(%s)(%f)", pinName.c_str(), sound_.mixLevel);
    } else if (IPin* select = sound_.selectPinName.empty() ? nullptr : FindPinByName(sound_.filter, sound_.selectPinName.c_str())) {
      auto mixer = QueryFrom<IAMAudioInputMixer>(select);
      if (!mixer) {
        LogPrintf(kSoundCat, 10000828, "ピンのセレクトに失敗しました(%s)(%f)", pinName.c_str(), sound_.mixLevel);
      } else {
        mixer->put_Enable(TRUE);
        if (FAILED(mixer->put_MixLevel(sound_.mixLevel))) mixer->put_MixLevel(1.0);
      }
    }
  }
  if (!keep && sound_.filter) {
    if (graph_) DisconnectAndRemove(sound_.filter);
    sound_.filter.Release();
  }
}

HRESULT CDevice600TVUSB::SetRecordFormat(const CRecordSettings& settings) {
  if (settings.formatType == "HWMPEG2 Video") return E_FAIL;
  IPin* pin = GetOutPin(capture_, 0);
  if (!pin) return E_NOINTERFACE;
  return SetRecordCaptureFormat(pin, settings);
}

HRESULT CDevice600TVUSB::RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample, bool hardwareMpeg2) {
  if (hardwareMpeg2) return E_FAIL;
  return SetAudioCaptureFormat(GetAudioOutPin(), stereo ? 2 : 1, sampleRate, bitsPerSample);
}

void CDevice600TVUSB::TearDownGraph(int) {
  if (quality_) quality_->Load(nullptr);
  SetState(0);
  ReleaseCaptureFilter();
  for (IBaseFilter* f : {sound_.filter.Get(), renderer_.Get(), helper_.Get()})
    if (f && graph_) DisconnectAndRemove(f);
  sound_.filter.Release();
  renderer_.Release();
  helper_.Release();
  if (graph_) RemoveAllFilters();
}

void CDevice600TVUSB::ApplyVideoQuality(bool bind, bool save) { ApplyVideoQualityTo(quality_.get(), capture_, bind, save); }

IPin* CDevice600TVUSB::GetAudioOutPin() {
  return FindPinByCategoryAndMajorType(sound_.filter, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio);
}

IPin* CDevice600TVUSB::GetVideoOutPin() {
  if (renderer_)
    if (IPin* out = GetOutPin(renderer_, 0)) return out;
  return GetOutPin(capture_, 0);
}
