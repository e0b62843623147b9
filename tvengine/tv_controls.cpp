// The TV graph's device controls: interface lookup on the device, crossbar routing,
// tuning and input selection, the bilingual sound mode and the picture controls.
#include "tvengine/tv_graph.h"

#include "engine/recorder/picture_values.h"

#include "platform/win/ini_profile.h"
#include "platform/win/product_registry.h"
#include "platform/win/trace.h"

#include <chrono>
#include <thread>

PEL_TRACE_CHANNEL(tvgraph);

namespace pelsetup2 {

namespace {

constexpr LONG kNoPinType = 4095;
constexpr LONG kNoPin = -1, kAbsentPin = -2;

// The index of the number-th crossbar pin (counted from 0) of a direction and physical
// type; kNoPin for the type that means none, kAbsentPin when there is no such pin.
LONG CrossbarPin(IAMCrossbar* crossbar, bool input, LONG type, LONG number) {
  if (type == kNoPinType) return kNoPin;
  LONG outputs = 0, inputs = 0;
  if (FAILED(crossbar->get_PinCounts(&outputs, &inputs))) return kAbsentPin;
  const LONG count = input ? inputs : outputs;
  for (LONG i = 0; i < count; ++i) {
    LONG related = 0, physical = 0;
    if (FAILED(crossbar->get_CrossbarPinInfo(input, i, &related, &physical)) || physical != type) continue;
    if (number-- == 0) return i;
  }
  return kAbsentPin;
}

}  // namespace

HRESULT CLiveTVGraph::FindDeviceInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (extra_ && SUCCEEDED(extra_->QueryInterface(iid, out)) && *out) return S_OK;
  if (!builder_) return E_NOINTERFACE;
  return builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, capture_, iid, out);
}

HRESULT CLiveTVGraph::Route(LONG v, bool force, LONG n) {
  if (!builder_) return E_NOINTERFACE;
  if (v == 0) return E_INVALIDARG;
  CComPtr<IAMCrossbar> crossbar;
  if (FAILED(FindDeviceInterface(IAMCrossbar::kIid, reinterpret_cast<void**>(&crossbar))) || !crossbar)
    return E_NOINTERFACE;
  LONG audioType = kNoPinType;
  if (v == PhysConn_Video_Tuner)
    audioType = PhysConn_Audio_Tuner;
  else if (v == PhysConn_Video_Composite || v == PhysConn_Video_SVideo)
    audioType = PhysConn_Audio_Line;
  const LONG videoIn = CrossbarPin(crossbar, true, v, 0);
  const LONG audioIn = CrossbarPin(crossbar, true, audioType, n);
  const LONG videoOut = CrossbarPin(crossbar, false, PhysConn_Video_VideoDecoder, 0);
  const LONG audioOut = CrossbarPin(crossbar, false, PhysConn_Audio_AudioDecoder, 0);

  if (force) {
    if (videoOut >= 0) crossbar->Route(videoOut, videoIn);
    return audioOut >= 0 ? crossbar->Route(audioOut, audioIn) : S_OK;
  }
  HRESULT hr = S_OK;
  LONG current = kAbsentPin;
  // A video output whose route cannot be read is routed; an audio output only when read.
  if (videoOut >= 0 && (FAILED(crossbar->get_IsRoutedTo(videoOut, &current)) || current != videoIn)) {
    hr = crossbar->Route(videoOut, videoIn);
    if (FAILED(hr)) return hr;
  }
  current = kAbsentPin;
  if (audioOut >= 0 && SUCCEEDED(crossbar->get_IsRoutedTo(audioOut, &current)) && current != audioIn)
    hr = crossbar->Route(audioOut, audioIn);
  return hr;
}

