// The system reference clock: CLOCK_MONOTONIC in 100 ns units, with one-shot advises
// (an event set at base + stream time) and periodic ones (a semaphore released every
// period), served by one timer thread. The event and semaphore are kernel handles
// (CreateEvent, CreateSemaphore, or a CAMEvent's Handle()); the clock keeps a duplicate
// of each until the advise ends, so the caller may close its own at any time.
#pragma once

#include "platform/dshow/base.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// The monotonic time in 100 ns units.
REFERENCE_TIME MonotonicReferenceTime();

class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  CSystemClock(const char* name, IUnknown* outer, HRESULT* hr);
  ~CSystemClock() override;
  static CSystemClock* Create();  // one reference

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

  // Pending advises (for tests).
  size_t AdviseCount();

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one shot
    HANDLE handle;  // the clock's duplicate: an event (one shot) or a semaphore
  };
  void TimerThread();

  std::mutex m_;
  std::condition_variable cv_;
  std::map<DWORD_PTR, Advise> advises_;
  DWORD_PTR nextCookie_ = 1;
  bool quit_ = false;
  REFERENCE_TIME last_ = 0;
  std::thread thread_;
};
