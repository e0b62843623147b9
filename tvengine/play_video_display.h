// The play graph's picture through the application engine's video display: the output
// the engine hands the play graph once its video display exists
// (CPlayGraph::SetVideoOutput).
#pragma once

#include "tvengine/play_graph.h"
#include "tvengine/video_display.h"

namespace pelsetup2 {

class CVideoDisplayPlayOutput final : public IPlayVideoOutput {
 public:
  explicit CVideoDisplayPlayOutput(CEngineVideoDisplay& display) : display_(display) {}
  HRESULT Render(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source,
                 IPin* videoPin) override {
    return display_.Render(builder, graph, source, nullptr, videoPin, nullptr, nullptr);
  }
  void Detach(IGraphBuilder* graph) override { display_.Detach(graph); }
  void DropPicture() override { display_.ShowPlayback(false); }

 private:
  CEngineVideoDisplay& display_;
};

}  // namespace pelsetup2
