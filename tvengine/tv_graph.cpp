#include "tvengine/tv_graph.h"

#include "engine/graph/graph_helpers.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "platform/com/class_table.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_enum.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/media_types.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/codepage.h"
#include "platform/win/guid.h"
#include "platform/win/ini_profile.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/messages.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"
#include "tvengine/capture_lookup.h"
#include "tvengine/device_lookup_fns.h"
#include "tvengine/reg_key.h"
#include "tvengine/video_display.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

PEL_TRACE_CHANNEL(tvgraph);

namespace pelsetup2 {

namespace {

constexpr char kDefaultSection[] = "Default TVBoard";
constexpr char kModelMini[] = "ELSA EX-VISION mini";
constexpr char kModel1700[] = "ELSA EX-VISION 1700TV";
// The platform names a card's capture device after its model with this suffix.
constexpr char kCaptureSuffix[] = " Video Capture";
constexpr char kDecoderName[] = "VELMORA MPEG-2 Video Decoder";
constexpr CLSID kDecoderClsid = pel::MakeGuid("{E59B1DB2-F45C-4699-A792-24E46AAD2C94}");
using pel::reg::kRendererKey;
constexpr REFERENCE_TIME kPreviewFrameTime = 333666;

// The thread timer's callback carries no object: each running timer names its TV graph.
std::map<UINT_PTR, CLiveTVGraph*>& Timers() {
  static std::map<UINT_PTR, CLiveTVGraph*> timers;
  return timers;
}
TVSubEngineFactory& Factory() {
  static TVSubEngineFactory f;
  return f;
}

std::u16string Wide(const std::string& text) {
  std::u16string w;
  pel::Utf8ToUtf16(text, w);
  return w;
}

// The section names of the device table: the buffer grows by doubling from 1024 bytes
// while the list does not fit, at most nine reads.
std::vector<std::string> SectionNames(const std::string& file) {
  std::vector<std::string> names;
  DWORD size = 1024;
  std::vector<char> buf;
  DWORD got = 0;
  for (int read = 0; read < 9; ++read, size *= 2) {
    buf.assign(size, '\0');
    got = pel::GetPrivateProfileSectionNamesA(pel::IniEncoding::Cp932, buf.data(), size, file.c_str());
    if (got != size - 2) break;
  }
  for (std::size_t at = 0; at < got && buf[at];) {
    const std::string name(&buf[at]);
    names.push_back(name);
    at += name.size() + 1;
  }
  return names;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The device table's section of a capture device: its friendly name, or that name without
// the platform's capture suffix; empty when neither is a section.
std::string SectionOfDevice(const std::string& device, const std::vector<std::string>& sections) {
  if (Contains(sections, device)) return device;
  const std::size_t n = std::strlen(kCaptureSuffix);
  if (device.size() > n && device.compare(device.size() - n, n, kCaptureSuffix) == 0) {
    const std::string stem = device.substr(0, device.size() - n);
    if (Contains(sections, stem)) return stem;
  }
  return {};
}

std::string IniString(const std::string& file, const std::string& section, const char* key,
                      DWORD size) {
  std::vector<char> buf(size + 1, '\0');
  pel::GetPrivateProfileStringA(pel::IniEncoding::Cp932, section.c_str(), key, "", buf.data(),
                                size + 1, file.c_str());
  return buf.data();
}

LONG IniInt(const std::string& file, const std::string& section, const char* key, INT def) {
  return static_cast<LONG>(
      pel::GetPrivateProfileIntA(pel::IniEncoding::Cp932, section.c_str(), key, def, file.c_str()));
}

// The moniker's friendly name; empty when it has none.
std::string MonikerName(IMoniker* moniker) {
  CComPtr<IPropertyBag> bag;
  std::string name;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag))) ||
      !bag)
    return name;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) name = pel::BstrView(v.bstrVal);
  VariantClear(&v);
  return name;
}

void OneSecondTick(HWND, UINT, UINT_PTR id, DWORD) {
  const auto it = Timers().find(id);
  if (it != Timers().end()) it->second->OnTick();
}

}  // namespace

void SetTVSubEngineFactory(TVSubEngineFactory factory) {
  Factory() = std::move(factory);
}

