// The links between the engine objects of the library: what the channel manager, the
// scan, the fine tuning, the recording object and the play graph ask of the live TV graph,
// what the TV graph and the recording object ask of the play graph, and what the play
// graph asks of the channel manager. Each object is built and tested against small fakes
// of the others; the application engine hands the real ones round (CAppEngine::Links).
//
// Results are the small numbers of the operations (0 success) unless an HRESULT is named.
#pragma once
#include "interface/pelsetup2_lib.h"
#include "platform/dshow/device_interfaces.h"
#include <string>

namespace pelsetup2 {

// One entry of the preset table (HKLM "Software\VELMORA\Pelorin\1.0\PresetTable\").
struct PresetEntry {
  INPUT_TYPE inputType = Input_Unknown;
  LONG presetNumber = 0;
  ULONG inputNumber = 0;
  std::string userStationName;
  std::string iepgStationName;
  LONG ruvurStationCode = 0;
  LONG extra = 0;  // carried unchanged, read by nothing
};

// What a recording records: the preset entry, the programme texts, the TV audio selection
// (TVLang_Mode values) and the capture preset number ("Setting\Capture\NN").
struct RecordingChannelInfo {
  PresetEntry preset;
  std::string title;
  std::string genre;
  std::string subGenre;
  std::string text4;  // carried unchanged, read by nothing
  LONG tvAudio = 0;
  LONG capturePreset = 0;
};

// The TV graph's states.
inline constexpr int kTVGraphNotBuilt = 0, kTVGraphPreview = 1, kTVGraphRecording = 2,
                     kTVGraphFailed = 3;

// The device-table ranges the TV graph read at its initialisation.
struct TVChannelRanges {
  LONG antennaMin = 1, antennaMax = 62;
  LONG cableMin = 13, cableMax = 63;
  LONG fmMin = 76100000, fmMax = 76100000;
};

// The mini model's driver-call table (null entries: functions the library lacks).
struct CardDriverCalls {
  int (*setFrequency)(IUnknown* tuner, IUnknown* capture, unsigned long hz, int* out) = nullptr;
  int (*setFMFrequency)(IUnknown* tuner, unsigned long hz, int* signal) = nullptr;
};

// The live TV graph as the other engine objects use it.
class ILiveTVGraph {
 public:
  virtual ~ILiveTVGraph() = default;
  virtual int State() const = 0;
  virtual bool HasGraph() const = 0;
  // Device controls: the device's interface (the extra filter first, then upstream of the
  // capture filter), crossbar routing, tuning, input selection (HRESULT results).
  virtual HRESULT FindDeviceInterface(REFIID iid, void** out) = 0;
  virtual HRESULT Route(LONG videoConnector, bool force, LONG audioNumber) = 0;
  virtual HRESULT SelectInput(INPUT_TYPE type, LONG value, bool force) = 0;
  // Remembers the pair while no graph exists; 6 when the selection fails.
  virtual int SetInput(INPUT_TYPE type, ULONG channel) = 0;
  virtual void SetLineMute(MUTE_STATE state) = 0;
  // The builder and the capture filter (null when absent; no reference added).
  virtual ICaptureGraphBuilder2* Builder() const = 0;
  virtual IBaseFilter* CaptureFilter() const = 0;
  virtual const std::string& CaptureDeviceName() const = 0;
  virtual LONG CountryCode() const = 0;
  virtual const TVChannelRanges& Ranges() const = 0;
  // Null when the model has no driver-call table.
  virtual const CardDriverCalls* DriverCalls() const = 0;
  // TV sound: the device-table value of a TVLang_Mode, and putting a value to the device
  // (skipped when the graph has failed for good).
  virtual LONG GetMappedSoundMode(LONG mode) const = 0;
  virtual void PutTVAudioMode(LONG deviceValue) = 0;
  // Recording inside the running preview.
  virtual int StartRecording(const RecordingChannelInfo& info) = 0;
  virtual int StopRecording() = 0;
  virtual int GetRecordingFileName(std::string& name) = 0;
  virtual int GetRecordingInfoPath(std::string& path) = 0;
  virtual int GetRecordingElapsed(bool& recording, LONGLONG& seconds) = 0;
  // 1 hides the picture, 2 shows the first frame only, others show it.
  virtual void SetLiveDisplayMode(int mode) = 0;
  virtual HRESULT RecLock2() = 0;
  virtual HRESULT RecUnlock2() = 0;
  virtual DWORD EnableFlagsWord() const = 0;
  // get TVLang: the TVLang_Mode of the live sound (0 while the graph does not run).
  virtual LONG CurrentTVLang() const { return TVL_Normal; }
};

// The play graph as the TV graph and the recording object use it.
class IPlayGraphLink {
 public:
  virtual ~IPlayGraphLink() = default;
  virtual bool HasGraph() const = 0;
  // With no graph: the stopped flags, EFP_Pause cleared when asked, notification 5.
  virtual void RefreshStoppedFlags(bool clearPause) = 0;
  // The recording's hand-off: a play list of this one path base, start position 0.
  virtual void SetSinglePlayList(const std::string& pathBase) = 0;
};

// The channel manager as the play graph uses it (the live pause records its entry).
class IChannelManagerLink {
 public:
  virtual ~IChannelManagerLink() = default;
  virtual PresetEntry CurrentEntry() const = 0;
};

// The links an application engine hands round (not owned; null when absent).
struct EngineLinks {
  ILiveTVGraph* tv = nullptr;
  IPlayGraphLink* play = nullptr;
  IChannelManagerLink* channels = nullptr;
  class CEngineVideoDisplay* display = nullptr;
};

}  // namespace pelsetup2
