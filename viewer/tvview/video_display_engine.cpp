#include "viewer/tvview/video_display_engine.h"

#include <algorithm>

namespace {
DWORD Clamp(long v) { return static_cast<DWORD>(std::max(0L, v)); }
}  // namespace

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
  display_.AttachRenderer(graph, suiteRenderer);
  return S_OK;
}

std::unique_ptr<IVideoDisplayEngine> MakeProgramVideoDisplay(IAppController* controller) {
  return std::make_unique<CProgramVideoDisplay>(controller);
}

IVideoDisplay* RecorderDisplayOf(IVideoDisplayEngine* display) {
  return dynamic_cast<CProgramVideoDisplay*>(display);
}