HRESULT CLiveTVGraph::Tune(LONG value, LONG inputType, LONG mode, bool force) {
  if (!builder_) return E_NOINTERFACE;
  if (inputType == -1) return E_INVALIDARG;
  CComPtr<IAMTVTuner> tuner;
  if (FAILED(FindDeviceInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner))) || !tuner)
    return E_NOINTERFACE;
  const auto type = static_cast<TunerInputType>(inputType);
  const auto tunerMode = static_cast<AMTunerModeType>(mode);
  if (force) {
    tuner->put_InputType(0, type);
    tuner->put_Mode(tunerMode);
    return tuner->put_Channel(value, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
  }
  HRESULT hr = S_OK;
  TunerInputType currentType{};
  hr = tuner->get_InputType(0, &currentType);
  if (FAILED(hr) || currentType != type) hr = tuner->put_InputType(0, type);
  AMTunerModeType currentMode{};
  hr = tuner->get_Mode(&currentMode);
  if (FAILED(hr) || currentMode != tunerMode) hr = tuner->put_Mode(tunerMode);
  LONG channel = 0, video = 0, audio = 0;
  hr = tuner->get_Channel(&channel, &video, &audio);
  if (SUCCEEDED(hr) && channel == value) return hr;
  return tuner->put_Channel(value, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
}

HRESULT CLiveTVGraph::SelectInput(INPUT_TYPE type, LONG value, bool force) {
  switch (type) {
    case Input_Antenna:
      Route(PhysConn_Video_Tuner, force, 0);
      return Tune(value, TunerInputAntenna, AMTUNER_MODE_TV, force);
    case Input_Cable:
      Route(PhysConn_Video_Tuner, force, 0);
      return Tune(value, TunerInputCable, AMTUNER_MODE_TV, force);
    case Input_Video:
      return Route(PhysConn_Video_Composite, force, 0);
    case Input_SVideo:
      return Route(PhysConn_Video_SVideo, force, 0);
    case Input_FM:
      // The radio's sound comes in on the second line input.
      Route(PhysConn_Video_SVideo, force, 1);
      return Tune(value, TunerInputAntenna, AMTUNER_MODE_FM_RADIO, force);
    default:
      return S_OK;
  }
}

int CLiveTVGraph::SetInput(INPUT_TYPE type, ULONG channel) {
  if (!graph_ || state_ == kTVGraphNotBuilt) {
    pendingType_ = type;
    pendingChannel_ = channel;
    return 0;
  }
  if (!capture_) return E_NOINTERFACE;
  const HRESULT hr = SelectInput(type, static_cast<LONG>(channel), forceTuning_);
  if (FAILED(hr)) {
    PEL_TRACE(tvgraph, "input %d/%lu not selected (%08x)", static_cast<int>(type),
              static_cast<unsigned long>(channel), static_cast<unsigned>(hr));
    return 6;
  }
  pendingType_ = type;
  pendingChannel_ = channel;
  return 0;
}

// ---- TV sound ----

LONG CLiveTVGraph::GetMappedSoundMode(LONG mode) const {
  switch (mode) {
    case TVL_Main: return tvAudioMain_;
    case TVL_Sub: return tvAudioSub_;
    case TVL_Dual: return tvAudioDual_;
    default: return tvAudioNormal_;
  }
}

void CLiveTVGraph::PutTVAudioMode(LONG deviceValue) {
  if (state_ == kTVGraphFailed) return;
  CComPtr<IAMTVAudio> audio;
  if (SUCCEEDED(FindDeviceInterface(IAMTVAudio::kIid, reinterpret_cast<void**>(&audio))) && audio)
    audio->put_TVAudioMode(deviceValue);
}

int CLiveTVGraph::PutTVLang(LONG mode) {
  if (!graph_ || state_ == kTVGraphNotBuilt) {
    tvLang_ = mode;
    return 0;
  }
  const LONG value = GetMappedSoundMode(mode);
  if (state_ != kTVGraphFailed) {
    CComPtr<IAMTVAudio> audio;
    HRESULT hr = FindDeviceInterface(IAMTVAudio::kIid, reinterpret_cast<void**>(&audio));
    if (SUCCEEDED(hr) && audio) hr = audio->put_TVAudioMode(value);
    if (FAILED(hr)) {
      PEL_TRACE(tvgraph, "TV sound mode %ld refused (%08x)", static_cast<long>(value), static_cast<unsigned>(hr));
      return 6;
    }
  }
  tvLang_ = mode;
  engine_.Notify(kNotifyTVFlags);
  return 0;
}

int CLiveTVGraph::GetTVLang(TVLang_Mode& mode) const {
  mode = bilingual_ ? static_cast<TVLang_Mode>(tvLang_) : TVL_Normal;
  return 0;
}

LONG CLiveTVGraph::CurrentTVLang() const {
  if (state_ != kTVGraphPreview && state_ != kTVGraphRecording) return TVL_Normal;
  TVLang_Mode mode = TVL_Normal;
  GetTVLang(mode);
  return mode;
}

HRESULT CLiveTVGraph::GetCurrentTVLangMode(bool& second) {
  second = false;
  CComPtr<IAMTVAudio> audio;
  LONG modes = 0;
  if (SUCCEEDED(FindDeviceInterface(IAMTVAudio::kIid, reinterpret_cast<void**>(&audio))) && audio &&
      SUCCEEDED(audio->GetAvailableTVAudioModes(&modes)))
    second = (modes & AMTVAUDIO_MODE_LANG_B) != 0;
  return 0;
}

// ---- picture controls ----

const std::array<const char*, CPictureControls::kProperties> CPictureControls::kValueNames = kPictureValueNames;

void CPictureControls::Load(const std::string& deviceTablePath, const std::string& section) {
  wait_ = pel::GetPrivateProfileIntA(pel::IniEncoding::Cp932, section.c_str(), "VPAWait", 25,
                                     deviceTablePath.c_str());
  for (Range& r : ranges_) r.supported = false;
}

int CPictureControls::ProcAmp(IAMVideoProcAmp** amp) {
  *amp = nullptr;
  if (!graph_.capture_) return 5;
  // The controls sit on the capture filter itself, or on a device upstream of it.
  if (SUCCEEDED(graph_.capture_->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp))) && *amp)
    return 0;
  if (SUCCEEDED(graph_.FindDeviceInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp))) && *amp)
    return 0;
  return 2;
}

