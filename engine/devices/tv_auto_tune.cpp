#include "engine/devices/tv_auto_tune.h"

#include "foundation/log/log.h"
#include "platform/com/unknown.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/win/loop/message_queue.h"

namespace {

CTVAutoTune* g_scan = nullptr;  // the process's one scan object

void ScanTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_scan) g_scan->Tick();
}

}  // namespace

CTVAutoTune::CTVAutoTune(ITunerAccess* owner) : owner_(owner) { g_scan = this; }

CTVAutoTune::~CTVAutoTune() {
  if (timer_) KillTimer(nullptr, timer_);
  if (g_scan == this) g_scan = nullptr;
}

void CTVAutoTune::GetRange(IAutoTuneCallback* callback, long& antennaMin, long& antennaMax, long& cableMin,
                           long& cableMax) {
  callback_ = callback;
  antennaMin = antennaMax = cableMin = cableMax = 0;
  if (owner_) owner_->GetChannelRange(antennaMin, antennaMax, cableMin, cableMax);
}

bool CTVAutoTune::Start(UINT intervalMs) {
  step_ = 0;
  if (timer_) KillTimer(nullptr, timer_);
  timer_ = SetTimer(nullptr, 0, intervalMs, ScanTimer);
  return timer_ == 0;
}

void CTVAutoTune::Stop() {
  if (timer_) KillTimer(nullptr, timer_);
  timer_ = 0;
  if (callback_) callback_->OnChannel(-1, 0, false);
}

void CTVAutoTune::Tick() {
  CComPtr<IAMTVTuner> tuner;
  if (!owner_ || FAILED(owner_->GetTVTuner(&tuner)) || !tuner) {
    Utlo::Log::LogPrintf(0x20000000, 10000790, "auto-scan: no tuner");
    Stop();
    return;
  }
  long antennaMin = 0, antennaMax = 0, cableMin = 0, cableMax = 0;
  owner_->GetChannelRange(antennaMin, antennaMax, cableMin, cableMax);
  const long antennaCount = antennaMax - antennaMin + 1, cableCount = cableMax - cableMin + 1;
  LONG found = 0;
  if (step_ < antennaCount) {
    const long channel = antennaMin + step_;
    tuner->put_InputType(0, TunerInputAntenna);
    tuner->AutoTune(channel, &found);
    if (callback_) callback_->OnChannel(channel, 0, found != 0);
  } else if (step_ < antennaCount + cableCount) {
    const long channel = cableMin + step_ - antennaCount;
    tuner->put_InputType(0, TunerInputCable);
    tuner->AutoTune(channel, &found);
    if (callback_) callback_->OnChannel(channel, 1, found != 0);
  } else {
    Stop();
  }
  ++step_;
}
