// The complete default device of cards whose capture filter has a hardware MPEG encoder
// and standard pins: a preview video pin, capture video and audio pins and an encoded
// stream pin, found by pin category and major type. Models derive from it and override a
// few operations and the hooks below.
//
// Preview road:   preview video pin -> video renderer, capture audio pin -> audio renderer
// Recording road: render mode 3: the video pin -> "Null Renderer"; other modes: capture
//                 audio -> "Infinite Pin Tee Filter" -> audio renderer (a free tee output
//                 for the recording format), the video pin -> video renderer.
#pragma once

#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"

#include <memory>

class CHardwareEncoderDevice : public CCaptureDevice {
 public:
  CHardwareEncoderDevice() = default;
  ~CHardwareEncoderDevice() override;

  // ---- hooks the models override
  HRESULT FindInterface(REFIID iid, void** object) override { return CCaptureDevice::FindInterface(iid, object); }
  virtual HRESULT AddRenderers(int renderMode);
  void ApplyTunerDefaults() override;
  // Pins of the capture filter; borrowed, or null.
  virtual IPin* GetAnalogVideoInPin();
  virtual IPin* GetPreviewVideoPin();
  virtual IPin* GetCaptureVideoPin();
  virtual IPin* GetCaptureAudioPin();

  // ---- ICaptureDevice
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
  IBaseFilter* GetVideoFilter() override;
  IPin* GetAudioOutPin() override;
  IPin* GetVideoOutPin() override;
  IPin* GetStreamOutPin() override;

  WORD LiveVideoBitRate() const { return liveVideoBitRate_; }
  WORD LiveAudioBitRate() const { return liveAudioBitRate_; }
  WORD PinPVideoBitRate() const { return pinpVideoBitRate_; }
  const std::string& HelperLibraryPath() const { return helperPath_; }

 protected:
  IBaseFilter* ClockFilter() override { return audioRenderer_; }

  std::unique_ptr<CVideoQuality> quality_;
  std::string boardName_;
  std::u16string audioRendererName_ = u"Default DirectSound Device";
  CComPtr<IBaseFilter> audioRenderer_;
  CComPtr<IBaseFilter> audioTee_;
  CComPtr<IBaseFilter> nullRenderer_;
  std::string helperPath_;
  int liveClockMode_ = 1;
  int recordClockMode_ = 1;
  WORD liveVideoBitRate_ = 4000;
  WORD liveAudioBitRate_ = 256;
  WORD pinpVideoBitRate_ = 2000;
};

// Shared by the device classes: the picture-settings contract of ApplyVideoQuality.
void ApplyVideoQualityTo(CVideoQuality* quality, IBaseFilter* capture, bool bind, bool save);
// A new system filter (Null Renderer, Infinite Pin Tee Filter) added under its name; null (logged) on failure.
IBaseFilter* AddSystemFilter(CCaptureDevice& device, const CLSID& clsid, const std::u16string& name);
