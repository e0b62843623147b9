/*
 * Tells the time from the monotonic counter and signals callers' events and semaphores when they
 * fall due. AdviseTime and AdvisePeriodic store a request under m_ and wake the timer thread,
 * which signals whatever is due and then sleeps until the nearest remaining due time. A request
 * ends when its one shot fires, when Unadvise removes it or when the clock is destroyed, and its
 * duplicate handle is closed at that point.
 */
#include "platform/dshow/clock.h"

#include <chrono>
#include <ctime>

REFERENCE_TIME MonotonicReferenceTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole 100 ns units, rounded down: 2 s and 345 ns give 20,000,003.
  return static_cast<REFERENCE_TIME>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

CSystemClock::CSystemClock(const char* name, IUnknown* outer, HRESULT*) : CUnknown(name, outer) {
  // Started in the body, once the members the thread reads are initialised.
  thread_ = std::thread([this] { TimerThread(); });
}

CSystemClock::~CSystemClock() {
  {
    std::lock_guard l(m_);
    quit_ = true;
  }
  cv_.notify_all();
  // Join before closing the handles: the thread may still be signalling one.
  thread_.join();
  for (auto& [cookie, a] : advises_) CloseHandle(a.handle);
}

namespace {

// The clock's own handle to what an advise signals; null when the handle is not a
// waitable object of this process.
HANDLE DuplicateAdviseHandle(DWORD_PTR handle) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return own;
}

}  // namespace

CSystemClock* CSystemClock::Create() {
  HRESULT hr = S_OK;
  auto* c = new CSystemClock("system clock", nullptr, &hr);
  c->NonDelegatingAddRef();
  return c;
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IReferenceClock::kIid) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  std::lock_guard l(m_);
  REFERENCE_TIME now = MonotonicReferenceTime();
  // Two calls may give the same time; S_FALSE says so, as callers of a clock expect.
  const bool same = now <= last_;
  // The returned time does not step back: with last_ at 500, a reading of 500 or 490 yields 500
  // and S_FALSE.
  if (now < last_) now = last_;
  last_ = now;
  *time = now;
  return same ? S_FALSE : S_OK;
}

HRESULT CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                 DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!event) return E_INVALIDARG;
  if (streamTime < 0 && baseTime + streamTime < 0) return E_INVALIDARG;
  HANDLE own = DuplicateAdviseHandle(event);
  if (!own) return E_INVALIDARG;
  std::lock_guard l(m_);
  // Cookies start at 1, so the 0 stored above marks failure.
  const DWORD_PTR c = nextCookie_++;
  advises_[c] = Advise{baseTime + streamTime, 0, own};
  *cookie = c;
  // The new due time may come before the one the thread is sleeping for.
  cv_.notify_all();
  return S_OK;
}

HRESULT CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                     DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!semaphore || period <= 0 || startTime < 0) return E_INVALIDARG;
  HANDLE own = DuplicateAdviseHandle(semaphore);
  if (!own) return E_INVALIDARG;
  std::lock_guard l(m_);
  const DWORD_PTR c = nextCookie_++;
  advises_[c] = Advise{startTime, period, own};
  *cookie = c;
  cv_.notify_all();
  return S_OK;
}

// Signals go out under m_, so none follows a return from here. A one shot that has fired is
// already erased and gives S_FALSE.
HRESULT CSystemClock::Unadvise(DWORD_PTR cookie) {
  std::lock_guard l(m_);
  auto it = advises_.find(cookie);
  if (it == advises_.end()) return S_FALSE;
  CloseHandle(it->second.handle);
  advises_.erase(it);
  return S_OK;
}

size_t CSystemClock::AdviseCount() {
  std::lock_guard l(m_);
  return advises_.size();
}

void CSystemClock::TimerThread() {
  std::unique_lock l(m_);
  while (!quit_) {
    const REFERENCE_TIME now = MonotonicReferenceTime();
    REFERENCE_TIME next = INT64_MAX;
    for (auto it = advises_.begin(); it != advises_.end();) {
      Advise& a = it->second;
      if (a.due <= now) {
        if (a.period == 0) {
          SetEvent(a.handle);
          CloseHandle(a.handle);
          it = advises_.erase(it);
          continue;
        }
        // A semaphore at its maximum stays there: the waiter is behind, not lost.
        ReleaseSemaphore(a.handle, 1, nullptr);
        a.due += a.period;
        // With period 10, due 100 and now 135, one release is made and due becomes 145, not 110.
        if (a.due <= now) a.due = now + a.period;  // a late timer does not burst
      }
      if (a.due < next) next = a.due;
      ++it;
    }
    if (next == INT64_MAX) {
      cv_.wait(l);
    } else {
      // Rounds up to whole microseconds so the wait is not cut short: 15 units become 2 µs, not 1.
      cv_.wait_for(l, std::chrono::microseconds((next - now + 9) / 10));
    }
  }
}
