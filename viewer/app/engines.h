// The engines as the application controller owns them: the recorder (live TV and
// recording), the player of recorded contents, the video display and the audio control,
// each behind the operations the controller, the automation object and the settings host
// call, and the factory that makes them for CAppController::Initialize.
//
// The operations carry the names of the engines' own classes (the recorder's
// IRecorderControl and device operations, the player's IPlayGraph, CVideoDisplay,
// CAudioControl), so that an engine joins by a thin adapter. The program's factory is
// MakeProgramEngines (program_engines.cpp); tests give small fakes.
#pragma once

#include "engine/recorder/recorder_host.h"
#include "foundation/channel_table.h"
#include "foundation/record_request.h"
#include "interface/app_controller.h"

#include <memory>
#include <string>

class IRecorderControl;
class IPlayGraph;

// Picture sources that own the sound (kSourceTV, 2, comes with the recorder's host header).
inline constexpr int kSourceNone = 0;
inline constexpr int kSourcePlayback = 1;

// What the engines call back on the controller (the controller's IAppCallback).
class IViewerCallback : public IAppCallback {
 public:
  virtual bool NotifyPair(DWORD first, DWORD second) = 0;
  virtual void EnablePlayback(bool enable) = 0;
  virtual bool HasPlayGraph() = 0;
  virtual void OnTVStarted(const std::string& liveFilterName) = 0;
  virtual void OnTVStopped() = 0;
  virtual void OnPlaybackStarted(bool started) = 0;
  virtual void OnVideoAreaChanged() = 0;
  virtual void OnPlaybackEnded(bool backToTV) = 0;
  virtual int RecordCurrentStation() = 0;
  virtual void RestoreTVAudio() = 0;
  virtual int GetActiveSource() = 0;
};

class IRecorderEngine {
 public:
  virtual ~IRecorderEngine() = default;
  // The recorder's own interface, for IAppController::GetRecorder (may be null).
  virtual IRecorderControl* Control() = 0;
  // The tuning the channel table goes through.
  virtual ITunerAccess* Tuner() = 0;
  virtual int StartPreview(bool singleView, HWND ownerWindow) = 0;
  virtual void StopGraph() = 0;
  // 0 started, 1 failure, 12 no recording folder.
  virtual int StartCapture(const RecordRequest& request, bool singleView, bool mainDisplay) = 0;
  virtual int StopCapture() = 0;
  // A file of a recording is open.
  virtual bool IsRecording() = 0;
  // A recording start time is set.
  virtual bool IsCaptureRunning() = 0;
  virtual bool IsPreviewAvailable() = 0;
  virtual void PrepareForCommand() = 0;
  virtual void UpdateEnableFlags(bool recording) = 0;
  virtual void SetLock(bool locked) = 0;
  virtual void GetTitle(std::string& title) = 0;
  virtual void GetGenre(std::string& genre) = 0;
  virtual int GetCurrentTVLangMode() = 0;
  virtual void SetDeviceReleased(bool released) = 0;
  // False when the device cannot keep its live picture while a file plays.
  virtual bool CanPreviewDuringPlayback() = 0;
  virtual int GetYCSeparation() = 0;
  virtual int GetGhostReducer() = 0;
  virtual bool SetYCSeparation(int mode) = 0;
  virtual bool SetGhostReducer(bool on) = 0;
  // The device's picture settings (hue, saturation, brightness, contrast, sharpness);
  // false without a picture-settings object.
  virtual bool SetVideoQuality(long hue, long saturation, long brightness, long contrast, long sharpness) = 0;
  // ---- the device
  virtual void CreateDevice() = 0;
  virtual void ReleaseDevice() = 0;
  virtual LRESULT CheckDeviceFirmware(WPARAM wParam, LPARAM lParam) = 0;
  virtual void SetRendererMode(int mode) = 0;
  virtual bool IsAnalogAudioOutput() = 0;
  virtual void ApplyVideoQuality(bool bind, bool save) = 0;
};

class IPlayerEngine {
 public:
  virtual ~IPlayerEngine() = default;
  virtual IPlayGraph* Control() = 0;
  virtual void Initialize() = 0;
  virtual void Close() = 0;
  virtual void Stop(bool keepPosition) = 0;
  // 0 (PS_Unknown) when nothing plays.
  virtual int State() = 0;
  virtual HRESULT OpenContent(DWORD contentId, bool fromHead) = 0;
  virtual HRESULT Start(int how) = 0;
  virtual void EnablePlayback(bool enable) = 0;
  virtual bool HasGraph() = 0;
  virtual void SetFollowRecording(bool follow) = 0;
  virtual void LoadTrickPlaySettings() = 0;
};

class IVideoDisplayEngine {
 public:
  virtual ~IVideoDisplayEngine() = default;
  virtual void SetOwnerWindow(HWND window) = 0;
  virtual void ShowVideo(bool show) = 0;
  virtual void HideVideo(bool hide) = 0;
  virtual void LayoutVideo() = 0;
  virtual void RepaintVideo() = 0;
  virtual void StopTimer() = 0;
  virtual void MarkLiveShown() = 0;
  virtual void SetLiveFilterName(const std::string& name) = 0;
  virtual void ApplyColorValues(long hue, long saturation, long brightness, long contrast) = 0;
  virtual void ReloadRendererSettings() = 0;
  virtual HRESULT CopySnapshotToClipboard() = 0;
  virtual void StartSnapshotSeries(const std::string& pathPrefix, int count, int intervalMs) = 0;
};

class IAudioEngine {
 public:
  virtual ~IAudioEngine() = default;
  virtual MUTE_STATE GetMuteState() = 0;
  virtual void MuteOn(int source) = 0;
  virtual void MuteOff(int source) = 0;
  // 0..10000.
  virtual int GetVolume() = 0;
  virtual void SetVolume(int volume, int source) = 0;
  virtual void MuteSource(int source) = 0;
  virtual void RestoreVolume(int source) = 0;
  virtual void SwitchSource(int source) = 0;
  virtual void ReapplyTVSound() = 0;
};

// Makes the engines of CAppController::Initialize, in the order it calls them. A null
// answer is an engine that could not be made.
class IEngineFactory {
 public:
  virtual ~IEngineFactory() = default;
  virtual std::unique_ptr<IVideoDisplayEngine> MakeDisplay(IAppController* controller) = 0;
  virtual std::unique_ptr<IRecorderEngine> MakeRecorder(IAppController* controller, IViewerCallback* callback,
                                                        IVideoDisplayEngine* display, const std::u16string& devicePath,
                                                        const std::u16string& deviceName) = 0;
  virtual std::unique_ptr<IPlayerEngine> MakePlayer(IAppController* controller, IViewerCallback* callback,
                                                    IVideoDisplayEngine* display) = 0;
  virtual std::unique_ptr<IAudioEngine> MakeAudio(IRecorderEngine* recorder, IPlayerEngine* player,
                                                  bool analogAudio) = 0;
};