CLiveTVGraph::CLiveTVGraph(CAppEngine& engine, const TVSubEngineFactory& factory)
    : engine_(engine), picture_(*this) {
  if (factory)
    sub_ = factory(*this);
  else if (Factory())
    sub_ = Factory()(*this);
}

CLiveTVGraph::~CLiveTVGraph() {
  KillTimer();
  Teardown();
  helper_.Unload();
  driverTable_.Unload();
  if (sub_.detach) sub_.detach();
}

// ---- initialisation ----

void CLiveTVGraph::Initialize(const std::string& deviceTablePath) {
  deviceTable_ = deviceTablePath;
  if (sub_.startFrequency) sub_.startFrequency(deviceTablePath);

  pel::hw::RegisterConfiguredCardsOnce();
  devices_.Release();
  if (FAILED(devices_.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER)) &&
      FAILED(pel::CreateSystemDeviceEnum(ICreateDevEnum::kIid, reinterpret_cast<void**>(&devices_)))) {
    initResult_ = 1;
    return;
  }
  const std::vector<std::string> sections = SectionNames(deviceTablePath);
  if (sections.empty()) {
    PEL_TRACE(tvgraph, "device table %s has no sections", deviceTablePath.c_str());
    initResult_ = 2;
    return;
  }

  // The capture device: by its path when one is set, else by its friendly name.
  if (!capturePath_.empty()) {
    if (captureName_.empty()) {
      CComPtr<IMoniker> moniker;
      if (FindCaptureDevice(capturePath_, &moniker)) captureName_ = MonikerName(moniker);
    }
  } else {
    std::vector<std::string> names;
    ListDeviceNames(devices_, CLSID_VideoInputDeviceCategory, names);
    if (names.empty()) {
      initResult_ = 3;
      return;
    }
    if (!Contains(names, captureName_)) {
      auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return !SectionOfDevice(n, sections).empty();
      });
      captureName_ = it != names.end() ? *it : names.front();
    }
  }
  section_ = SectionOfDevice(captureName_, sections);
  if (section_.empty()) section_ = kDefaultSection;

  const std::string& f = deviceTablePath;
  ranges_.cableMin = IniInt(f, section_, "CATVMin", 13);
  ranges_.cableMax = IniInt(f, section_, "CATVMax", 63);
  ranges_.antennaMin = IniInt(f, section_, "AntennaMin", 1);
  ranges_.antennaMax = IniInt(f, section_, "AntennaMax", 62);
  ranges_.fmMin = IniInt(f, section_, "FMMin", 76100000);
  ranges_.fmMax = IniInt(f, section_, "FMMax", 76100000);
  tvAudioNormal_ = IniInt(f, section_, "TVAudioNormal", 2);
  tvAudioMain_ = IniInt(f, section_, "TVAudioMain", 16);
  tvAudioSub_ = IniInt(f, section_, "TVAudioSub", 32);
  tvAudioDual_ = IniInt(f, section_, "TVAudioDual", 0);
  helperFilter_ = IniString(f, section_, "HelperFilter", 255);

  {
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_READ) == ERROR_SUCCESS) {
      std::string text;
      if (ReadRegistryString(key.Handle(), pel::reg::kAudioCaptureDevice.name, text) == 0)
        audioCaptureName_ = pel::CutToCp932Bytes(text, 128);
      if (ReadRegistryString(key.Handle(), pel::reg::kAudioCapturePin.name, text) == 0)
        audioSelectPin_ = text;
      if (ReadRegistryString(key.Handle(), pel::reg::kMixerLine.name, text) == 0)
        mixerSelectControl_ = text;
      country_ = static_cast<LONG>(key.GetDwordOr(pel::reg::kCountryCode.name, 81));
      recordLevel_ = key.GetDwordOr(pel::reg::kAudioSelectRecordLevel.name, 5000) / 10000.0;
    }
  }
  previewWidth_ = 640;
  previewHeight_ = 480;
  picture_.Load(deviceTablePath, section_);

  std::vector<std::string> audio;
  ListDeviceNames(devices_, CLSID_AudioInputDeviceCategory, audio);
  if (!Contains(audio, audioCaptureName_)) audioCaptureName_ = audio.empty() ? std::string() : audio.front();
  if (!audioCaptureName_.empty()) {
    UpdateQuickClipShelf();
    directSound_ = IniString(f, section_, "AudioOutput", 7) != "ANALOG";
    forceTuning_ = IniInt(f, section_, "ForceTuning", 0) != 0;
    const std::string dll = IniString(f, section_, "HelperDll", 259);
    if (!dll.empty()) {
      const std::filesystem::path path = HelperDllPath(deviceTablePath, dll);
      HRESULT hr = E_INVALIDARG;
      if (!path.empty())
        hr = section_ == kModelMini ? driverTable_.Load(path) : helper_.Load(path, section_ == kModel1700);
      if (FAILED(hr))
        PEL_TRACE(tvgraph, "helper library \"%s\" not loaded (%08x)", dll.c_str(), static_cast<unsigned>(hr));
    }
  }
  initResult_ = 0;
  PEL_TRACE(tvgraph, "initialised: device \"%s\", section \"%s\", audio \"%s\"", captureName_.c_str(),
            section_.c_str(), audioCaptureName_.c_str());
}

