#include "viewer/app/program_engines.h"

#include "engine/recorder/audio_control.h"
#include "interface/app_controller.h"
#include "interface/play_graph.h"
#include "platform/com/class_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/graph_runtime.h"
#include "platform/dshow/qt/video_renderer.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/noise_filter.h"
#include "platform/hw/sim_devices.h"
#include "platform/media/media_filters.h"
#include "platform/win/trace.h"
#include "viewer/app/player_engine.h"
#include "viewer/app/recorder_engine.h"
#include "viewer/tvview/video_display_engine.h"

#include <algorithm>

PEL_TRACE_CHANNEL(viewer);

namespace {

class CBareDisplay final : public IVideoDisplayEngine {
 public:
  void SetOwnerWindow(HWND window) override { owner_ = window; }
  void ShowVideo(bool) override {}
  void HideVideo(bool) override {}
  void LayoutVideo() override {}
  void RepaintVideo() override {}
  void StopTimer() override {}
  void MarkLiveShown() override {}
  void SetLiveFilterName(const std::string&) override {}
  void ApplyColorValues(long, long, long, long) override {}
  void ReloadRendererSettings() override {}
  HRESULT CopySnapshotToClipboard() override { return E_FAIL; }
  void StartSnapshotSeries(const std::string&, int, int) override {}

 private:
  HWND owner_ = nullptr;
};

class CBareTuner final : public ITunerAccess {
 public:
  HRESULT SetChannel(DWORD, DWORD) override { return S_OK; }
};

// No capture device: nothing to preview, nothing to record.
class CBareRecorder final : public IRecorderEngine {
 public:
  IRecorderControl* Control() override { return nullptr; }
  ITunerAccess* Tuner() override { return &tuner_; }
  int StartPreview(bool, HWND) override { return 1; }
  void StopGraph() override {}
  int StartCapture(const RecordRequest&, bool, bool) override {
    PEL_TRACE(viewer, "recording refused: this build has no recorder");
    return 1;
  }
  int StopCapture() override { return 0; }
  bool IsRecording() override { return false; }
  bool IsCaptureRunning() override { return false; }
  bool IsPreviewAvailable() override { return false; }
  void PrepareForCommand() override {}
  void UpdateEnableFlags(bool) override {}
  void SetLock(bool) override {}
  void GetTitle(std::string& t) override { t.clear(); }
  void GetGenre(std::string& g) override { g.clear(); }
  int GetCurrentTVLangMode() override { return 0; }
  void SetDeviceReleased(bool) override {}
  bool CanPreviewDuringPlayback() override { return true; }
  int GetYCSeparation() override { return 0; }
  int GetGhostReducer() override { return 0; }
  bool SetYCSeparation(int) override { return false; }
  bool SetGhostReducer(bool) override { return false; }
  bool SetVideoQuality(long, long, long, long, long) override { return false; }
  void CreateDevice() override {}
  void ReleaseDevice() override {}
  LRESULT CheckDeviceFirmware(WPARAM, LPARAM) override { return 0; }
  void SetRendererMode(int) override {}
  bool IsAnalogAudioOutput() override { return false; }
  void ApplyVideoQuality(bool, bool) override {}

 private:
  CBareTuner tuner_;
};

// The player of engine/player on the program's display, joined to the controller's
// callback, the recorder and the audio control. It is the audio control's playback source.
class CProgramPlayer final : public IPlayerEngine, public IPlayerSite, public IVolumeTarget {
 public:
  CProgramPlayer(IAppController* controller, IViewerCallback* callback, CVideoDisplay* display)
      : controller_(controller), callback_(callback), core_(MakePlayerCore(controller, this, display)) {}

  // IPlayerEngine
  IPlayGraph* Control() override { return core_->Control(); }
  void Initialize() override { core_->Initialize(); }
  void Close() override { core_->Close(); }
  void Stop(bool clearStates) override { core_->Control()->Stop(clearStates); }
  int State() override { return core_->Control()->State(); }
  HRESULT OpenContent(DWORD contentId, bool fromHead) override {
    const HRESULT hr = core_->Control()->OpenContent(contentId, fromHead);
    if (FAILED(hr)) PEL_TRACE(viewer, "content %u cannot be opened [%08X]", contentId, static_cast<unsigned>(hr));
    return hr;
  }
  HRESULT Start(int how) override {
    core_->Control()->Start(how);
    if (core_->HasGraph()) return S_OK;
    PEL_TRACE(viewer, "playback did not start");
    return E_FAIL;
  }
  void EnablePlayback(bool enable) override { core_->EnablePlayback(enable); }
  bool HasGraph() override { return core_->HasGraph(); }
  // The recorder hands a time-shift recording to the player itself (through the content
  // host) once its first file is open; nothing more is kept here.
  void SetFollowRecording(bool) override {}
  void LoadTrickPlaySettings() override { core_->LoadTrickPlaySettings(); }

