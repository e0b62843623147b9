// The audio mixer engine over the waveform mixer (platform/hw/wave_mixer.h), and the
// mixer COM objects built on it.
//
//   CMixerDeviceEngine   one open mixer device: its speaker (target wave-out) and recording
//                        (target wave-in with a MUX control) destinations, the source lines
//                        of each, the recording source and four cached line controls
//                        (master volume, wave-out, speaker selection, record selection)
//   CSelectedDeviceEngine the device and input line chosen in the settings: routes the
//                        input (recording source, speaker side muted, levels) and puts every
//                        setting it changed back at Finalize
//   CMixerControlObj     one line's volume and mute controls (IMixerControl)
//   CMixerDeviceObj, CSelectedMixerDeviceObj  the COM faces of the two engines
//
// Engine results are winmm numbers (0 success, 1 a missing control, 2 no such device,
// 11 an invalid parameter, ...), passed through the COM methods unchanged. Volumes are on
// the scale 0..10000.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/hw/wave_mixer.h"
#include "tvengine/automation_object.h"

#include <string>
#include <vector>

namespace pelsetup2 {

using pel::hw::HMIXER;
using pel::hw::MIXERCAPSA;
using pel::hw::MIXERCONTROLA;
using pel::hw::MIXERLINEA;

inline constexpr DWORD kNoLine = 0xFFFFFFFF;
inline constexpr DWORD kNotSaved = 0xFFFFFFFF;

// 0..10000 to a control's units and back, with the control's bounds min..max (bounds
// and value reduced by 8 bits when 0x10000 <= max < 0xFFFFF, by 16 when max >= 0xFFFF01;
// 64-bit products; an empty range reads 0 and writes min).
DWORD VolumeToControl(DWORD volume, DWORD min, DWORD max);
DWORD ControlToVolume(DWORD value, DWORD min, DWORD max);

// Mixer device names for a destination kind (Dest_None: every device whose capabilities
// can be read; Dest_Speaker/Dest_Recorder: a device once per destination whose target is
// wave-out/wave-in).
std::vector<std::string> MixerDeviceNames(MIXER_DEST dest);

// A mixer line record (the wide layout) from the ANSI description.
MIXERLINE_COM ToLineRecord(const MIXERLINEA& line);
MIXERCONTROL_COM ToControlRecord(const MIXERCONTROLA& control);

class CMixerDeviceEngine;

class CMixerControlObj final : public CAutomationObject<CMixerControlObj, IMixerControl> {
 public:
  CMixerControlObj();
  explicit CMixerControlObj(CMixerDeviceEngine* device);

  // Engine side (numbers as winmm gives them).
  UINT Bind(DWORD lineId);
  UINT GetVolume(DWORD& volume) const;
  UINT SetVolume(DWORD volume) const;
  UINT GetMute(bool& mute) const;
  UINT SetMute(bool mute) const;
  bool Initialized() const { return initialized_; }
  bool HasVolumeControl() const { return initialized_ && volume_.cbStruct != 0; }
  bool HasMuteControl() const { return initialized_ && mute_.cbStruct != 0; }
  // The owning device closes: the control forgets its device and its controls.
  void Detach();

  // IMixerControl
  HRESULT Initialize2(ULONG dwLineID) override;
  HRESULT get_Initialized(LONG* pVal) override;
  HRESULT get_ControlVolume(MIXERCONTROL_COM* pVal) override;
  HRESULT get_ControlMute(MIXERCONTROL_COM* pVal) override;
  HRESULT get_Volume(ULONG* pVal) override;
  HRESULT put_Volume(ULONG newVal) override;
  HRESULT get_Mute(LONG* pVal) override;
  HRESULT put_Mute(LONG newVal) override;
  HRESULT GetLineID(BSTR bstrControlName, MIXER_DEST RecordDest, ULONG* pdwLineId) override;
  HRESULT GetLineID2(ULONG dwComponentType, ULONG* pdwLineId) override;

