// The one interface through which the viewer drives a TV capture card. Each card model
// has a class behind it; all derive from the common capture-device base. A plain
// abstract class (no reference counting): the destructor and then pure operations, in
// the order of the interface's table. Every call comes on the user-interface thread.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>

struct IBaseFilter;
struct IPin;
class CCaptureDevice;
class CVideoQuality;
class CRecordSettings;
struct RecordRequest;

class ICaptureDevice {
 public:
  virtual ~ICaptureDevice() = default;
  virtual HRESULT Initialize(const std::string& deviceTablePath, const std::u16string& devicePath,
                             const std::string& modelName, const std::string& matchedId,
                             DWORD deviceNumber) = 0;
  virtual HRESULT BuildPreviewGraph(int renderMode) = 0;
  virtual HRESULT SetCaptureFormat(bool liveFormat) = 0;
  virtual HRESULT ApplyDeviceSettings() = 0;
  virtual HRESULT PrepareRecord(const RecordRequest& request, const CRecordSettings& settings) = 0;
  virtual HRESULT OnGraphRunning() = 0;
  virtual void ConnectRecordStream(int renderMode) = 0;
  virtual HRESULT AuxiliaryHook() = 0;
  virtual HRESULT BuildRecordGraph(int renderMode, const std::string& codecName) = 0;
  virtual HRESULT SetRecordFormat(const CRecordSettings& settings) = 0;
  virtual HRESULT RenderStream(bool stereo, DWORD sampleRate, WORD bitsPerSample,
                               bool hardwareMpeg2) = 0;
  virtual HRESULT ConnectPreview(int renderMode, bool hardwareMpeg2) = 0;
  virtual void TearDownGraph(int renderMode) = 0;
  virtual void ApplyVideoQuality(bool bind, bool save) = 0;
  virtual CCaptureDevice* GetCaptureDevice() = 0;
  virtual std::string GetCaptureFilterName() = 0;
  virtual CVideoQuality* GetVideoQuality() = 0;
  virtual LRESULT ProcessGraphEvents(WPARAM wParam, LPARAM lParam) = 0;
  virtual std::string GetDeviceTablePath() = 0;
  virtual std::string GetModelName() = 0;
  virtual bool IsAnalogAudioOutput() = 0;
  virtual bool DistinguishSoundMultiplex() = 0;
  virtual long GetVolume() = 0;
  virtual void SetVolume(long volume) = 0;
  virtual std::string GetBoardName() = 0;
  virtual bool HasCaptureFilter() = 0;
  virtual IBaseFilter* GetVideoFilter() = 0;
  virtual IBaseFilter* GetSoundFilter() = 0;
  virtual IPin* GetAudioOutPin() = 0;
  virtual IPin* GetVideoOutPin() = 0;
  virtual IPin* GetStreamOutPin() = 0;
  virtual bool SetYCSeparation(int mode) = 0;
  virtual int GetYCSeparation() = 0;
  virtual bool SetGhostReducer(bool on) = 0;
  virtual int GetGhostReducer() = 0;
  virtual LRESULT CheckFirmware(WPARAM a, LPARAM b) = 0;
  virtual void Poll() = 0;
  virtual void FlushAudio() = 0;
};
