/*
 * Sets the loudness and muting of live TV and player sound, either through volume targets or, for
 * analog audio, through a line of a Windows mixer device. Volumes run from 0 to 10000 and are
 * converted to hundredths of a decibel for the targets and to device units for the mixer.
 * CAudioControl decides what to apply from the source, the mute state and who owns the sound.
 * CSelectedMixer opens the device, remembers its settings and puts them back, while CMixerDevice
 * finds lines and CMixerControl reads and writes them. Mixer settings belong to the whole system,
 * so Select must save them before changing them, and SaveSettings must read the recording level
 * before Restore closes the device.
 */
#include "engine/recorder/audio_control.h"

#include "foundation/content/content_host.h"
#include "interface/settings.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

PEL_TRACE_CHANNEL(mixer);

using namespace pel::hw;

namespace {

// The mixer calls take either a device number or a handle in this parameter; kByHandle tells them
// it is a handle, so the two go together.
HMIXEROBJ Obj(HMIXER m) { return reinterpret_cast<HMIXEROBJ>(m); }
constexpr DWORD kByHandle = MIXER_OBJECTF_HMIXER;

std::string SettingKey() {
  return pel::reg::kSettingKey;
}

// A missing key, a missing value, a value of another type or one too big for a DWORD gives def.
DWORD ReadDword(HKEY root, const char* name, DWORD def) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, SettingKey().c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return def;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return def;
  return value;
}

std::string ReadString(HKEY root, const char* name) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, SettingKey().c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  // The query may fill 128 bytes and the last byte stays zero, so a value stored without its
  // terminator still ends inside the buffer. A longer value makes the query fail and reads as an
  // empty string.
  char buffer[129] = {};
  DWORD type = 0, size = 128;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  buffer[128] = 0;
  return buffer;
}

