// The AVI recording format ("AVI", "その他"): the capture graph builder's AVI multiplexer
// with its file writer for path base + ".AVI", the video through a compressor of the
// video compressor category chosen by its friendly name ("AVICodec"; the first one when
// the name is empty, none when no compressor has the name), the sound as PCM; the
// capture pins get the preset's frame time, picture size and audio format first.
#pragma once

#include "platform/media/mux_filter.h"
#include "tvengine/cap_exec.h"

namespace APE {

class CCodecAVI final : public CCodecBase {
 public:
  CCodecAVI(const CRecordingPreset& preset, const std::string& pathBase);
  ~CCodecAVI() override;
  HRESULT Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                IBaseFilter* audioSource) override;
  std::string GetExtension() const override { return "AVI"; }
  const std::string& OutputPath() const { return output_; }
  // 10010000 / frames per second in 100-ns units (333666 for "29.97"); 0 when the
  // frame-rate text gives no frames per second, and then the capture keeps its own.
  REFERENCE_TIME FrameTime() const;
  // The compressor Build put into the graph as "CODEC" (null when none).
  IBaseFilter* Compressor() const { return compressor_.Get(); }

 private:
  CRecordingPreset preset_;
  std::string output_;
  CComPtr<IBaseFilter> mux_;
  CComPtr<IFileSinkFilter> sink_;
  CComPtr<IConfigAviMux> config_;
  CComPtr<IBaseFilter> compressor_;
};

}  // namespace APE
