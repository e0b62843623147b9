#include "platform/win/threads.h"
#include "platform/win/thread_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace {

struct Shared {
  HANDLE go = nullptr;
  std::atomic<DWORD> seenId{0};
  std::atomic<bool> ran{false};
};

DWORD WINAPI_Body(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  s->seenId = GetCurrentThreadId();
  s->ran = true;
  WaitForSingleObject(s->go, INFINITE);
  return 0x1234;
}

unsigned CrtBody(void* p) { return static_cast<unsigned>(WINAPI_Body(p)); }

HANDLE StartWithCreateThread(Shared* s, DWORD flags, DWORD* id) {
  return CreateThread(nullptr, 0, WINAPI_Body, s, flags, id);
}

HANDLE StartWithBeginThreadEx(Shared* s, DWORD flags, DWORD* id) {
  unsigned tid = 0;
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 256 * 1024, CrtBody, s, flags, &tid));
  *id = tid;
  return h;
}

TEST(Threads, HandleSignalsTheEndAndKeepsTheExitCode) {
  using Starter = HANDLE (*)(Shared*, DWORD, DWORD*);
  for (Starter start : {Starter{StartWithCreateThread}, Starter{StartWithBeginThreadEx}}) {
    Shared s;
    s.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE t = start(&s, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(t), id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);
    SetEvent(s.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_EQ(s.seenId.load(), id);  // the id is the thread's own
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 0x1234u);
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(s.go);
  }
}

TEST(Threads, SuspendedStartsOnResume) {
  Shared s;
  s.go = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WINAPI_Body, &s, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_FALSE(s.ran.load());
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(s.ran.load());
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
  CloseHandle(s.go);
}

TEST(Threads, RunsOnAfterItsHandleIsClosed) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = pel::StartThread([go, done] {
    WaitForSingleObject(go, INFINITE);
    SetEvent(done);
    return 0u;
  });
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(go);
  CloseHandle(done);
}

TEST(Threads, IdsAreDistinctAndWaitAnyFindsTheOneThatEnded) {
  HANDLE gates[3];
  HANDLE threads[3];
  std::set<DWORD> ids{GetCurrentThreadId()};
  for (int i = 0; i < 3; ++i) {
    gates[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    threads[i] = pel::StartThread([g = gates[i], i] { return WaitForSingleObject(g, INFINITE) + 100u * i; }, &id);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u);
  SetEvent(gates[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, threads, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(gates[0]);
  SetEvent(gates[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i) {
    DWORD code = 0;
    GetExitCodeThread(threads[i], &code);
    EXPECT_EQ(code, 100u * i);
    CloseHandle(threads[i]);
    CloseHandle(gates[i]);
  }
}

TEST(Threads, BadHandles) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(e, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ResumeThread(e), static_cast<DWORD>(-1));
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
  CloseHandle(e);
}

TEST(WorkerThread, StopsWhenAskedAndCanBeStartedAgain) {
  pel::CWorkerThread worker;
  EXPECT_TRUE(worker.Join(0));  // never started
  std::atomic<int> rounds{0};
  auto body = [&rounds](pel::CWorkerThread& self) -> DWORD {
    while (WaitForSingleObject(self.StopEvent(), INFINITE) != WAIT_OBJECT_0) {
    }
    ++rounds;
    return self.StopRequested() ? 7u : 8u;
  };
  ASSERT_TRUE(worker.Start(body));
  EXPECT_NE(worker.ThreadId(), 0u);
  EXPECT_TRUE(worker.Running());
  EXPECT_FALSE(worker.Start(body));  // one run at a time
  EXPECT_FALSE(worker.Join(10));
  EXPECT_EQ(worker.ExitCode(), STILL_ACTIVE);
  worker.RequestStop();
  EXPECT_TRUE(worker.Join(INFINITE));
  EXPECT_FALSE(worker.Running());
  EXPECT_EQ(worker.ExitCode(), 7u);
  // A new run starts with the stop request cleared.
  ASSERT_TRUE(worker.Start(body));
  EXPECT_FALSE(worker.StopRequested());
  EXPECT_EQ(WaitForSingleObject(worker.StopEvent(), 0), WAIT_TIMEOUT);
  worker.RequestStop();
  EXPECT_TRUE(worker.Join(INFINITE));
  EXPECT_EQ(rounds.load(), 2);
}

TEST(WorkerThread, DestructorStopsAndWaits) {
  std::atomic<bool> finished{false};
  {
    pel::CWorkerThread worker;
    ASSERT_TRUE(worker.Start([&finished](pel::CWorkerThread& self) -> DWORD {
      while (!self.StopRequested()) WaitForSingleObject(self.StopEvent(), INFINITE);
      finished = true;
      return 0;
    }));
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
