// The live TV graph (CLiveTVGraph): the engine object behind ITVGraph2; the viewer's live TV
// and recording controller (CTVGraph of engine/recorder) is another class. It builds a
// graph that previews live television from the selected capture device in the client's
// owner window (through the video display) with its sound, starts, pauses and rebuilds
// that preview, records inside the running preview for the playback side, keeps the
// ENABLE_FLAGS_TV word, and steers the device: crossbar routing, tuning, input selection,
// the bilingual sound mode and the picture controls. One per application engine;
// everything runs on the thread that created it, with a one-second thread timer for the
// periodic work.
//
// Results are the small numbers of the operations (0 success, 2 no graph or a failed
// build, 6 a failed device call, 7 nothing to build from) unless an HRESULT is named.
//
// The scan and frequency engines are objects of their own that the TV graph owns without
// knowing their classes: a factory given to the constructor (the COM object passes the
// one that makes the library's scan and frequency objects), else a process-wide one
// (SetTVSubEngineFactory), makes both when a TV graph is constructed and hands back their
// COM objects and the frequency engine's start call.
#pragma once

#include "tvengine/app_engine.h"
#include "tvengine/card_helper.h"
#include "tvengine/engine_links.h"
#include "tvengine/video_file_store.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace APE {
class CCapExec;
}

struct IVideoRendererControl;

namespace pelsetup2 {

class CLiveTVGraph;

// The picture controls of the capture device: the ten IAMVideoProcAmp properties with
// their ranges, the value each gets when all are applied, and the wait after a change.
// Results: 0 done, 2 the device has no IAMVideoProcAmp, 5 no capture filter, other
// non-zero values a failed Get or Set.
class CPictureControls {
 public:
  static constexpr int kProperties = 10;
  struct Range {
    bool supported = false;
    LONG min = 0, max = 0, step = 0, def = 0;
    LONG value = 0;  // the value ApplyAll sets
  };
  // The registry value names of the properties, in property order.
  static const std::array<const char*, kProperties> kValueNames;

  explicit CPictureControls(CLiveTVGraph& graph) : graph_(graph) {}
  // "VPAWait" of the section (default 25 ms); every property unsupported.
  void Load(const std::string& deviceTablePath, const std::string& section);
  int ReadRanges();
  int ApplyAll();
  int SetValue(LONG property, LONG value);
  int GetValue(LONG property, LONG& value);
  const std::array<Range, kProperties>& GetRanges() const { return ranges_; }
  // 0 applies all values; anything else only reads the current ones.
  int Apply(int flag);
  DWORD Wait() const { return wait_; }
  // For tests: how the wait after a change is spent (Sleep by default).
  void SetSleeper(std::function<void(DWORD)> sleeper) { sleeper_ = std::move(sleeper); }

 private:
  int ProcAmp(IAMVideoProcAmp** amp);
  void Pause();

  CLiveTVGraph& graph_;
  DWORD wait_ = 25;
  std::array<Range, kProperties> ranges_{};
  std::function<void(DWORD)> sleeper_;
};

// What the factory makes for one TV graph: the scan and frequency COM objects (one
// reference each, kept by the TV graph) and the frequency engine's start with the device
// table's path.
struct TVSubEngines {
  CComPtr<IUnknown> scan;
  CComPtr<IUnknown> frequency;
  std::function<void(const std::string& deviceTablePath)> startFrequency;
  // Called when the TV graph goes: objects a client still holds must not reach it.
  std::function<void()> detach;
};
using TVSubEngineFactory = std::function<TVSubEngines(CLiveTVGraph& graph)>;
// Sets (or with an empty function clears) the process-wide factory; TV graphs constructed
// afterwards without a factory of their own use it. Without any, a TV graph has no scan
// or frequency engine.
void SetTVSubEngineFactory(TVSubEngineFactory factory);

class CLiveTVGraph final : public ILiveTVGraph, public ITVGraphEngine {
 public:
  explicit CLiveTVGraph(CAppEngine& engine, const TVSubEngineFactory& factory = {});
  ~CLiveTVGraph() override;
  CLiveTVGraph(const CLiveTVGraph&) = delete;
  CLiveTVGraph& operator=(const CLiveTVGraph&) = delete;

