// The "M775": an AVerMedia card whose MPEG-2 encoder is the device "AVerMedia MPEG Encoder
// (61153)". Its live picture is the encoder's own program stream, split by the "MPEG-2
// Demultiplexer" (pins "Audio" and "Video" made by the device) and decoded by the suite's
// MPEG-2 video decoder and audio converter. Encoder settings go to the card through the
// card maker's helper library, whose functions the device looks up by name on first use.
//
//   capture out 4 -> encoder -> [tee ->] demultiplexer: "Video" -> decoder -> renderer
//                                                         "Audio" -> converter -> audio renderer
#pragma once

#include "engine/cards/card_bindings.h"
#include "engine/devices/hardware_encoder_device.h"

#include <string>
#include <vector>

// The driver library with its entry points looked up by name on first use and kept by
// name; a name that was not found is looked up again the next time.
class CAverModule : public CAverLibrary {
 public:
  ~CAverModule() { Free(false); }
  // Unloads and keeps the names (their addresses are forgotten with the library).
  void SetPath(std::string fileName);
  void* GetProc(const char* name);
  template <typename F>
  F* Proc(const char* name) {
    return reinterpret_cast<F*>(GetProc(name));
  }
  // AVER_HWInit with the board code 9; 1 without the function.
  int HWInit();
  // AVER_Free and the library, when loaded; clearCache forgets the names too.
  void Free(bool clearCache);
  size_t CachedNames() const { return names_.size(); }
  int Lookups() const { return lookups_; }

 private:
  std::string path_;
  std::vector<std::string> names_;
  std::vector<void*> procs_;
  int lookups_ = 0;
};

// The thirteen MPEG parameters of a recording as the M775's driver takes them.
void FillMpegParamsM775(MpegEncoderParams& params, const CRecordSettings& settings);

class CDeviceM775 final : public CHardwareEncoderDevice {
 public:
  CDeviceM775() = default;
  ~CDeviceM775() override;

  HRESULT AddRenderers(int renderMode) override;
  IPin* GetPreviewVideoPin() override;
  IPin* GetCaptureAudioPin() override;
  IPin* GetCaptureVideoPin() override { return nullptr; }
  virtual HRESULT ConfigureEncoder(const CRecordSettings& settings);

  HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath, const std::string& modelName,
                     const std::string& matchedId, DWORD deviceNumber) override;
  HRESULT SetCaptureFormat(bool liveFormat) override;
  void ConnectRecordStream(int renderMode) override;
  HRESULT BuildRecordGraph(int renderMode, const std::string& formatName) override;
  HRESULT SetRecordFormat(const CRecordSettings& settings) override;
  HRESULT RenderStream(bool, DWORD, WORD, bool) override { return S_OK; }
  HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) override;
  void TearDownGraph(int renderMode) override;
  IPin* GetStreamOutPin() override;
  bool SetYCSeparation(int mode) override;
  int GetYCSeparation() override;
  bool SetGhostReducer(bool on) override;
  int GetGhostReducer() override;

  IBaseFilter* Encoder() const { return encoder_; }
  IBaseFilter* Demultiplexer() const { return demux_; }
  CAverModule& Module() { return module_; }

 private:
  CComPtr<IBaseFilter> encoder_;
  CComPtr<IBaseFilter> demux_;
  CComPtr<IBaseFilter> tee_;
  CAverModule module_;
};
