#include "tvengine/mixer_engine.h"

#include "platform/win/codepage.h"
#include "platform/win/trace.h"
#include "tvengine/object_dispatch.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(mixer);

namespace pelsetup2 {

using namespace pel::hw;

namespace {

constexpr DWORD kMidiOut = 3, kMidiIn = 4;  // line target types

HMIXEROBJ Obj(HMIXER m) {
  return reinterpret_cast<HMIXEROBJ>(m);
}

// Bounds and value reduced as the scale asks; returns the shift used.
int Reduction(DWORD max) {
  if (max >= 0x10000 && max < 0xFFFFF) return 8;
  if (max >= 0xFFFF01) return 16;
  return 0;
}

// The mixer's names (UTF-8 here) into a wide field, cut to the field's size.
template <std::size_t N>
void CopyWide(char16_t (&dest)[N], const char* text, std::size_t maxBytes) {
  std::string_view view(text, strnlen(text, maxBytes));
  std::u16string wide;
  if (!pel::Utf8ToUtf16(view, wide)) {
    wide.clear();
    for (char c : view) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  const std::size_t n = std::min(wide.size(), N - 1);
  std::copy_n(wide.begin(), n, dest);
  dest[n] = u'\0';
}

std::string Text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

UINT LineInfo(HMIXER m, MIXERLINEA& line, DWORD flags) {
  line.cbStruct = sizeof line;
  return mixerGetLineInfoA(Obj(m), &line, flags | MIXER_OBJECTF_HMIXER);
}

UINT ControlByType(HMIXER m, DWORD lineId, DWORD type, MIXERCONTROLA& control) {
  MIXERCONTROLA c{};
  c.cbStruct = sizeof c;
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = lineId;
  lc.dwControlType = type;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof c;
  lc.pamxctrl = &c;
  const UINT r =
      mixerGetLineControlsA(Obj(m), &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER);
  if (r == MMSYSERR_NOERROR) control = c;
  return r;
}

}  // namespace

DWORD VolumeToControl(DWORD volume, DWORD min, DWORD max) {
  volume = std::min<DWORD>(volume, 10000);
  const int shift = Reduction(max);
  const unsigned long long m = min >> shift, M = max >> shift;
  if (M <= m) return min;
  const unsigned long long v = (M - m) * volume / 10000 + m;
  return static_cast<DWORD>(v << shift);
}

DWORD ControlToVolume(DWORD value, DWORD min, DWORD max) {
  const int shift = Reduction(max);
  const unsigned long long m = min >> shift, M = max >> shift;
  unsigned long long c = value >> shift;
  if (M <= m) return 0;
  c = std::clamp(c, m, M);
  return static_cast<DWORD>(((c - m) * 10000 + (M - m) / 2) / (M - m));
}

std::vector<std::string> MixerDeviceNames(MIXER_DEST dest) {
  std::vector<std::string> names;
  const UINT count = mixerGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    MIXERCAPSA caps{};
    if (mixerGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    const std::string name = Text(caps.szPname, sizeof caps.szPname);
    if (dest == Dest_None) {
      names.push_back(name);
      continue;
    }
    if (dest != Dest_Speaker && dest != Dest_Recorder) continue;
    const DWORD want =
        dest == Dest_Speaker ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN;
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
      MIXERLINEA line{};
      line.cbStruct = sizeof line;
      line.dwDestination = d;
      if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(id)), &line,
                            MIXER_GETLINEINFOF_DESTINATION | MIXER_OBJECTF_MIXER) !=
          MMSYSERR_NOERROR)
        continue;
      if (line.Target.dwType == want) names.push_back(name);
    }
  }
  return names;
}

MIXERLINE_COM ToLineRecord(const MIXERLINEA& l) {
  MIXERLINE_COM r{};
  r.cbStruct = sizeof r;
  r.dwDestination = l.dwDestination;
  r.dwSource = l.dwSource;
  r.dwLineID = l.dwLineID;
  r.fdwLine = l.fdwLine;
  r.dwUser = l.dwUser;
  r.dwComponentType = l.dwComponentType;
  r.cChannels = l.cChannels;
  r.cConnections = l.cConnections;
  r.cControls = l.cControls;
  CopyWide(r.szShortName, l.szShortName, sizeof l.szShortName);
  CopyWide(r.szName, l.szName, sizeof l.szName);
  r.dwType = l.Target.dwType;
  r.dwDeviceID = l.Target.dwDeviceID;
  r.wMid = l.Target.wMid;
  r.wPid = l.Target.wPid;
  r.vDriverVersion = l.Target.vDriverVersion;
  CopyWide(r.szPname, l.Target.szPname, sizeof l.Target.szPname);
  return r;
}

