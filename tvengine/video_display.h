// The video display: puts the video of every graph the engine builds (the live TV graph
// and the play graph) into the client's owner window through the deinterlacing renderer
// "VELMORA Video Renderer2", shows or hides the live picture with its sound, keeps the
// overlays in place while the window moves, starts still-picture series and passes colour
// reloads on. One per application engine (CEngineVideoDisplay; the viewer's display of
// engine/player, CVideoDisplay, serves the viewer's controller instead).
//
// The owner window is named by a 32-bit handle: the native window id of the client's
// widget (QWidget::winId()), which is also where the graphs' event notices are posted.
#pragma once
#include "platform/dshow/device_interfaces.h"
#include "tvengine/app_engine.h"
#include <memory>
#include <set>
#include <string>

struct IVideoRendererControl;
class QTimer;
class QWidget;

namespace pelsetup2 {

inline constexpr char kVideoRendererName[] = "VELMORA Video Renderer2";

class CEngineVideoDisplay final : public IVideoDisplayEngine {
 public:
  explicit CEngineVideoDisplay(CAppEngine& engine);
  ~CEngineVideoDisplay() override;
  CEngineVideoDisplay(const CEngineVideoDisplay&) = delete;
  CEngineVideoDisplay& operator=(const CEngineVideoDisplay&) = delete;

  // Renders the source (or the given pins) into the renderer bound to the owner window;
  // 7 without a builder, or without both the source and the video pin.
  HRESULT Render(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source,
                 const GUID* pinCategory, IPin* videoPin, IPin* audioPin,
                 IBaseFilter* audioRenderer);
  void Detach(IGraphBuilder* graph);
  void ClearOwnerWindow();
  void SetLiveSourceName(const std::string& name);
  void ShowVideo(bool show);
  void Repaint();
  void UpdateOverlays();
  void ReloadColorSettings();
  void StartSnapshotSeries(const std::string& path, LONG count, DWORD intervalMs);
  // The renderer's control interface in a graph (a new reference); E_NOINTERFACE when absent.
  HRESULT FindRenderer(IGraphBuilder* graph, IVideoRendererControl** control);

  // IVideoDisplayEngine (the application engine's calls).
  void Start() override;
  void Finalize() override;
  void SetOwnerWindow(LONG hwnd) override;
  void StartSnapshots(const std::string& path, LONG count, DWORD intervalMs) override;
  void ApplyColours(DWORD hue, DWORD saturation, DWORD brightness, DWORD contrast) override;
  HRESULT ShowLive() override;
  void ShowPlayback(bool on) override;

  // The tracking timer's work (every 300 ms while an owner is set; tests may call it).
  void Tick();
  LONG OwnerWindow() const { return owner_; }
  bool ShowFlag() const { return show_; }
  // The owner's screen rectangle as last recorded (all 0: not recorded).
  const RECT& RecordedRect() const { return rect_; }
  std::size_t TrackedGraphs() const { return graphs_.size(); }

 private:
  QWidget* OwnerWidget() const;
  void RecordRect();
  bool HoldsLiveSource(IGraphBuilder* graph) const;
  std::unique_ptr<QTimer> timer_;
  RECT rect_{};

  CAppEngine& engine_;
  std::set<IGraphBuilder*> graphs_;
  bool show_ = false;
  std::string liveSource_;
  LONG owner_ = 0;
};

}  // namespace pelsetup2
