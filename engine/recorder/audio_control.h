// The viewer's one volume (0..10000) and its mute state, applied to whichever source plays:
// the live TV of the recorder (source 2) or the player (source 1). Only the instance that
// owns the sound (its StateBoard main-window value is set) plays aloud. A card whose sound
// reaches the sound card as an analogue line is controlled on a line of the waveform
// mixer instead of in the graph; the mixer settings changed are put back at the end.
#pragma once

#include "interface/app_controller.h"
#include "interface/recorder_control.h"
#include "platform/hw/wave_mixer.h"

#include <string>

inline constexpr int kSourcePlayer = 1;
inline constexpr int kSourceLiveTV = 2;
inline constexpr long kSilence = -10000;

// Hundredths of a decibel: 0 gives -10000, 1..9999 (log10(v) - 4) x 2000 towards zero,
// 10000 and above 0.
long VolumeToDecibel(DWORD volume);

// Scaling between a control's own units and 0..10000 (64-bit arithmetic; bounds and value
// reduced by 8 bits when max lies in 0x10000..0xFFFFE, by 16 when it exceeds 0xFFFF00).
DWORD MixerUnitsToVolume(DWORD value, DWORD min, DWORD max);
DWORD VolumeToMixerUnits(DWORD volume, DWORD min, DWORD max);

// One mixer line's volume and mute controls. Answers 0, 1 when the control is missing,
// else the mixer's error. A volume control whose minimum equals its maximum is missing.
class CMixerControl {
 public:
  virtual ~CMixerControl() = default;
  virtual int IsNullControl() { return 0; }
  virtual int Init(pel::hw::HMIXER mixer, DWORD lineId);
  virtual int Reset();
  virtual int GetVolume(DWORD& volume);
  virtual int SetVolume(DWORD volume);
  virtual int GetMute(bool& mute);
  virtual int SetMute(bool mute);
  bool HasVolume() const { return volumeId_ != kNone; }
  bool HasMute() const { return muteId_ != kNone; }

 private:
  static constexpr DWORD kNone = 0xFFFFFFFF;
  pel::hw::HMIXER mixer_ = nullptr;
  DWORD channels_ = 1;
  DWORD volumeId_ = kNone, muteId_ = kNone;
  DWORD min_ = 0, max_ = 0;
};

class CNullMixerControl final : public CMixerControl {
 public:
  int IsNullControl() override { return 1; }
  int Init(pel::hw::HMIXER, DWORD) override { return 1; }
  int Reset() override { return 1; }
  int GetVolume(DWORD&) override { return 1; }
  int SetVolume(DWORD) override { return 1; }
  int GetMute(bool&) override { return 1; }
  int SetMute(bool) override { return 1; }
};

class CMixerDevice {
 public:
  ~CMixerDevice() { Close(); }
  // The device named (case-sensitive); no match: device 0 when useDefault, else 2.
  int Open(const std::string& name, bool useDefault);
  void Close();
  bool IsOpen() const { return mixer_ != nullptr; }
  CMixerControl& Master();
  CMixerControl& WaveOut();
  CMixerControl& PlaybackLine(const std::string& name);
  CMixerControl& RecordingLine(const std::string& name);
  // 11 when the multiplexer has no item of that name; *previous the index that was set.
  int SelectRecordSource(const std::string& name, LONG* previous);
  int SelectRecordIndex(LONG index);
  void ResetControls();

 private:
  bool FindSourceLine(const std::string& name, DWORD destination, DWORD& lineId);
  CMixerControl& Made(CMixerControl& control, bool& made, bool found, DWORD lineId);

  pel::hw::HMIXER mixer_ = nullptr;
  DWORD recordDest_ = 0xFFFFFFFF, playDest_ = 0xFFFFFFFF;
  DWORD muxId_ = 0xFFFFFFFF, muxItems_ = 0;
  CMixerControl master_, wave_, playLine_, recLine_;
  bool masterMade_ = false, waveMade_ = false, playMade_ = false, recMade_ = false;
  CNullMixerControl null_;
};

class CSelectedMixer {
 public:
  ~CSelectedMixer() { Restore(); }
  void Select(const std::string& device, const std::string& line, DWORD lineVolume, DWORD recordLevel);
  void OpenOnly(const std::string& device);
  void Restore();
  bool LineInUse() const { return !line_.empty(); }
  CMixerDevice& Device() { return mixer_; }
  CMixerControl& PlaybackLine() { return mixer_.PlaybackLine(line_); }
  CMixerControl& RecordingLine() { return mixer_.RecordingLine(line_); }
  DWORD Status() const { return status_; }

 private:
  CMixerDevice mixer_;
  std::string device_, line_;
  DWORD status_ = 0;
  // master volume, master mute, wave volume, wave mute, line volume, line mute,
  // recording-line volume, recording source; -1 = not saved.
  LONG saved_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Whether this instance owns the sound; the StateBoard answer by default.
using SoundOwnerQuery = bool (*)();
bool StateBoardSoundOwner();

class CAudioControl {
 public:
  CAudioControl(IVolumeTarget* tvTarget, IVolumeTarget* playbackTarget, bool analogAudio,
                SoundOwnerQuery owner = &StateBoardSoundOwner);
  virtual ~CAudioControl();
  CAudioControl(const CAudioControl&) = delete;
  CAudioControl& operator=(const CAudioControl&) = delete;

  virtual long GetVolumeDecibel() { return VolumeToDecibel(volume_); }
  virtual void SilenceLine();
  virtual MUTE_STATE GetMuteState() { return mute_; }
  virtual void ReapplyTVSound();

  void SetVolume(DWORD volume, int source);
  void MuteSource(int source);
  void RestoreVolume(int source);
  void MuteOn(int source);
  void MuteOff(int source);
  void SwitchSource(int source);
  void SaveSettings();
  DWORD Volume() const { return volume_; }
  bool LineInUse() const { return mixer_.LineInUse(); }

 private:
  bool OwnsSound() const;
  DWORD WaveOutVolume();
  void SetLineFromWave(DWORD volume);
  void SilenceTV();

  DWORD recordLevel_ = 5000, lineVolume_ = 5000;
  std::string deviceName_, lineName_;
  DWORD volume_ = 5000;
  MUTE_STATE mute_ = MS_Unknown;
  CSelectedMixer mixer_;
  IVolumeTarget* tv_;
  IVolumeTarget* playback_;
  SoundOwnerQuery owner_;
  bool saved_ = false;
};