  // IPlayerSite
  void Notify(int event) override {
    if (callback_) callback_->Notify(static_cast<DWORD>(event));
  }
  void OnPlaybackStarted(bool started, bool) override {
    if (callback_) callback_->OnPlaybackStarted(started);
  }
  void OnPlaybackEnded(bool clearStates) override {
    if (callback_) callback_->OnPlaybackEnded(clearStates);
  }
  void OnVideoAreaChanged() override {
    if (callback_) callback_->OnVideoAreaChanged();
  }
  HRESULT RecordCurrentStation() override { return callback_ ? callback_->RecordCurrentStation() : E_FAIL; }
  bool IsPreviewAvailable() override {
    IRecorderControl* recorder = controller_ ? controller_->GetRecorder() : nullptr;
    return recorder && recorder->IsPreviewAvailable();
  }
  void SetDeviceReleased(bool released) override {
    if (IRecorderControl* recorder = controller_ ? controller_->GetRecorder() : nullptr)
      recorder->SetDeviceReleased(released);
  }
  long GetVolumeDecibel() override { return audio_ ? audio_->GetVolumeDecibel() : 0; }
  int GetMuteState() override { return audio_ ? audio_->GetMuteState() : MS_Unknown; }

  // IVolumeTarget (playback is the audio control's source 1)
  void SetVolume(long hundredthsOfDb) override { core_->SetVolume(hundredthsOfDb); }
  bool IsAnalogAudioOutput() override { return core_->IsAnalogAudioOutput(); }
  void SetAudioParam(CAudioControl* audio) override { audio_ = audio; }

 private:
  IAppController* controller_;
  IViewerCallback* callback_;
  CAudioControl* audio_ = nullptr;
  std::unique_ptr<IPlayerCore> core_;
};

// engine/recorder's audio control over the recorder's live TV and the player.
class CProgramAudio final : public IAudioEngine {
 public:
  CProgramAudio(IVolumeTarget* tv, IVolumeTarget* playback, bool analogAudio) : control_(tv, playback, analogAudio) {}
  MUTE_STATE GetMuteState() override { return control_.GetMuteState(); }
  void MuteOn(int source) override { control_.MuteOn(source); }
  void MuteOff(int source) override { control_.MuteOff(source); }
  int GetVolume() override { return static_cast<int>(control_.Volume()); }
  void SetVolume(int volume, int source) override {
    control_.SetVolume(static_cast<DWORD>(std::clamp(volume, 0, 10000)), source);
  }
  void MuteSource(int source) override { control_.MuteSource(source); }
  void RestoreVolume(int source) override { control_.RestoreVolume(source); }
  void SwitchSource(int source) override { control_.SwitchSource(source); }
  void ReapplyTVSound() override { control_.ReapplyTVSound(); }

 private:
  CAudioControl control_;
};

class CProgramEngines final : public IEngineFactory {
 public:
  // The video display of engine/player, in the TV view's video owner window.
  std::unique_ptr<IVideoDisplayEngine> MakeDisplay(IAppController* controller) override {
    if (auto display = MakeProgramVideoDisplay(controller)) return display;
    return std::make_unique<CBareDisplay>();
  }
  // The recorder on the controller's capture device (a card simulated from hwsim.ini on a
  // machine without one); the bare one only when it cannot be made.
  std::unique_ptr<IRecorderEngine> MakeRecorder(IAppController* controller, IViewerCallback* callback,
                                                IVideoDisplayEngine* display, const std::u16string& devicePath,
                                                const std::u16string& deviceName) override {
    if (auto recorder = MakeTVRecorderEngine(controller, callback, devicePath, deviceName, RecorderDisplayOf(display)))
      return recorder;
    return std::make_unique<CBareRecorder>();
  }
  // The player of recorded contents on the program's display (on none when the display is
  // a bare one: the player then opens and plays without a picture).
  std::unique_ptr<IPlayerEngine> MakePlayer(IAppController* controller, IViewerCallback* callback,
                                            IVideoDisplayEngine* display) override {
    auto* shown = dynamic_cast<CProgramVideoDisplay*>(display);
    if (!shown) PEL_TRACE(viewer, "the player has no video display");
    return std::make_unique<CProgramPlayer>(controller, callback, shown ? &shown->Display() : nullptr);
  }
  // The audio control over the recorder's live TV and the player; a source that is not the
  // program's own engine is left out (its sound is not controlled).
  std::unique_ptr<IAudioEngine> MakeAudio(IRecorderEngine* recorder, IPlayerEngine* player, bool analogAudio) override {
    IVolumeTarget* tv = RecorderVolumeOf(recorder);
    if (!tv) PEL_TRACE(viewer, "the live sound is not controlled: the recorder is a stand-in");
    return std::make_unique<CProgramAudio>(tv, dynamic_cast<CProgramPlayer*>(player), analogAudio);
  }
};

}  // namespace

std::unique_ptr<IEngineFactory> MakeProgramEngines() { return std::make_unique<CProgramEngines>(); }

HRESULT RegisterViewerPlatform() {
  static const HRESULT result = [] {
    // The system filters (with the capture graph builder) and the filter graph manager.
    HRESULT hr = pel::RegisterGraphRuntime();
    // The system's video renderers (the one of owner windows and the mixing renderer of
    // several viewers side by side).
    if (SUCCEEDED(hr)) hr = pel::RegisterQtVideoRenderer();
    if (SUCCEEDED(hr)) hr = pel::hw::RegisterNoiseReductionFilter();
    if (SUCCEEDED(hr)) hr = pel::RegisterMediaFileTypes();
    if (FAILED(hr)) PEL_TRACE(viewer, "the system's filters are not all there [%08X]", static_cast<unsigned>(hr));
    const HRESULT cards = pel::hw::RegisterConfiguredCardsOnce();
    if (FAILED(cards)) PEL_TRACE(viewer, "simulated cards not registered [%08X]", static_cast<unsigned>(cards));
    return hr;
  }();
  return result;
}
