#include "servers/mrllive/codec_mpeg_audio.h"

#include "platform/dshow/system_filters.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"
#include "servers/mrllive/tv_core.h"

#include <cstring>

PEL_TRACE_CHANNEL(mrllive);

using namespace pel::hw;

void CCodecMPEGAudio::ReleaseFilters() {
  encoder_.Release();
  mux_.Release();
  tee_.Release();
}

HRESULT CCodecMPEGAudio::AddFilters() {
  if (!owner_) return E_UNEXPECTED;
  HRESULT hr = owner_->AddFilterByClsid(CLSID_LiveMpegAudioEncoder,
                                        u"VELMORA MPEG Audio Layer-2 Encoder", &encoder_);
  if (SUCCEEDED(hr))
    hr = owner_->AddFilterByClsid(CLSID_LiveMultiplexer2, u"VELMORA MPEG-1/2 Multiplexer2", &mux_);
  if (SUCCEEDED(hr)) hr = owner_->AddFilterByClsid(CLSID_InfTee, u"Infinite Pin Tee Filter", &tee_);
  return hr;
}

HRESULT CCodecMPEGAudio::SetAudioBitrate(const CLivePreset& preset) {
  CComPtr<ILiveEncoderSettings> settings = CComPtr<ILiveEncoderSettings>::From(encoder_.Get());
  if (!settings) return E_NOINTERFACE;
  const DWORD record[4] = {preset.AudioBitrate, 1, 0, 0};
  return settings->SetSettings(record);
}

HRESULT CCodecMPEGAudio::ConnectCodec() {
  if (!owner_ || !owner_->Graph()) return E_UNEXPECTED;
  IGraphBuilder* graph = owner_->Graph();
  auto link = [&](IPin* out, IPin* in, const char* what) -> HRESULT {
    if (!out || !in) {
      PEL_TRACE(mrllive, "%s: a pin is missing", what);
      return E_FAIL;
    }
    const HRESULT hr = graph->ConnectDirect(out, in, nullptr);
    if (FAILED(hr)) PEL_TRACE(mrllive, "%s not connected [%08X]", what, static_cast<unsigned>(hr));
    return hr;
  };
  HRESULT hr =
      link(owner_->GetEncoderVideoPin(), GetPinByIndex(mux_, 0, 0), "encoder video -> multiplexer");
  if (SUCCEEDED(hr))
    hr = link(owner_->GetAudioPin(), GetPinByIndex(tee_, 0, 0), "capture sound -> tee");
  if (SUCCEEDED(hr))
    hr = link(GetPinByIndex(tee_, 1, 0), GetPinByIndex(encoder_, 0, 0), "tee -> audio encoder");
  if (SUCCEEDED(hr))
    hr = link(GetPinByIndex(encoder_, 1, 0), GetPinByIndex(mux_, 0, 1),
              "audio encoder -> multiplexer");
  return hr;
}

IPin* CCodecMPEGAudio::GetTeeSparePin() {
  return GetPinByIndex(tee_, 1, 1);
}
IPin* CCodecMPEGAudio::GetMuxOutPin() {
  return GetPinByIndex(mux_, 1, 0);
}

namespace {

std::string MachineSetting(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  char text[260] = {};
  DWORD size = sizeof text - 1, type = 0;
  std::string value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ)
    value = text;
  RegCloseKey(key);
  return value;
}

HMIXEROBJ Obj(HMIXER m) {
  return reinterpret_cast<HMIXEROBJ>(m);
}

}  // namespace

bool CLineMuteMixer::Setup() {
  Close();
  const std::string device = MachineSetting(kMixerDeviceValue);
  for (UINT i = 0, n = mixerGetNumDevs(); i < n; ++i) {
    HMIXER m = nullptr;
    if (mixerOpen(&m, i, 0, 0, 0) != MMSYSERR_NOERROR) continue;
    MIXERCAPSA caps{};
    if (mixerGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && device == caps.szPname) {
      mixer_ = m;
      caps_ = caps;
      break;
    }
    mixerClose(m);
  }
  if (!mixer_) {
    PEL_TRACE(mrllive, "mixer \"%s\" not found; no line is muted", device.c_str());
    return false;
  }
  bool found = false;
  for (DWORD d = 0; d < caps_.cDestinations; ++d) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = d;
    if (mixerGetLineInfoA(Obj(mixer_), &line,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) !=
        MMSYSERR_NOERROR)
      continue;
    if (line.dwComponentType >= 1 && line.dwComponentType <= 5) {
      destination_ = line;
      found = true;
      break;
    }
  }
  if (!found) return false;
  const std::string wanted = MachineSetting(kMixerSourceValue);
  found = false;
  for (DWORD s = destination_.cConnections; s-- > 0;) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = destination_.dwDestination;
    line.dwSource = s;
    if (mixerGetLineInfoA(Obj(mixer_), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
        MMSYSERR_NOERROR)
      continue;
    MIXERCONTROLA control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    if (mixerGetLineControlsA(Obj(mixer_), &controls,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
        MMSYSERR_NOERROR)
      continue;
    if (wanted == line.szName) {
      source_ = line;
      mute_ = control;
      found = true;
      break;
    }
  }
  if (!found) {
    PEL_TRACE(mrllive, "mixer line \"%s\" not found; nothing is muted", wanted.c_str());
    return false;
  }
  LONG muted = 0;
  if (!ReadMute(&muted)) return false;
  if (muted) return true;  // muted already: left as it is, also afterwards
  if (!WriteMute(1)) return false;
  restored_ = false;
  return true;
}

bool CLineMuteMixer::Close() {
  if (mixer_ && !restored_) {
    LONG muted = 0;
    if (ReadMute(&muted) && muted && WriteMute(0)) restored_ = true;
  }
  restored_ = true;
  bool ok = true;
  if (mixer_) ok = mixerClose(mixer_) == MMSYSERR_NOERROR;
  mixer_ = nullptr;
  destination_ = {};
  source_ = {};
  mute_ = {};
  return ok;
}

bool CLineMuteMixer::ReadMute(LONG* value) {
  MIXERCONTROLDETAILS_BOOLEAN flag{};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = mute_.dwControlID;
  details.cChannels = 1;
  details.cbDetails = sizeof flag;
  details.paDetails = &flag;
  if (mixerGetControlDetailsA(Obj(mixer_), &details,
                              MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
      MMSYSERR_NOERROR)
    return false;
  *value = flag.fValue;
  return true;
}

bool CLineMuteMixer::WriteMute(LONG value) {
  MIXERCONTROLDETAILS_BOOLEAN flag{value};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = mute_.dwControlID;
  details.cChannels = 1;
  details.cbDetails = sizeof flag;
  details.paDetails = &flag;
  return mixerSetControlDetails(Obj(mixer_), &details,
                                MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
         MMSYSERR_NOERROR;
}
