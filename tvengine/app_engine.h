// The application engine: the root engine object behind IAppEngine2. It owns the selected
// mixer device and the video file store, and drives the play graph, the TV graph, the
// video display and the channel manager through the small engine interfaces below (each
// may be absent: an absent one is skipped). Its own services: the notification list,
// style, mute, volume (0..10000), the enable flags, still pictures and their folder, the
// TV colour mode and aspect ratio settings, and the settings dialog of PELOPTIONS.
//
// Results are small numbers passed through the COM methods unchanged: 0 success, 1 a
// missing control or refused setting, 11 from SetStyle.
#pragma once

#include "interface/pelpref.h"
#include "interface/pelsetup2_lib.h"
#include "tvengine/engine_links.h"
#include "tvengine/mixer_engine.h"
#include "tvengine/video_file_store.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelsetup2 {

// Notification codes the sub-objects send through the engine.
inline constexpr DWORD kNotifyStyleChanging = 0x10001;  // request: a false answer refuses
inline constexpr DWORD kNotifyStyle = 1;
inline constexpr DWORD kNotifyMute = 2;
inline constexpr DWORD kNotifyVolume = 3;
inline constexpr DWORD kNotifyChannel = 4;
inline constexpr DWORD kNotifyPlayback = 5;
inline constexpr DWORD kNotifyLiveTV = 6;
inline constexpr DWORD kNotifyRecording = 8;
inline constexpr DWORD kNotifyTVFlags = 9;

inline constexpr int kActiveNone = 0, kActivePlayback = 1, kActiveLiveTV = 2;

class CAppEngine;

// A listener of the engine's notifications; false stops the walk (and refuses a request).
using AppEngineListener = std::function<bool(DWORD code, CAppEngine* engine)>;

// What the engine asks of its sub-engines.
class IPlayGraphEngine {
 public:
  virtual ~IPlayGraphEngine() = default;
  virtual void MuteOn() = 0;
  virtual void MuteOff() = 0;
  virtual void SetVolume(DWORD volume) = 0;
  // The playback settings, with the recent file (Initialize2) or without (after the dialog).
  virtual void LoadSettings(bool withRecentFile) = 0;
  virtual void Close() = 0;
};

class ITVGraphEngine {
 public:
  virtual ~ITVGraphEngine() = default;
  virtual void Initialize(const std::string& deviceTablePath) = 0;
  virtual void Finalize() = 0;
  virtual void ReloadSettings() = 0;
  virtual void AudioMute(bool on) = 0;
  virtual bool IsRecording() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The live capture device's picture: VideoProcAmp property -> value, then applied.
  virtual void SetProcAmp(LONG property, LONG value) = 0;
  virtual void ApplyProcAmp(int apply) = 0;
};

class IVideoDisplayEngine {
 public:
  virtual ~IVideoDisplayEngine() = default;
  virtual void Start() = 0;
  virtual void Finalize() = 0;
  virtual void SetOwnerWindow(LONG hwnd) = 0;
  virtual void StartSnapshots(const std::string& path, LONG count, DWORD intervalMs) = 0;
  virtual void ApplyColours(DWORD hue, DWORD saturation, DWORD brightness, DWORD contrast) = 0;
  virtual HRESULT ShowLive() = 0;
  virtual void ShowPlayback(bool on) = 0;
};

class IChannelManagerEngine {
 public:
  virtual ~IChannelManagerEngine() = default;
  virtual void LoadPresets() = 0;
  virtual void SaveIndex() = 0;
};

class CAppEngine {
 public:
  CAppEngine();
  virtual ~CAppEngine();
  CAppEngine(const CAppEngine&) = delete;
  CAppEngine& operator=(const CAppEngine&) = delete;

  // The sub-engines (not owned; null when absent).
  void SetPlayGraph(IPlayGraphEngine* p) { play_ = p; }
  void SetTVGraph(ITVGraphEngine* p) { tv_ = p; }
  void SetVideoDisplay(IVideoDisplayEngine* p) { display_ = p; }
  void SetChannelManager(IChannelManagerEngine* p) { channels_ = p; }
  // The engine objects as they reach each other.
  EngineLinks& Links() { return links_; }

  // Listener hub.
  void AddListener(const AppEngineListener* listener);
  void RemoveListener(const AppEngineListener* listener);
  bool Notify(DWORD code);

  // The device table is "HWSET.INI" beside the module given; for the running program (0),
  // the one in the install folder.
  HRESULT Initialize2(ULONG_PTR hModule);
  HRESULT Finalize2();

