// Costs of the kernel object calls: uncontended take/release, a hand-over between two
// threads, and the create/close of a named object (file and locks).
#include "platform/win/kernel_objects.h"
#include "platform/win/threads.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

static void BM_MutexTakeRelease(benchmark::State& state) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "bench-mutex");
  for (auto _ : state) {
    WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
  }
  CloseHandle(m);
}
BENCHMARK(BM_MutexTakeRelease);

static void BM_EventSetWait(benchmark::State& state) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "bench-event");
  for (auto _ : state) {
    SetEvent(e);
    WaitForSingleObject(e, INFINITE);
  }
  CloseHandle(e);
}
BENCHMARK(BM_EventSetWait);

static void BM_SemaphoreReleaseWait(benchmark::State& state) {
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, "bench-semaphore");
  for (auto _ : state) {
    ReleaseSemaphore(s, 1, nullptr);
    WaitForSingleObject(s, INFINITE);
  }
  CloseHandle(s);
}
BENCHMARK(BM_SemaphoreReleaseWait);

// One round trip: this thread sets ping, the other answers with pong.
static void BM_EventPingPong(benchmark::State& state) {
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  HANDLE other = pel::StartThread([&] {
    while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop.load()) SetEvent(pong);
    return 0u;
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  stop = true;
  SetEvent(ping);
  WaitForSingleObject(other, INFINITE);
  CloseHandle(other);
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_EventPingPong);

static void BM_WaitAnyOfFour(benchmark::State& state) {
  HANDLE h[4];
  for (HANDLE& x : h) x = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(h[3]);
    WaitForMultipleObjects(4, h, FALSE, INFINITE);
  }
  for (HANDLE x : h) CloseHandle(x);
}
BENCHMARK(BM_WaitAnyOfFour);

static void BM_NamedEventCreateClose(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Local\\mutex.//bench/create-close");
    CloseHandle(e);
  }
}
BENCHMARK(BM_NamedEventCreateClose);

static void BM_ThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE t = pel::StartThread([] { return 0u; });
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
}
BENCHMARK(BM_ThreadStartJoin);
