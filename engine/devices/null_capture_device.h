// The device of a viewer without a usable card: an empty graph holder whose every
// operation fails harmlessly. Graph building answers E_FAIL, getters none, false or 0,
// GetVolume -10001, GetYCSeparation 3 and GetGhostReducer 2.
#pragma once

#include "engine/devices/capture_device_base.h"

class CNullCaptureDevice final : public CCaptureDevice {
 public:
  CNullCaptureDevice() : CCaptureDevice(true) {}

  HRESULT Initialize(const std::string&, const std::u16string&, const std::string&, const std::string&,
                     DWORD) override {
    return E_FAIL;
  }
  HRESULT BuildPreviewGraph(int) override { return E_FAIL; }
  HRESULT SetCaptureFormat(bool) override { return E_FAIL; }
  HRESULT ApplyDeviceSettings() override { return E_FAIL; }
  void ConnectRecordStream(int) override {}
  HRESULT BuildRecordGraph(int, const std::string&) override { return E_FAIL; }
  HRESULT SetRecordFormat(const CRecordSettings&) override { return E_FAIL; }
  HRESULT RenderStream(bool, DWORD, WORD, bool) override { return E_FAIL; }
  HRESULT ConnectPreview(int, bool) override { return E_FAIL; }
  void TearDownGraph(int) override {}
  void ApplyVideoQuality(bool, bool) override {}
  std::string GetCaptureFilterName() override { return {}; }
  CVideoQuality* GetVideoQuality() override { return nullptr; }
  std::string GetDeviceTablePath() override { return {}; }
  std::string GetModelName() override { return {}; }
  bool IsAnalogAudioOutput() override { return false; }
  bool DistinguishSoundMultiplex() override { return false; }
  long GetVolume() override { return kVolumeUnknown; }
  void SetVolume(long) override {}
  std::string GetBoardName() override { return {}; }
  bool HasCaptureFilter() override { return false; }
  IBaseFilter* GetVideoFilter() override { return nullptr; }
  IBaseFilter* GetSoundFilter() override { return nullptr; }
  IPin* GetAudioOutPin() override { return nullptr; }
  IPin* GetVideoOutPin() override { return nullptr; }
  IPin* GetStreamOutPin() override { return nullptr; }
  bool SetYCSeparation(int) override { return false; }
  int GetYCSeparation() override { return 3; }
  bool SetGhostReducer(bool) override { return false; }
  int GetGhostReducer() override { return 2; }
};