void CPictureControls::Pause() {
  if (sleeper_) {
    sleeper_(wait_);
  } else if (wait_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_));
  }
}

int CPictureControls::ReadRanges() {
  CComPtr<IAMVideoProcAmp> amp;
  const int r = ProcAmp(&amp);
  if (r != 0) {
    for (Range& range : ranges_) range.supported = false;
    return r;
  }
  for (LONG p = 0; p < kProperties; ++p) {
    Range& range = ranges_[p];
    LONG caps = 0;
    if (SUCCEEDED(amp->GetRange(p, &range.min, &range.max, &range.step, &range.def, &caps))) {
      range.supported = true;
      range.value = range.def;
    } else {
      range.supported = false;
    }
  }
  return 0;
}

int CPictureControls::ApplyAll() {
  CComPtr<IAMVideoProcAmp> amp;
  const int r = ProcAmp(&amp);
  if (r != 0) return r;
  int result = 0;
  for (LONG p = 0; p < kProperties; ++p) {
    if (!ranges_[p].supported) continue;
    if (FAILED(amp->Set(p, ranges_[p].value, VideoProcAmp_Flags_Manual))) result = 1;
    Pause();
  }
  return result;
}

int CPictureControls::SetValue(LONG property, LONG value) {
  CComPtr<IAMVideoProcAmp> amp;
  const int r = ProcAmp(&amp);
  if (r != 0) return r;
  LONG current = 0, flags = 0;
  if (FAILED(amp->Get(property, &current, &flags))) return 1;
  if (current == value) return 0;
  if (FAILED(amp->Set(property, value, VideoProcAmp_Flags_Manual))) return 1;
  Pause();
  return 0;
}

int CPictureControls::GetValue(LONG property, LONG& value) {
  CComPtr<IAMVideoProcAmp> amp;
  const int r = ProcAmp(&amp);
  if (r != 0) return r;
  LONG flags = 0;
  return SUCCEEDED(amp->Get(property, &value, &flags)) ? 0 : 1;
}

int CPictureControls::Apply(int flag) {
  if (flag == 0) return ApplyAll();
  CComPtr<IAMVideoProcAmp> amp;
  const int r = ProcAmp(&amp);
  if (r != 0) return r;
  // The values the device holds now stay: they are only read.
  for (LONG p = 0; p < kProperties; ++p) {
    LONG value = 0, flags = 0;
    if (ranges_[p].supported) amp->Get(p, &value, &flags);
  }
  return 0;
}

}  // namespace pelsetup2
