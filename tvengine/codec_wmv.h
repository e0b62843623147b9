// The Windows Media recording format ("Windows Media Video 9/8/7"): a profile of one
// video and one audio stream made from the preset with the codecs the platform's
// Windows Media codec information offers, the WM ASF Writer configured with it and the
// two sources rendered into it; the file is path base + ".WMV".
#pragma once

#include "platform/media/wm_profile.h"
#include "tvengine/cap_exec.h"

namespace APE {

// The codec table: video and audio subtype and profile version of each codec name.
struct WmvCodecRow {
  const char* codecName;
  GUID videoSubtype;
  GUID audioSubtype;
  WMT_VERSION version;
  DWORD videoBufferWindowMs;
  DWORD keyFrameSeconds;
};
const WmvCodecRow* FindWmvCodecRow(const std::string& codecName);

// An audio format's bit rate fits the preset's when both round to the same kbit/s
// ((bit/s + 500) / 1000): 63500 fits 64000, 63499 does not.
constexpr bool WmvBitratesMatch(DWORD formatBps, DWORD presetBps) {
  return (static_cast<ULONGLONG>(formatBps) + 500) / 1000 ==
         (static_cast<ULONGLONG>(presetBps) + 500) / 1000;
}

inline constexpr DWORD kWmvAudioBufferWindowMs = 49152;
inline constexpr DWORD kWmvLanguage = 0x0411;

// A new video stream of the profile: bit rate, buffer window, the codec's format 0 fitted
// to the picture and 10000000 / fps per frame, quality, key-frame spacing, no VBR, the
// language. E_POINTER for a null out, E_INVALIDARG for a null profile or a zero fps; *out
// is set only on success.
HRESULT CreateVideoStreamConfig(IWMProfile* profile, IWMCodecInfo3* info, DWORD codecIndex,
                                DWORD bitrate, DWORD bufferWindowMs, LONG width, LONG height,
                                DWORD fps, DWORD quality, DWORD keyFrameSeconds, DWORD language,
                                IWMStreamConfig** out);

class CCodecWMV final : public CCodecBase {
 public:
  CCodecWMV(const CRecordingPreset& preset, const std::string& pathBase);
  ~CCodecWMV() override;
  HRESULT Build(ICaptureGraphBuilder2* builder, IBaseFilter* videoSource,
                IBaseFilter* audioSource) override;
  std::string GetExtension() const override { return "WMV"; }
  const std::string& OutputPath() const { return output_; }
  // The profile Build made (Build's steps up to the streams), for a look at its streams.
  HRESULT MakeProfile(IWMProfile** profile, WORD* videoStreamNumber) const;

 private:
  CRecordingPreset preset_;
  std::string output_;
  CComPtr<IBaseFilter> writer_;
};

}  // namespace APE
