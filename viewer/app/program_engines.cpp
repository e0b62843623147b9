#include "viewer/app/program_engines.h"

#include "foundation/content/content_host.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"
#include "viewer/app/app_controller.h"
#include "viewer/app/recorder_engine.h"
#include "viewer/commands/frame_commands.h"
#include "viewer/frame/main_window.h"
#include "viewer/lists/lists_binding.h"
#include "viewer/lists/osd_video_list.h"
#include "viewer/input/main_window_input.h"
#include "viewer/tvview/frame_binding.h"
#include "viewer/tvview/video_display_engine.h"
#include "viewer/toolbars/frame/command_button_states.h"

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

class CBarePlayer final : public IPlayerEngine {
 public:
  IPlayGraph* Control() override { return nullptr; }
  void Initialize() override {}
  void Close() override {}
  void Stop(bool) override {}
  int State() override { return 0; }
  HRESULT OpenContent(DWORD, bool) override { return E_FAIL; }
  HRESULT Start(int) override { return E_FAIL; }
  void EnablePlayback(bool) override {}
  bool HasGraph() override { return false; }
  void SetFollowRecording(bool) override {}
  void LoadTrickPlaySettings() override {}
};

class CBareAudio final : public IAudioEngine {
 public:
  MUTE_STATE GetMuteState() override { return mute_; }
  void MuteOn(int) override { mute_ = MS_MuteOn; }
  void MuteOff(int) override { mute_ = MS_MuteOff; }
  int GetVolume() override { return volume_; }
  void SetVolume(int volume, int) override { volume_ = volume < 0 ? 0 : volume > 10000 ? 10000 : volume; }
  void MuteSource(int) override {}
  void RestoreVolume(int) override {}
  void SwitchSource(int) override {}
  void ReapplyTVSound() override {}

 private:
  MUTE_STATE mute_ = MS_MuteOff;
  int volume_ = 5000;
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
  std::unique_ptr<IPlayerEngine> MakePlayer(IAppController*, IViewerCallback*, IVideoDisplayEngine*) override {
    return std::make_unique<CBarePlayer>();
  }
  std::unique_ptr<IAudioEngine> MakeAudio(IRecorderEngine*, IPlayerEngine*, bool) override {
    return std::make_unique<CBareAudio>();
  }
};

}  // namespace

std::unique_ptr<IEngineFactory> MakeProgramEngines() { return std::make_unique<CProgramEngines>(); }

MainWindowMaker MakeProgramMainWindow() {
  return [](std::function<void()> onDestroyed) -> std::unique_ptr<IMainWindow> {
    auto window = std::make_unique<CMainWindow>(std::move(onDestroyed));
    InstallCommands(*window);
    // The TV view: the video-list host and the TV children in the view area.
    window->AddCreateStep([](CMainWindow& w) { InstallTVView(w); });
    // The programme list, the video-list host and the on-screen video list in that view.
    window->AddCreateStep([](CMainWindow& w) { InstallViewerLists(w); });
    UseCommandButtonStates();
    // Then the keys, the wheel and the board's broadcasts (the window's message filter).
    AttachMainWindowInput(*window);
    // The window's recordings-list key opens the on-screen video list the lists installed.
    SetRecordingListOpener([](bool hide) {
      if (COSDVideoList* list = InstalledOSDVideoList()) list->ShowRecordingList(hide);
    });
    return window;
  };
}
