// Millisecond clocks, multimedia timers and window / thread timers on the loop.
#include "platform/win/hresult.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/mm_timer.h"
#include "platform/win/thread_id.h"

#include "helpers/msg_support.h"

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

using msgtest::PumpUntil;

namespace {

using namespace std::chrono_literals;

TEST(Clocks, TickCountsAgreeAndAdvance) {
  const DWORD before = GetTickCount();
  const DWORD mm = timeGetTime();
  const ULONGLONG wide = GetTickCount64();
  const DWORD after = GetTickCount();
  // One clock: each reading lies between the two around it (DWORD arithmetic, right
  // across a wrap too).
  EXPECT_LE(static_cast<DWORD>(mm - before), static_cast<DWORD>(after - before));
  EXPECT_LE(static_cast<DWORD>(static_cast<DWORD>(wide) - before), static_cast<DWORD>(after - before));
  std::this_thread::sleep_for(20ms);
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 19u);  // whole milliseconds
  EXPECT_GE(GetTickCount64(), wide + 19);
}

std::atomic<int> g_ticks{0};
std::atomic<DWORD_PTR> g_user{0};
std::atomic<UINT> g_id{0};

void CountTick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  g_id = id;
  g_user = user;
  ++g_ticks;
}

bool WaitTicks(int n) {
  return PumpUntil([n] { return g_ticks.load() >= n; });
}

TEST(MultimediaTimer, PeriodicFiresUntilKilled) {
  g_ticks = 0;
  const MMRESULT id = timeSetEvent(5, 0, CountTick, 0xABCD, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitTicks(4));
  EXPECT_EQ(g_id.load(), id);
  EXPECT_EQ(g_user.load(), 0xABCDu);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  // Once the kill returns no callback runs or will run.
  const int after = g_ticks.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(g_ticks.load(), after);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MultimediaTimer, OneShotFiresOnce) {
  g_ticks = 0;
  const MMRESULT id = timeSetEvent(2, 0, CountTick, 0, TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitTicks(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_ticks.load(), 1);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);  // still known until killed
}

TEST(MultimediaTimer, RefusedArguments) {
  struct Case {
    UINT delay;
    LPTIMECALLBACK proc;
    UINT flags;
  };
  const Case cases[] = {{0, CountTick, TIME_PERIODIC},
                        {kTimerPeriodMax + 1, CountTick, TIME_PERIODIC},
                        {10, nullptr, TIME_PERIODIC},
                        {10, CountTick, 0x0010}};  // event signalling is not offered
  for (const auto& c : cases) EXPECT_EQ(timeSetEvent(c.delay, 0, c.proc, 0, c.flags), 0u) << c.delay;
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

std::atomic<int> g_selfKills{0};
void KillItself(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (g_selfKills++ == 0) timeKillEvent(id);
}

TEST(MultimediaTimer, KilledFromItsOwnCallback) {
  g_selfKills = 0;
  ASSERT_NE(timeSetEvent(2, 0, KillItself, 0, TIME_PERIODIC), 0u);
  ASSERT_TRUE(PumpUntil([] { return g_selfKills.load() >= 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_selfKills.load(), 1);
}

DWORD g_mainThread = 0;
void PostTickToMain(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  PostThreadMessageA(g_mainThread, WM_USER + 100, 0, 0);
}

TEST(MultimediaTimer, TicksPostedToTheMainThread) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  g_mainThread = GetCurrentThreadId();
  const MMRESULT id = timeSetEvent(5, 0, PostTickToMain, 0, TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  int got = 0;
  MSG m{};
  while (got < 3 && GetMessageA(&m, nullptr, WM_USER + 100, WM_USER + 100) > 0) ++got;
  EXPECT_EQ(got, 3);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(WindowTimers, WmTimerReachesTheWindowAndStops) {
  std::map<UINT_PTR, int> ticks;
  HWND hwnd = pel::CreateMessageWindow("TimerClass", "timers", [&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) ++ticks[w];
    return 0;
  });
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(SetTimer(hwnd, 7, 5, nullptr), 7u);
  // The same id again replaces the timer: still one timer of id 7.
  EXPECT_EQ(SetTimer(hwnd, 7, 3, nullptr), 7u);
  EXPECT_EQ(SetTimer(hwnd, 8, 5, nullptr), 8u);
  ASSERT_TRUE(PumpUntil([&] { return ticks[7] >= 3 && ticks[8] >= 2; }));
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  const int seven = ticks[7];
  const int eight = ticks[8];
  ASSERT_TRUE(PumpUntil([&] { return ticks[8] >= eight + 3; }));
  EXPECT_EQ(ticks[7], seven);
  // Destroying the window ends its timers.
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(KillTimer(hwnd, 8));
}

TEST(WindowTimers, SetTimerRefusesForeignWindows) {
  HWND foreign = nullptr;
  std::thread([&] {
    foreign = pel::CreateMessageWindow("Foreign", "foreign", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  }).join();  // its thread ended: the window went with it
  EXPECT_EQ(SetTimer(foreign, 1, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

std::vector<UINT_PTR> g_procIds;
void OnThreadTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(msg, WM_TIMER);
  g_procIds.push_back(id);
}

TEST(ThreadTimers, NewIdsAndTheProcedureRuns) {
  g_procIds.clear();
  const UINT_PTR a = SetTimer(nullptr, 0, 5, OnThreadTimer);
  const UINT_PTR b = SetTimer(nullptr, 0, 5, OnThreadTimer);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // An existing thread timer's id replaces that timer instead of making a new one.
  EXPECT_EQ(SetTimer(nullptr, a, 4, OnThreadTimer), a);
  ASSERT_TRUE(PumpUntil([&] {
    return std::count(g_procIds.begin(), g_procIds.end(), a) >= 2 &&
           std::count(g_procIds.begin(), g_procIds.end(), b) >= 2;
  }));
  EXPECT_EQ(std::set<UINT_PTR>(g_procIds.begin(), g_procIds.end()), (std::set<UINT_PTR>{a, b}));
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
  EXPECT_FALSE(KillTimer(nullptr, a));
}

TEST(ThreadTimers, CallableTimerKillsItselfAfterThree) {
  int calls = 0;
  UINT_PTR seen = 0;
  const UINT_PTR id = pel::SetThreadTimer(3, [&](UINT_PTR tid) {
    seen = tid;
    if (++calls == 3) KillTimer(nullptr, tid);
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(PumpUntil([&] { return calls >= 3; }));
  EXPECT_EQ(seen, id);
  // Run the loop for several more periods: the killed timer stays quiet.
  const auto until = std::chrono::steady_clock::now() + 30ms;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(calls, 3);
}

TEST(ThreadTimers, GetMessageLoopDispatchesTimers) {
  std::vector<UINT_PTR> ids;
  std::thread([&] {
    g_procIds.clear();
    const UINT_PTR id = SetTimer(nullptr, 0, 3, OnThreadTimer);
    ASSERT_NE(id, 0u);
    MSG m{};
    int timers = 0;
    while (timers < 3 && GetMessageA(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_TIMER) {
        ++timers;
        EXPECT_EQ(m.wParam, id);
        EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&OnThreadTimer));
      }
      DispatchMessageA(&m);
    }
    KillTimer(nullptr, id);
    ids = g_procIds;
  }).join();
  ASSERT_EQ(ids.size(), 3u);
}

}  // namespace

PEL_MSG_TEST_MAIN()
