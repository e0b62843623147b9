// The program's video display: engine/player's CVideoDisplay as the controller owns it
// (IVideoDisplayEngine) and as the recorder shows the live picture through it
// (IVideoDisplay). The owner window is the TV view's on-screen display host.
#pragma once

#include "engine/player/video_display.h"
#include "engine/recorder/recorder_host.h"
#include "viewer/app/engines.h"

#include <memory>

class CProgramVideoDisplay final : public IVideoDisplayEngine, public IVideoDisplay {
 public:
  explicit CProgramVideoDisplay(IAppController* controller) : display_(controller) {}

  CVideoDisplay& Display() { return display_; }

  // IVideoDisplayEngine
  // A window here is a widget; a handle of a message window (the main window names its own
  // once its creation, which makes the TV view's video owner, is done) is refused and
  // leaves the owner as it was.
  void SetOwnerWindow(HWND window) override;
  void ShowVideo(bool show) override;
  void HideVideo(bool hide) override { display_.HideVideo(hide); }
  void LayoutVideo() override { display_.LayoutVideo(); }
  void RepaintVideo() override { display_.RepaintVideo(); }
  void StopTimer() override { display_.StopTimer(); }
  void MarkLiveShown() override { display_.MarkLiveShown(); }
  void SetLiveFilterName(const std::string& name) override { display_.SetLiveFilterName(name.c_str()); }
  void ApplyColorValues(long hue, long saturation, long brightness, long contrast) override;
  void ReloadRendererSettings() override { display_.ReloadRendererSettings(); }
  HRESULT CopySnapshotToClipboard() override { return display_.CopySnapshotToClipboard(); }
  void StartSnapshotSeries(const std::string& pathPrefix, int count, int intervalMs) override;

  // IVideoDisplay (ShowVideo, LayoutVideo and SetLiveFilterName are shared with the above)
  void RefreshVideoPositions() override { display_.RefreshVideoPositions(); }
  void Repaint() override { display_.RepaintVideo(); }
  HWND GetWindow() override { return display_.OwnerWindow(); }
  bool HasOwnerWindow() override { return display_.OwnerWindow() != nullptr; }
  void AddGraph(IGraphBuilder* graph) override;
  // Forgets the graph without touching its renderer (the graph is being torn down).
  void EraseGraph(IGraphBuilder* graph) override;
  HRESULT AttachRenderer(IGraphBuilder* graph, bool suiteRenderer) override;
  void RemoveGraph(IGraphBuilder* graph, bool suiteRenderer) override { display_.RemoveGraph(graph, suiteRenderer); }

 private:
  CVideoDisplay display_;
};

std::unique_ptr<IVideoDisplayEngine> MakeProgramVideoDisplay(IAppController* controller);
// The recorder's view of a display the program made (null for any other display).
IVideoDisplay* RecorderDisplayOf(IVideoDisplayEngine* display);
