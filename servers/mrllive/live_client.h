// One remote viewer being served: the tuner PelArbiter gave it, the client's address and
// the capture graph that streams into the client's socket. The graph is built by Start,
// run by Run and kept in the preferred TV sound mode by a 500 ms timer; Stop tears it
// down and gives the tuner back, after which the object is idle and can serve again.
// Everything runs on the server's window thread.
#pragma once

#include "servers/mrllive/live_preset.h"
#include "servers/mrllive/tv_core.h"

#include <functional>
#include <memory>
#include <string>

struct IPelArbiter;

// The PelArbiter through which live clients give their tuners back; set while the server
// is connected (null otherwise).
void SetLiveArbiter(IPelArbiter* arbiter);
IPelArbiter* LiveArbiter();

// A timer of the calling thread's loop whose tick calls a function.
class CIntervalTimer {
 public:
  explicit CIntervalTimer(std::function<void()> tick) : tick_(std::move(tick)) {}
  ~CIntervalTimer() { Stop(); }
  CIntervalTimer(const CIntervalTimer&) = delete;
  CIntervalTimer& operator=(const CIntervalTimer&) = delete;
  // Replaces a running timer; the timer id, 0 when none could be made.
  UINT_PTR Start(UINT ms);
  void Stop();
  bool Running() const { return id_ != 0; }

 private:
  std::function<void()> tick_;
  UINT_PTR id_ = 0;
};

inline constexpr UINT kLiveTimerMs = 500;

class CLiveClient final : public IGraphEventSink {
 public:
  CLiveClient();
  ~CLiveClient() { Close(); }
  CLiveClient(const CLiveClient&) = delete;
  CLiveClient& operator=(const CLiveClient&) = delete;

  void Assign(LONG tunerIndex, ULONG address) {
    tunerIndex_ = tunerIndex;
    address_ = address;
  }
  // Builds the graph for the card and hands it the socket (owned by the graph from then
  // on). E_UNEXPECTED while running; at a failure the client is stopped (tuner released).
  HRESULT Start(const std::string& devicePath, const std::string& deviceName, HWND window,
                DWORD quality, unsigned socket);
  HRESULT Run();
  HRESULT SetChannel(DWORD input, DWORD channel);
  bool IsRunning();
  void Stop();
  void Close();
  void OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  void OnTimer();
  // The core for the tuner's card, known by its hardware name or its device path.
  HRESULT CreateCore(const std::string& deviceName, const std::string& devicePath, bool replace);

  LONG TunerIndex() const { return tunerIndex_; }
  ULONG Address() const { return address_; }
  CTVCore* Core() const { return core_.get(); }
  // The quality record the last Start used.
  const CLivePreset& Preset() const { return preset_; }

 private:
  CIntervalTimer timer_;
  std::unique_ptr<CTVCore> core_;
  LONG tunerIndex_ = -1;
  ULONG address_ = 0;
  CLivePreset preset_;
};