 private:
  HMIXER Handle() const;
  CMixerDeviceEngine* device_ = nullptr;
  MIXERCONTROLA volume_{};
  MIXERCONTROLA mute_{};  // cbStruct 0: the line has no mute control
  bool initialized_ = false;
  DWORD lastLineId_ = kNoLine;
};

class CMixerDeviceEngine {
 public:
  CMixerDeviceEngine() = default;
  CMixerDeviceEngine(const CMixerDeviceEngine&) = delete;
  CMixerDeviceEngine& operator=(const CMixerDeviceEngine&) = delete;
  virtual ~CMixerDeviceEngine() { Close(); }

  UINT Open(const std::string& name, bool useDefault);
  void Close();
  bool IsOpen() const { return mixer_ != nullptr; }
  HMIXER Handle() const { return mixer_; }
  const MIXERCAPSA& Caps() const { return caps_; }
  DWORD SpeakerChannels() const { return speaker_.cChannels ? speaker_.cChannels : 1; }

  // Source lines of a destination (MIDI lines skipped; for records, speaker lines without
  // controls skipped as well).
  UINT SourceNames(MIXER_DEST dest, std::vector<std::string>& names) const;
  UINT SourceRecords(MIXER_DEST dest, std::vector<MIXERLINE_COM>& lines) const;

  // Recording source (the recording destination's MUX control).
  UINT GetRecordingSource(std::string& name, UINT& index) const;
  UINT SetRecordingSource(UINT index) const;
  UINT SetRecordingSourceByName(const std::string& name, UINT& oldIndex) const;

  // Line lookups: a source line of the recording destination (recorder true) or of the
  // speaker destination by exact name; any line by component type; kNoLine when none.
  DWORD FindSourceLine(const std::string& name, bool recorder) const;
  DWORD FindSourceLineByType(DWORD componentType, bool recorder) const;
  DWORD FindLineByType(DWORD componentType) const;

  // The cached controls; null when the line or its control is missing. The cache keeps
  // its reference until Close.
  CMixerControlObj* MasterVolumeControl();
  CMixerControlObj* WaveOutControl();
  CMixerControlObj* SpeakerSelection(const std::string* name, DWORD componentType);
  CMixerControlObj* RecordSelection(const std::string* name, DWORD componentType);

 private:
  enum Slot { kMaster, kWaveOut, kSpeaker, kRecord, kSlots };
  CMixerControlObj* Cached(Slot slot, DWORD lineId);
  // Calls visit(line) for each source line of the recording (recorder) or the speaker
  // destination until it answers true. A line the driver cannot describe ends the walk
  // with its error when stopOnError, else it is passed over.
  template <class Visit>
  UINT ForEachSourceLine(bool recorder, bool stopOnError, Visit&& visit) const;
  UINT ReadMux(std::vector<LONG>& values, DWORD& items) const;
  UINT WriteMux(UINT index, DWORD items) const;
  // The names of the selector's items (one per item, of the first channel first).
  UINT ReadMuxTexts(DWORD items, std::vector<pel::hw::MIXERCONTROLDETAILS_LISTTEXTA>& texts) const;

  HMIXER mixer_ = nullptr;
  MIXERLINEA recording_{};
  MIXERLINEA speaker_{};
  MIXERCAPSA caps_{};
  MIXERCONTROLA mux_{};
  DWORD recordingIndex_ = 0, speakerIndex_ = 0;
  bool hasRecording_ = false, hasSpeaker_ = false;
  CMixerControlObj* cache_[kSlots] = {};
};

// The selected device of the settings: Initialize3 routes the input line, Finalize puts
// everything back.
class CSelectedDeviceEngine : public CMixerDeviceEngine {
 public:
  ~CSelectedDeviceEngine() override { Finalize(); }

  // 0 when the device opened, else 1.
  UINT Initialize3(const std::string& device, const std::string& control, UINT recordVolume);
  void Finalize();
  void Status(bool& device, bool& volume, bool& mute) const;
  const std::string& DeviceName() const { return deviceName_; }
  const std::string& ControlName() const { return controlName_; }
  CMixerControlObj* SelectedSpeaker() { return SpeakerSelection(&controlName_, 0); }
  CMixerControlObj* SelectedRecord() { return RecordSelection(&controlName_, 0); }
  // For tests: the saved values (kNotSaved when not saved), in the order master volume,
  // master mute, wave-out mute, speaker volume, speaker mute, record volume, source index.
  const DWORD* Saved() const { return saved_; }