void WriteDword(HKEY root, const char* name, DWORD value) {
  pel::CUniqueHKey key;
  // Creates the key when it is missing. A failure, such as lacking write rights, is dropped
  // silently and the value is not stored.
  if (RegCreateKeyExA(root, SettingKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The shift that brings large bounds into reduced units.
int Shift(DWORD max) {
  // A maximum of 0xFFFFFFFF is shifted by 16 and becomes 0xFFFF; a maximum of 0xFFFF is used as it
  // is.
  if (max > 0xFFFF00) return 16;
  if (max >= 0x10000 && max <= 0xFFFFE) return 8;
  return 0;
}

}  // namespace

// Amplitude ratio to hundredths of a decibel: 10000 gives 0, 5000 gives -602, 1000 gives -2000.
// Zero is handled apart because it has no logarithm.
long VolumeToDecibel(DWORD volume) {
  if (volume == 0) return kSilence;
  if (volume >= 10000) return 0;
  return static_cast<long>(std::trunc((std::log10(static_cast<double>(volume)) - 4.0) * 2000.0));
}

// Clamps value into the bounds and scales it to 0..10000, or returns 0 when the range is empty.
// Adding half the span rounds to nearest, which undoes the truncation in VolumeToMixerUnits: with
// bounds 0..65535, 5000 is written as 32767 and reads back as 5000, where truncating would give
// 4999.
DWORD MixerUnitsToVolume(DWORD value, DWORD min, DWORD max) {
  const int s = Shift(max);
  const std::uint64_t lo = min >> s, hi = max >> s, v = std::min(value, max) >> s;
  if (hi <= lo) return 0;
  const std::uint64_t span = hi - lo;
  const std::uint64_t at = v > lo ? v - lo : 0;
  return static_cast<DWORD>((at * 10000 + span / 2) / span);
}

// Uses the same shift as the reading side and shifts back at the end, so with a maximum of
// 0xFFFFFFFF the full volume 10000 becomes 0xFFFF0000. An empty range gives the lower bound.
DWORD VolumeToMixerUnits(DWORD volume, DWORD min, DWORD max) {
  const int s = Shift(max);
  const std::uint64_t lo = min >> s, hi = max >> s;
  const std::uint64_t v = std::min<DWORD>(volume, 10000);
  const std::uint64_t units = hi > lo ? lo + (hi - lo) * v / 10000 : lo;
  return static_cast<DWORD>(units << s);
}

// ---- CMixerControl ------------------------------------------------------------------

int CMixerControl::Init(HMIXER mixer, DWORD lineId) {
  // Returns 0 even when the line has neither a volume nor a mute control; the matching id then
  // stays kNone and the get and set methods return 1. A mixer error code comes back just when the
  // line itself cannot be read.
  mixer_ = mixer;
  volumeId_ = muteId_ = kNone;
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwLineID = lineId;
  if (MMRESULT r = mixerGetLineInfoA(Obj(mixer), &line, kByHandle | MIXER_GETLINEINFOF_LINEID)) return static_cast<int>(r);
  // At least one channel, so the detail buffers sized from this are not empty.
  channels_ = line.cChannels ? line.cChannels : 1;
  MIXERCONTROLA control{};
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = lineId;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof control;
  lc.pamxctrl = &control;
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  control.cbStruct = sizeof control;
  // A control whose bounds are equal has no range to scale into, so it counts as having no volume.
  if (mixerGetLineControlsA(Obj(mixer), &lc, kByHandle | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR &&
      control.Bounds.dwMaximum != control.Bounds.dwMinimum) {
    volumeId_ = control.dwControlID;
    min_ = control.Bounds.dwMinimum;
    max_ = control.Bounds.dwMaximum;
  }
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
  // The first query filled this structure, so it is cleared and its size set again; lc still
  // points to it.
  control = MIXERCONTROLA{};
  control.cbStruct = sizeof control;
  if (mixerGetLineControlsA(Obj(mixer), &lc, kByHandle | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR)
    muteId_ = control.dwControlID;
  return 0;
}

int CMixerControl::Reset() {
  mixer_ = nullptr;
  volumeId_ = muteId_ = kNone;
  return 0;
}

// Returns 0 on success, 1 without a volume control, else the mixer's error. The argument is left
// untouched on failure.
int CMixerControl::GetVolume(DWORD& volume) {
  if (volumeId_ == kNone) return 1;
  std::vector<MIXERCONTROLDETAILS_UNSIGNED> v(channels_);
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = volumeId_;
  d.cChannels = channels_;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
  d.paDetails = v.data();
  if (MMRESULT r = mixerGetControlDetailsA(Obj(mixer_), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE))
    return static_cast<int>(r);
  DWORD top = 0;
  // The loudest channel counts, so a line with channels at 65535 and 0 out of 65535 reads as
  // 10000.
  for (const auto& c : v) top = std::max(top, c.dwValue);
  volume = MixerUnitsToVolume(top, min_, max_);
  return 0;
}

int CMixerControl::SetVolume(DWORD volume) {
  if (volumeId_ == kNone) return 1;
  const DWORD units = VolumeToMixerUnits(std::min<DWORD>(volume, 10000), min_, max_);
  // Each channel gets the same level, so a difference between left and right is not kept.
  std::vector<MIXERCONTROLDETAILS_UNSIGNED> v(channels_, MIXERCONTROLDETAILS_UNSIGNED{units});
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = volumeId_;
  d.cChannels = channels_;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
  d.paDetails = v.data();
  return static_cast<int>(mixerSetControlDetails(Obj(mixer_), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
}

int CMixerControl::GetMute(bool& mute) {
  if (muteId_ == kNone) return 1;
  MIXERCONTROLDETAILS_BOOLEAN b{};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = muteId_;
  // One channel entry stands for the whole line, whatever its number of channels.
  d.cChannels = 1;
  d.cbDetails = sizeof b;
  d.paDetails = &b;
  if (MMRESULT r = mixerGetControlDetailsA(Obj(mixer_), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE))
    return static_cast<int>(r);
  mute = b.fValue != 0;
  return 0;
}

int CMixerControl::SetMute(bool mute) {
  if (muteId_ == kNone) return 1;
  MIXERCONTROLDETAILS_BOOLEAN b{mute ? 1 : 0};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = muteId_;
  d.cChannels = 1;
  d.cbDetails = sizeof b;
  d.paDetails = &b;
  return static_cast<int>(mixerSetControlDetails(Obj(mixer_), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
}

// ---- CMixerDevice -------------------------------------------------------------------

int CMixerDevice::Open(const std::string& name, bool useDefault) {
  // Closing first releases an earlier handle and drops controls that were initialised with it.
  Close();
  const UINT count = mixerGetNumDevs();
  // The device count serves as "not found", since valid indexes lie below it.
  UINT chosen = count;
  for (UINT i = 0; i < count; ++i) {
    MIXERCAPSA caps{};
    if (mixerGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) {
      chosen = i;
      break;
    }
  }
  if (chosen == count) {
    // Without a match the first device is used if the caller allows it; otherwise, or with no
    // mixer at all, the result is 2.
    if (!useDefault || count == 0) return 2;
    chosen = 0;
  }
  if (MMRESULT r = mixerOpen(&mixer_, chosen, 0, 0, 0)) {
    mixer_ = nullptr;
    return static_cast<int>(r);
  }
  MIXERCAPSA caps{};
  mixerGetDevCapsA(chosen, &caps, sizeof caps);
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = d;
    // A nonzero result is an error; that destination is skipped and the search goes on.
    if (mixerGetLineInfoA(Obj(mixer_), &line, kByHandle | MIXER_GETLINEINFOF_DESTINATION)) continue;
    if (line.Target.dwType == MIXERLINE_TARGETTYPE_WAVEIN) {
      recordDest_ = d;
      MIXERCONTROLA control{};
      control.cbStruct = sizeof control;
      MIXERLINECONTROLSA lc{};
      lc.cbStruct = sizeof lc;
      lc.dwLineID = line.dwLineID;
      // The multiplexer is the control that picks the recording input. When the device has none,
      // muxId_ keeps the value set by Close and SelectRecordSource returns 1.
      lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
      lc.cControls = 1;
      lc.cbmxctrl = sizeof control;
      lc.pamxctrl = &control;
      if (mixerGetLineControlsA(Obj(mixer_), &lc, kByHandle | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR) {
        muxId_ = control.dwControlID;
        muxItems_ = control.cMultipleItems;
      }
    } else if (line.Target.dwType == MIXERLINE_TARGETTYPE_WAVEOUT) {
      playDest_ = d;
    }
  }
  return 0;
}

// The flags must be cleared along with the controls, or Made would hand out a control that has
// lost its mixer handle and ids.
void CMixerDevice::ResetControls() {
  for (CMixerControl* c : {&master_, &wave_, &playLine_, &recLine_}) c->Reset();
  masterMade_ = waveMade_ = playMade_ = recMade_ = false;
}

void CMixerDevice::Close() {
  // The controls hold copies of the handle, so they let go of it before it is closed.
  ResetControls();
  if (mixer_) mixerClose(mixer_);
  mixer_ = nullptr;
  recordDest_ = playDest_ = muxId_ = 0xFFFFFFFF;
  muxItems_ = 0;
}

// Initialises a control on first use and returns it unchanged afterwards, ignoring lineId. When
// the mixer is closed, the line is not found or Init fails, the caller gets null_; made stays
// false, so the next call tries again.
CMixerControl& CMixerDevice::Made(CMixerControl& control, bool& made, bool found, DWORD lineId) {
  if (!mixer_) return null_;
  if (!made) {
    if (!found) return null_;
    if (control.Init(mixer_, lineId) != 0) return null_;
    made = true;
  }
  return control;
}

CMixerControl& CMixerDevice::Master() {
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  // Once the control is made the lookup is skipped and the line id stays 0, which Made does not
  // use. The mixer call returns zero on success, hence the negation.
  const bool found = masterMade_ ||
                     (mixer_ && !mixerGetLineInfoA(Obj(mixer_), &line, kByHandle | MIXER_GETLINEINFOF_COMPONENTTYPE));
  return Made(master_, masterMade_, found, line.dwLineID);
}

CMixerControl& CMixerDevice::WaveOut() {
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  const bool found = waveMade_ ||
                     (mixer_ && !mixerGetLineInfoA(Obj(mixer_), &line, kByHandle | MIXER_GETLINEINFOF_COMPONENTTYPE));
  return Made(wave_, waveMade_, found, line.dwLineID);
}

// Walks the source lines that feed one destination and takes the first whose long name equals name
// exactly. lineId is written only on success.
bool CMixerDevice::FindSourceLine(const std::string& name, DWORD destination, DWORD& lineId) {
  if (!mixer_ || destination == 0xFFFFFFFF || name.empty()) return false;
  MIXERLINEA dest{};
  dest.cbStruct = sizeof dest;
  dest.dwDestination = destination;
  if (mixerGetLineInfoA(Obj(mixer_), &dest, kByHandle | MIXER_GETLINEINFOF_DESTINATION)) return false;
  for (DWORD s = 0; s < dest.cConnections; ++s) {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwDestination = destination;
    line.dwSource = s;
    if (mixerGetLineInfoA(Obj(mixer_), &line, kByHandle | MIXER_GETLINEINFOF_SOURCE)) continue;
    if (name == line.szName) {
      lineId = line.dwLineID;
      return true;
    }
  }
  return false;
}

// The name counts only until the control is made. A different name afterwards still yields the
// first line, until ResetControls or Close.
CMixerControl& CMixerDevice::PlaybackLine(const std::string& name) {
  DWORD id = 0;
  const bool found = playMade_ || FindSourceLine(name, playDest_, id);
  return Made(playLine_, playMade_, found, id);
}

CMixerControl& CMixerDevice::RecordingLine(const std::string& name) {
  DWORD id = 0;
  const bool found = recMade_ || FindSourceLine(name, recordDest_, id);
  return Made(recLine_, recMade_, found, id);
}

// Returns 0 on success, 1 without a multiplexer, 11 when no input has this name, else the mixer's
// error. On an early return previous is not written.
int CMixerDevice::SelectRecordSource(const std::string& name, LONG* previous) {
  if (!mixer_ || muxId_ == 0xFFFFFFFF || muxItems_ == 0) return 1;
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(muxItems_);
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = muxId_;
  d.cChannels = 1;
  d.cMultipleItems = muxItems_;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
  d.paDetails = texts.data();
  if (MMRESULT r = mixerGetControlDetailsA(Obj(mixer_), &d, kByHandle | MIXER_GETCONTROLDETAILSF_LISTTEXT))
    return static_cast<int>(r);
  LONG wanted = -1;
  for (DWORD i = 0; i < muxItems_; ++i)
    if (name == texts[i].szName) wanted = static_cast<LONG>(i);
  if (wanted < 0) return 11;
  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(muxItems_);
  // The same request is reused to read the selection flags: control id and item count stay, while
  // the entry size and buffer change.
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
  d.paDetails = values.data();
  if (MMRESULT r = mixerGetControlDetailsA(Obj(mixer_), &d, kByHandle | MIXER_GETCONTROLDETAILSF_VALUE))
    return static_cast<int>(r);
  // Must be read before the flags are overwritten below; -1 means no input was selected.
  if (previous) {
    *previous = -1;
    for (DWORD i = 0; i < muxItems_; ++i)
      if (values[i].fValue) *previous = static_cast<LONG>(i);
  }
  // Exactly one flag is set, so with four inputs and wanted = 2 the array becomes 0, 0, 1, 0.
  for (DWORD i = 0; i < muxItems_; ++i) values[i].fValue = static_cast<LONG>(i) == wanted ? 1 : 0;
  return static_cast<int>(mixerSetControlDetails(Obj(mixer_), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
}

// Counterpart of SelectRecordSource that takes the index it reported in previous, so the old input
// can be chosen again without its name.
int CMixerDevice::SelectRecordIndex(LONG index) {
  if (!mixer_ || muxId_ == 0xFFFFFFFF || index < 0 || static_cast<DWORD>(index) >= muxItems_) return 1;
  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(muxItems_);
  for (DWORD i = 0; i < muxItems_; ++i) values[i].fValue = static_cast<LONG>(i) == index ? 1 : 0;
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = muxId_;
  d.cChannels = 1;
  d.cMultipleItems = muxItems_;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
  d.paDetails = values.data();
  return static_cast<int>(mixerSetControlDetails(Obj(mixer_), &d, kByHandle | MIXER_SETCONTROLDETAILSF_VALUE));
}

// ---- CSelectedMixer -----------------------------------------------------------------

namespace {

// The value -1 means the setting could not be read, and Restore leaves such a setting alone.
LONG SavedVolume(CMixerControl& c) {
  DWORD v = 0;
  return c.GetVolume(v) == 0 ? static_cast<LONG>(v) : -1;
}
LONG SavedMute(CMixerControl& c) {
  bool m = false;
  return c.GetMute(m) == 0 ? (m ? 1 : 0) : -1;
}

}  // namespace

void CSelectedMixer::Select(const std::string& device, const std::string& line, DWORD lineVolume, DWORD recordLevel) {
  device_ = device;
  line_ = line;
  // Passing true accepts the first mixer when the named device is missing.
  if (mixer_.Open(device, true) != 0) {
    PEL_TRACE(mixer, "mixer \"%s\" cannot be opened", device.c_str());
    Restore();
    return;
  }
  // Status bits: 0x2 the device is open, 0x4 the master line has a volume, 0x8 it has a mute.
  status_ = 0x2;
  CMixerControl& master = mixer_.Master();
  if (master.HasVolume()) status_ |= 0x4;
  if (master.HasMute()) status_ |= 0x8;
  // Slots of saved_: 0 and 1 master volume and mute, 2 and 3 wave output, 4 and 5 playback line, 6
  // recording level, 7 recording input. They have to be filled before the changes below, or
  // Restore would write back this program's own values.
  saved_[1] = SavedMute(master);
  saved_[0] = SavedVolume(master);
  saved_[3] = SavedMute(mixer_.WaveOut());
  saved_[2] = SavedVolume(mixer_.WaveOut());
  saved_[5] = SavedMute(PlaybackLine());
  saved_[4] = SavedVolume(PlaybackLine());
  saved_[6] = SavedVolume(RecordingLine());
  LONG previous = -1;
  const int r = mixer_.SelectRecordSource(line_, &previous);
  // An index is kept only when the switch worked, so Restore does not touch the input after a
  // failed one.
  saved_[7] = r == 0 ? previous : -1;
  // Muting comes first so the new level is not heard. The line stays muted until CAudioControl
  // opens it through RestoreVolume, MuteOff or SwitchSource.
  PlaybackLine().SetMute(true);
  PlaybackLine().SetVolume(lineVolume);
  RecordingLine().SetVolume(recordLevel);
}

// Opens the device without changing any of its settings; the wave output's mute is the one setting
// kept for Restore.
void CSelectedMixer::OpenOnly(const std::string& device) {
  device_ = device;
  if (mixer_.Open(device, true) != 0) {
    Restore();
    return;
  }
  status_ = 0x2;
  CMixerControl& master = mixer_.Master();
  if (master.HasVolume()) status_ |= 0x4;
  if (master.HasMute()) status_ |= 0x8;
  saved_[3] = SavedMute(mixer_.WaveOut());
}

void CSelectedMixer::Restore() {
  // After a failed open there is no device to write to, so only the stored state is cleared.
  if (mixer_.IsOpen()) {
    if (saved_[7] != -1) mixer_.SelectRecordIndex(saved_[7]);
    if (saved_[6] != -1) RecordingLine().SetVolume(static_cast<DWORD>(saved_[6]));
    // Each line gets its volume before its mute, so a line that becomes audible already has its
    // old level.
    if (saved_[4] != -1) PlaybackLine().SetVolume(static_cast<DWORD>(saved_[4]));
    if (saved_[5] != -1) PlaybackLine().SetMute(saved_[5] != 0);
    if (saved_[2] != -1) mixer_.WaveOut().SetVolume(static_cast<DWORD>(saved_[2]));
    if (saved_[3] != -1) mixer_.WaveOut().SetMute(saved_[3] != 0);
    if (saved_[0] != -1) mixer_.Master().SetVolume(static_cast<DWORD>(saved_[0]));
    if (saved_[1] != -1) mixer_.Master().SetMute(saved_[1] != 0);
  }
  device_.clear();
  line_.clear();
  mixer_.ResetControls();
  mixer_.Close();
  status_ = 0;
  // With each slot back at -1, a second Restore finds nothing to write.
  std::fill(std::begin(saved_), std::end(saved_), -1);
}

// ---- CAudioControl ------------------------------------------------------------------

bool StateBoardSoundOwner() {
  // A failed read counts as not owning the sound, which leads callers to silence.
  ULONG value = 0;
  if (FAILED(GetStateBoard().GetData(DllSh::DI_MainWindow, value))) return false;
  return value != 0;
}

CAudioControl::CAudioControl(IVolumeTarget* tvTarget, IVolumeTarget* playbackTarget, bool analogAudio,
                             SoundOwnerQuery owner)
    : tv_(tvTarget), playback_(playbackTarget), owner_(owner ? owner : &StateBoardSoundOwner) {
  // Stored levels default to 5000 and are capped at 10000, so a bad registry value cannot go
  // beyond the scale.
  recordLevel_ = std::min<DWORD>(
      ReadDword(HKEY_LOCAL_MACHINE, pel::reg::kAudioSelectRecordLevel.name, 5000), 10000);
  lineVolume_ = std::min<DWORD>(
      ReadDword(HKEY_LOCAL_MACHINE, pel::reg::kAudioSelectVolume.name, 5000), 10000);
  deviceName_ = ReadString(HKEY_LOCAL_MACHINE, pel::reg::kMixerDevice.name);
  lineName_ = ReadString(HKEY_LOCAL_MACHINE, pel::reg::kMixerLine.name);
  // With analog audio the start volume is the machine-wide line volume; otherwise it is the user's
  // own volume and the mixer is only opened.
  if (analogAudio) {
    mixer_.Select(deviceName_, lineName_, lineVolume_, recordLevel_);
    volume_ = lineVolume_;
    SetLineFromWave(volume_);
  } else {
    volume_ = std::min<DWORD>(ReadDword(HKEY_CURRENT_USER, pel::reg::kVolume.name, 5000), 10000);
    mixer_.OpenOnly(deviceName_);
  }
  // The targets receive this object last, when volume_ and the mixer are already set up.
  if (tv_) tv_->SetAudioParam(this);
  if (playback_) playback_->SetAudioParam(this);
}

CAudioControl::~CAudioControl() { SaveSettings(); }

bool CAudioControl::OwnsSound() const { return owner_ && owner_(); }

// An unreadable wave level counts as full, which leaves the line volume unscaled.
DWORD CAudioControl::WaveOutVolume() {
  DWORD v = 0;
  return mixer_.Device().WaveOut().GetVolume(v) == 0 ? v : 10000;
}

// Makes the analog line follow the wave output level: with wave at 5000 and volume at 8000 the
// line is set to 4000.
void CAudioControl::SetLineFromWave(DWORD volume) {
  if (!mixer_.LineInUse()) return;
  const std::uint64_t v = static_cast<std::uint64_t>(WaveOutVolume()) * volume / 10000;
  mixer_.PlaybackLine().SetVolume(static_cast<DWORD>(v));
}

// Leaves mute_ alone, so it serves both a lasting mute and a passing silence. On the mixer path
// the line's level survives, because only its mute changes.
void CAudioControl::SilenceTV() {
  if (mixer_.LineInUse()) mixer_.PlaybackLine().SetMute(true);
  else if (tv_) tv_->SetVolume(kSilence);
}

void CAudioControl::SetVolume(DWORD volume, int source) {
  volume_ = std::min<DWORD>(volume, 10000);
  // Without sound ownership the wanted volume is still remembered in volume_, but silence is
  // applied.
  const DWORD effective = OwnsSound() ? volume_ : 0;
  const long db = VolumeToDecibel(effective);
  if (source == kSourceLiveTV) {
    if (mixer_.LineInUse()) SetLineFromWave(effective);
    else if (tv_) tv_->SetVolume(db);
  } else if (source == kSourcePlayer) {
    if (playback_) playback_->SetVolume(db);
  }
  // Changing the volume ends the muted state, so MuteSource and RestoreVolume take effect again.
  mute_ = MS_MuteOff;
}

// Passing silence that does not change mute_, so RestoreVolume can undo it. When the sound is
// muted already there is nothing to do.
void CAudioControl::MuteSource(int source) {
  if (mute_ == MS_MuteOn) return;
  if (source == kSourceLiveTV) SilenceTV();
  else if (source == kSourcePlayer && playback_) playback_->SetVolume(kSilence);
}

void CAudioControl::RestoreVolume(int source) {
  if (mute_ == MS_MuteOn) return;
  // If ownership was lost in the meantime, the source is silenced instead of restored.
  if (!OwnsSound()) {
    MuteSource(source);
    return;
  }
  const long db = VolumeToDecibel(volume_);
  if (source == kSourceLiveTV) {
    // Clearing the mute is enough here, as the line has kept its level.
    if (mixer_.LineInUse()) mixer_.PlaybackLine().SetMute(false);
    else if (tv_) tv_->SetVolume(db);
  } else if (source == kSourcePlayer && playback_) {
    playback_->SetVolume(db);
  }
}

// A lasting mute: until mute_ changes, RestoreVolume does nothing.
void CAudioControl::MuteOn(int source) {
  mute_ = MS_MuteOn;
  if (source == kSourceLiveTV) SilenceTV();
  else if (source == kSourcePlayer && playback_) playback_->SetVolume(kSilence);
}

void CAudioControl::MuteOff(int source) {
  mute_ = MS_MuteOff;
  const long db = OwnsSound() ? VolumeToDecibel(volume_) : kSilence;
  if (source == kSourceLiveTV) {
    // This is true without ownership and also at volume 0, so in both cases the line stays muted.
    if (mixer_.LineInUse()) mixer_.PlaybackLine().SetMute(db == kSilence);
    else if (tv_) tv_->SetVolume(db);
  } else if (source == kSourcePlayer && playback_) {
    playback_->SetVolume(db);
  }
}

void CAudioControl::SwitchSource(int source) {
  // An unknown state counts as muted here, whereas ReapplyTVSound treats it as not muted.
  const bool silent = mute_ == MS_Unknown || mute_ == MS_MuteOn;
  if (source == kSourceLiveTV) {
    // The player is silenced before the TV sound starts, so the two do not overlap.
    if (playback_) playback_->SetVolume(kSilence);
    if (mixer_.LineInUse()) {
      mixer_.PlaybackLine().SetMute(silent);
      // The wave level may have changed since the line was last set, so it is applied again when
      // the line becomes audible.
      if (!silent) SetLineFromWave(volume_);
    } else if (tv_) {
      tv_->SetVolume(silent ? kSilence : VolumeToDecibel(volume_));
    }
  } else if (source == kSourcePlayer) {
    if (playback_) playback_->SetVolume(silent ? kSilence : VolumeToDecibel(volume_));
    SilenceTV();
  }
  // Sent for whatever source value was passed, after the sound has been switched.
  GetStateBoard().BroadcastMessage(DllSh::NC_StateChanged, 0);
}

void CAudioControl::SilenceLine() {
  if (mixer_.LineInUse()) mixer_.PlaybackLine().SetMute(true);
}

void CAudioControl::ReapplyTVSound() {
  // Only a real mute is renewed; the unknown state goes to MuteOff and so turns into not muted.
  if (mute_ != MS_Unknown && mute_ != MS_MuteOff) {
    mute_ = MS_MuteOn;
    SilenceTV();
  } else {
    MuteOff(kSourceLiveTV);
  }
}

void CAudioControl::SaveSettings() {
  // Works once, so an explicit call followed by the destructor does not write the settings again.
  if (saved_) return;
  saved_ = true;
  if (!mixer_.LineInUse()) {
    WriteDword(HKEY_CURRENT_USER, pel::reg::kVolume.name, volume_);
  } else {
    // Stores the wanted volume rather than the line's scaled level: 8000 is saved even if the line
    // stands at 4000. Otherwise the wave scaling would be applied again at each start.
    WriteDword(HKEY_LOCAL_MACHINE, pel::reg::kAudioSelectVolume.name, volume_);
    DWORD level = 0;
    // The level is taken from the device, so a change made in another program is kept. If it
    // cannot be read, the stored value stays.
    if (mixer_.RecordingLine().GetVolume(level) == 0)
      WriteDword(HKEY_LOCAL_MACHINE, pel::reg::kAudioSelectRecordLevel.name, level);
  }
  // Has to come last, since it closes the device the recording level was read from.
  mixer_.Restore();
}
