#include "engine/devices/device_mini.h"

#include "engine/devices/device_common.h"
#include "engine/devices/device_table.h"
#include "engine/devices/hardware_encoder_device.h"
#include "engine/graph/device_lookup.h"
#include "engine/graph/graph_helpers.h"
#include "engine/player/playback_graph.h"
#include "filters/meterframe/capture_fractal.h"
#include "foundation/channel_table.h"
#include "foundation/log/log.h"
#include "foundation/station_record.h"
#include "interface/app_controller.h"
#include "interface/record_settings.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <mutex>

PEL_TRACE_CHANNEL(capdev);

using Utlo::Log::LogHResult;
using Utlo::Log::LogPrintf;

namespace {

constexpr DWORD kCat = 0x20000000;
constexpr const char16_t* kTeeName = u"Infinite Pin Tee Filter";
constexpr int kAppCommandNextTrack = 11, kAppCommandPreviousTrack = 12, kAppCommandMute = 8;

// F1..F12 of the Channel presets.
constexpr DWORD Preset(int n) { return 111u + static_cast<DWORD>(n); }

struct RemoteTarget {
  std::mutex m;
  HWND window = nullptr;
  HotKeyLookup lookup;
};
RemoteTarget& Target() {
  static RemoteTarget t;
  return t;
}

}  // namespace

const std::vector<RemoteCodeAction>& RemoteCodeActions() {
  static const std::vector<RemoteCodeAction> table = {
      {2, "Mode", "R_FullScreen", 70, 0},      {3, "Channel", "R_Prev", 34, 0},
      {10, "Menu", "R_Menu", 77, 0},           {18, nullptr, nullptr, 0, kAppCommandNextTrack},
      {26, "Play", "Play", 80, 0},             {34, "Sound", "Language", 76, 0},
      {42, nullptr, nullptr, 0, kAppCommandPreviousTrack},
      {50, "OSD", "R_Return", 13, 0},          {58, "Channel", "R_Next", 33, 0},
      {67, "OSD", "R_Down", 40, 0},            {74, "Channel", "Preset10", Preset(10), 0},
      {82, "Channel", "Preset05", Preset(5), 0}, {90, "Rec", "R_Start", 82, 0},
      {98, "Channel", "Preset02", Preset(2), 0}, {114, "Channel", "Preset08", Preset(8), 0},
      {122, "OSD", "R_Left", 37, 0},           {130, "Channel", "R_Jump", 74, 0},
      {131, "Sound", "VolumeDown", 109, 0},    {138, "Channel", "Preset11", Preset(11), 0},
      {146, "Channel", "Preset04", Preset(4), 0}, {154, "Play", "R_Pause", 89, 0},
      {162, "Channel", "Preset01", Preset(1), 0}, {170, nullptr, nullptr, 0, kAppCommandMute},
      {178, "Channel", "Preset07", Preset(7), 0}, {186, "Sound", "VolumeUp", 107, 0},
      {194, "Rec", "R_Stop", 84, 0},           {195, "OSD", "R_Up", 38, 0},
      {202, "Channel", "Preset12", Preset(12), 0}, {210, "Channel", "Preset06", Preset(6), 0},
      {218, "Play", "Stop", 27, 0},            {226, "Channel", "Preset03", Preset(3), 0},
      {234, "Mode", "ClipShelf", 262230, 0},   {242, "Channel", "Preset09", Preset(9), 0},
      {250, "OSD", "R_Right", 39, 0},
  };
  return table;
}

void SetRemoteControlWindow(HWND window) {
  std::lock_guard l(Target().m);
  Target().window = window;
}

void SetRemoteHotKeyLookup(HotKeyLookup lookup) {
  std::lock_guard l(Target().m);
  Target().lookup = std::move(lookup);
}

bool RemoteCodeMessage(int code, UINT& message, WPARAM& wParam, LPARAM& lParam) {
  if (code < 2 || code > 250) return false;
  for (const RemoteCodeAction& a : RemoteCodeActions()) {
    if (a.code != code) continue;
    if (a.command) {
      message = WM_APPCOMMAND, wParam = 0, lParam = static_cast<LPARAM>(static_cast<DWORD>(a.command) << 16);
      return true;
    }
    HotKeyLookup lookup;
    {
      std::lock_guard l(Target().m);
      lookup = Target().lookup;
    }
    const DWORD key = lookup ? lookup(a.section, a.key) : a.defaultKey;
    if (key == 0) return false;
    message = WM_KEYDOWN, wParam = key, lParam = 0;
    return true;
  }
  return false;
}

CDeviceMini::~CDeviceMini() {
  binding_.Unload();
  audioRenderer_.Release();
  audioTee_.Release();
  fractal_.Release();
  quality_.reset();
}

