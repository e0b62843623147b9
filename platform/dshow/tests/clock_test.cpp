// The system clock and the thread and event classes it rests on.
#include "platform/dshow/clock.h"
#include "platform/win/kernel_objects.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Clock, TimeNeverGoesBack) {
  CSystemClock* c = CSystemClock::Create();
  REFERENCE_TIME last = 0;
  for (int i = 0; i < 1000; ++i) {
    REFERENCE_TIME t = 0;
    ASSERT_TRUE(SUCCEEDED(c->GetTime(&t)));
    EXPECT_GE(t, last);
    last = t;
  }
  c->Release();
}

TEST(Clock, AdvisesFireAndCanBeCancelled) {
  CSystemClock* c = CSystemClock::Create();
  REFERENCE_TIME now = 0;
  c->GetTime(&now);
  CAMEvent soon, never;
  DWORD_PTR a = 0, b = 0;
  ASSERT_EQ(c->AdviseTime(now, 20'000, soon.Handle(), &a), S_OK);
  ASSERT_EQ(c->AdviseTime(now, 36'000'000'000ll, never.Handle(), &b), S_OK);
  EXPECT_TRUE(soon.Wait(20000));
  REFERENCE_TIME after = 0;
  c->GetTime(&after);
  EXPECT_GE(after, now + 20'000) << "not before its time";
  EXPECT_EQ(c->AdviseCount(), 1u) << "a one-shot advise is gone once fired";
  EXPECT_EQ(c->Unadvise(b), S_OK);
  EXPECT_EQ(c->Unadvise(b), S_FALSE);
  EXPECT_EQ(c->AdviseCount(), 0u);
  EXPECT_FALSE(never.Check());
  // Bad arguments.
  EXPECT_EQ(c->AdviseTime(0, 0, 0, &a), E_INVALIDARG);
  CAMSemaphore sem;
  EXPECT_EQ(c->AdvisePeriodic(now, 0, sem.Handle(), &a), E_INVALIDARG);
  c->Release();
}

TEST(Clock, PeriodicAdviseReleasesTheSemaphoreEachPeriod) {
  CSystemClock* c = CSystemClock::Create();
  REFERENCE_TIME now = 0;
  c->GetTime(&now);
  CAMSemaphore sem;
  DWORD_PTR cookie = 0;
  ASSERT_EQ(c->AdvisePeriodic(now, 10'000, sem.Handle(), &cookie), S_OK);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sem.Wait(20000));
  EXPECT_EQ(c->Unadvise(cookie), S_OK);
  c->Release();
}

// The clock signals kernel handles: an event or semaphore made with the kernel objects
// calls, waited on with WaitForSingleObject, and the handle may be closed once advised.
TEST(Clock, AdvisesSignalKernelHandles) {
  CSystemClock* c = CSystemClock::Create();
  REFERENCE_TIME now = 0;
  c->GetTime(&now);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 100, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(semaphore, nullptr);
  DWORD_PTR once = 0, periodic = 0;
  ASSERT_EQ(c->AdviseTime(now, 20'000, reinterpret_cast<HEVENT>(event), &once), S_OK);
  ASSERT_EQ(c->AdvisePeriodic(now, 10'000, reinterpret_cast<HSEMAPHORE>(semaphore), &periodic), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(semaphore, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(c->Unadvise(periodic), S_OK);

  // The clock holds its own reference: closing the caller's handle early is allowed.
  HANDLE late = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE watcher = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), late, GetCurrentProcess(), &watcher, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_EQ(c->AdviseTime(now, 30'000, reinterpret_cast<HEVENT>(late), &once), S_OK);
  CloseHandle(late);
  EXPECT_EQ(WaitForSingleObject(watcher, 20000), WAIT_OBJECT_0);

  // A CAMEvent's handle is the same kind of handle.
  CAMEvent wrapped;
  ASSERT_EQ(c->AdviseTime(now, 0, wrapped.Handle(), &once), S_OK);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(wrapped.Handle()), 20000), WAIT_OBJECT_0);

  // What is not a handle is refused, not dereferenced.
  int notAHandle = 0;
  EXPECT_EQ(c->AdviseTime(now, 0, reinterpret_cast<HEVENT>(&notAHandle), &once), E_INVALIDARG);
  EXPECT_EQ(c->AdvisePeriodic(now, 10'000, reinterpret_cast<HSEMAPHORE>(&notAHandle), &periodic), E_INVALIDARG);
  EXPECT_EQ(c->AdviseCount(), 0u);
  CloseHandle(event);
  CloseHandle(semaphore);
  CloseHandle(watcher);
  c->Release();
}

class CEcho : public CAMThread {
 public:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD r = GetRequest();
      Reply(r * 2);
      if (r == 0) return 0;
    }
  }
};

TEST(Thread, RequestAndReply) {
  CEcho t;
  EXPECT_EQ(t.CallWorker(1), static_cast<DWORD>(E_FAIL)) << "no thread yet";
  ASSERT_TRUE(t.Create());
  EXPECT_FALSE(t.Create());
  for (DWORD i = 1; i < 50; ++i) EXPECT_EQ(t.CallWorker(i), i * 2);
  EXPECT_EQ(t.CallWorker(0), 0u);
  t.Close();
  EXPECT_FALSE(t.ThreadExists());
}

TEST(Event, ManualAndAutoReset) {
  CAMEvent manual(true), automatic(false);
  manual.Set();
  automatic.Set();
  EXPECT_TRUE(manual.Check());
  EXPECT_TRUE(manual.Check());
  EXPECT_TRUE(automatic.Check());
  EXPECT_FALSE(automatic.Check());
  manual.Reset();
  EXPECT_FALSE(manual.Wait(1));
  std::thread setter([&] { automatic.Set(); });
  EXPECT_TRUE(automatic.Wait(INFINITE));
  setter.join();
}

}  // namespace