MIXERCONTROL_COM ToControlRecord(const MIXERCONTROLA& c) {
  MIXERCONTROL_COM r{};
  if (!c.cbStruct) return r;  // never described: all zero
  r.dwControlID = c.dwControlID;
  r.dwControlType = c.dwControlType;
  r.fdwControl = c.fdwControl;
  r.cMultipleItems = c.cMultipleItems;
  CopyWide(r.szShortName, c.szShortName, sizeof c.szShortName);
  CopyWide(r.szName, c.szName, sizeof c.szName);
  r.dwMinimum = c.Bounds.dwMinimum;
  r.dwMaximum = c.Bounds.dwMaximum;
  r.cSteps = c.Metrics.cSteps;
  return r;
}

// ---- Mixer control ----

CMixerControlObj::CMixerControlObj() {
  AddMixerControlDispatch(table_, this);
}
CMixerControlObj::CMixerControlObj(CMixerDeviceEngine* device) : device_(device) {
  AddMixerControlDispatch(table_, this);
}

HMIXER CMixerControlObj::Handle() const {
  return device_ ? device_->Handle() : nullptr;
}

UINT CMixerControlObj::Bind(DWORD lineId) {
  MIXERCONTROLA volume{};
  const UINT r = ControlByType(Handle(), lineId, MIXERCONTROL_CONTROLTYPE_VOLUME, volume);
  if (r != MMSYSERR_NOERROR) {
    PEL_TRACE(mixer, "line %08x: no volume control (%u)", lineId, r);
    return r;
  }
  volume_ = volume;
  MIXERCONTROLA mute{};
  if (ControlByType(Handle(), lineId, MIXERCONTROL_CONTROLTYPE_MUTE, mute) == MMSYSERR_NOERROR)
    mute_ = mute;
  initialized_ = true;
  return MMSYSERR_NOERROR;
}

