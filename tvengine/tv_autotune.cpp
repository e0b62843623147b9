#include "tvengine/tv_autotune.h"

#include "platform/com/unknown.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/trace.h"

#include <map>
#include <mutex>

PEL_TRACE_CHANNEL(tuning);

namespace pelsetup2 {

namespace {

// The thread timer's callback gets only its id: the scans running, by timer id.
std::mutex g_scansLock;
std::map<UINT_PTR, CTVAutoTune*> g_scans;

CTVAutoTune* ScanOf(UINT_PTR id) {
  std::lock_guard l(g_scansLock);
  const auto it = g_scans.find(id);
  return it == g_scans.end() ? nullptr : it->second;
}

void OnScanTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (CTVAutoTune* scan = ScanOf(id)) scan->Tick();
}

}  // namespace

CTVAutoTune::~CTVAutoTune() {
  KillScanTimer();
}

void CTVAutoTune::KillScanTimer() {
  if (!timer_) return;
  KillTimer(nullptr, timer_);
  std::lock_guard l(g_scansLock);
  g_scans.erase(timer_);
  timer_ = 0;
}

CTVAutoTune::Counts CTVAutoTune::CountSteps(const TVChannelRanges& r) {
  Counts c;
  c.antenna = std::max<LONG>(0, r.antennaMax - r.antennaMin + 1);
  c.cable = std::max<LONG>(0, r.cableMax - r.cableMin + 1);
  const LONG fm = (r.fmMax - r.fmMin) / kScanFMStep + 1;
  c.fm = fm <= 1 ? 0 : fm;  // FM only when the range spans a step
  return c;
}

HRESULT CTVAutoTune::Initialize2(IAutoTuneSink* sink, LONG* aMin, LONG* aMax, LONG* cMin, LONG* cMax,
                                 LONG* nTotal) {
  if (!aMin || !aMax || !cMin || !cMax || !nTotal) return E_POINTER;
  sink_ = sink;
  if (!tv_) return 1;
  const TVChannelRanges& r = tv_->Ranges();
  *aMin = r.antennaMin;
  *aMax = r.antennaMax;
  *cMin = r.cableMin;
  *cMax = r.cableMax;
  *nTotal = CountSteps(r).Total();
  const HRESULT hr = tv_->Route(PhysConn_Video_Tuner, true, 0);
  if (FAILED(hr)) PEL_TRACE(tuning, "scan: the crossbar was not routed to the tuner (%#x)", static_cast<unsigned>(hr));
  return 0;
}

HRESULT CTVAutoTune::Start2(LONG lWait) {
  KillScanTimer();
  step_ = 0;
  timer_ = SetTimer(nullptr, 0, static_cast<UINT>(lWait), &OnScanTimer);
  if (!timer_) {
    PEL_TRACE(tuning, "scan: no timer on this thread");
    return 1;
  }
  std::lock_guard l(g_scansLock);
  g_scans[timer_] = this;
  return 0;
}

HRESULT CTVAutoTune::Stop2() {
  KillScanTimer();
  Report(-1, 0, 0);
  return 0;
}

HRESULT CTVAutoTune::Finalize2() {
  sink_ = nullptr;
  return 0;
}

HRESULT CTVAutoTune::Report(LONG value, LONG type, LONG found) {
  if (sink_) sink_->Result(value, type != 0, found);
  return S_OK;
}

void CTVAutoTune::Tick() {
  if (!tv_ || !tv_->Builder() || !tv_->CaptureFilter()) {
    PEL_TRACE(tuning, "scan stopped: the TV graph has no builder or capture filter");
    Stop2();
    return;
  }
  CComPtr<IAMTVTuner> tuner;
  if (FAILED(tv_->FindDeviceInterface(IAMTVTuner::kIid, reinterpret_cast<void**>(&tuner))) || !tuner) {
    PEL_TRACE(tuning, "scan stopped: no tuner");
    Stop2();
    return;
  }
  const TVChannelRanges& r = tv_->Ranges();
  const Counts n = CountSteps(r);
  if (step_ == 0)
    tuner->put_InputType(0, TunerInputAntenna);
  else if (step_ == n.antenna)
    tuner->put_InputType(0, TunerInputCable);
  else if (step_ == n.antenna + n.cable)
    tv_->SelectInput(Input_FM, kScanFMStart, true);

  LONG value = 0, type = 0;
  if (step_ < n.antenna) {
    value = r.antennaMin + step_;
  } else if (step_ < n.antenna + n.cable) {
    value = r.cableMin + (step_ - n.antenna);
    type = 1;
  } else if (step_ < n.Total()) {
    value = (step_ - n.antenna - n.cable + kScanFMStart / kScanFMStep) * kScanFMStep;
    type = 2;
  } else {
    Stop2();
    return;
  }

  LONG found = 0;
  if (type != 2) {
    bool test = tuner->put_Channel(value, -1, -1) == S_OK;
    if (!test) {
      LONG channel = 0, video = 0, audio = 0;
      const HRESULT hr = tuner->get_Channel(&channel, &video, &audio);
      test = channel == value || hr == S_OK;
    }
    if (test) {
      LONG strength = 0;
      tuner->SignalPresent(&strength);
      found = strength != 0 ? 1 : 0;  // an unknown strength counts as a signal
    }
  } else if (const CardDriverCalls* calls = tv_->DriverCalls(); calls && calls->setFMFrequency) {
    int signal = 0;
    calls->setFMFrequency(tuner, static_cast<unsigned long>(value), &signal);
    found = signal;
  }
  // The step counts before the report: a client may stop, restart or release the scan
  // from its event.
  ++step_;
  Report(value, type, found);
}

}  // namespace pelsetup2
