// CAppController: the one object of a viewer process that owns the engines (video display,
// recorder, player, channel table, audio control) from IVELMORATV::Initialize to process
// exit. Windows and the automation object reach it through the process-wide controller
// pointer (IAppController); the engines report through its callback view
// (IViewerCallback); listeners hear its viewer events (IEventSource).
//
// Everything runs on the user-interface thread; no lock.
#pragma once

#include "foundation/channel_table.h"
#include "interface/app_controller.h"
#include "viewer/app/engines.h"

#include <memory>
#include <string>
#include <vector>

class CPrefHost;
class IContentHost;

class CAppController final : public IAppController, public IEventSource {
 public:
  // factory makes the engines at Initialize; it must outlive the controller.
  explicit CAppController(IEngineFactory* factory);
  ~CAppController() override;
  CAppController(const CAppController&) = delete;
  CAppController& operator=(const CAppController&) = delete;

  // Once per process: the device identity, the engines, the shared-state slot.
  HRESULT Initialize(int deviceNumber);
  // Closes the engines (they stay allocated until the destructor).
  void ShutdownEngines();

  // ---- IAppController
  CChannelTable* GetChannelTable() override { return channels_.get(); }
  IRecorderControl* GetRecorder() override { return recorder_ ? recorder_->Control() : nullptr; }
  IPlayGraph* GetPlayGraph() override { return player_ ? player_->Control() : nullptr; }
  int GetDisplayMode() override { return displayMode_; }
  void SetDisplayMode(int mode, bool* changed) override;
  MUTE_STATE GetMuteState() override { return audio_ ? audio_->GetMuteState() : MS_Unknown; }
  void SetMute(bool mute) override;
  int GetVolume() override { return audio_ ? audio_->GetVolume() : -1; }
  void SetVolume(int volume) override;
  HRESULT CopyStillToClipboard() override { return display_ ? display_->CopySnapshotToClipboard() : E_FAIL; }
  void TakeStillPicture() override;
  std::string& GetStorageFolder(std::string& folder) override;
  DWORD* GetEnableFlags() override { return &flags_; }
  void SetVideoWindow(HWND window) override;
  std::vector<std::string> GetRecordingPresetTitles() override;
  void SetAspectRatio(int ratio) override;
  void SelectDisplaySetting(int index) override;
  void ShowPreferences(HWND owner) override;
  void ClosePreferences(HWND owner) override;
  LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam) override;
  int GetSharedStateSlot() override { return viewMode_ == kViewModeSingle ? -1 : deviceNumber_; }
  void ReservedA(int) override {}
  void ReservedB(int) override {}
  void HideVideo(bool hide) override {
    if (display_) display_->HideVideo(hide);
  }
  void RefreshVideoWindows() override;
  void OnLayoutChanged(int kind, int a, int b) override;
  int GetViewMode() override { return viewMode_; }
  void SetViewMode(int mode) override { viewMode_ = mode; }
  int GetDeviceNumber() override { return deviceNumber_; }
  std::u16string GetDevicePath() override { return devicePath_; }
  void SetDevicePath(const std::u16string& path) override { devicePath_ = path; }
  std::u16string GetDeviceName() override { return deviceName_; }
  std::string GetDeviceKey() override { return deviceKey_; }
  void UpdateSoundOwner(bool active, bool apply) override;
  void SetSoundMuted(bool mute) override;

  // ---- IEventSource
  void AddListener(IEventListener* listener) override { listeners_.push_back(listener); }
  void RemoveListener(IEventListener* listener) override;
  bool Notify(DWORD code) override;

  // ---- the callback view handed to the engines
  IViewerCallback* Callback() { return &callback_; }

  // ---- what the automation object and the settings host use
  IRecorderEngine* Recorder() { return recorder_.get(); }
  IPlayerEngine* Player() { return player_.get(); }
  IVideoDisplayEngine* Display() { return display_.get(); }
  IAudioEngine* Audio() { return audio_.get(); }
  int ActiveSource() const { return activeSource_; }
  bool PreferencesOpen() const { return prefsOpen_; }
  // The settings host while the settings dialog runs, else null.
  CPrefHost* PrefHost() const { return prefHost_; }

 private:

  class CCallback final : public IViewerCallback {
   public:
    explicit CCallback(CAppController* c) : c_(c) {}
    void Notify(DWORD code) override { c_->Notify(code); }
    bool NotifyPair(DWORD first, DWORD second) override {
      c_->Notify(first);
      return c_->Notify(second);
    }
    void EnablePlayback(bool enable) override {
      if (c_->player_) c_->player_->EnablePlayback(enable);
    }
    bool HasPlayGraph() override { return c_->player_ && c_->player_->HasGraph(); }
    void OnTVStarted(const std::string& liveFilterName) override;
    void OnTVStopped() override;
    void OnPlaybackStarted(bool started) override;
    void OnVideoAreaChanged() override;
    void OnPlaybackEnded(bool backToTV) override;
    int RecordCurrentStation() override;
    void RestoreTVAudio() override;
    int GetActiveSource() override { return c_->activeSource_; }

   private:
    CAppController* c_;
  };

  // The recorder's tuning as the channel table sees it (it goes to the recorder once it
  // exists).
  void ReadDeviceIdentity();
  void SetFlag(ENABLE_FLAGS_APP bit, bool on) {
    if (on) flags_ |= EfaBit(bit);
    else flags_ &= ~EfaBit(bit);
  }

  IEngineFactory* factory_;
  std::vector<IEventListener*> listeners_;
  int viewMode_ = 0;
  int deviceNumber_ = 0;
  std::u16string devicePath_;
  std::u16string deviceName_;
  std::string deviceKey_;
  int activeSource_ = 0;
  int displayMode_ = 0;
  DWORD flags_ = 0;
  std::vector<std::string> presetTitles_;
  CPrefHost* prefHost_ = nullptr;
  bool prefsOpen_ = false;
  bool attended_ = false;
  CCallback callback_{this};
  // Tells the content library this viewer's device number and player.
  std::unique_ptr<IContentHost> contentHost_;
  // Owned engines, destroyed in the order the destructor names.
  std::unique_ptr<IVideoDisplayEngine> display_;
  std::unique_ptr<IRecorderEngine> recorder_;
  std::unique_ptr<IPlayerEngine> player_;
  std::unique_ptr<CChannelTable> channels_;
  std::unique_ptr<IAudioEngine> audio_;
};

// The controller of this process, or null (the IAppController pointer cast back; only the
// viewer's start-up sets a CAppController there).
CAppController* GetViewerController();

// The resumed mark of the power handling (process-wide): set by the first resume after a
// suspend, cleared by the suspend.
bool& PowerResumedMark();

// The still-picture file prefix: folder + "Capture %Y年%m月%d日 %H時%M分%S秒" of the local time.
std::string StillPicturePrefix(const std::string& folder, time_t now);

// The DeviceOrder value's device path: every leading character that occurs in
// "@device:pnp:" removed.
std::string StripMonikerPrefix(const std::string& value);