HRESULT CDeviceMini::Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                                const std::string& modelName, const std::string& matchedId, DWORD deviceNumber) {
  const CDeviceTableSection table(deviceTablePath, modelName);
  boardName_ = modelName;
  helperDll_ = table.GetString("HelperDll", "");
  if (!binding_.Load(helperDll_)) LogPrintf(kCat, 10000810, "helper library not ready: %s", helperDll_.c_str());
  useDefaultSync_ = table.GetInt("UseDefaultSyncSource", 1) != 0;
  ApplyTunerSettingMode(*this, table.GetInt("TunerSettingMode", 3));
  SetTunerSettleTime(static_cast<DWORD>(table.GetInt("TunerSettingWait", 0)));
  OpenRemoteInput(table.GetString("RemoteInputDevice", ""));
  audioRendererName_ = ReadAudioRendererName(*this);
  quality_ = std::make_unique<CVideoQuality>(static_cast<DWORD>(table.GetInt("VPAWait", 25)), deviceNumber);
  return InitializeCommon(deviceTablePath, modelName, devicePath, matchedId, deviceNumber) ? S_OK : E_NOINTERFACE;
}

// A Linux remote receiver is an input device: its raw scan codes (EV_MSC/MSC_SCAN) are the
// remote's codes. Read without blocking; a device that cannot be opened is logged only.
void CDeviceMini::OpenRemoteInput(const std::string& path) {
  remoteInput_.Reset();
  if (path.empty()) return;
  remoteInput_.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!remoteInput_) LogPrintf(kCat, 10000811, "remote input %s not opened", path.c_str());
}

IPin* CDeviceMini::PreviewPin() { return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video); }
IPin* CDeviceMini::CaptureVideoPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
}
IPin* CDeviceMini::CaptureAudioPin() {
  return FindPinByCategoryAndMajorType(capture_, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio);
}

HRESULT CDeviceMini::AddGraphParts() {
  HRESULT hr = AddCaptureFilter();
  if (FAILED(hr)) return hr;
  if (!HasTuner(true)) {
    LogPrintf(kCat, 10000812, "Not Found Tuner");
    return E_FAIL;
  }
  fractal_.Release();
  fractal_.Attach(AddFilterOfClass(*this, CLSID_CaptureFractal, kCaptureFractalName));
  audioRenderer_.Release();
  audioRenderer_.Attach(AddAudioRenderer(audioRendererName_));
  LogHResult(AddVideoRenderer(kRenderSuite), kCat, 10000813, "video renderer");
  if (quality_) quality_->Load(capture_);
  ApplyTunerDefaults();
  return S_OK;
}

HRESULT CDeviceMini::BuildPreviewGraph(int) { return AddGraphParts(); }

HRESULT CDeviceMini::BuildRecordGraph(int renderMode, const std::string&) {
  const HRESULT hr = AddGraphParts();
  if (FAILED(hr)) return hr;
  if (renderMode != kRenderNone) {
    audioTee_.Release();
    audioTee_.Attach(AddSystemFilter(*this, CLSID_InfTee, kTeeName));
  }
  return hr;
}

HRESULT CDeviceMini::SetCaptureFormat(bool liveFormat) {
  const CaptureFormat& f = liveFormat ? live_ : pinp_;
  const HRESULT hr = SetVideoCaptureFormat(PreviewPin(), f.width, f.height, f.bitCount, &f.subtype);
  LogHResult(hr, kCat, 10000814, "%ldx%ld", static_cast<long>(f.width), static_cast<long>(f.height));
  return hr;
}

void CDeviceMini::ConnectRecordStream(int renderMode) {
  if (renderMode == kRenderNone) return;
  SetSyncSource(useDefaultSync_ ? 1 : 0);
  const int view = CurrentViewMode();
  if (view != 2) {
    CComPtr<IBaseFilter> renderer;
    const bool direct = view == 1;
    if (direct) {
      renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
      BindRendererSettings(renderer, renderMode == kRenderSuite);
    } else {
      renderer.Attach(FindRenderer(graph_, false));
    }
    if (SUCCEEDED(ConnectPins(PreviewPin(), GetInPin(fractal_, 0), direct, "preview -> fractal")))
      ConnectPins(GetOutPin(fractal_, 0), renderer.Get(), direct, "fractal -> renderer");
  }
  if (SUCCEEDED(ConnectPins(CaptureAudioPin(), GetInPin(fractal_, 1), true, "capture audio -> fractal")))
    ConnectPins(GetOutPin(fractal_, 1), audioRenderer_.Get(), true, "fractal -> audio renderer");
  SetGraphVolume(kVolumeSilent);
}

HRESULT CDeviceMini::SetRecordFormat(const CRecordSettings& settings) {
  CRecordSettings s = settings;
  if (static_cast<std::int64_t>(s.width) * s.height == 0) s.width = 640, s.height = 480;
  SetRecordCaptureFormat(CaptureVideoPin(), s);
  SetCaptureFormat(true);
  return S_OK;
}

