// The "M111": a capture card whose MPEG encoder is a device of its own in the encoder
// category ("ELSA EX-VISION 1700TV PCI BDA MPEG VES Encoder", found by the capture
// device's bus instance). A hardware recording feeds it from the capture filter's
// sixth output (the card's picture bus) and records its elementary-stream output; the
// encoder's MPEG parameters go through the card maker's helper library, which takes the
// filter first. DivX and MPEG-4 recordings (with digital sound) split the stream with a
// tee so that a software decoder can show it.
//
//   capture out 5 -> encoder -> [tee ->] the stream pin
//   capture video -> renderer (the base's preview); capture audio -> tee -> audio renderer
#pragma once

#include "engine/cards/card_bindings.h"
#include "engine/devices/hardware_encoder_device.h"

// The M111 family's helper library with its ghost-reducer setter.
class CAverApiM111 : public CAverBindingM111 {
 public:
  ~CAverApiM111() override { Unload(); }
  bool Load(const std::string& fileName);
  void Unload();
  // 4 without a card, 1 without the function, else the library's answer.
  int SetGhostReducer(IUnknown* card, int on);
  int (*SetGhostReducerFn)(IUnknown*, int) = nullptr;
};

// The thirteen MPEG parameters of a recording as the M111's driver takes them: video
// bit rate (4), peak (5), VBR (6), width (9), height (10), stream type (11).
void FillMpegParamsM111(MpegEncoderParams& params, const CRecordSettings& settings, int streamType);

class CDeviceM111 final : public CHardwareEncoderDevice {
 public:
  CDeviceM111() = default;
  ~CDeviceM111() override;

  HRESULT AddRenderers(int renderMode) override;
  IPin* GetCaptureVideoPin() override;

  HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath, const std::string& modelName,
                     const std::string& matchedId, DWORD deviceNumber) override;
  HRESULT PrepareRecord(const RecordRequest& request, const CRecordSettings& settings) override;
  HRESULT OnGraphRunning() override;
  HRESULT AuxiliaryHook() override;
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

  IBaseFilter* Encoder() const { return encoder_; }
  IBaseFilter* StreamTee() const { return tee_; }
  // The value SetYCSeparation gives the driver for a mode on the input routed now.
  int YCSeparationValue(int mode);

 private:
  CComPtr<IBaseFilter> encoder_;
  CComPtr<IBaseFilter> tee_;
  CAverApiM111 api_;
};
