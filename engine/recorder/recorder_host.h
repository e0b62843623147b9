// What the recorder asks of the viewer around it: the controller's callback (viewer
// events, the player's enable switch, the TV sound) and the video display (the window the
// live picture goes to, its set of graphs, the renderer binding). The application
// controller and the video display implement these; tests give small stand-ins.
#pragma once

#include "foundation/channel_table.h"
#include "platform/win/types.h"

#include <string>

struct IGraphBuilder;

// Viewer events the recorder raises.
inline constexpr DWORD kEventLiveChanged = 7;        // live picture started or stopped
inline constexpr DWORD kEventRecordingChanged = 9;   // recording state changed
inline constexpr DWORD kEventTVFlagsChanged = 10;    // TV enable flags or TV audio mode changed
inline constexpr DWORD kEventStorageFull = 0x20001;  // recording ended: no folder has room
// The active source that is the live TV.
inline constexpr int kSourceTV = 2;

// The controller's callback as the recorder uses it (Notify comes from IAppCallback).
class IRecorderCallback : public IAppCallback {
 public:
  virtual void NotifyPair(DWORD first, DWORD second) = 0;
  virtual void EnablePlayback(bool enable) = 0;
  virtual bool HasPlayGraph() = 0;
  virtual void OnTVStarted(const std::string& captureFilterName) = 0;
  virtual void OnTVStopped() = 0;
  virtual void RestoreTVAudio() = 0;
  // 2 = TV.
  virtual int GetActiveSource() = 0;
};

class IVideoDisplay {
 public:
  virtual ~IVideoDisplay() = default;
  virtual void ShowVideo(bool show) = 0;
  virtual void LayoutVideo() = 0;
  virtual void RefreshVideoPositions() = 0;
  virtual void Repaint() = 0;
  // The window that receives the graph's events (WM_APP+1); may be null.
  virtual HWND GetWindow() = 0;
  virtual bool HasOwnerWindow() = 0;
  virtual void AddGraph(IGraphBuilder* graph) = 0;
  virtual void EraseGraph(IGraphBuilder* graph) = 0;
  // Binds the graph's renderer (the suite's renderer when suiteRenderer) to the display.
  virtual HRESULT AttachRenderer(IGraphBuilder* graph, bool suiteRenderer) = 0;
  virtual void RemoveGraph(IGraphBuilder* graph, bool suiteRenderer) = 0;
  virtual void SetLiveFilterName(const std::string& name) = 0;
};

// Holds the machine awake while a recording runs (a logind sleep inhibitor on a desktop).
class ISleepInhibitor {
 public:
  virtual ~ISleepInhibitor() = default;
  // True when the lock is held afterwards.
  virtual bool Acquire(const std::string& why) = 0;
  virtual void Release() = 0;
};