UINT CMixerControlObj::GetVolume(DWORD& volume) const {
  if (!initialized_) return 1;
  const DWORD channels = device_ ? device_->SpeakerChannels() : 1;
  const DWORD items = std::max<DWORD>(volume_.cMultipleItems, 1);
  std::vector<DWORD> values(static_cast<std::size_t>(channels) * items, 0);
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = volume_.dwControlID;
  d.cChannels = channels;
  d.cMultipleItems = volume_.cMultipleItems;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = values.data();
  const UINT r = mixerGetControlDetailsA(Obj(Handle()), &d,
                                         MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
  if (r != MMSYSERR_NOERROR) return r;
  const DWORD largest = *std::max_element(values.begin(), values.end());
  volume = ControlToVolume(largest, volume_.Bounds.dwMinimum, volume_.Bounds.dwMaximum);
  return MMSYSERR_NOERROR;
}

UINT CMixerControlObj::SetVolume(DWORD volume) const {
  if (!initialized_) return 1;
  const DWORD channels = device_ ? device_->SpeakerChannels() : 1;
  const DWORD items = std::max<DWORD>(volume_.cMultipleItems, 1);
  std::vector<DWORD> values(
      static_cast<std::size_t>(channels) * items,
      VolumeToControl(volume, volume_.Bounds.dwMinimum, volume_.Bounds.dwMaximum));
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = volume_.dwControlID;
  d.cChannels = channels;
  d.cMultipleItems = volume_.cMultipleItems;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = values.data();
  return mixerSetControlDetails(Obj(Handle()), &d,
                                MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
}

UINT CMixerControlObj::GetMute(bool& mute) const {
  if (!initialized_ || !mute_.cbStruct) return 1;
  LONG value = 0;
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mute_.dwControlID;
  d.cChannels = 1;
  d.cbDetails = sizeof value;
  d.paDetails = &value;
  const UINT r = mixerGetControlDetailsA(Obj(Handle()), &d,
                                         MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
  if (r == MMSYSERR_NOERROR) mute = value != 0;
  return r;
}

UINT CMixerControlObj::SetMute(bool mute) const {
  if (!initialized_ || !mute_.cbStruct) return 1;
  LONG value = mute ? 1 : 0;
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mute_.dwControlID;
  d.cChannels = 1;
  d.cbDetails = sizeof value;
  d.paDetails = &value;
  return mixerSetControlDetails(Obj(Handle()), &d,
                                MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
}

void CMixerControlObj::Detach() {
  device_ = nullptr;
  volume_ = MIXERCONTROLA{};
  mute_ = MIXERCONTROLA{};
  initialized_ = false;
}

HRESULT CMixerControlObj::Initialize2(ULONG dwLineID) {
  return static_cast<HRESULT>(Bind(dwLineID));
}

HRESULT CMixerControlObj::get_Initialized(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = initialized_ ? 1 : 0;
  return S_OK;
}

HRESULT CMixerControlObj::get_ControlVolume(MIXERCONTROL_COM* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ToControlRecord(volume_);
  return S_OK;
}

HRESULT CMixerControlObj::get_ControlMute(MIXERCONTROL_COM* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = ToControlRecord(mute_);
  return S_OK;
}

HRESULT CMixerControlObj::get_Volume(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  DWORD v = 0;
  const UINT r = GetVolume(v);
  if (r == MMSYSERR_NOERROR) *pVal = v;
  return static_cast<HRESULT>(r);
}

HRESULT CMixerControlObj::put_Volume(ULONG newVal) {
  return static_cast<HRESULT>(SetVolume(newVal));
}

HRESULT CMixerControlObj::get_Mute(LONG* pVal) {
  if (!pVal) return E_POINTER;
  bool m = false;
  const UINT r = GetMute(m);
  if (r == MMSYSERR_NOERROR) *pVal = m ? 1 : 0;
  return static_cast<HRESULT>(r);
}

HRESULT CMixerControlObj::put_Mute(LONG newVal) {
  return static_cast<HRESULT>(SetMute(newVal != 0));
}

HRESULT CMixerControlObj::GetLineID(BSTR bstrControlName, MIXER_DEST RecordDest, ULONG* pdwLineId) {
  if (!pdwLineId) return E_POINTER;
  DWORD id = kNoLine;
  if (device_ && bstrControlName)
    id = device_->FindSourceLine(std::string(pel::BstrView(bstrControlName)),
                                 RecordDest == Dest_Recorder);
  lastLineId_ = id;
  *pdwLineId = id;
  return S_OK;
}

HRESULT CMixerControlObj::GetLineID2(ULONG dwComponentType, ULONG* pdwLineId) {
  if (!pdwLineId) return E_POINTER;
  const DWORD id = device_ ? device_->FindLineByType(dwComponentType) : kNoLine;
  lastLineId_ = id;
  *pdwLineId = id;
  return S_OK;
}

// ---- Mixer device ----

UINT CMixerDeviceEngine::Open(const std::string& name, bool useDefault) {
  Close();  // a second Open must not leave the first handle and its controls behind
  const UINT count = mixerGetNumDevs();
  UINT found = count;
  MIXERCAPSA caps{};
  for (UINT id = 0; id < count; ++id) {
    MIXERCAPSA c{};
    if (mixerGetDevCapsA(id, &c, sizeof c) != MMSYSERR_NOERROR) continue;
    if (Text(c.szPname, sizeof c.szPname) == name) {
      found = id;
      caps = c;
      break;
    }
  }
  if (found == count) {
    if (!useDefault) return MMSYSERR_BADDEVICEID;
    if (const UINT r = mixerGetDevCapsA(0, &caps, sizeof caps)) return r;
    found = 0;
  }
  HMIXER m = nullptr;
  if (const UINT r = mixerOpen(&m, found, 0, 0, 0)) return r;
  mixer_ = m;
  caps_ = caps;
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    MIXERLINEA line{};
    line.dwDestination = d;
    if (LineInfo(m, line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR) continue;
    MIXERCONTROLA mux{};
    if (line.Target.dwType == MIXERLINE_TARGETTYPE_WAVEIN &&
        ControlByType(m, line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, mux) == MMSYSERR_NOERROR) {
      recording_ = line;
      recordingIndex_ = d;
      hasRecording_ = true;
    } else if (line.Target.dwType == MIXERLINE_TARGETTYPE_WAVEOUT) {
      speaker_ = line;
      speakerIndex_ = d;
      hasSpeaker_ = true;
    }
  }
  if (hasRecording_) ControlByType(m, recording_.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, mux_);
  return MMSYSERR_NOERROR;
}

void CMixerDeviceEngine::Close() {
  for (CMixerControlObj*& c : cache_) {
    if (!c) continue;
    c->Detach();
    c->Release();
    c = nullptr;
  }
  if (mixer_) mixerClose(mixer_);
  mixer_ = nullptr;
  recording_ = MIXERLINEA{};
  speaker_ = MIXERLINEA{};
  caps_ = MIXERCAPSA{};
  mux_ = MIXERCONTROLA{};
  recordingIndex_ = speakerIndex_ = 0;
  hasRecording_ = hasSpeaker_ = false;
}

template <class Visit>
UINT CMixerDeviceEngine::ForEachSourceLine(bool recorder, bool stopOnError, Visit&& visit) const {
  if (!mixer_ || (recorder ? !hasRecording_ : !hasSpeaker_)) return MMSYSERR_NOERROR;
  const MIXERLINEA& d = recorder ? recording_ : speaker_;
  for (DWORD s = 0; s < d.cConnections; ++s) {
    MIXERLINEA line{};
    line.dwDestination = recorder ? recordingIndex_ : speakerIndex_;
    line.dwSource = s;
    if (const UINT r = LineInfo(mixer_, line, MIXER_GETLINEINFOF_SOURCE)) {
      if (stopOnError) return r;
      continue;
    }
    if (visit(line)) break;
  }
  return MMSYSERR_NOERROR;
}

UINT CMixerDeviceEngine::SourceNames(MIXER_DEST dest, std::vector<std::string>& names) const {
  names.clear();
  if (dest != Dest_Speaker && dest != Dest_Recorder) return MMSYSERR_NOERROR;
  return ForEachSourceLine(dest == Dest_Recorder, true, [&](const MIXERLINEA& line) {
    if (line.Target.dwType != kMidiOut && line.Target.dwType != kMidiIn)
      names.push_back(Text(line.szName, sizeof line.szName));
    return false;
  });
}

UINT CMixerDeviceEngine::SourceRecords(MIXER_DEST dest, std::vector<MIXERLINE_COM>& lines) const {
  lines.clear();
  if (dest != Dest_Speaker && dest != Dest_Recorder) return MMSYSERR_NOERROR;
  const bool recorder = dest == Dest_Recorder;
  return ForEachSourceLine(recorder, true, [&](const MIXERLINEA& line) {
    if (line.Target.dwType == kMidiOut || line.Target.dwType == kMidiIn) return false;
    if (recorder || line.cControls != 0) lines.push_back(ToLineRecord(line));
    return false;
  });
}

UINT CMixerDeviceEngine::ReadMux(std::vector<LONG>& values, DWORD& items) const {
  items = mux_.cMultipleItems;
  const DWORD channels = std::max<DWORD>(recording_.cChannels, 1);
  values.assign(static_cast<std::size_t>(channels) * items, 0);
  if (!items) return MMSYSERR_NOERROR;  // no recording source: zero items
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mux_.dwControlID;
  d.cChannels = channels;
  d.cMultipleItems = items;
  d.cbDetails = sizeof(LONG);
  d.paDetails = values.data();
  return mixerGetControlDetailsA(Obj(mixer_), &d,
                                 MIXER_GETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
}

UINT CMixerDeviceEngine::WriteMux(UINT index, DWORD items) const {
  const DWORD channels = std::max<DWORD>(recording_.cChannels, 1);
  std::vector<LONG> values(static_cast<std::size_t>(channels) * items, 0);
  for (DWORD ch = 0; ch < channels; ++ch) values[ch * items + index] = 1;
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mux_.dwControlID;
  d.cChannels = channels;
  d.cMultipleItems = items;
  d.cbDetails = sizeof(LONG);
  d.paDetails = values.data();
  return mixerSetControlDetails(Obj(mixer_), &d,
                                MIXER_SETCONTROLDETAILSF_VALUE | MIXER_OBJECTF_HMIXER);
}

namespace {
// The last of the first items entries that is set; items when none.
DWORD LastSet(const std::vector<LONG>& values, DWORD items) {
  DWORD found = items;
  for (DWORD i = 0; i < items && i < values.size(); ++i)
    if (values[i]) found = i;
  return found;
}
}  // namespace

UINT CMixerDeviceEngine::ReadMuxTexts(
    DWORD items, std::vector<pel::hw::MIXERCONTROLDETAILS_LISTTEXTA>& texts) const {
  const DWORD channels = std::max<DWORD>(recording_.cChannels, 1);
  texts.assign(static_cast<std::size_t>(channels) * items, {});
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mux_.dwControlID;
  d.cChannels = channels;
  d.cMultipleItems = items;
  d.cbDetails = sizeof(pel::hw::MIXERCONTROLDETAILS_LISTTEXTA);
  d.paDetails = texts.data();
  return mixerGetControlDetailsA(Obj(mixer_), &d,
                                 MIXER_GETCONTROLDETAILSF_LISTTEXT | MIXER_OBJECTF_HMIXER);
}

UINT CMixerDeviceEngine::GetRecordingSource(std::string& name, UINT& index) const {
  name.clear();
  index = kNoLine;
  std::vector<LONG> values;
  DWORD items = 0;
  if (const UINT r = ReadMux(values, items)) return r;
  const DWORD selected = LastSet(values, items);
  if (selected == items) return 1;
  std::vector<pel::hw::MIXERCONTROLDETAILS_LISTTEXTA> texts;
  if (const UINT r = ReadMuxTexts(items, texts)) return r;
  name = Text(texts[selected].szName, sizeof texts[selected].szName);
  index = selected;
  return MMSYSERR_NOERROR;
}

UINT CMixerDeviceEngine::SetRecordingSource(UINT index) const {
  if (index >= mux_.cMultipleItems) return MMSYSERR_INVALPARAM;
  return WriteMux(index, mux_.cMultipleItems);
}

UINT CMixerDeviceEngine::SetRecordingSourceByName(const std::string& name, UINT& oldIndex) const {
  const DWORD items = mux_.cMultipleItems;
  if (!items) return MMSYSERR_INVALPARAM;
  std::vector<pel::hw::MIXERCONTROLDETAILS_LISTTEXTA> texts;
  if (const UINT r = ReadMuxTexts(items, texts)) return r;
  DWORD index = items;
  for (DWORD i = 0; i < items; ++i)
    if (Text(texts[i].szName, sizeof texts[i].szName) == name) index = i;  // the last match
  if (index == items) return MMSYSERR_INVALPARAM;
  std::vector<LONG> values;
  DWORD n = 0;
  if (const UINT r = ReadMux(values, n)) return r;
  const DWORD old = LastSet(values, items);
  if (old != items) oldIndex = old;
  return WriteMux(index, items);
}

DWORD CMixerDeviceEngine::FindSourceLine(const std::string& name, bool recorder) const {
  DWORD found = kNoLine;
  ForEachSourceLine(recorder, false, [&](const MIXERLINEA& line) {
    if (Text(line.szName, sizeof line.szName) != name) return false;
    found = line.dwLineID;
    return true;
  });
  return found;
}

DWORD CMixerDeviceEngine::FindSourceLineByType(DWORD componentType, bool recorder) const {
  DWORD found = kNoLine;
  ForEachSourceLine(recorder, false, [&](const MIXERLINEA& line) {
    if (line.dwComponentType != componentType) return false;
    found = line.dwLineID;
    return true;
  });
  return found;
}

DWORD CMixerDeviceEngine::FindLineByType(DWORD componentType) const {
  if (!mixer_) return kNoLine;
  MIXERLINEA line{};
  line.dwComponentType = componentType;
  if (LineInfo(mixer_, line, MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) return kNoLine;
  return line.dwLineID;
}

CMixerControlObj* CMixerDeviceEngine::Cached(Slot slot, DWORD lineId) {
  if (cache_[slot]) return cache_[slot];
  if (lineId == kNoLine || !mixer_) return nullptr;
  auto* c = new CMixerControlObj(this);
  if (c->Bind(lineId) != MMSYSERR_NOERROR) {
    c->Release();
    return nullptr;
  }
  cache_[slot] = c;
  return c;
}

CMixerControlObj* CMixerDeviceEngine::MasterVolumeControl() {
  if (cache_[kMaster]) return cache_[kMaster];
  return Cached(kMaster, FindLineByType(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS));
}

CMixerControlObj* CMixerDeviceEngine::WaveOutControl() {
  if (cache_[kWaveOut]) return cache_[kWaveOut];
  return Cached(kWaveOut, FindLineByType(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT));
}

CMixerControlObj* CMixerDeviceEngine::SpeakerSelection(const std::string* name,
                                                       DWORD componentType) {
  if (cache_[kSpeaker]) return cache_[kSpeaker];
  return Cached(kSpeaker,
                name ? FindSourceLine(*name, false) : FindSourceLineByType(componentType, false));
}

CMixerControlObj* CMixerDeviceEngine::RecordSelection(const std::string* name,
                                                      DWORD componentType) {
  if (cache_[kRecord]) return cache_[kRecord];
  return Cached(kRecord,
                name ? FindSourceLine(*name, true) : FindSourceLineByType(componentType, true));
}

// ---- Selected device ----

UINT CSelectedDeviceEngine::Initialize3(const std::string& device, const std::string& control,
                                        UINT recordVolume) {
  deviceName_ = device;
  controlName_ = control;
  recordVolume_ = recordVolume;
  if (Open(device, true) != MMSYSERR_NOERROR) {
    Finalize();
    return 1;
  }
  status_ = 1u << 1;
  CMixerControlObj* record = SelectedRecord();
  CMixerControlObj* speaker = SelectedSpeaker();
  CMixerControlObj* master = MasterVolumeControl();
  CMixerControlObj* wave = WaveOutControl();
  // Volume and mute are enabled when the master line has those controls.
  if (master && master->HasVolumeControl()) status_ |= 1u << 2;
  if (master && master->HasMuteControl()) status_ |= 1u << 3;
  DWORD v = 0;
  bool b = false;
  if (master && master->GetMute(b) == 0) saved_[kMasterMute] = b;
  if (master && master->GetVolume(v) == 0) saved_[kMasterVolume] = v;
  if (wave && wave->GetMute(b) == 0) saved_[kWaveMute] = b;
  if (speaker && speaker->GetMute(b) == 0) saved_[kSpeakerMute] = b;
  if (speaker && speaker->GetVolume(v) == 0) saved_[kSpeakerVolume] = v;
  if (record && record->GetVolume(v) == 0) saved_[kRecordVolume] = v;
  std::string source;
  UINT index = 0;
  if (GetRecordingSource(source, index) == 0) saved_[kSource] = index;
  if (speaker) {
    speaker->SetMute(true);
    speaker->SetVolume(recordVolume);
  }
  UINT old = 0;
  SetRecordingSourceByName(control, old);
  if (record) record->SetVolume(recordVolume);
  PEL_TRACE(mixer, "selected \"%s\" line \"%s\" status %u", device.c_str(), control.c_str(),
            status_);
  return MMSYSERR_NOERROR;
}

void CSelectedDeviceEngine::Finalize() {
  if (IsOpen()) {
    CMixerControlObj* record = SelectedRecord();
    CMixerControlObj* speaker = SelectedSpeaker();
    CMixerControlObj* master = MasterVolumeControl();
    CMixerControlObj* wave = WaveOutControl();
    if (saved_[kSource] != kNotSaved) SetRecordingSource(saved_[kSource]);
    if (record && saved_[kRecordVolume] != kNotSaved) record->SetVolume(saved_[kRecordVolume]);
    if (speaker && saved_[kSpeakerVolume] != kNotSaved) speaker->SetVolume(saved_[kSpeakerVolume]);
    if (speaker && saved_[kSpeakerMute] != kNotSaved) speaker->SetMute(saved_[kSpeakerMute] != 0);
    if (wave && saved_[kWaveMute] != kNotSaved) wave->SetMute(saved_[kWaveMute] != 0);
    if (master && saved_[kMasterVolume] != kNotSaved) master->SetVolume(saved_[kMasterVolume]);
    if (master && saved_[kMasterMute] != kNotSaved) master->SetMute(saved_[kMasterMute] != 0);
  }
  deviceName_.clear();
  controlName_.clear();
  Close();
  recordVolume_ = 0;
  std::fill(std::begin(saved_), std::end(saved_), kNotSaved);
  status_ = 0;
}

void CSelectedDeviceEngine::Status(bool& device, bool& volume, bool& mute) const {
  device = status_ & (1u << 1);
  volume = status_ & (1u << 2);
  mute = status_ & (1u << 3);
}

// ---- COM faces ----

namespace {

HRESULT MakeRecordArray(const std::vector<MIXERLINE_COM>& lines, SAFEARRAY** out) {
  *out = nullptr;
  SAFEARRAY* psa =
      pel::SafeArrayCreateRecordVector(sizeof(MIXERLINE_COM), 0, static_cast<ULONG>(lines.size()));
  if (!psa) return E_OUTOFMEMORY;
  if (!lines.empty()) std::memcpy(psa->pvData, lines.data(), lines.size() * sizeof(MIXERLINE_COM));
  *out = psa;
  return S_OK;
}

HRESULT HandOut(CMixerControlObj* c, IMixerControl** out) {
  if (!out) return E_POINTER;
  *out = c;
  if (c) c->AddRef();
  return S_OK;
}

std::string Arg(BSTR b) {
  return std::string(pel::BstrView(b));
}

// The methods both device classes share, over their engines.
template <typename Engine>
struct DeviceMethods {
  static HRESULT Initialize2(Engine& e, BSTR name, LONG useDefault) {
    return static_cast<HRESULT>(e.Open(Arg(name), useDefault != 0));
  }
  static HRESULT EnumerateControlName(Engine& e, MIXER_DEST dest, SAFEARRAY** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<std::string> names;
    if (const UINT r = e.SourceNames(dest, names)) return static_cast<HRESULT>(r);
    return MakeBstrArray(names, out);
  }
  static HRESULT EnumerateControl(Engine& e, MIXER_DEST dest, SAFEARRAY** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<MIXERLINE_COM> lines;
    if (const UINT r = e.SourceRecords(dest, lines)) return static_cast<HRESULT>(r);
    return MakeRecordArray(lines, out);
  }
  static HRESULT GetMux(Engine& e, BSTR* item, UINT* id) {
    if (!item || !id) return E_POINTER;
    std::string name;
    UINT index = 0;
    const UINT r = e.GetRecordingSource(name, index);
    *item = pel::SysAllocString(name);
    if (!*item) return E_OUTOFMEMORY;
    *id = index;
    return static_cast<HRESULT>(r);
  }
  static HRESULT SetMux2(Engine& e, BSTR item, UINT* old) {
    if (!old) return E_POINTER;
    UINT o = *old;
    const UINT r = e.SetRecordingSourceByName(Arg(item), o);
    if (r == 0) *old = o;
    return static_cast<HRESULT>(r);
  }
};

}  // namespace

CMixerDeviceObj::CMixerDeviceObj() {
  AddMixerDeviceDispatch(table_, this);
}
CSelectedMixerDeviceObj::CSelectedMixerDeviceObj() {
  AddSelectedMixerDeviceDispatch(table_, this);
}

#define PEL_MIXER_METHOD(ret, name, params)        \
  template <typename D, typename E, typename... I> \
  ret CMixerDeviceMethods<D, E, I...>::name params
PEL_MIXER_METHOD(HRESULT, Initialize2, (BSTR n, LONG d)) {
  return DeviceMethods<E>::Initialize2(engine_, n, d);
}
PEL_MIXER_METHOD(HRESULT, EnumerateControlName, (MIXER_DEST d, SAFEARRAY** o)) {
  return DeviceMethods<E>::EnumerateControlName(engine_, d, o);
}
PEL_MIXER_METHOD(HRESULT, EnumerateControl, (MIXER_DEST d, SAFEARRAY** o)) {
  return DeviceMethods<E>::EnumerateControl(engine_, d, o);
}
PEL_MIXER_METHOD(HRESULT, GetRecorderMuxSelectItem, (BSTR * i, UINT* id)) {
  return DeviceMethods<E>::GetMux(engine_, i, id);
}
PEL_MIXER_METHOD(HRESULT, SetRecorderMuxSelectItem, (UINT id)) {
  return static_cast<HRESULT>(engine_.SetRecordingSource(id));
}
PEL_MIXER_METHOD(HRESULT, SetRecorderMuxSelectItem2, (BSTR i, UINT* o)) {
  return DeviceMethods<E>::SetMux2(engine_, i, o);
}
PEL_MIXER_METHOD(HRESULT, get_MasterVolumeControl, (IMixerControl * *p)) {
  return p ? HandOut(engine_.MasterVolumeControl(), p) : E_POINTER;
}
PEL_MIXER_METHOD(HRESULT, get_WaveOutControl, (IMixerControl * *p)) {
  return p ? HandOut(engine_.WaveOutControl(), p) : E_POINTER;
}
PEL_MIXER_METHOD(HRESULT, SelectSpeakerControl, (BSTR n, IMixerControl** p)) {
  if (!p) return E_POINTER;
  const std::string name = Arg(n);
  return HandOut(engine_.SpeakerSelection(&name, 0), p);
}
PEL_MIXER_METHOD(HRESULT, SelectSpeakerControl2, (ULONG t, IMixerControl** p)) {
  return p ? HandOut(engine_.SpeakerSelection(nullptr, t), p) : E_POINTER;
}
PEL_MIXER_METHOD(HRESULT, SelectRecordControl, (BSTR n, IMixerControl** p)) {
  if (!p) return E_POINTER;
  const std::string name = Arg(n);
  return HandOut(engine_.RecordSelection(&name, 0), p);
}
PEL_MIXER_METHOD(HRESULT, SelectRecordControl2, (ULONG t, IMixerControl** p)) {
  return p ? HandOut(engine_.RecordSelection(nullptr, t), p) : E_POINTER;
}
#undef PEL_MIXER_METHOD
template class CMixerDeviceMethods<CMixerDeviceObj, CMixerDeviceEngine, IMixerDevice,
                                   IEnumerateMixerDevice>;
template class CMixerDeviceMethods<CSelectedMixerDeviceObj, CSelectedDeviceEngine,
                                   ISelectedMixerDevice>;

HRESULT CMixerDeviceObj::Finalize2() {
  engine_.Close();
  return S_OK;
}
HRESULT CMixerDeviceObj::EnumerateDevice(SAFEARRAY** out) {
  if (!out) return E_POINTER;
  return MakeBstrArray(MixerDeviceNames(Dest_None), out);
}
HRESULT CMixerDeviceObj::EnumMixerDevice(SAFEARRAY** out, MIXER_DEST dest) {
  if (!out) return E_POINTER;
  return MakeBstrArray(MixerDeviceNames(dest), out);
}

// The selected device puts back what it changed before it closes: a closed device could
// not restore at the end of the object.
HRESULT CSelectedMixerDeviceObj::Finalize2() {
  engine_.Finalize();
  return S_OK;
}
HRESULT CSelectedMixerDeviceObj::Initialize3(BSTR d, BSTR c, UINT v) {
  return static_cast<HRESULT>(engine_.Initialize3(Arg(d), Arg(c), v));
}
HRESULT CSelectedMixerDeviceObj::GetStatus(LONG* d, LONG* v, LONG* m) {
  if (!d || !v || !m) return E_POINTER;
  bool bd = false, bv = false, bm = false;
  engine_.Status(bd, bv, bm);
  *d = bd, *v = bv, *m = bm;
  return S_OK;
}
HRESULT CSelectedMixerDeviceObj::get_SelectRecordControl(IMixerControl** p) {
  return p ? HandOut(engine_.SelectedRecord(), p) : E_POINTER;
}
HRESULT CSelectedMixerDeviceObj::get_SelectSpeakerControl(IMixerControl** p) {
  return p ? HandOut(engine_.SelectedSpeaker(), p) : E_POINTER;
}
HRESULT CSelectedMixerDeviceObj::get_SelectSpeakerControlName(BSTR* p) {
  if (!p) return E_POINTER;
  *p = pel::SysAllocString(engine_.ControlName());
  return *p ? S_OK : E_OUTOFMEMORY;
}
HRESULT CSelectedMixerDeviceObj::get_SelectSpeakerDeviceName(BSTR* p) {
  if (!p) return E_POINTER;
  *p = pel::SysAllocString(engine_.DeviceName());
  return *p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace pelsetup2