// ---- building ----

HRESULT CLiveTVGraph::CreateFilters() {
  if (graph_) {
    RemoveCaptureFromGraph();
    if (audioCapture_) graph_->RemoveFilter(audioCapture_);
  }
  graph_.Release();
  builder_.Release();
  // By class where the program registered them, else the platform's own.
  HRESULT hr = graph_.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
  if (hr == REGDB_E_CLASSNOTREG) hr = CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_));
  if (SUCCEEDED(hr)) hr = builder_.CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER);
  if (hr == REGDB_E_CLASSNOTREG)
    hr = pel::CreateCaptureGraphBuilder(ICaptureGraphBuilder2::kIid, reinterpret_cast<void**>(&builder_));
  if (SUCCEEDED(hr)) hr = builder_->SetFiltergraph(graph_);
  if (FAILED(hr)) {
    PEL_TRACE(tvgraph, "no filter graph or capture graph builder (%08x)", static_cast<unsigned>(hr));
    builder_.Release();
    graph_.Release();
    return hr;
  }
  if (!capture_) {
    if (!capturePath_.empty()) {
      CComPtr<IMoniker> moniker;
      if (FindCaptureDevice(capturePath_, &moniker))
        moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&capture_));
    } else if (devices_) {
      FindFilterByFriendlyName(devices_, CLSID_VideoInputDeviceCategory, &capture_, captureName_);
    }
    if (!capture_) {
      PEL_TRACE(tvgraph, "capture device \"%s\" not found", captureName_.c_str());
      return VFW_E_NOT_FOUND;
    }
  }
  if (FAILED(hr = graph_->AddFilter(capture_, Wide(captureName_).c_str()))) {
    PEL_TRACE(tvgraph, "capture filter not added (%08x)", static_cast<unsigned>(hr));
    return hr;
  }

  if (!helperFilter_.empty()) {
    extra_.Release();
    const CLSID clsid = pel::ParseGuid(helperFilter_).value_or(GUID_NULL);
    extra_.CoCreateInstance(clsid, nullptr, CLSCTX_ALL);
    // A filter that cannot be made is done without; one that was made must join.
    if (extra_ && FAILED(hr = graph_->AddFilter(extra_, Wide(helperFilter_).c_str()))) return hr;
  }

  CComPtr<IAMTVTuner> tuner;
  if (SUCCEEDED(FindDeviceInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner))) && tuner) {
    if (country_ != 0) tuner->put_CountryCode(country_);
    tuner->put_Mode(AMTUNER_MODE_TV);
    CComPtr<IBaseFilter> filter;
    FILTER_INFO info{};
    if (SUCCEEDED(tuner->QueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&filter))) && filter &&
        SUCCEEDED(filter->QueryFilterInfo(&info))) {
      if (info.pGraph) info.pGraph->Release();
      pel::Utf16ToUtf8(info.achName, tunerName_);
    }
    picture_.ReadRanges();
    if (helper_.hwInit && !helper_.initialised) {
      // The 1700TV's driver keeps the address of the capture reference and reads it later
      // (the smart pointer's own & would let go of the filter).
      static_assert(sizeof(CComPtr<IBaseFilter>) == sizeof(IBaseFilter*));
      helper_.hwInit(reinterpret_cast<IUnknown* const*>(std::addressof(capture_)));
      helper_.initialised = true;
    }
  } else {
    tunerName_.clear();
    picture_.ReadRanges();
  }
  return S_OK;
}