 private:
  enum Saved {
    kMasterVolume,
    kMasterMute,
    kWaveMute,
    kSpeakerVolume,
    kSpeakerMute,
    kRecordVolume,
    kSource,
    kCount
  };
  std::string deviceName_, controlName_;
  UINT recordVolume_ = 0;
  DWORD status_ = 0;
  DWORD saved_[kCount] = {kNotSaved, kNotSaved, kNotSaved, kNotSaved,
                          kNotSaved, kNotSaved, kNotSaved};
};

// The device objects. The same class serves CMixerDeviceObj (Engine = CMixerDeviceEngine,
// IMixerDevice and IEnumerateMixerDevice) and CSelectedMixerDeviceObj.
// The members the mixer device and the selected device share, over the engine each holds
// (defined for the two in the .cpp). Finalize2 is each one's own.
template <typename Derived, typename Engine, typename... Interfaces>
class CMixerDeviceMethods : public CAutomationObject<Derived, Interfaces...> {
 public:
  HRESULT Initialize2(BSTR szDeviceName, LONG fUseDefaultIfNotFound) override;
  HRESULT EnumerateControlName(MIXER_DEST dest, SAFEARRAY** ppsaControlNames) override;
  HRESULT EnumerateControl(MIXER_DEST dest, SAFEARRAY** ppsaMxl) override;
  HRESULT GetRecorderMuxSelectItem(BSTR* pbstrSelectItem, UINT* pSelectID) override;
  HRESULT SetRecorderMuxSelectItem(UINT nNewSelectID) override;
  HRESULT SetRecorderMuxSelectItem2(BSTR bstrSelectItem, UINT* pOldSelectID) override;
  HRESULT get_MasterVolumeControl(IMixerControl** ppVal) override;
  HRESULT get_WaveOutControl(IMixerControl** ppVal) override;
  HRESULT SelectSpeakerControl(BSTR szControlName, IMixerControl** ppVal) override;
  HRESULT SelectSpeakerControl2(ULONG dwComponentType, IMixerControl** ppVal) override;
  HRESULT SelectRecordControl(BSTR szControlName, IMixerControl** ppVal) override;
  HRESULT SelectRecordControl2(ULONG dwComponentType, IMixerControl** ppVal) override;

 protected:
  Engine engine_;
};

class CMixerDeviceObj final : public CMixerDeviceMethods<CMixerDeviceObj, CMixerDeviceEngine,
                                                         IMixerDevice, IEnumerateMixerDevice> {
 public:
  CMixerDeviceObj();
  HRESULT Finalize2() override;

  // IEnumerateMixerDevice
  HRESULT EnumerateDevice(SAFEARRAY** ppsaDevices) override;
  HRESULT EnumMixerDevice(SAFEARRAY** ppsaDevices, MIXER_DEST dest) override;

  CMixerDeviceEngine& Engine() { return engine_; }
};

class CSelectedMixerDeviceObj final
    : public CMixerDeviceMethods<CSelectedMixerDeviceObj, CSelectedDeviceEngine,
                                 ISelectedMixerDevice> {
 public:
  CSelectedMixerDeviceObj();
  HRESULT Finalize2() override;

  // ISelectedMixerDevice
  HRESULT Initialize3(BSTR szDeviceName, BSTR szControl, UINT uSelRecVolume) override;
  HRESULT GetStatus(LONG* pfEnableDevice, LONG* pfEnableVolume, LONG* pfEnableMute) override;
  HRESULT get_SelectRecordControl(IMixerControl** ppVal) override;
  HRESULT get_SelectSpeakerControl(IMixerControl** ppVal) override;
  HRESULT get_SelectSpeakerControlName(BSTR* pVal) override;
  HRESULT get_SelectSpeakerDeviceName(BSTR* pVal) override;

  CSelectedDeviceEngine& Engine() { return engine_; }
};

}  // namespace pelsetup2
