// The capture graph of one live stream: the devices of one analogue TV card (capture, TV
// audio, crossbar, tuner), the analogue chain between them, tuning by input kind and
// channel, the TV sound mode, and the card's finished MPEG stream connected to the
// network writer (which writes it into the client's socket) beside a Null Renderer for
// the output the stream does not use. The card models (tv_core_models.h) add their
// encoder parts and say which pins feed the writer and the Null Renderer.
//
// Calling order: Create, AddFilters, SetupFilters, SetSocket, ConnectFilters,
// SetAudioMode(true); the graph runs; SetChannel and SetAudioMode(false) at any time;
// Destroy at the end (the socket is taken back from the writer before the filters go).
#pragma once

#include "servers/mrllive/filter_graph_base.h"
#include "servers/mrllive/live_preset.h"

// Input kinds of the station channel map.
inline constexpr DWORD kInputNone = 0, kInputAntenna = 1, kInputCable = 2, kInputVideo1 = 3,
                       kInputVideo2 = 4, kInputFm = 5;
// The country code the tuner is set to (Japan).
inline constexpr LONG kLiveCountryCode = 81;

// What an input kind switches.
struct InputRoute {
  int tunerMode;            // AMTUNER_MODE_*, 0 unchanged
  int inputType;            // TunerInputType, -1 unchanged
  bool tuned;               // the channel is tuned
  LONG videoPin, audioPin;  // crossbar inputs routed to outputs 0 and 1; -1 not routed
};
// The route of an input kind; null for kinds beyond 5.
const InputRoute* RouteOfInput(DWORD input);
// The TV sound mode taken from the modes available: language A, stereo, mono,
// language B, language C, the first available; 0 when none.
LONG PreferredTvAudioMode(LONG available);

class CTVCore : public CFilterGraphBase {
 public:
  CTVCore() = default;
  ~CTVCore() override;

  virtual HRESULT AddFilters(const std::string& devicePath);
  virtual HRESULT SetupFilters(const CLivePreset& preset);
  virtual HRESULT ConnectFilters();
  virtual HRESULT SetChannel(DWORD input, DWORD channel);
  virtual HRESULT SetAudioMode(bool force);
  // The pins the model connects; borrowed, null when the model has none.
  virtual IPin* GetEncoderVideoPin() { return nullptr; }
  virtual IPin* GetAudioPin() { return nullptr; }
  virtual IPin* GetStreamOutPin() { return nullptr; }
  virtual IPin* GetDiscardPin() { return nullptr; }
  virtual int GetClockMode() { return kClockDefault; }
  virtual HRESULT PreConnectFilters();

  HRESULT Destroy() override;

  HRESULT SetupTVTuner();
  HRESULT SetupCrossbar(DWORD input);
  // Hands the socket to the network writer (its name: the value as "%08X").
  HRESULT SetSocket(unsigned socket);
  // Takes it back (the name "FFFFFFFF").
  HRESULT CloseSocket();

  IBaseFilter* Capture() const { return capture_; }
  IBaseFilter* Tuner() const { return tuner_; }
  IBaseFilter* TvAudio() const { return tvAudio_; }
  IBaseFilter* Crossbar() const { return crossbar_; }
  IBaseFilter* NetworkWriter() const { return writer_; }

 protected:
  // ICaptureGraphBuilder2::RenderStream from up to down, unless the card's driver linked
  // the two directly already (it brings its analogue chain into the graph wired).
  HRESULT RenderLink(IBaseFilter* up, IBaseFilter* down);

  CComPtr<IBaseFilter> tuner_, tvAudio_, crossbar_, capture_, writer_, nullRenderer_;
};

// Whether an output pin of up is connected to an input pin of down.
bool ConnectedDirectly(IBaseFilter* up, IBaseFilter* down);