  // ---- slots ----
  int Start2();
  int Stop2();
  int ReBuildGraph2();
  int StartRecording(const RecordingChannelInfo& info) override;
  int StopRecording() override;
  int GetRecordingFolder(std::string& folder);
  int ReadRecordingInfo(VideoFileEntry& entry);
  int GetRecordingFileName(std::string& name) override;
  int GetRecordingInfoPath(std::string& path) override;
  int GetRecordingElapsed(bool& recording, LONGLONG& seconds) override;
  int PutTVLang(LONG mode);
  int GetTVLang(TVLang_Mode& mode) const;
  // bSup: whether the received sound offers a second language. Always 0.
  HRESULT GetCurrentTVLangMode(bool& second);
  HRESULT RecLock2() override;
  HRESULT RecUnlock2() override;
  DWORD* EnableFlags() { return &flags_; }
  IUnknown* ScanObject() const { return sub_.scan; }
  IUnknown* FrequencyObject() const { return sub_.frequency; }
  CPictureControls& Picture() { return picture_; }

  // ---- plain operations ----
  void Initialize(const std::string& deviceTablePath) override;
  int SetInput(INPUT_TYPE type, ULONG channel) override;
  HRESULT SelectInput(INPUT_TYPE type, LONG value, bool force) override;
  HRESULT Route(LONG videoConnector, bool force, LONG audioNumber) override;
  HRESULT Tune(LONG value, LONG tunerInputType, LONG tunerMode, bool force);
  HRESULT FindDeviceInterface(REFIID iid, void** out) override;
  void SetLineMute(MUTE_STATE state) override;
  void SetLiveDisplayMode(int mode) override;
  void ReapplyPicture(bool reload);
  void Teardown();
  // The one-second timer's work (the timer calls it; tests may too).
  void OnTick();

  // ---- the COM properties ----
  void SetAudioRenderer(const std::string& name) { audioRendererName_ = name; }
  const std::string& AudioRenderer() const { return audioRendererName_; }
  void SetVideoCaptureDevice(const std::string& name) { captureName_ = name; }
  const std::string& VideoCaptureDevice() const { return captureName_; }
  void SetVideoCaptureDeviceID(const std::string& id) { capturePath_ = id; }
  const std::string& VideoCaptureDeviceID() const { return capturePath_; }
  bool UseDirectSound() const { return directSound_; }

  // ---- ILiveTVGraph ----
  int State() const override { return state_; }
  bool HasGraph() const override { return graph_ != nullptr; }
  ICaptureGraphBuilder2* Builder() const override { return builder_; }
  IBaseFilter* CaptureFilter() const override { return capture_; }
  const std::string& CaptureDeviceName() const override { return captureName_; }
  LONG CountryCode() const override { return country_; }
  const TVChannelRanges& Ranges() const override { return ranges_; }
  const CardDriverCalls* DriverCalls() const override {
    return driverTable_.Loaded() ? &driverTable_.Calls() : nullptr;
  }
  LONG GetMappedSoundMode(LONG mode) const override;
  void PutTVAudioMode(LONG deviceValue) override;
  DWORD EnableFlagsWord() const override { return flags_; }
  LONG CurrentTVLang() const override;

  // ---- ITVGraphEngine (the application engine's calls) ----
  void Finalize() override { Teardown(); }
  void ReloadSettings() override { ReapplyPicture(true); }
  void AudioMute(bool on) override { SetLineMute(on ? MS_MuteOn : MS_MuteOff); }
  bool IsRecording() override { return state_ == kTVGraphRecording; }
  void Start() override { Start2(); }
  void Stop() override { Stop2(); }
  void SetProcAmp(LONG property, LONG value) override { picture_.SetValue(property, value); }
  void ApplyProcAmp(int apply) override { picture_.Apply(apply); }