HRESULT CDeviceMini::RenderStream(bool stereo, DWORD, WORD, bool) {
  if (!binding_.SetAudioModeFn) return E_FAIL;
  return binding_.SetAudioMode(capture_, stereo ? 0 : 3) == 0 ? S_OK : E_FAIL;
}

HRESULT CDeviceMini::ConnectPreview(int renderMode, bool) {
  if (renderMode == kRenderVmr9) renderMode = kRenderNone;
  SetSyncSource(2);
  HRESULT hr = ConnectPins(CaptureAudioPin(), GetInPin(fractal_, 1), true, "capture audio -> fractal");
  if (SUCCEEDED(hr) && audioTee_) {
    hr = ConnectPins(GetOutPin(fractal_, 1), audioTee_.Get(), true, "fractal -> tee");
    if (SUCCEEDED(hr)) hr = ConnectPins(GetOutPin(audioTee_, 0), audioRenderer_.Get(), true, "tee -> audio renderer");
    if (SUCCEEDED(hr)) SetGraphVolume(kVolumeSilent);
  }
  if (FAILED(hr)) return hr;
  hr = ConnectPins(CaptureVideoPin(), GetInPin(fractal_, 0), true, "capture video -> fractal");
  if (FAILED(hr) || renderMode == kRenderNone) return hr;
  CComPtr<IBaseFilter> renderer;
  renderer.Attach(FindRenderer(graph_, renderMode == kRenderSuite));
  BindRendererSettings(renderer, renderMode == kRenderSuite);
  return ConnectPins(GetOutPin(fractal_, 0), renderer.Get(), true, "fractal -> renderer");
}

void CDeviceMini::TearDownGraph(int renderMode) {
  if (quality_) quality_->Load(nullptr);
  ReleaseCaptureFilter();
  for (IBaseFilter* f : {audioRenderer_.Get(), audioTee_.Get(), fractal_.Get()})
    if (f && graph_) DisconnectAndRemove(f);
  if (graph_) {
    RemoveFilterByName(renderMode == kRenderSuite ? kSuiteRendererName : kSystemRendererName);
    RemoveAllFilters();
  }
  audioRenderer_.Release();
  audioTee_.Release();
  fractal_.Release();
}

void CDeviceMini::ApplyVideoQuality(bool bind, bool save) { ApplyVideoQualityTo(quality_.get(), capture_, bind, save); }

IBaseFilter* CDeviceMini::GetVideoFilter() {
  if (CurrentViewMode() == 1)
    if (IBaseFilter* renderer = FindFilterByName(graph_, kSuiteRendererName)) return renderer;
  return fractal_;
}

IPin* CDeviceMini::GetAudioOutPin() {
  if (!capture_) return nullptr;
  if (audioTee_) return GetOutPin(audioTee_, 1);
  return GetOutPin(fractal_, 1);
}

IPin* CDeviceMini::GetVideoOutPin() {
  if (CurrentViewMode() != 1) return CaptureVideoPin();
  if (IBaseFilter* renderer = FindFilterByName(graph_, kSuiteRendererName))
    if (IPin* out = GetOutPin(renderer, 0)) return out;
  return GetOutPin(fractal_, 0);
}

void CDeviceMini::CheckRadio() {
  auto fractal = QueryFrom<ICaptureFractal>(fractal_.Get());
  IAppController* app = GetAppController();
  if (!fractal || !app) return;
  CChannelTable* channels = app->GetChannelTable();
  if (!channels) return;
  int index = -1;
  channels->GetCurrentIndex(&index);
  const std::vector<CStationRecord>* stations = channels->GetStations();
  if (!stations || index < 0 || index >= static_cast<int>(stations->size())) return;
  fractal->SetPassThrough((*stations)[static_cast<size_t>(index)].inputKind != kInputKindFM);
}

void CDeviceMini::ReadRemote() {
  std::vector<int> codes;
  if (binding_.GetRemoteDataFn) {
    unsigned char key = 0;
    if (binding_.GetRemoteData(&key) >= 0 && key) codes.push_back(key);
  }
  if (remoteInput_) {
    input_event ev{};
    while (::read(remoteInput_.Get(), &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev))
      if (ev.type == EV_MSC && ev.code == MSC_SCAN) codes.push_back(ev.value & 0xFF);
  }
  HWND window = nullptr;
  {
    std::lock_guard l(Target().m);
    window = Target().window;
  }
  for (int code : codes) {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    if (!RemoteCodeMessage(code, message, wParam, lParam)) continue;
    PEL_TRACE(capdev, "remote code %d: message %#x %#lx", code, message, static_cast<unsigned long>(wParam));
    if (window) PostMessageA(window, message, wParam, lParam);
  }
}

void CDeviceMini::Poll() {
  CheckRadio();
  ReadRemote();
  FlushAudio();
}

void CDeviceMini::FlushAudio() {
  if (FlushAudioRendererAtThreshold(audioRenderer_)) PEL_TRACE(capdev, "audio renderer flushed to drop its delay");
}