void CLiveTVGraph::SetPreviewFormat() {
  CComPtr<IAMStreamConfig> config;
  if (!builder_ || FAILED(builder_->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, capture_,
                                                  IAMStreamConfig::kIid, reinterpret_cast<void**>(&config))) ||
      !config)
    return;
  AM_MEDIA_TYPE* mt = nullptr;
  if (FAILED(config->GetFormat(&mt)) || !mt) return;
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->AvgTimePerFrame = kPreviewFrameTime;
    vih->bmiHeader.biWidth = previewWidth_;
    vih->bmiHeader.biHeight = previewHeight_;
    vih->bmiHeader.biBitCount = 16;
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(previewWidth_ * previewHeight_ * 2);
    mt->subtype = MEDIASUBTYPE_YUY2;
    mt->lSampleSize = vih->bmiHeader.biSizeImage;
    const HRESULT hr = config->SetFormat(mt);
    if (FAILED(hr)) PEL_TRACE(tvgraph, "preview format refused (%08x)", static_cast<unsigned>(hr));
  }
  DeleteMediaType(mt);
}

HRESULT CLiveTVGraph::BuildPreview() {
  if (!graph_) return 7;
  if (directSound_ && !audioRenderer_ && devices_) {
    if (FindFilterByFriendlyName(devices_, CLSID_AudioRendererCategory, &audioRenderer_, audioRendererName_))
      graph_->AddFilter(audioRenderer_, u"Audio Render");
  }
  graph_->SetDefaultSyncSource();
  SetPreviewFormat();
  CComPtr<IBaseFilter> decoder;
  if (SUCCEEDED(decoder.CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER)) && decoder)
    graph_->AddFilter(decoder, Wide(kDecoderName).c_str());
  if (helper_.initialised) {
    if (helper_.setStreamType) helper_.setStreamType(2);
    if (helper_.setVideoBitRate) helper_.setVideoBitRate(2000);
    if (helper_.setVideoResolution) helper_.setVideoResolution(320, 240);
  }
  CEngineVideoDisplay* display = engine_.Links().display;
  if (!display) return 7;
  // A device with a preview pin previews from it. One without is rendered from its first
  // output the renderer takes: a tee on its capture pin would hand the renderer the
  // capture pin's samples, which stall after the first picture here.
  CComPtr<IPin> preview;
  FindPinByDirectionAndCategory(capture_, PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, &preview);
  return display->Render(builder_, graph_, capture_, preview ? &PIN_CATEGORY_PREVIEW : nullptr, nullptr, nullptr,
                         directSound_ ? audioRenderer_.Get() : nullptr);
}

// ---- the slots ----

int CLiveTVGraph::Start2() {
  if (state_ == kTVGraphFailed) return 0;
  CEngineVideoDisplay* display = engine_.Links().display;
  if (state_ == kTVGraphNotBuilt) {
    if (FAILED(CreateFilters())) return 2;
    SetGraphState(graph_, State_Stopped);
    HRESULT hr = BuildPreview();
    if (hr != S_OK) PEL_TRACE(tvgraph, "preview not rendered (%08x)", static_cast<unsigned>(hr));
    if (hr == S_OK) {
      // What was chosen before the graph existed goes to the device now.
      if (pendingType_ != Input_Unknown) SelectInput(pendingType_, static_cast<LONG>(pendingChannel_), forceTuning_);
      PutTVAudioMode(GetMappedSoundMode(tvLang_));
      hr = SetGraphState(graph_, State_Running);
    }
    if (hr != S_OK) {
      PEL_TRACE(tvgraph, "preview not built (%08x); the TV graph stays off", static_cast<unsigned>(hr));
      ApplyStoppedFlags();
      Teardown();
      state_ = kTVGraphFailed;
      RefreshPlaybackFlags(false);
      return 2;
    }
    if (display) display->Repaint();
    picture_.ApplyAll();
  } else {
    if (display) {
      display->ShowVideo(true);
      display->UpdateOverlays();
    }
    OAFilterState fs = State_Stopped;
    if (SUCCEEDED(GetGraphState(graph_, &fs)) && fs != State_Running) {
      ReloadRendererSettings();
      SetGraphState(graph_, State_Running);
      if (display) display->Repaint();
    }
  }
  StartTimer();
  // A recording running in the graph stays one: its flags and state are its own.
  if (state_ != kTVGraphRecording) {
    ApplyPreviewFlags();
    state_ = kTVGraphPreview;
  }
  if (display) display->SetLiveSourceName(captureName_);
  engine_.LiveStarted();
  engine_.Notify(kNotifyLiveTV);
  engine_.Notify(kNotifyTVFlags);
  RefreshPlaybackFlags(false);
  return 0;
}

