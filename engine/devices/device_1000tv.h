// The "ELSA EX-VISION 1000TV": its capture filter offers raw pins "Video IYUV" and "Audio
// PCM" and an encoded pin "Video/Muxed Out"; its MPEG encoder is steered through the card
// maker's helper library (the library finds its card itself). The live picture passes
// through a converter (the class of the device table's LivePreFilter, added as "VELMORA
// IYUV Converter") to the renderer. Recordings in "HWMPEG2 Video" take the encoded pin;
// every other format is encoded in software from the raw pins, which the device splits
// with two "Tee/Sink-to-Sink Converter" filters and a second converter "...(rec)".
//
//   live:      Video IYUV -> converter -> renderer; Audio PCM -> audio renderer
//   software:  Video IYUV -> tee(video) -> converter -> renderer
//                                      \-> "Splitter" -> converter(rec) -> the format
//              Audio PCM -> tee(audio) -> audio renderer, a free output -> the format
#pragma once

#include "engine/cards/card_bindings.h"
#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"

#include <memory>

class CDevice1000TV final : public CCaptureDevice, public IMpegParamDevice {
 public:
  CDevice1000TV() = default;
  ~CDevice1000TV() override;

  HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath, const std::string& modelName,
                     const std::string& matchedId, DWORD deviceNumber) override;
  HRESULT BuildPreviewGraph(int renderMode) override;
  HRESULT SetCaptureFormat(bool liveFormat) override;
  void ConnectRecordStream(int renderMode) override;
  HRESULT BuildRecordGraph(int renderMode, const std::string& codecName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample, bool hardwareMpeg2) override;
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  void ApplyVideoQuality(bool bind, bool save) override;
  CVideoQuality* GetVideoQuality() override { return quality_.get(); }
  std::string GetBoardName() override { return boardName_; }
  IBaseFilter* GetVideoFilter() override { return nullptr; }
  IBaseFilter* GetSoundFilter() override { return nullptr; }
  IPin* GetAudioOutPin() override;
  IPin* GetVideoOutPin() override;
  IPin* GetStreamOutPin() override;
  bool SetYCSeparation(int mode) override;
  bool SetGhostReducer(bool on) override;

  bool SetMpegParams(const MpegEncoderParams& params) override;
  const CAverBinding1000TV& Binding() const { return binding_; }
  // The driver value of a Y/C separation mode for the input routed now; -1 for an unknown mode.
  int YCSeparationValue(int mode);

 private:
  HRESULT AddRenderers(int renderMode);
  HRESULT AddRecordBranch(int renderMode);
  IBaseFilter* AddConverter(const std::u16string& name);
  IPin* Pin(const char* name) const;

  std::string boardName_;
  CAverBinding1000TV binding_;
  GUID preFilter_{};
  std::u16string audioRendererName_ = u"Default DirectSound Device";
  CComPtr<IBaseFilter> audioRenderer_;
  CComPtr<IBaseFilter> liveConverter_;
  CComPtr<IBaseFilter> recordConverter_;
  CComPtr<IBaseFilter> videoTee_;
  CComPtr<IBaseFilter> audioTee_;
  std::unique_ptr<CVideoQuality> quality_;
};
