// The application controller's command surface as the engines and windows see it: one
// object per viewer process that owns the engines and knows the device identity of this
// viewer (device number, device path, device key, view mode). The engines reach it
// through the process-wide controller pointer.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>
#include <vector>

class CChannelTable;
class IRecorderControl;
class IPlayGraph;

// The audio control's mute state.
enum MUTE_STATE : int { MS_Unknown = 0, MS_MuteOff = 1, MS_MuteOn = 2 };

// View modes: one viewer on the screen, or several side by side.
inline constexpr int kViewModeSingle = 1;
inline constexpr int kViewModeSeveral = 3;

// Display modes, each allowed by its enable bit.
enum DisplayMode : int {
  DM_None = 0,
  DM_Closed = 1,  // set by the main window when it is destroyed
  DM_TV = 0x10,
  DM_MiniTV = 0x20,
  DM_FullScreen = 0x40,
  DM_Recordings = 0x100,
  DM_Guide = 0x200,
};

// Bits of the controller's enable word (bit n has the value 1 << n).
enum ENABLE_FLAGS_APP : DWORD {
  EFA_Mute = 2,
  EFA_SourceActive = 3,
  EFA_VolumeUp = 4,
  EFA_VolumeDown = 5,
  EFA_ModeTV = 6,
  EFA_ModeFullScreen = 7,
  EFA_ModeMini = 8,
  EFA_ModeRecordings = 9,
  EFA_ModeGuide = 10,
};
inline constexpr DWORD EfaBit(ENABLE_FLAGS_APP f) { return 1u << f; }

// Viewer events that the controller broadcasts to its listeners.
enum ViewerEvent : DWORD {
  VE_DisplayModeChanged = 1,
  VE_MuteChanged = 2,
  VE_VolumeChanged = 3,
  VE_ChannelChanged = 4,
  VE_PlayStateChanged = 5,
  VE_PlayListChanged = 6,
  VE_LiveChanged = 7,
  VE_RecordingChanged = 9,
  VE_TVFlagsChanged = 10,
  VE_VideoAreaChanged = 11,
  VE_DisplayModeChanging = 0x10001,  // a listener answering false refuses the change
  VE_StorageFull = 0x20001,
};

class IEventSource;
class IEventListener {
 public:
  virtual ~IEventListener() = default;
  virtual bool OnEvent(DWORD code, IEventSource* source) = 0;
};

// The controller's listener list: registration order, duplicates allowed.
class IEventSource {
 public:
  virtual ~IEventSource() = default;
  virtual void AddListener(IEventListener* listener) = 0;
  // Removes every entry equal to listener.
  virtual void RemoveListener(IEventListener* listener) = 0;
  // OnEvent(code, this) of each listener in order; false as soon as one answers false.
  virtual bool Notify(DWORD code) = 0;
};

class IAppController {
 public:
  virtual ~IAppController() = default;
  virtual CChannelTable* GetChannelTable() = 0;
  virtual IRecorderControl* GetRecorder() = 0;
  virtual IPlayGraph* GetPlayGraph() = 0;
  virtual int GetDisplayMode() = 0;
  virtual void SetDisplayMode(int mode, bool* changed) = 0;
  virtual MUTE_STATE GetMuteState() = 0;
  virtual void SetMute(bool mute) = 0;
  virtual int GetVolume() = 0;
  virtual void SetVolume(int volume) = 0;
  virtual HRESULT CopyStillToClipboard() = 0;
  virtual void TakeStillPicture() = 0;
  virtual std::string& GetStorageFolder(std::string& folder) = 0;
  virtual DWORD* GetEnableFlags() = 0;
  virtual void SetVideoWindow(HWND window) = 0;
  virtual std::vector<std::string> GetRecordingPresetTitles() = 0;
  virtual void SetAspectRatio(int ratio) = 0;
  virtual void SelectDisplaySetting(int index) = 0;
  virtual void ShowPreferences(HWND owner) = 0;
  virtual void ClosePreferences(HWND owner) = 0;
  virtual LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam) = 0;
  virtual int GetSharedStateSlot() = 0;
  virtual void ReservedA(int) = 0;
  virtual void ReservedB(int) = 0;
  virtual void HideVideo(bool hide) = 0;
  virtual void RefreshVideoWindows() = 0;
  virtual void OnLayoutChanged(int kind, int a, int b) = 0;
  virtual int GetViewMode() = 0;
  virtual void SetViewMode(int mode) = 0;
  virtual int GetDeviceNumber() = 0;
  virtual std::u16string GetDevicePath() = 0;
  virtual void SetDevicePath(const std::u16string& path) = 0;
  virtual std::u16string GetDeviceName() = 0;
  // The DeviceOrder value as stored with every '\' replaced by '/': a key name under "tuner".
  virtual std::string GetDeviceKey() = 0;
  virtual void UpdateSoundOwner(bool active, bool apply) = 0;
  virtual void SetSoundMuted(bool mute) = 0;
};

// The process-wide controller pointer: set by the viewer's start-up while the controller
// lives, null otherwise (engines then act as in single view with an empty device key).
inline IAppController*& AppControllerSlot() {
  static IAppController* controller = nullptr;
  return controller;
}
inline IAppController* GetAppController() { return AppControllerSlot(); }
inline void SetAppController(IAppController* controller) { AppControllerSlot() = controller; }
