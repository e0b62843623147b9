// What the rest of the viewer asks of the recorder (the live-TV and recording controller)
// and the sound-source interface it shares with the player. The recorder's tuner access
// (ITunerAccess) is declared with the channel table.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"
#include "platform/win/win_time.h"

#include <string>

struct RecordRequest;
struct IAMTVTuner;
class CTVAutoTune;
class CVideoQuality;
class CAudioControl;
class ITunerTable;

// Bits of the recorder's enable-flag word: bit n for the value n.
enum ENABLE_FLAGS_TV : DWORD {
  EFT_DummyStart = 0,
  EFT_TVLangNormal = 1,
  EFT_TVLangMain = 2,
  EFT_TVLangSub = 3,
  EFT_TVLangDual = 4,
  EFT_Channel = 5,
  EFT_RecModeSelect = 6,
  EFT_RecStart = 7,
  EFT_RecStop = 8,
  EFT_QuickClipShelf = 9,
  EFT_DummyEnd = 10,
};
inline constexpr DWORD EftBit(ENABLE_FLAGS_TV f) { return 1u << f; }

// StartCapture's answers.
inline constexpr int kCaptureStarted = 0;
inline constexpr int kCaptureFailed = 1;
inline constexpr int kCaptureNoFolder = 12;
// StartPreview's answer when the device failed and the null device stands in.
inline constexpr int kPreviewNullDevice = 2;

struct VideoSize {
  LONG width = 0, height = 0;
};

class IRecorderControl {
 public:
  virtual ~IRecorderControl() = default;
  virtual int StartPreview(bool singleView, HWND ownerWindow) = 0;
  virtual void StopGraph() = 0;
  virtual int StartCapture(const RecordRequest& request, bool singleView, bool mainDisplay) = 0;
  virtual int StopCapture() = 0;
  virtual void GetRecordFolder(std::string& folder) = 0;
  virtual bool IsMPEG2ProgramStream() = 0;
  virtual void GetTitle(std::string& title) = 0;
  virtual void GetGenre(std::string& genre) = 0;
  // *recording: a file is open; elapsed (may be null): the recorded time of all files.
  virtual void IsRecording(bool* recording, COleDateTimeSpan* elapsed) = 0;
  virtual void SetTVLanguage(DWORD choice) = 0;
  virtual DWORD GetTVLanguage() = 0;
  virtual int GetCurrentTVLangMode() = 0;
  virtual void UpdateEnableFlags(bool recording) = 0;
  virtual void PrepareForCommand() = 0;
  virtual DWORD* EnableFlags() = 0;
  virtual CTVAutoTune* GetTVAutoTune() = 0;
  virtual ITunerTable* GetTunerTable() = 0;
  virtual CVideoQuality* GetVideoQuality() = 0;
  virtual int GetDeviceStatus() = 0;
  virtual void SetVideoWindow(const VideoSize& size) = 0;
  virtual LRESULT HandleGraphEvent(WPARAM source, LPARAM parameter) = 0;
  virtual void RefreshVideoPositions() = 0;
  virtual void Reserved(int) = 0;
  virtual HWND GetVideoOwner() = 0;
  virtual void GetRecordStartTime(COleDateTime& start) = 0;
  virtual void LayoutVideo() = 0;
  virtual bool IsCaptureRunning() = 0;
  virtual void SetDeviceReleased(bool released) = 0;
  virtual bool IsPreviewAvailable() = 0;
  virtual int GetYCSeparation() = 0;
  virtual int GetGhostReducer() = 0;
  virtual bool SetYCSeparation(int mode) = 0;
  virtual bool SetGhostReducer(bool on) = 0;
  virtual void SetLock(bool locked) = 0;
  virtual bool IsLocked() = 0;
  virtual void GetDeviceName(std::string& name) = 0;
};

// A source of sound: the live TV of the recorder or the player.
class IVolumeTarget {
 public:
  virtual ~IVolumeTarget() = default;
  // Hundredths of a decibel; -10000 is silence.
  virtual void SetVolume(long centiBel) = 0;
  // True when the source's sound reaches the sound card as an analogue line.
  virtual bool IsAnalogAudioOutput() = 0;
  // The audio control, handed in once; not owned by the source.
  virtual void SetAudioParam(CAudioControl* audioControl) = 0;
};
