// The channel auto-scan: on a thread timer of the calling (user-interface) thread it
// walks the antenna channels and then the cable channels of the owner's ranges, asks the
// tuner to find each (IAMTVTuner::AutoTune) and reports every channel to a callback;
// after the last one it stops and reports (-1, 0, 0). One scan object is registered
// process-wide so that the timer procedure finds it.
#pragma once

#include "foundation/channel_table.h"
#include "platform/win/types.h"

class IAutoTuneCallback {
 public:
  virtual ~IAutoTuneCallback() = default;
  // range 0 antenna, 1 cable; (-1, 0, 0) when the scan ended.
  virtual void OnChannel(long channel, long range, bool signalFound) = 0;
};

class CTVAutoTune {
 public:
  explicit CTVAutoTune(ITunerAccess* owner);
  ~CTVAutoTune();
  CTVAutoTune(const CTVAutoTune&) = delete;
  CTVAutoTune& operator=(const CTVAutoTune&) = delete;

  // Keeps the callback and answers the owner's antenna and cable ranges.
  void GetRange(IAutoTuneCallback* callback, long& antennaMin, long& antennaMax, long& cableMin, long& cableMax);
  // Step 0 and a timer of that interval; true when no timer could be made.
  bool Start(UINT intervalMs);
  // Kills the timer and reports (-1, 0, 0).
  void Stop();
  void ClearCallback() { callback_ = nullptr; }
  bool Running() const { return timer_ != 0; }

  // One step of the scan (the timer's work).
  void Tick();

 private:
  ITunerAccess* owner_;
  IAutoTuneCallback* callback_ = nullptr;
  UINT_PTR timer_ = 0;
  long step_ = 0;
};
