// Waitable timers: the next expiry is an atomic word of the shared header that any process
// waiting on the timer turns into the signalled state when it has come.
#include "platform/win/named_object.h"
#include "platform/win/trace.h"
#include "platform/sys/wake_alarm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

PEL_TRACE_CHANNEL(timer);

namespace pel::kobj {
namespace {

std::int64_t RealtimeNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class CTimerObject : public CNamedObject {
 public:
  CTimerObject() : CNamedObject(KObjectKind::Timer) {}
  bool Waitable() const override { return true; }

  // Turns an expiry that has come into the signalled state; any process may do it.
  void Fire() {
    std::int64_t due = header_->due.load(std::memory_order_acquire);
    const std::int64_t now = RealtimeNs();
    while (due != 0 && now >= due) {
      const std::int64_t period = static_cast<std::int64_t>(header_->period.load()) * 1000000;
      std::int64_t next = 0;
      if (period > 0) next = due + ((now - due) / period + 1) * period;
      if (header_->due.compare_exchange_weak(due, next, std::memory_order_acq_rel)) {
        header_->state.store(1, std::memory_order_release);
        BumpAndWake(&header_->seq);
        break;
      }
    }
  }
  bool TryAcquire(bool&) override {
    Fire();
    if (header_->manual != 0) return header_->state.load(std::memory_order_acquire) != 0;
    std::uint32_t expected = 1;
    return header_->state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  void Undo() override {
    if (header_->manual == 0) {
      header_->state.store(1, std::memory_order_release);
      BumpAndWake(&header_->seq);
    }
  }
  std::int64_t RetryAfterNs() override {
    const std::int64_t due = header_->due.load(std::memory_order_acquire);
    if (due == 0) return -1;
    return std::max<std::int64_t>(0, due - RealtimeNs());
  }
  void Set(std::int64_t dueRealtimeNs, LONG periodMs) {
    header_->state.store(0, std::memory_order_release);
    header_->period.store(periodMs);
    header_->due.store(dueRealtimeNs == 0 ? 1 : dueRealtimeNs, std::memory_order_release);
    BumpAndWake(&header_->seq);  // waiters recompute their sleep
  }
  void Cancel() { header_->due.store(0, std::memory_order_release); }

  // The wake alarm goes with the setting that armed it: a new setting, a cancel, or the
  // last handle of any process.
  ~CTimerObject() override {
    if (header_ != nullptr && header_->wakeAt.load() != 0 && LastHolder()) ClearWake();
  }
  // Arms the wake alarm for the time (0 = none) in place of the one this timer armed
  // before; 0, or the errno value when it cannot be armed (the earlier one stays).
  int ReplaceWake(std::int64_t epochSeconds) {
    const std::int64_t before = header_->wakeAt.exchange(0);
    if (before != 0) sys::ClearWakeAlarm(before);
    if (epochSeconds == 0) return 0;
    if (const int e = sys::ArmWakeAlarm(epochSeconds); e != 0) {
      if (before != 0 && sys::ArmWakeAlarm(before) == 0) header_->wakeAt.store(before);
      return e;
    }
    header_->wakeAt.store(epochSeconds);
    return 0;
  }
  void ClearWake() { ReplaceWake(0); }
};

}  // namespace
}  // namespace pel::kobj

using namespace pel;
using namespace pel::kobj;

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
  return CreateNamed<CTimerObject>(KObjectKind::Timer, name, [&](CSharedHeader& h, int) {
    h.manual = manualReset ? 1 : 0;
    return true;
  });
}

HANDLE OpenWaitableTimerA(DWORD, BOOL, LPCSTR name) { return OpenNamed<CTimerObject>(KObjectKind::Timer, name); }

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG periodMs, PTIMERAPCROUTINE completion,
                      LPVOID, BOOL resume) {
  auto object = ObjectOf<CTimerObject>(timer, KObjectKind::Timer);
  if (!object) return FALSE;
  if (dueTime == nullptr || periodMs < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (completion != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
  constexpr std::int64_t kEpochDelta = 116444736000000000LL;
  const std::int64_t due = dueTime->QuadPart;
  std::int64_t at = 0;
  if (due < 0) {
    const std::int64_t ticks = due == INT64_MIN ? INT64_MAX : -due;
    at = RealtimeNs() + std::min<std::int64_t>(ticks, INT64_MAX / 200) * 100;
  } else if (due <= kEpochDelta) {
    at = 1;  // in the past: due at once
  } else {
    at = std::min<std::int64_t>(due - kEpochDelta, INT64_MAX / 200) * 100;
  }
  // A suspended machine wakes for the first expiry (one that is due within the second
  // needs no alarm). When no alarm can be armed the call fails and the timer keeps its
  // earlier setting.
  const std::int64_t wakeAt = at / 1000000000;
  const bool wake = resume && wakeAt > RealtimeNs() / 1000000000;
  if (const int e = object->ReplaceWake(wake ? wakeAt : 0); e != 0) {
    PEL_TRACE(timer, "wake alarm for %lld refused (%s: %s)", static_cast<long long>(wakeAt),
              sys::WakeAlarmFile().c_str(), std::strerror(e));
    return Fail(ERROR_NOT_SUPPORTED);
  }
  object->Set(at, periodMs);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer) {
  auto object = ObjectOf<CTimerObject>(timer, KObjectKind::Timer);
  if (!object) return FALSE;
  object->Cancel();
  object->ClearWake();
  return TRUE;
}