  APP_STYLE Style() const { return style_; }
  HRESULT SetStyle(APP_STYLE style);
  MUTE_STATE MuteState() const { return mute_; }
  HRESULT SetMuteState(MUTE_STATE state);
  HRESULT GetVolume(ULONG& volume);
  HRESULT SetVolume(ULONG volume);
  HRESULT StillCapture2();
  HRESULT OpenStillCaptureFolder2();
  HRESULT OpenVideoCaptureFolder2();
  DWORD EnableFlags() const { return flags_; }
  HRESULT SetVideoOwnerWindow2(LONG hwnd);
  HRESULT GetTVAspectRatio(ASPECT_RATIO& ratio);
  HRESULT SetTVAspectRatio(ASPECT_RATIO ratio);
  HRESULT GetTVColorMode(DISPLAY_COLOR_MODE& mode);
  HRESULT SetTVColorMode(DISPLAY_COLOR_MODE mode);
  HRESULT DoPrefDialog2(HWND hwnd);
  HRESULT ClosePrefDialog2(HWND hwnd);

  // Hooks of the sub-objects.
  void PlaybackStarted();
  void PlaybackEnded();
  HRESULT LiveStarted();
  void LiveStopped();

  int ActiveSource() const { return active_; }
  const std::string& DeviceTablePath() const { return deviceTable_; }
  CVideoFileStore& VideoFileStore() { return store_; }
  CSelectedDeviceEngine& Mixer() { return mixer_; }
  // The still folder (created in the registry when missing).
  std::string StillFolder() const;
  // "Capture %d年%02d月%02d日 %02d時%02d分%02d秒" of a moment.
  static std::string StillName(const SYSTEMTIME& t);

  // The settings dialog's callback (code 0: hue, saturation, brightness, contrast, sharpness).
  static void PrefCallback(LONG code, LONG a1, LONG a2, LONG a3, LONG a4, LONG a5, LONG a6);

 private:
  void SetFlag(ENABLE_FLAGS flag, bool on);

  std::vector<const AppEngineListener*> listeners_;
  int active_ = kActiveNone;
  APP_STYLE style_ = AS_Unknown;
  MUTE_STATE mute_ = MS_Unknown;
  DWORD flags_ = 0;
  std::string deviceTable_;
  CVideoFileStore store_;
  CSelectedDeviceEngine mixer_;
  IPlayGraphEngine* play_ = nullptr;
  ITVGraphEngine* tv_ = nullptr;
  IVideoDisplayEngine* display_ = nullptr;
  IChannelManagerEngine* channels_ = nullptr;
  EngineLinks links_;
};

// The settings object of PELOPTIONS, created as the engine creates it (CoCreateInstance
// with all contexts asking for IUnknown, OleRun, QueryInterface for IPELPref).
HRESULT CreatePrefObject(IPELPref** pref);

// The path of a module handle (0: the running program), as GetModuleFileNameA gives it.
HRESULT ModuleFileName(ULONG_PTR hModule, std::string& path);

class CEngineVideoDisplay;
class CVideoDisplayPlayOutput;

// The COM face of the application engine.
class CAppEngineObj final : public CAutomationObject<CAppEngineObj, IAppEngine2> {
 public:
  CAppEngineObj();
  ~CAppEngineObj() override;
  CAppEngine& Engine() { return engine_; }
  // The video display the engine owns (null only while constructing).
  CEngineVideoDisplay* Display() { return display_.get(); }

  HRESULT get_ChannelManager(IChannelManager2** ppVal) override;
  HRESULT get_TVGraph(ITVGraph2** ppVal) override;
  HRESULT get_PlayGraph(IPlayGraph2** ppVal) override;
  HRESULT get_Style(APP_STYLE* pVal) override;
  HRESULT put_Style(APP_STYLE newVal) override;
  HRESULT get_MuteState(MUTE_STATE* pVal) override;
  HRESULT put_MuteState(MUTE_STATE newVal) override;
  HRESULT get_Volume(ULONG* pVal) override;
  HRESULT put_Volume(ULONG newVal) override;
  HRESULT StillCapture2() override;
  HRESULT OpenStillCaptureFolder2() override;
  HRESULT OpenVideoCaptureFolder2() override;
  HRESULT get_EnableFlags(ENABLE_FLAGS* pVal) override;
  HRESULT SetVideoOwnerWindow2(LONG hwnd) override;
  HRESULT get_TVAspectRatio(ASPECT_RATIO* pVal) override;
  HRESULT put_TVAspectRatio(ASPECT_RATIO newVal) override;
  HRESULT get_TVColorMode(DISPLAY_COLOR_MODE* pVal) override;
  HRESULT put_TVColorMode(DISPLAY_COLOR_MODE newVal) override;
  HRESULT DoPrefDialog2(HWND hwnd) override;
  HRESULT ClosePrefDialog2(HWND hwnd) override;
  HRESULT Initialize2(ULONG_PTR hModule) override;
  HRESULT Finalize2() override;

 private:
  CAppEngine engine_;
  // The object tree: the engine's own video display and the objects it hands out, one
  // reference each, dropped (and let go of the engine) when it goes.
  std::unique_ptr<CEngineVideoDisplay> display_;
  std::unique_ptr<CVideoDisplayPlayOutput> playOutput_;  // the play graph's way to the display
  CComPtr<ITVGraph2> tvGraph_;
  CComPtr<IPlayGraph2> playGraph_;
  CComPtr<IChannelManager2> channels_;
};

}  // namespace pelsetup2
