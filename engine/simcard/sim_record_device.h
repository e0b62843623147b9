// A capture device on a simulated card, as much of one as a recording format needs: the
// card's capture filter in a graph of its own, its output pins, its model name and, for
// the card families that take them, the encoder parameters through the card's helper
// library (loaded from the install folder): the 1000TV and 1500TV/miniHW from the formats,
// the 1700TV, M775 and M111 from the preset when the recording format is set.
//
// Pins handed to the formats:
//   video   the capture pin of pictures ("Video Capture", the 1000TV's "Video IYUV");
//           on the 1700TV the card's MPEG video, taken out of its stream
//   audio   the capture pin of PCM sound
//   stream  the card's encoded program stream ("MPEG Stream", "Video/Muxed Out" on the 1000TV); for the hardware stream format,
//           which multiplexes the card's video itself, the video taken out of it
// The card's program stream is taken apart by the MPEG-2 Demultiplexer where a format needs
// the video alone, and cut into timed pictures (picture_cutter.h).
#pragma once

#include "engine/cards/card_bindings.h"
#include "interface/capture_device.h"
#include "platform/com/unknown.h"
#include "platform/dshow/streaming_interfaces.h"

#include <string>

class CSimRecordDevice : public ICaptureDevice, public IMpegParamDevice {
 public:
  CSimRecordDevice() = default;
  ~CSimRecordDevice() override;

  // Finds the card's capture filter by friendly name and puts it in a new graph.
  HRESULT Open(const std::string& friendlyName);
  IGraphBuilder* Graph() const { return graph_.Get(); }
  IBaseFilter* CaptureFilter() const { return capture_.Get(); }
  const std::string& FriendlyName() const { return name_; }
  // Whether the card has its own MPEG encoder.
  bool HardwareEncoder() const { return hardwareEncoder_; }

  // ICaptureDevice: what the recording steps use.
  HRESULT BuildRecordGraph(int renderMode, const std::string& codecName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  void TearDownGraph(int renderMode) override;
  std::string GetModelName() override { return model_; }
  IBaseFilter* GetVideoFilter() override { return nullptr; }
  IBaseFilter* GetSoundFilter() override { return nullptr; }
  IPin* GetAudioOutPin() override { return audio_.Get(); }
  IPin* GetVideoOutPin() override { return video_.Get(); }
  IPin* GetStreamOutPin() override { return stream_.Get(); }
  CCaptureDevice* GetCaptureDevice() override { return nullptr; }
  std::string GetCaptureFilterName() override { return name_; }
  bool HasCaptureFilter() override { return capture_ != nullptr; }

  // IMpegParamDevice: the 1000TV and 1500TV/miniHW families' helper libraries.
  bool SetMpegParams(const MpegEncoderParams& params) override;

  // The rest of the interface: nothing to do for a recording of its own.
  HRESULT Initialize(const std::string&, const std::u16string&, const std::string&, const std::string&, DWORD) override {
    return S_OK;
  }
  HRESULT BuildPreviewGraph(int) override { return S_OK; }
  HRESULT SetCaptureFormat(bool) override { return S_OK; }
  HRESULT ApplyDeviceSettings() override { return S_OK; }
  HRESULT PrepareRecord(const RecordRequest&, const CRecordSettings&) override { return S_OK; }
  HRESULT OnGraphRunning() override { return S_OK; }
  void ConnectRecordStream(int) override {}
  HRESULT AuxiliaryHook() override { return S_OK; }
  HRESULT RenderStream(bool, DWORD, WORD, bool) override { return S_OK; }
  HRESULT ConnectPreview(int, bool) override { return S_OK; }
  void ApplyVideoQuality(bool, bool) override {}
  CVideoQuality* GetVideoQuality() override { return nullptr; }
  LRESULT ProcessGraphEvents(WPARAM, LPARAM) override { return 0; }
  std::string GetDeviceTablePath() override { return {}; }
  bool IsAnalogAudioOutput() override { return false; }
  bool DistinguishSoundMultiplex() override { return false; }
  long GetVolume() override { return 0; }
  void SetVolume(long) override {}
  std::string GetBoardName() override { return name_; }
  bool SetYCSeparation(int) override { return false; }
  int GetYCSeparation() override { return 0; }
  bool SetGhostReducer(bool) override { return false; }
  int GetGhostReducer() override { return 0; }
  LRESULT CheckFirmware(WPARAM, LPARAM) override { return 0; }
  void Poll() override {}
  void FlushAudio() override {}

 private:
  HRESULT SplitStream(CComPtr<IPin>& videoOut);

  std::string name_, model_;
  bool hardwareEncoder_ = false;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<IBaseFilter> capture_, demux_, cutter_;
  CComPtr<IPin> video_, audio_, stream_;
  CAverBinding1000TV aver1000_;
  CAverBinding1500TV aver1500_;
  CAverBinding1700TV aver1700_;
  CAverBindingM775 aver775_;
  CAverBindingM111 aver111_;
  IBaseFilter* captureField_ = nullptr;  // what the 1700TV's library reads at each call
};
