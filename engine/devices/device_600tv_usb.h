// The "ELSA EX-VISION 600TV USB": a USB capture device without encoder whose sound does
// not come through its capture filter. The live picture is the capture filter's first
// output on the renderer (the sound reaches the sound card by its own way: no audio
// renderer, no volume). A recording adds the user's audio capture device (the settings'
// DirectShowAudioCaptureDevice) with its select pin switched on at the mix level kept in
// the tuner key's PCMVolume (-20..20). An optional auxiliary filter (HelperFilter, a class
// identifier) answers the device interfaces the capture filter lacks.
#pragma once

#include "engine/devices/capture_device_base.h"
#include "engine/recorder/video_quality.h"

#include <memory>

struct CSoundCaptureSettings {
  double mixLevel = 1.0;
  std::u16string deviceName;
  std::u16string selectPinName;
  CComPtr<IBaseFilter> filter;
};

// The mix level of a PCMVolume value: (value + 20) x 0.025.
double MixLevelOfPcmVolume(LONG value);

class CDevice600TVUSB final : public CCaptureDevice {
 public:
  CDevice600TVUSB() = default;
  ~CDevice600TVUSB() override;

  HRESULT FindInterface(REFIID iid, void** object) override;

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
  long GetVolume() override { return kVolumeUnknown; }
  void SetVolume(long) override {}
  std::string GetBoardName() override { return boardName_; }
  IBaseFilter* GetVideoFilter() override { return renderer_ ? renderer_.Get() : capture_.Get(); }
  IBaseFilter* GetSoundFilter() override { return sound_.filter; }
  IPin* GetAudioOutPin() override;
  IPin* GetVideoOutPin() override;
  IPin* GetStreamOutPin() override { return nullptr; }

  const CSoundCaptureSettings& SoundSettings() const { return sound_; }
  const GUID& HelperFilterClass() const { return helperClass_; }

 private:
  HRESULT ConnectVideo(int renderMode, bool direct);
  void AddSoundFilter();

  CSoundCaptureSettings sound_;
  std::string boardName_;
  GUID helperClass_{};
  CComPtr<IBaseFilter> renderer_;
  CComPtr<IBaseFilter> helper_;
  std::unique_ptr<CVideoQuality> quality_;
};
