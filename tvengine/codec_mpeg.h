// The MPEG recording format ("MPEG2 Video", "MPEG1 Video"): the pictures and the sound of
// the TV graph's sources encoded by two software encoders, multiplexed into a program
// stream by the system's MPEG-1/2 multiplexer and written by the system's File Writer into
// path base + ".MPG". The multiplexer works with its own stored settings.
#pragma once

#include "tvengine/cap_exec.h"

namespace APE {

// The filters, created by class: the two encoders (the platform's MPEG video and Layer-2
// encoders answer their classes, with the settings interface IMpegEncoderConfig: bit rate
// in kbit/s, stream type 1 MPEG-1 / 2 MPEG-2, 0, 0), the multiplexer and the File Writer;
// the names under which they join the graph.
inline constexpr WCHAR kMpegVideoEncoderName[] = u"MPEG Video Encoder";
inline constexpr WCHAR kMpegAudioEncoderName[] = u"MPEG Audio Encoder";
inline constexpr WCHAR kMpegMuxName[] = u"MPEG Mux";
inline constexpr WCHAR kMpegWriterName[] = u"MPEG Writer";

class CCodecMPEG final : public CCodecBase {
 public:
  CCodecMPEG(const CRecordingPreset& preset, const std::string& pathBase);
  ~CCodecMPEG() override;
  HRESULT Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                IBaseFilter* audioSource) override;
  std::string GetExtension() const override { return "MPG"; }
  const std::string& OutputPath() const { return output_; }
  // 2 for "MPEG2 Video", else 1.
  DWORD StreamType() const;

 private:
  CRecordingPreset preset_;
  std::string output_;
  CComPtr<IBaseFilter> writer_, mux_, videoEncoder_, audioEncoder_;
};

}  // namespace APE