int CLiveTVGraph::Stop2() {
  if (state_ == kTVGraphFailed) return 0;
  if (!graph_) return 2;
  // Live TV stops with the recording of its picture (a live pause's): the recording is
  // finished and the preview comes back, to be stopped as any preview.
  if (state_ == kTVGraphRecording) StopRecording();
  KillTimer();
  if (state_ == kTVGraphPreview) {
    if (CEngineVideoDisplay* display = engine_.Links().display) display->ShowVideo(false);
    SetGraphState(graph_, State_Paused);
  }
  ApplyStoppedFlags();
  engine_.LiveStopped();
  RefreshPlaybackFlags(false);
  engine_.Notify(kNotifyLiveTV);
  engine_.Notify(kNotifyTVFlags);
  return 0;
}

void CLiveTVGraph::RemoveCaptureFromGraph() {
  if (!graph_ || !capture_) return;
  // The devices upstream (tuner, crossbar, TV audio) belong with the capture filter: left
  // behind, they would keep the next graph from getting them.
  RemoveUpstream(capture_, graph_);
  graph_->RemoveFilter(capture_);
}

void CLiveTVGraph::TakeRenderChainDown() {
  if (graph_) {
    SetGraphState(graph_, State_Stopped);
    if (CEngineVideoDisplay* display = engine_.Links().display) display->Detach(graph_);
    if (capture_) RemoveDownstream(capture_, graph_);
    if (audioCapture_) RemoveDownstream(audioCapture_, graph_);
  }
  // The sound renderer went with the rest; the next build finds it again.
  audioRenderer_.Release();
  state_ = kTVGraphNotBuilt;
  EndRecording();
}

int CLiveTVGraph::ReBuildGraph2() {
  if (!capture_) return 0;
  driverTable_.Unload();
  helper_.Free();
  TakeRenderChainDown();
  if (graph_) {
    RemoveCaptureFromGraph();
    if (audioCapture_) graph_->RemoveFilter(audioCapture_);
    if (extra_) graph_->RemoveFilter(extra_);
    if (audioRenderer_) graph_->RemoveFilter(audioRenderer_);
  }
  audioRenderer_.Release();
  return 0;
}

void CLiveTVGraph::Teardown() {
  KillTimer();
  if (graph_) {
    SetGraphState(graph_, State_Stopped);
    if (CEngineVideoDisplay* display = engine_.Links().display) display->Detach(graph_);
    if (capture_) RemoveDownstream(capture_, graph_);
    if (audioCapture_) RemoveDownstream(audioCapture_, graph_);
    RemoveCaptureFromGraph();
    for (IBaseFilter* f : {audioCapture_.Get(), extra_.Get(), audioRenderer_.Get()})
      if (f) graph_->RemoveFilter(f);
  }
  EndRecording();
  audioRenderer_.Release();
  extra_.Release();
  audioCapture_.Release();
  capture_.Release();
  builder_.Release();
  graph_.Release();
  if (helper_.initialised) helper_.Free();
  if (state_ != kTVGraphFailed) state_ = kTVGraphNotBuilt;
}

HRESULT CLiveTVGraph::RecLock2() {
  if (state_ == kTVGraphFailed) return 0;
  ApplyRecordingFlags();
  SetFlag(EFT_RecStart, false);
  RefreshPlaybackFlags(true);
  return 0;
}

HRESULT CLiveTVGraph::RecUnlock2() {
  if (state_ == kTVGraphFailed) return 0;
  ApplyPreviewFlags();
  RefreshPlaybackFlags(false);
  return 0;
}

// ---- flags ----

