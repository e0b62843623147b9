#include "viewer/tvview/video_display_engine.h"

#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <algorithm>

PEL_TRACE_CHANNEL(display);

namespace {
DWORD Clamp(long v) { return static_cast<DWORD>(std::max(0L, v)); }
}  // namespace

void CProgramVideoDisplay::SetOwnerWindow(HWND window) {
  if (window && IsWindow(window)) {
    PEL_TRACE(display, "video owner %p refused: a message window, not a widget", static_cast<void*>(window));
    return;
  }
  PEL_TRACE(display, "video owner %p", static_cast<void*>(window));
  display_.SetOwnerWindow(window);
}

void CProgramVideoDisplay::ShowVideo(bool show) {
  PEL_TRACE(display, "live picture %s (owner %p)", show ? "shown" : "hidden", static_cast<void*>(display_.OwnerWindow()));
  display_.ShowVideo(show);
}

void CProgramVideoDisplay::AddGraph(IGraphBuilder* graph) {
  PEL_TRACE(display, "graph %p joins", static_cast<void*>(graph));
  display_.AddGraph(graph);
}

void CProgramVideoDisplay::ApplyColorValues(long hue, long saturation, long brightness, long contrast) {
  display_.ApplyColorValues(Clamp(hue), Clamp(saturation), Clamp(brightness), Clamp(contrast));
}

void CProgramVideoDisplay::StartSnapshotSeries(const std::string& pathPrefix, int count, int intervalMs) {
  if (count <= 0 || intervalMs < 0) return;
  display_.StartSnapshotSeries(pathPrefix.c_str(), count, static_cast<DWORD>(intervalMs));
}

void CProgramVideoDisplay::EraseGraph(IGraphBuilder* graph) {
  // CVideoDisplay keeps no other state per graph than the set; a graph that was unbound
  // first (RemoveGraph) is already gone from it.
  if (graph && display_.HasGraph(graph)) display_.RemoveGraph(graph, true);
}

HRESULT CProgramVideoDisplay::AttachRenderer(IGraphBuilder* graph, bool suiteRenderer) {
  if (!graph) return E_POINTER;
  PEL_TRACE(display, "graph %p bound to %p (%s renderer)", static_cast<void*>(graph),
            static_cast<void*>(display_.OwnerWindow()), suiteRenderer ? "the suite's" : "the system");
  display_.AttachRenderer(graph, suiteRenderer);
  return S_OK;
}

std::unique_ptr<IVideoDisplayEngine> MakeProgramVideoDisplay(IAppController* controller) {
  return std::make_unique<CProgramVideoDisplay>(controller);
}

IVideoDisplay* RecorderDisplayOf(IVideoDisplayEngine* display) {
  return dynamic_cast<CProgramVideoDisplay*>(display);
}
