// The common base of every capture-device class. A device object is a contract in three
// layers:
//
//   CDeviceGraph     the graph holder: device enumerator, filter graph, capture graph
//                    builder, the tuning switches and the TV-audio table, with the graph
//                    services (state, filters, clock, events, volume). Made empty it
//                    holds nothing and every service answers as without a graph.
//   CCaptureDevice   + the settings of the model's device-table section every model
//                    shares, the capture filter of the configured card (found by its
//                    device path, or found again by the model identifier when its path
//                    changed), and the tuner, crossbar and TV-audio services.
//   model classes    implement ICaptureDevice on top (hardware-encoder base, 1000TV,
//                    1500TV, ...); CCaptureDevice answers the operations whose behaviour
//                    every model shares.
//
// Everything runs on the user-interface thread. The waits are bounded: a state change
// asks the graph at most 10000 times with a 100 ms time-out, a tuner settles for the
// model's settle time.
#pragma once

#include "interface/capture_device.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/streaming_interfaces.h"

#include <functional>
#include <string>
#include <vector>

class CRecordSettings;
class CDeviceTableSection;

// Render modes of the graph-building operations.
inline constexpr int kRenderNone = 0;
inline constexpr int kRenderSuite = 1;
inline constexpr int kRenderSystem = 2;
inline constexpr int kRenderVmr9 = 3;

// Volume answers.
inline constexpr long kVolumeUnknown = -10001;
inline constexpr long kVolumeSilent = -10000;

// The YUY2 subtype that an empty live or picture-in-picture subtype becomes.
inline constexpr GUID kSubtypeYuy2 = pel::MakeGuid("{32595559-0000-0010-8000-00AA00389B71}");

class CDeviceGraph {
 public:
  // empty false creates the device enumerator, the filter graph and the capture graph
  // builder and binds the builder to the graph; the first failure is kept in
  // CreationResult() (the factory then falls back to the null device).
  explicit CDeviceGraph(bool empty);
  virtual ~CDeviceGraph();
  CDeviceGraph(const CDeviceGraph&) = delete;
  CDeviceGraph& operator=(const CDeviceGraph&) = delete;

  HRESULT CreationResult() const { return creation_; }
  IGraphBuilder* Graph() const { return graph_; }
  ICaptureGraphBuilder2* Builder() const { return builder_; }
  ICreateDevEnum* DeviceEnumerator() const { return devices_; }

  // 0 stopped, 1 paused, 2 running. Without a graph 0 is S_OK and the others E_UNEXPECTED.
  HRESULT SetState(int state);
  HRESULT GetState(int& state);
  HRESULT AddFilter(IBaseFilter* filter, const std::u16string& name);
  HRESULT RemoveFilter(IBaseFilter* filter);
  HRESULT RemoveFilterByName(const std::u16string& name);
  // Disconnects the filter's pins (and their peers) first.
  HRESULT DisconnectAndRemove(IBaseFilter* filter);
  HRESULT RemoveAllFilters();
  // 0 no clock, 1 the graph's default clock, 2 a new system clock, 3 the clock of the
  // model's audio renderer; any other value is taken as 1.
  HRESULT SetSyncSource(int mode);
  // Drains and frees the pending events when graph is this device's graph; 0.
  LRESULT DrainGraphEvents(WPARAM wParam, LPARAM graph);
  // IBasicAudio of the graph; kVolumeUnknown on any failure.
  long GraphVolume();
  void SetGraphVolume(long volume);

  bool ForceTuning() const { return forceTuning_; }
  int TuningStopMode() const { return tuningStopMode_; }
  DWORD TunerSettleTime() const { return tunerSettleMs_; }
  void SetTuning(bool force, int stopMode) { forceTuning_ = force, tuningStopMode_ = stopMode; }
  void SetTunerSettleTime(DWORD ms) { tunerSettleMs_ = ms; }
  const LONG* TVAudioModeTable() const { return tvAudioModes_; }

 protected:
  // The filter whose clock SetSyncSource(3) takes; none here.
  virtual IBaseFilter* ClockFilter() { return nullptr; }

  CComPtr<ICreateDevEnum> devices_;
  LONG countryCode_ = 81;
  int tunerState_ = 0;  // 0 not asked, 1 no TV tuner, 2 a tuner
  CComPtr<IGraphBuilder> graph_;
  CComPtr<ICaptureGraphBuilder2> builder_;
  bool forceTuning_ = true;
  int tuningStopMode_ = 1;
  DWORD tunerSettleMs_ = 0;
  LONG tvAudioModes_[3] = {16, 32, 64};  // language A, language B, both
  HRESULT creation_ = S_OK;
};

// A video format of the device table: size, bit count and subtype.
struct CaptureFormat {
  LONG width = 0, height = 0;
  WORD bitCount = 0;
  GUID subtype{};
};

class CCaptureDevice : public CDeviceGraph, public ICaptureDevice {
 public:
  explicit CCaptureDevice(bool empty = false) : CDeviceGraph(empty) {}
  ~CCaptureDevice() override;

  // ---- common initialisation: the shared keys of the model section, then the device
  // re-find. False (device path emptied) when the card cannot be found.
  bool InitializeCommon(const std::string& deviceTablePath, const std::string& modelName,
                        const std::u16string& devicePath, const std::string& matchedId, DWORD deviceNumber);

