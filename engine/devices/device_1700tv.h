// The "ELSA EX-VISION 1700TV" on its analogue capture driver: the capture filter's
// preview pin delivers MPEG video whose encoder (stream type, size, bit rate, audio mode,
// Y/C separation, ghost reducer) is steered through the card maker's helper library; the
// device decodes that stream itself for the live picture. The library is loaded by every
// graph build (AVER_HWInit gets the address of the device's capture-filter field) and
// unloaded by every teardown.
//
//   live:   preview pin -> "VELMORA MPEG-2 Video Decoder" (picture-in-picture: "AVI
//           Decompressor") -> renderer; "Audio Capture" -> audio renderer
//   record: preview pin -> renderer (intelligent connect pulls the format's decoder in);
//           "Audio Capture" -> tee -> audio renderer, a free tee output for the format
#pragma once

#include "engine/cards/card_bindings.h"
#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"

#include <memory>

class CDevice1700TV final : public CCaptureDevice {
 public:
  CDevice1700TV() = default;
  ~CDevice1700TV() override;

  HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath, const std::string& modelName,
                     const std::string& matchedId, DWORD deviceNumber) override;
  HRESULT BuildPreviewGraph(int renderMode) override;
  HRESULT SetCaptureFormat(bool liveFormat) override;
  void ConnectRecordStream(int renderMode) override;
  HRESULT BuildRecordGraph(int renderMode, const std::string& formatName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample, bool hardwareMpeg2) override;
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  void ApplyVideoQuality(bool bind, bool save) override;
  CVideoQuality* GetVideoQuality() override { return quality_.get(); }
  std::string GetBoardName() override { return boardName_; }
  IBaseFilter* GetVideoFilter() override { return capture_; }
  IPin* GetAudioOutPin() override;
  IPin* GetVideoOutPin() override;
  IPin* GetStreamOutPin() override { return nullptr; }
  bool SetYCSeparation(int mode) override;
  int GetYCSeparation() override;
  bool SetGhostReducer(bool on) override;
  int GetGhostReducer() override;

  const CAverBinding1700TV& Binding() const { return binding_; }
  WORD LiveVideoBitRate() const { return liveVideoBitRate_; }
  IBaseFilter* PreviewDecoder() const { return previewDecoder_; }

 private:
  HRESULT AddGraphParts(int renderMode);
  void LoadDriver();
  IPin* PreviewPin();

  std::unique_ptr<CVideoQuality> quality_;
  std::string boardName_;
  std::u16string audioRendererName_ = u"Default DirectSound Device";
  CComPtr<IBaseFilter> audioRenderer_;
  CComPtr<IBaseFilter> audioTee_;
  CComPtr<IBaseFilter> previewDecoder_;
  CAverBinding1700TV binding_;
  // The capture filter as the helper library reads it (through its address) while loaded.
  IBaseFilter* captureField_ = nullptr;
  int ycValue_ = 0;
  int ghostValue_ = 0;
  std::string helperDll_;
  WORD liveVideoBitRate_ = 4000;
};
