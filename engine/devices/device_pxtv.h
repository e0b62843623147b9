// The "PLEXTOR PX-TV402U" and "PLEXTOR PX-TV432P": hardware encoders for MPEG-1, MPEG-2,
// MPEG-4 and DivX configured through the card maker's private interfaces, whose capability
// lists the devices search for the codec, frame size and frame rate of the recording
// preset (px_vendor_records.h). The PX-TV402U's encoder lives in its capture filter; the
// PX-TV432P has a separate encoder, "PX-TV432P MPEG VES Encoder", whose device path is
// derived from the capture device's path, and picture controls (Y/C separation, ghost
// reducer) on its capture filter.
//
//   402U: capture video -> tee -> renderer (decoded) and the stream pin
//   432P: capture out 5 -> encoder -> [tee ->] the stream pin
#pragma once

#include "engine/devices/hardware_encoder_device.h"
#include "engine/devices/px_vendor_records.h"

class CDevicePXTV402U final : public CHardwareEncoderDevice {
 public:
  CDevicePXTV402U() = default;
  ~CDevicePXTV402U() override;

  IPin* GetCaptureVideoPin() override;
  IPin* GetCaptureAudioPin() override;

  HRESULT BuildPreviewGraph(int renderMode) override;
  HRESULT SetCaptureFormat(bool liveFormat) override;
  HRESULT BuildRecordGraph(int renderMode, const std::string& formatName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  IBaseFilter* GetVideoFilter() override;
  IPin* GetStreamOutPin() override;

  HRESULT ConfigureEncoder(const CRecordSettings& settings, bool recording);
  IBaseFilter* StreamTee() const { return tee_; }

 private:
  IPin* CaptureCategoryVideoPin();

  CComPtr<IUnknown> status_;
  CComPtr<IBaseFilter> tee_;
};

class CDevicePXTV432P final : public CHardwareEncoderDevice {
 public:
  CDevicePXTV432P() = default;
  ~CDevicePXTV432P() override;

  void ApplyTunerDefaults() override;
  IPin* GetCaptureVideoPin() override;

  HRESULT BuildRecordGraph(int renderMode, const std::string& formatName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  IBaseFilter* GetVideoFilter() override;
  IPin* GetStreamOutPin() override;
  bool SetYCSeparation(int mode) override;
  int GetYCSeparation() override;
  bool SetGhostReducer(bool on) override;
  int GetGhostReducer() override;

  // The result of the base's SetRecordFormat for a format the encoder does not make.
  HRESULT ConfigureEncoder(const CRecordSettings& settings, HRESULT baseResult);
  IBaseFilter* Encoder() const { return encoder_; }
  // The encoder's device path of a capture device path.
  static std::u16string EncoderPath(const std::u16string& capturePath);

 private:
  CComPtr<IPxTvVideoProcessing> processing_;
  CComPtr<IBaseFilter> encoder_;
  CComPtr<IBaseFilter> tee_;
};
