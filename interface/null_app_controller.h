// A controller that answers every operation with nothing: no channel table, recorder or
// player, single view, no flags, no window. Tools and tests derive from it and answer
// only what they need.
#pragma once

#include "interface/app_controller.h"

class CNullAppController : public IAppController {
 public:
  CChannelTable* GetChannelTable() override { return nullptr; }
  IRecorderControl* GetRecorder() override { return nullptr; }
  IPlayGraph* GetPlayGraph() override { return nullptr; }
  int GetDisplayMode() override { return 0; }
  void SetDisplayMode(int, bool* changed) override {
    if (changed) *changed = false;
  }
  MUTE_STATE GetMuteState() override { return MS_MuteOff; }
  void SetMute(bool) override {}
  int GetVolume() override { return 0; }
  void SetVolume(int) override {}
  HRESULT CopyStillToClipboard() override { return E_NOTIMPL; }
  void TakeStillPicture() override {}
  std::string& GetStorageFolder(std::string& folder) override { return folder; }
  DWORD* GetEnableFlags() override { return nullptr; }
  void SetVideoWindow(HWND) override {}
  std::vector<std::string> GetRecordingPresetTitles() override { return {}; }
  void SetAspectRatio(int) override {}
  void SelectDisplaySetting(int) override {}
  void ShowPreferences(HWND) override {}
  void ClosePreferences(HWND) override {}
  LRESULT OnPowerBroadcast(WPARAM, LPARAM) override { return 0; }
  int GetSharedStateSlot() override { return 0; }
  void ReservedA(int) override {}
  void ReservedB(int) override {}
  void HideVideo(bool) override {}
  void RefreshVideoWindows() override {}
  void OnLayoutChanged(int, int, int) override {}
  int GetViewMode() override { return 1; }
  void SetViewMode(int) override {}
  int GetDeviceNumber() override { return 0; }
  std::u16string GetDevicePath() override { return {}; }
  void SetDevicePath(const std::u16string&) override {}
  std::u16string GetDeviceName() override { return {}; }
  std::string GetDeviceKey() override { return {}; }
  void UpdateSoundOwner(bool, bool) override {}
  void SetSoundMuted(bool) override {}
};
