// The "ELSA EX-VISION 1500TV" (and the "ELSA EX-VISION miniHW", the same card under another
// name): a hardware MPEG-2 encoder card whose capture filter offers capture-category
// video and audio pins and an encoded stream pin. The encoder, the audio capture format,
// the volume, the 3D Y/C separation and the ghost reducer go through the card maker's
// helper library, every call with the capture filter first. An optional noise filter
// ("AVerMedia Noise Reduction Filter", the tuner key's UseASNR) sits in the video path.
// Poll drops audio delay that builds up in the audio renderer.
//
//   live:       capture video [-> noise filter] -> renderer; capture audio -> audio renderer
//   recording:  hardware MPEG-2 as live; software encoding: capture audio -> tee ->
//               audio renderer (a free tee output for the format)
#pragma once

#include "engine/cards/card_bindings.h"
#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"

#include <memory>

class CDevice1500TV : public CCaptureDevice, public IMpegParamDevice {
 public:
  CDevice1500TV() = default;
  ~CDevice1500TV() override;

  HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath, const std::string& modelName,
                     const std::string& matchedId, DWORD deviceNumber) override;
  HRESULT BuildPreviewGraph(int renderMode) override;
  HRESULT SetCaptureFormat(bool liveFormat) override;
  HRESULT ApplyDeviceSettings() override;
  HRESULT PrepareRecord(const RecordRequest& request, const CRecordSettings& settings) override;
  void ConnectRecordStream(int renderMode) override;
  HRESULT BuildRecordGraph(int renderMode, const std::string& codecName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample, bool hardwareMpeg2) override;
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  void ApplyVideoQuality(bool bind, bool save) override;
  CVideoQuality* GetVideoQuality() override { return quality_.get(); }
  long GetVolume() override { return GraphVolume(); }
  void SetVolume(long volume) override { SetGraphVolume(volume); }
  std::string GetBoardName() override { return boardName_; }
  IBaseFilter* GetVideoFilter() override;
  IPin* GetAudioOutPin() override;
  IPin* GetVideoOutPin() override;
  IPin* GetStreamOutPin() override;
  bool SetYCSeparation(int mode) override;
  int GetYCSeparation() override;
  bool SetGhostReducer(bool on) override;
  int GetGhostReducer() override;
  LRESULT CheckFirmware(WPARAM a, LPARAM b) override;
  void Poll() override;
  void FlushAudio() override;

  // The recording format's encoder parameters: false while the firmware is not loaded.
  bool SetMpegParams(const MpegEncoderParams& params) override;

  // The driver call with its result and the trace (4 without a capture filter, 1 without the function).
  const CAverBinding1500TV& Binding() const { return binding_; }
  DWORD DriverVolume() const { return driverVolume_; }
  IBaseFilter* NoiseFilter() const { return noise_; }

 protected:
  IBaseFilter* ClockFilter() override { return audioRenderer_; }

 private:
  IPin* CaptureVideoPin();
  IPin* CaptureAudioPin();
  HRESULT AddRenderers(int renderMode);
  void SetNoiseReduction(DWORD algorithm, DWORD level0, DWORD level1);
  // The audio renderer's fullness has reached the threshold (or always): drop what it holds.
  void FlushAudioRenderer(bool always);
  // The capture video pin, through the noise filter when there is one.
  IPin* VideoSource(const char* what);

  long cachedVolume_ = kVolumeUnknown;
  std::string boardName_;
  CAverBinding1500TV binding_;
  CComPtr<IBaseFilter> audioRenderer_;
  CComPtr<IBaseFilter> audioTee_;
  CComPtr<IBaseFilter> noise_;
  std::string mpeg2PinName_;
  std::u16string audioRendererName_ = u"Default DirectSound Device";
  bool useDefaultClock_ = false;
  DWORD audioSampleRate_ = 48000;
  DWORD driverVolume_ = 0;
  std::unique_ptr<CVideoQuality> quality_;
};

class CDeviceMiniHW final : public CDevice1500TV {};
