// The video display: puts the video of the viewer's graphs (the recorder's live graph and
// the player's graph) into the video owner window of the main window. It keeps the set of
// graphs it manages, inserts the renderer into playback graphs, keeps the pictures placed
// over the owner window, shows and hides the live picture, applies the renderer settings
// and the picture adjustments, and takes still pictures. A window here is the QWidget*
// behind the HWND.
#pragma once

#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

#include <set>
#include <string>

class IAppController;
struct IVideoRendererControl;

// The graph-event message the display window receives from the player's graph.
inline constexpr UINT WM_PLAYGRAPH_EVENT = 0x8001;  // WM_APP+1
// ... and from graphs bound to an owner window by AttachVideoWindow.
inline constexpr UINT WM_OWNERGRAPH_EVENT = 0x8002;  // WM_APP+2

// The largest centred 4:3 rectangle inside the client area (left, top, width, height).
struct VideoRect {
  LONG left = 0, top = 0, width = 0, height = 0;
  bool operator==(const VideoRect&) const = default;
};
VideoRect FourByThreeInside(LONG width, LONG height);

class CVideoDisplay {
 public:
  explicit CVideoDisplay(IAppController* controller);
  ~CVideoDisplay();
  CVideoDisplay(const CVideoDisplay&) = delete;
  CVideoDisplay& operator=(const CVideoDisplay&) = delete;

  void MarkLiveShown() { m_liveShown = true; }
  bool IsLiveShown() const { return m_liveShown; }
  void SetLiveFilterName(const char* name) { m_liveFilterName = name ? name : ""; }
  void AddGraph(IFilterGraph* graph);
  bool HasGraph(IFilterGraph* graph) const;
  // Inserts the renderer into a playback graph and connects the video (from the pin, else
  // from the source's outputs) and the sound; binds it to the owner window.
  HRESULT AddRenderer(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source, IPin* pin,
                      bool useVelmora);
  // Binds the renderer a capture device inserted to the owner window.
  void AttachRenderer(IFilterGraph* graph, bool useVelmora);
  void SetGraphNotifyWindow(IFilterGraph* graph);
  void RemoveGraph(IFilterGraph* graph, bool velmoraOnly);
  void SetOwnerWindow(HWND window);
  HWND OwnerWindow() const { return m_owner; }
  void StopTimer();
  void LayoutVideo();
  void RefreshVideoPositions();
  void RepaintVideo();
  void ShowVideo(bool show);
  void HideVideo(bool hide);
  HRESULT StartSnapshotSeries(const char* prefix, LONG count, DWORD intervalMs);
  HRESULT CopySnapshotToClipboard();
  void ApplyColorValues(DWORD hue, DWORD saturation, DWORD brightness, DWORD contrast);
  void ReloadRendererSettings();
  // Makes sure the renderer's registry settings exist, then points the renderer at them.
  static void ApplyRendererRegistrySettings(IVideoRendererControl* control);
  static void ApplyRendererRegistrySettings(IUnknown* renderer);

  // One tick of the window-tracking timer (every 300 ms while an owner window is set).
  void TrackOwnerWindow();

 private:
  bool ViewModeOne() const;
  IFilterGraph* PlayerGraph() const;

  std::set<IFilterGraph*> m_graphs;
  HWND m_owner = nullptr;
  IAppController* m_controller;
  bool m_liveShown = false;
  std::string m_liveFilterName;
  void* m_timer = nullptr;  // the QTimer tracking the owner window
  VideoRect m_lastScreenRect;
};
