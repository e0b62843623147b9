/*
 * Reads the boot clock for the tick counts and runs each multimedia timer on a thread of its own.
 * timeSetEvent enters a timer in a shared table and starts its worker, which sleeps on a condition
 * variable until the next tick or a stop. timeKillEvent takes the entry out, sets the stop flag,
 * wakes the worker and waits for it, unless the worker itself is the caller.
 */
#include "platform/win/mm_timer.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

ULONGLONG BootMilliseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Shared by the table and the worker, so it outlives a kill from its own callback. All but stop is
// set before the worker runs; mu guards stop.
struct CMmTimer {
  UINT id = 0;
  UINT delay = 0;
  bool periodic = false;
  LPTIMECALLBACK proc = nullptr;
  DWORD_PTR user = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread worker;
};

struct CMmTimerTable {
  std::mutex mu;
  std::map<UINT, std::shared_ptr<CMmTimer>> timers;
  UINT next = 1;
};

CMmTimerTable& Table() {
  static auto* table = new CMmTimerTable;  // outlives every timer thread
  return *table;
}

void RunTimer(std::shared_ptr<CMmTimer> t) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::uint64_t tick = 0;
  std::unique_lock lock(t->mu);
  for (;;) {
    ++tick;
    const auto due = start + std::chrono::milliseconds(static_cast<std::uint64_t>(t->delay) * tick);
    if (t->cv.wait_until(lock, due, [&] { return t->stop; })) return;
    // The callback runs unlocked because it may kill its own timer, which takes this same mutex.
    lock.unlock();
    t->proc(t->id, 0, t->user, 0, 0);
    lock.lock();
    if (!t->periodic || t->stop) return;
    // A tick that ran too long skips the grid points it missed instead of firing in a burst.
    const auto now = clock::now();
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // With a delay of 10, if tick 3 (due at 30 ms) returns at 57 ms, at is 5 and the next tick is
    // 6, due at 60 ms.
    const auto at = static_cast<std::uint64_t>(passed) / t->delay;
    if (at > tick) tick = at;
  }
}

}  // namespace

ULONGLONG GetTickCount64() { return BootMilliseconds(); }

DWORD GetTickCount() { return static_cast<DWORD>(BootMilliseconds()); }

DWORD timeGetTime() { return static_cast<DWORD>(BootMilliseconds()); }

MMRESULT timeSetEvent(UINT uDelay, UINT /*uResolution*/, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                      UINT fuEvent) {
  if (lpTimeProc == nullptr || uDelay < kTimerPeriodMin || uDelay > kTimerPeriodMax) return 0;
  if ((fuEvent & ~(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) != 0) return 0;
  auto t = std::make_shared<CMmTimer>();
  t->delay = uDelay;
  t->periodic = (fuEvent & TIME_PERIODIC) != 0;
  t->proc = lpTimeProc;
  t->user = dwUser;
  auto& table = Table();
  std::lock_guard lock(table.mu);
  do {
    t->id = table.next++;
    // Zero means failure to the caller, so the counter wraps to 1; ids still in the table are
    // passed over.
    if (table.next == 0) table.next = 1;
  } while (t->id == 0 || table.timers.count(t->id) != 0);
  table.timers[t->id] = t;
  // The worker starts under the table lock so that a kill from the callback finds it.
  t->worker = std::thread(RunTimer, t);
  return t->id;
}

MMRESULT timeKillEvent(UINT uTimerID) {
  std::shared_ptr<CMmTimer> t;
  {
    // The table lock is let go before the join, since a callback still running may need it to set
    // or kill a timer.
    auto& table = Table();
    std::lock_guard lock(table.mu);
    auto it = table.timers.find(uTimerID);
    if (it == table.timers.end()) return MMSYSERR_INVALPARAM;
    t = it->second;
    table.timers.erase(it);
  }
  {
    std::lock_guard lock(t->mu);
    t->stop = true;
  }
  t->cv.notify_all();
  if (t->worker.get_id() == std::this_thread::get_id()) {
    t->worker.detach();  // killed from its own callback: the loop ends when it returns
  } else if (t->worker.joinable()) {
    t->worker.join();
  }
  return TIMERR_NOERROR;
}

// Only the range is checked and nothing is stored.
MMRESULT timeBeginPeriod(UINT uPeriod) {
  return uPeriod >= 1 && uPeriod <= 1000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
  return uPeriod >= 1 && uPeriod <= 1000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
