#include "scheduler/standby_countdown.h"

#include "platform/win/trace.h"

#include <chrono>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {

CStandbyCountdown::CStandbyCountdown(ISleepControl& sleep, std::function<bool()> viewerShown)
    : sleep_(&sleep), viewerShown_(std::move(viewerShown)) {}

CStandbyCountdown::~CStandbyCountdown() {
  Cancel();
  Join();
}

void CStandbyCountdown::Join() {
  if (thread_.joinable()) thread_.join();
}

bool CStandbyCountdown::Start(int mode) {
  if (mode != 1 && mode != 2) return false;
  if (running_.load()) return false;
  Join();
  {
    std::lock_guard lock(mutex_);
    outcome_ = Outcome::Open;
  }
  running_ = true;
  thread_ = std::thread([this, mode] { Run(mode); });
  return true;
}

void CStandbyCountdown::Decide(Outcome o) {
  {
    std::lock_guard lock(mutex_);
    if (outcome_ == Outcome::Open) outcome_ = o;
  }
  decided_.notify_all();
}

void CStandbyCountdown::WaitOneSecond() {
  std::unique_lock lock(mutex_);
  decided_.wait_for(lock, std::chrono::seconds(1), [this] { return outcome_ != Outcome::Open; });
}

void CStandbyCountdown::Run(int mode) {
  if (view_) view_->Open(kCountdownMessage, kCountdownLabel);
  int counter = kCountdownSeconds;
  for (;;) {
    if (wait_) {
      wait_(*this);
    } else {
      WaitOneSecond();
    }
    {
      std::lock_guard lock(mutex_);
      if (outcome_ != Outcome::Open) break;
    }
    if (viewerShown_ && viewerShown_()) {
      Decide(Outcome::Cancelled);
      break;
    }
    --counter;
    if (counter >= 1) {
      if (view_) view_->ShowSeconds(counter);
    } else {
      Decide(Outcome::Confirmed);
      break;
    }
  }
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    outcome = outcome_;
  }
  const bool confirmed = outcome == Outcome::Confirmed;
  if (view_) view_->Close(confirmed);
  if (confirmed) {
    PEL_TRACE(quillon, "countdown over: %s", mode == 1 ? "standby" : "hibernation");
    sleep_->RequestSleep(mode);
  }
  running_ = false;
}

}  // namespace quillon