void CLiveTVGraph::SetLanguageBits(bool on) {
  SetFlag(EFT_TVLangNormal, false);
  SetFlag(EFT_TVLangMain, on && bilingual_ && tvAudioMain_ != 0);
  SetFlag(EFT_TVLangSub, on && bilingual_ && tvAudioSub_ != 0);
  SetFlag(EFT_TVLangDual, on && bilingual_ && tvAudioDual_ != 0);
}

void CLiveTVGraph::ApplyPreviewFlags() {
  SetFlag(EFT_RecModeSelect, true);
  SetFlag(EFT_RecStart, true);
  SetFlag(EFT_RecStop, false);
  SetFlag(EFT_Channel, !tunerName_.empty());
  SetLanguageBits(true);
  previewFlags_ = true;
}

void CLiveTVGraph::ApplyRecordingFlags() {
  SetFlag(EFT_RecModeSelect, false);
  SetFlag(EFT_Channel, false);
  SetLanguageBits(false);
  SetFlag(EFT_RecStart, true);
  SetFlag(EFT_RecStop, true);
  previewFlags_ = false;
}

void CLiveTVGraph::ApplyStoppedFlags() {
  SetFlag(EFT_RecModeSelect, true);
  SetFlag(EFT_RecStart, false);
  SetFlag(EFT_RecStop, false);
  SetFlag(EFT_Channel, false);
  SetLanguageBits(false);
  previewFlags_ = false;
}

void CLiveTVGraph::UpdateQuickClipShelf() {
  SetFlag(EFT_QuickClipShelf, !engine_.VideoFileStore().GetList().empty());
}

void CLiveTVGraph::RefreshPlaybackFlags(bool lock) {
  if (IPlayGraphLink* play = engine_.Links().play) play->RefreshStoppedFlags(lock);
}

// ---- timer ----

void CLiveTVGraph::StartTimer() {
  if (timer_) return;
  timer_ = ::SetTimer(nullptr, 0, 1000, &OneSecondTick);
  if (timer_)
    Timers()[timer_] = this;
  else
    PEL_TRACE(tvgraph, "no one-second timer (error %u)", GetLastError());
}

void CLiveTVGraph::KillTimer() {
  if (timer_) {
    ::KillTimer(nullptr, timer_);
    Timers().erase(timer_);
  }
  timer_ = 0;
}

void CLiveTVGraph::OnTick() {
  if (state_ == kTVGraphRecording && rec_) {
    CheckRecordingSize();
    return;
  }
  bool second = false;
  if (FAILED(GetCurrentTVLangMode(second))) second = false;
  if (second != bilingual_) {
    bilingual_ = second;
    SetLanguageBits(previewFlags_);
    engine_.Notify(kNotifyTVFlags);
  }
}

// ---- renderer ----

HRESULT CLiveTVGraph::FindRenderer(IVideoRendererControl** control) const {
  *control = nullptr;
  CEngineVideoDisplay* display = engine_.Links().display;
  if (!display || !graph_) return E_NOINTERFACE;
  return display->FindRenderer(graph_, control);
}

void CLiveTVGraph::ReloadRendererSettings() {
  CComPtr<IVideoRendererControl> control;
  if (FAILED(FindRenderer(&control)) || !control) return;
  control->SetRegistryKey(HKEY_CURRENT_USER, kRendererKey);
  control->ReloadSettings();
}

void CLiveTVGraph::SetLiveDisplayMode(int mode) {
  CComPtr<IVideoRendererControl> control;
  if (FAILED(FindRenderer(&control)) || !control) return;
  if (mode == 1) {
    control->SetDisplayEnabled(FALSE);
  } else if (mode == 2) {
    control->SetDisplayEnabled(TRUE);
    control->SetShowFirstFrameOnly(TRUE);
  } else {
    control->SetDisplayEnabled(TRUE);
    control->SetShowFirstFrameOnly(FALSE);
  }
}

void CLiveTVGraph::SetLineMute(MUTE_STATE state) {
  if (CMixerControlObj* line = engine_.Mixer().SelectedSpeaker()) line->SetMute(state == MS_MuteOn);
}

void CLiveTVGraph::ReapplyPicture(bool reload) {
  if (reload) {
    picture_.Load(deviceTable_, section_);
    picture_.ReadRanges();
  }
  picture_.ApplyAll();
}

}  // namespace pelsetup2