  // ---- device lookup in a device category (the video input category unless said)
  HRESULT FindFilterByDevicePath(const GUID& category, IBaseFilter** filter, const std::u16string& path);
  HRESULT DevicePathExists(const GUID& category, const std::u16string& path, bool& exists);
  HRESULT FriendlyNameExists(const GUID& category, const std::u16string& name, bool& exists);
  HRESULT FindFilterByFriendlyName(const GUID& category, IBaseFilter** filter, const std::u16string& name);
  // The first device whose path begins with the configured path up to its last '#'.
  HRESULT FindFilterByDevicePathPrefix(const GUID& category, IBaseFilter** filter);
  // Device paths that contain the identifier ('\' read as '#', case ignored), in order.
  HRESULT CollectDevicePaths(const GUID& category, const std::string& identifier, std::vector<std::u16string>& paths);
  HRESULT EnumerateFriendlyNames(const GUID& category, std::vector<std::u16string>& names);

  // ---- the capture filter
  HRESULT AddCaptureFilter();
  void ReleaseCaptureFilter();
  IBaseFilter* CaptureFilter() const { return capture_; }
  const std::u16string& DevicePath() const { return devicePath_; }
  // The capture graph builder's search upstream from the capture filter.
  virtual HRESULT FindInterface(REFIID iid, void** object);

  // ---- tuner, crossbar, TV audio
  bool HasTuner(bool recheck);
  virtual void ApplyTunerDefaults();
  // tunerInput 1 antenna, 0 cable; tunerMode 1 TV, 2 FM radio.
  HRESULT TuneTuner(LONG channel, LONG tunerInput, LONG tunerMode, bool force);
  // The recorder's channel change: crossbar first, then the tuner, then the settle time.
  // The tuner's result, else the crossbar's.
  HRESULT Tune(DWORD inputKind, LONG channel, bool force);
  HRESULT SelectCrossbarInput(LONG videoType, bool force, LONG audioIndex);
  HRESULT GetRoutedVideoInputType(LONG& type);
  // Language 0..4 (none, normal, A, B, both); answers the TV-audio mode now in effect.
  LONG SetTVAudioLanguage(int language, bool force, LONG currentMode);

  // The suite renderer gets the product's Setting\Renderer key and reloads its settings.
  void BindRendererSettings(IBaseFilter* renderer, bool suiteRenderer);
  // Size, subtype and frame time of a capture pin for a recording.
  HRESULT SetRecordCaptureFormat(IPin* pin, const CRecordSettings& settings);
  const CaptureFormat& LiveFormat() const { return live_; }
  const CaptureFormat& PinPFormat() const { return pinp_; }

  // ---- what every model answers alike
  HRESULT ApplyDeviceSettings() override { return S_OK; }
  HRESULT PrepareRecord(const RecordRequest&, const CRecordSettings&) override { return S_OK; }
  HRESULT OnGraphRunning() override { return S_OK; }
  HRESULT AuxiliaryHook() override { return S_OK; }
  CCaptureDevice* GetCaptureDevice() override { return this; }
  std::string GetCaptureFilterName() override { return captureName_; }
  LRESULT ProcessGraphEvents(WPARAM wParam, LPARAM lParam) override { return DrainGraphEvents(wParam, lParam); }
  std::string GetDeviceTablePath() override { return deviceTablePath_; }
  std::string GetModelName() override { return modelName_; }
  bool IsAnalogAudioOutput() override { return analogAudioOutput_; }
  bool DistinguishSoundMultiplex() override { return distinguishSoundMultiplex_; }
  long GetVolume() override { return GraphVolume(); }
  void SetVolume(long volume) override { SetGraphVolume(volume); }
  bool HasCaptureFilter() override { return capture_ != nullptr; }
  IBaseFilter* GetSoundFilter() override { return nullptr; }
  bool SetYCSeparation(int) override { return false; }
  int GetYCSeparation() override { return 3; }
  bool SetGhostReducer(bool) override { return false; }
  int GetGhostReducer() override { return 2; }
  LRESULT CheckFirmware(WPARAM, LPARAM) override { return 0; }
  void Poll() override {}
  void FlushAudio() override {}

 protected:
  // Connects out to the first input of to, directly or with intelligent connect; logged.
  HRESULT ConnectPins(IPin* out, IBaseFilter* to, bool direct, const char* what);
  HRESULT ConnectPins(IPin* out, IPin* in, bool direct, const char* what);
  // The device's audio renderer by friendly name (audio renderer category), added under
  // that name; null (logged) when there is none.
  IBaseFilter* AddAudioRenderer(const std::u16string& name);
  // The renderer of a render mode from CreateVideoRenderer, added under its name.
  HRESULT AddVideoRenderer(int renderMode);

  bool distinguishSoundMultiplex_ = true;
  bool analogAudioOutput_ = false;
  std::string deviceTablePath_;
  std::string modelName_;
  CComPtr<IBaseFilter> capture_;
  std::u16string devicePath_;
  std::string captureName_;
  CaptureFormat live_, pinp_;
  WORD swMpegBitCount_ = 16;
  GUID swMpegSubtype_{};
  DWORD deviceNumber_ = 0;

 private:
  // Calls fn(moniker, device path, friendly name) for each device of the category until it answers true.
  HRESULT ForEachDevice(const GUID& category,
                        const std::function<bool(IMoniker*, const std::u16string&, const std::u16string&)>& fn);
  bool ReFindDevice(const std::string& matchedId);
};

// The audio renderer name of the product's Setting key ("DirectSoundDevice") when such a
// renderer exists, else "Default DirectSound Device".
std::u16string ReadAudioRendererName(CCaptureDevice& device);
// The folder of the helper libraries joined with a HelperDll value (a plain file name;
// anything with a folder part gives an empty path).
std::string HelperLibraryFile(const std::string& helperDll);
// The device's view mode (single view without a controller).
int CurrentViewMode();
