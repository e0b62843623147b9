// The scan engine behind ITVAutoTune2: one step per tick of a thread timer on the thread
// that started the scan, first every antenna channel, then every cable channel, then FM
// from 76.1 MHz in 0.1 MHz steps; each step is reported as (channel or frequency, type
// 0 antenna / 1 cable / 2 FM, signal found), and the end or a stop as (-1, 0, 0).
#pragma once

#include "tvengine/engine_links.h"

namespace pelsetup2 {

// A direct receiver of the reports (the COM object reports through its event instead).
class IAutoTuneSink {
 public:
  virtual ~IAutoTuneSink() = default;
  virtual void Result(LONG value, bool catv, LONG found) = 0;
};

// The FM step of the scan (0.1 MHz) and where it starts.
inline constexpr LONG kScanFMStep = 100000;
inline constexpr LONG kScanFMStart = 76100000;

class CTVAutoTune {
 public:
  explicit CTVAutoTune(ILiveTVGraph* tv = nullptr) : tv_(tv) {}
  // Stops a running timer (without a report).
  virtual ~CTVAutoTune();
  CTVAutoTune(const CTVAutoTune&) = delete;
  CTVAutoTune& operator=(const CTVAutoTune&) = delete;
  // The TV graph gives the ranges, the builder, the capture filter and the tuner.
  void SetTVGraph(ILiveTVGraph* tv) { tv_ = tv; }

  // Keeps the sink, answers the antenna and cable limits and the number of steps, and
  // routes the crossbar to the tuner (forced). 0 (1 without a TV graph).
  HRESULT Initialize2(IAutoTuneSink* sink, LONG* aMin, LONG* aMax, LONG* cMin, LONG* cMax, LONG* nTotal);
  // Starts from the first step with a thread timer of lWait ms on the calling thread; a
  // scan already running is started over (its timer replaced). 0, or 1 without a timer.
  HRESULT Start2(LONG lWait);
  // Kills the timer and reports (-1, 0, 0).
  HRESULT Stop2();
  // Forgets the sink.
  HRESULT Finalize2();
  // One report; this one hands it to the sink (type as cable or not).
  virtual HRESULT Report(LONG value, LONG type, LONG found);

  // The steps of the ranges the TV graph holds: antenna, cable and FM.
  struct Counts {
    LONG antenna = 0, cable = 0, fm = 0;
    LONG Total() const { return antenna + cable + fm; }
  };
  static Counts CountSteps(const TVChannelRanges& r);

  LONG Step() const { return step_; }
  UINT_PTR TimerId() const { return timer_; }
  // One step of the scan (what each tick does).
  void Tick();

 private:
  void KillScanTimer();

  ILiveTVGraph* tv_;
  IAutoTuneSink* sink_ = nullptr;
  UINT_PTR timer_ = 0;
  LONG step_ = 0;
};

}  // namespace pelsetup2
