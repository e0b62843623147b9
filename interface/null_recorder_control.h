// A recorder that answers every operation with nothing: no preview, no recording (a start
// fails), no folder, title or device, no flags, no tuning objects. Tests and tools derive
// from it and answer only what they need.
#pragma once

#include "interface/recorder_control.h"

class CNullRecorderControl : public IRecorderControl {
 public:
  int StartPreview(bool, HWND) override { return 0; }
  void StopGraph() override {}
  int StartCapture(const RecordRequest&, bool, bool) override { return 1; }
  int StopCapture() override { return 0; }
  void GetRecordFolder(std::string& folder) override { folder.clear(); }
  bool IsMPEG2ProgramStream() override { return false; }
  void GetTitle(std::string& title) override { title.clear(); }
  void GetGenre(std::string& genre) override { genre.clear(); }
  void IsRecording(bool* recording, COleDateTimeSpan*) override {
    if (recording) *recording = false;
  }
  void SetTVLanguage(DWORD) override {}
  DWORD GetTVLanguage() override { return 0; }
  int GetCurrentTVLangMode() override { return 0; }
  void UpdateEnableFlags(bool) override {}
  void PrepareForCommand() override {}
  DWORD* EnableFlags() override { return nullptr; }
  CTVAutoTune* GetTVAutoTune() override { return nullptr; }
  ITunerTable* GetTunerTable() override { return nullptr; }
  CVideoQuality* GetVideoQuality() override { return nullptr; }
  int GetDeviceStatus() override { return 0; }
  void SetVideoWindow(const VideoSize&) override {}
  LRESULT HandleGraphEvent(WPARAM, LPARAM) override { return 0; }
  void RefreshVideoPositions() override {}
  void Reserved(int) override {}
  HWND GetVideoOwner() override { return nullptr; }
  void GetRecordStartTime(COleDateTime&) override {}
  void LayoutVideo() override {}
  bool IsCaptureRunning() override { return false; }
  void SetDeviceReleased(bool) override {}
  bool IsPreviewAvailable() override { return true; }
  int GetYCSeparation() override { return 0; }
  int GetGhostReducer() override { return 0; }
  bool SetYCSeparation(int) override { return false; }
  bool SetGhostReducer(bool) override { return false; }
  void SetLock(bool) override {}
  bool IsLocked() override { return false; }
  void GetDeviceName(std::string& name) override { name.clear(); }
};