  // ---- what tests and the facade read ----
  int InitResult() const { return initResult_; }
  const std::string& Section() const { return section_; }
  const std::string& TunerName() const { return tunerName_; }
  const std::string& AudioCaptureDevice() const { return audioCaptureName_; }
  bool ForceTuning() const { return forceTuning_; }
  bool Bilingual() const { return bilingual_; }
  INPUT_TYPE PendingInputType() const { return pendingType_; }
  ULONG PendingInputChannel() const { return pendingChannel_; }
  IFilterGraph* Graph() const { return graph_; }
  bool HelperLoaded() const { return helper_.Loaded() || driverTable_.Loaded(); }
  const CCardHelper& Helper() const { return helper_; }

 private:
  friend class CPictureControls;

  HRESULT CreateFilters();
  HRESULT BuildPreview();
  void ApplyPreviewFlags();
  void ApplyRecordingFlags();
  void ApplyStoppedFlags();
  void SetLanguageBits(bool on);
  void SetFlag(int bit, bool on) { flags_ = on ? (flags_ | (1u << bit)) : (flags_ & ~(1u << bit)); }
  void UpdateQuickClipShelf();
  void RefreshPlaybackFlags(bool lock);
  void StartTimer();
  void KillTimer();
  // Detaches the graph from the display and removes what lies downstream of the capture
  // and audio capture filters; state 0 and no recording object (a running recording is
  // finished: its information file gets its duration and end date).
  void TakeRenderChainDown();
  // Finishes the running recording, if any, and lets its object go.
  void EndRecording();
  HRESULT FindRenderer(IVideoRendererControl** control) const;
  void ReloadRendererSettings();
  int RestartPreview();
  void CheckRecordingSize();
  void SetPreviewFormat();
  // Removes the capture filter and the devices it brought along from the graph.
  void RemoveCaptureFromGraph();

  CAppEngine& engine_;
  TVSubEngines sub_;
  CPictureControls picture_;

  // Identity and settings.
  std::string captureName_, capturePath_;
  std::string deviceTable_, section_;
  std::string tunerName_;
  std::string audioCaptureName_, audioSelectPin_, mixerSelectControl_;
  std::string audioRendererName_;
  bool directSound_ = true;
  TVChannelRanges ranges_;
  LONG tvAudioNormal_ = 2, tvAudioMain_ = 16, tvAudioSub_ = 32, tvAudioDual_ = 0;
  std::string helperFilter_;
  LONG country_ = 81;
  double recordLevel_ = 0.5;
  DWORD maxRecSizeMB_ = 0;
  LONG previewWidth_ = 640, previewHeight_ = 480;
  bool forceTuning_ = false;
  bool bilingual_ = false;
  LONG tvLang_ = TVL_Main;
  INPUT_TYPE pendingType_ = Input_Unknown;
  ULONG pendingChannel_ = 0;

  // Filters and interfaces.
  CComPtr<ICreateDevEnum> devices_;
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<IBaseFilter> capture_;
  CComPtr<IBaseFilter> audioCapture_;
  CComPtr<IBaseFilter> audioRenderer_;
  CComPtr<IBaseFilter> extra_;

  // Recording.
  std::shared_ptr<APE::CCapExec> rec_;
  RecordingChannelInfo recInfo_;

  UINT_PTR timer_ = 0;
  DWORD flags_ = 0;
  bool previewFlags_ = false;  // the previewing set is the one applied
  int state_ = kTVGraphNotBuilt;
  int initResult_ = 0;

  CCardHelper helper_;
  CCardDriverTable driverTable_;
};

}  // namespace pelsetup2
