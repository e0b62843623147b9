// StateBoard: argument checks, the active value and the MRU list, notifications between
// real processes, the cross-process lock.
#include "coordination/StateBoard/state_board.h"

#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"


#include <QString>
#include <QThread>
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace DllSh;

namespace {

// Safety bound of every wait on a peer: a broken build fails instead of hanging.
constexpr int kSafetyMs = 30000;
constexpr UINT kNotify = 0x8020;
constexpr ULONG kUnused = 0xFFFFFFFFu;

using Values = std::array<ULONG, kStateBoardSlots>;

// The helper program sb_peer as a second process.
class CPeer {
 public:
  explicit CPeer(const std::vector<std::string>& args) : child_(Argv(args)) {}
  std::string ReadLine() { return child_.ReadLine(std::chrono::milliseconds(kSafetyMs)); }
  // Sends one command and returns its answer line.
  std::string Command(const std::string& line) {
    child_.WriteLine(line);
    return ReadLine();
  }
  void Kill() {
    child_.Kill();
    child_.Finish(std::chrono::milliseconds(kSafetyMs));
  }
  // The exit code of a normal end, -1 for a child that was killed or did not end.
  int Finish() {
    const int code = child_.Finish(std::chrono::milliseconds(kSafetyMs));
    return code >= 128 ? -1 : code;
  }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PEL_HELPER_DIR "/sb_peer"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  pel::testkit::CChildProcess child_;
};

std::unique_ptr<CPeer> StartViewer(int slot) {
  auto peer = std::make_unique<CPeer>(std::vector<std::string>{"viewer", std::to_string(slot)});
  const std::string ready = peer->ReadLine();
  EXPECT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  return peer;
}

Values Field(DATA_INDEX index) {
  Values v{};
  EXPECT_EQ(CStateBoard().GetDataAll(index, v.data(), kStateBoardSlots), S_OK);
  return v;
}

Values Mru() {
  Values v{};
  EXPECT_EQ(CStateBoard().GetLastActiveList(v.data(), kStateBoardSlots), S_OK);
  return v;
}

// An MRU list that starts with the given slots and is unused after them.
Values MruOf(std::initializer_list<ULONG> entries) {
  Values v;
  v.fill(kUnused);
  std::copy(entries.begin(), entries.end(), v.begin());
  return v;
}

// Every slot and field, and the MRU list.
std::vector<ULONG> Snapshot() {
  std::vector<ULONG> all;
  for (int i = 0; i < kStateBoardValues; ++i) {
    const Values v = Field(static_cast<DATA_INDEX>(i));
    all.insert(all.end(), v.begin(), v.end());
  }
  const Values m = Mru();
  all.insert(all.end(), m.begin(), m.end());
  return all;
}

class StateBoardTest : public ::testing::Test {
 protected:
  // Each test starts from an empty board: every slot attended once and left.
  void SetUp() override {
    ASSERT_TRUE(pel::EnsureThreadQueue());
    for (int k = 0; k < kStateBoardSlots; ++k) {
      ASSERT_EQ(board_.Attend(k, GetCurrentThreadId(), kNotify), S_OK);
      ASSERT_EQ(board_.Leave(), S_OK);
    }
    ASSERT_EQ(Mru(), MruOf({}));
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override { board_.Leave(); }

  CStateBoard board_;
};

TEST_F(StateBoardTest, BadArgumentsAreRefusedAndChangeNothing) {
  const std::vector<ULONG> before = Snapshot();
  ULONG value = 0;
  Values a{}, b{}, c{};
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  };
  // Not attended yet.
  const Case unattended[] = {
      {"Attend 16", board_.Attend(16, GetCurrentThreadId(), kNotify), E_INVALIDARG},
      {"Attend -1", board_.Attend(-1, GetCurrentThreadId(), kNotify), E_INVALIDARG},
      {"SetData unattended", board_.SetData(DI_Active, 1, nullptr), E_UNEXPECTED},
      {"GetData unattended", board_.GetData(DI_Active, value), E_UNEXPECTED},
      {"Leave unattended", board_.Leave(), E_UNEXPECTED},
      {"GetDataAll null", board_.GetDataAll(DI_Active, nullptr, 16), E_POINTER},
      {"GetDataAll count 15", board_.GetDataAll(DI_Active, a.data(), 15), E_INVALIDARG},
      {"GetDataAll count 17", board_.GetDataAll(DI_Active, a.data(), 17), E_INVALIDARG},
      {"GetDataAll index 6", board_.GetDataAll(static_cast<DATA_INDEX>(6), a.data(), 16), E_INVALIDARG},
      {"GetDataAll2 second null", board_.GetDataAll2(DI_Active, a.data(), DI_ThreadId, nullptr, 16), E_POINTER},
      {"GetDataAll2 index -1",
       board_.GetDataAll2(DI_Active, a.data(), static_cast<DATA_INDEX>(-1), b.data(), 16), E_INVALIDARG},
      {"GetDataAll3 third null",
       board_.GetDataAll3(DI_Active, a.data(), DI_ThreadId, b.data(), DI_Message, nullptr, 16), E_POINTER},
      {"GetDataAll3 count 0",
       board_.GetDataAll3(DI_Active, a.data(), DI_ThreadId, b.data(), DI_Message, c.data(), 0), E_INVALIDARG},
      {"GetLastActiveList null", board_.GetLastActiveList(nullptr, 16), E_POINTER},
      {"GetLastActiveList count 15", board_.GetLastActiveList(a.data(), 15), E_INVALIDARG},
      {"GetDataAll needs no slot", board_.GetDataAll(DI_Active, a.data(), 16), S_OK},
  };
  for (const Case& k : unattended) EXPECT_EQ(k.got, k.want) << k.what;
  EXPECT_EQ(Snapshot(), before);

  ASSERT_EQ(board_.Attend(3, GetCurrentThreadId(), kNotify), S_OK);
  const std::vector<ULONG> attended = Snapshot();
  const Case bad[] = {
      {"SetData index 6", board_.SetData(static_cast<DATA_INDEX>(6), 1, nullptr), E_INVALIDARG},
      {"SetData index -1", board_.SetData(static_cast<DATA_INDEX>(-1), 1, nullptr), E_INVALIDARG},
      {"GetData index 6", board_.GetData(static_cast<DATA_INDEX>(6), value), E_INVALIDARG},
      {"Attend 16 when attended", board_.Attend(16, 1, kNotify), E_INVALIDARG},
  };
  for (const Case& k : bad) EXPECT_EQ(k.got, k.want) << k.what;
  EXPECT_EQ(Snapshot(), attended);

  EXPECT_EQ(board_.Leave(), S_OK);
  EXPECT_EQ(board_.Leave(), E_UNEXPECTED) << "Leave twice";
}

TEST_F(StateBoardTest, AttendZeroesTheSlotAndSetDataGivesTheOldValue) {
  ASSERT_EQ(board_.Attend(6, GetCurrentThreadId(), kNotify), S_OK);
  ASSERT_EQ(board_.SetData(DI_ProcessId, 1234, nullptr), S_OK);
  ULONG old = 0;
  ASSERT_EQ(board_.SetData(DI_ProcessId, 5678, &old), S_OK);
  EXPECT_EQ(old, 1234u);
  ULONG now = 0;
  ASSERT_EQ(board_.GetData(DI_ProcessId, now), S_OK);
  EXPECT_EQ(now, 5678u);

  // A second Attend of the slot starts it afresh with the new thread and message.
  ASSERT_EQ(board_.Attend(6, 777, kNotify + 1), S_OK);
  EXPECT_EQ(Field(DI_ProcessId)[6], 0u);
  EXPECT_EQ(Field(DI_ThreadId)[6], 777u);
  EXPECT_EQ(Field(DI_Message)[6], kNotify + 1);
  // Full 32-bit values go through unchanged.
  ASSERT_EQ(board_.SetData(DI_WindowHandle, 0xFFFFFFFEu, nullptr), S_OK);
  EXPECT_EQ(Field(DI_WindowHandle)[6], 0xFFFFFFFEu);
}

TEST_F(StateBoardTest, OneActiveSlotAndTheMruList) {
  ASSERT_EQ(board_.Attend(5, GetCurrentThreadId(), kNotify), S_OK);
  ASSERT_EQ(board_.SetData(DI_Active, 1, nullptr), S_OK);
  ASSERT_EQ(board_.Attend(3, GetCurrentThreadId(), kNotify), S_OK);
  ASSERT_EQ(board_.SetData(DI_Active, 1, nullptr), S_OK);
  Values active = Field(DI_Active);
  EXPECT_EQ(active[5], 0u);
  EXPECT_EQ(active[3], 1u);
  EXPECT_EQ(Mru(), MruOf({3, 5}));
  EXPECT_EQ(board_.GetLastActiveIndex(), 3);

  // Activating the front slot again keeps it once.
  ASSERT_EQ(board_.SetData(DI_Active, 2, nullptr), S_OK);
  EXPECT_EQ(Mru(), MruOf({3, 5}));

  // Clearing the own value leaves the others and the list alone.
  ASSERT_EQ(board_.Attend(5, GetCurrentThreadId(), kNotify), S_OK);
  ASSERT_EQ(board_.SetData(DI_Active, 0, nullptr), S_OK);
  EXPECT_EQ(Field(DI_Active)[3], 2u);
  EXPECT_EQ(Mru(), MruOf({3, 5}));

  // Leave takes the slot out of the list; the entries behind it move up.
  ASSERT_EQ(board_.Attend(3, GetCurrentThreadId(), kNotify), S_OK);
  ASSERT_EQ(board_.Leave(), S_OK);
  EXPECT_EQ(Mru(), MruOf({5}));
  EXPECT_EQ(Field(DI_Active)[3], 0u);
}

TEST_F(StateBoardTest, TheMruListKeepsSixteenSlots) {
  for (int k = 0; k < kStateBoardSlots; ++k) {
    ASSERT_EQ(board_.Attend(k, GetCurrentThreadId(), kNotify), S_OK);
    ASSERT_EQ(board_.SetData(DI_Active, 1, nullptr), S_OK);
  }
  Values want;
  for (int k = 0; k < kStateBoardSlots; ++k) want[k] = static_cast<ULONG>(kStateBoardSlots - 1 - k);
  EXPECT_EQ(Mru(), want);
  // The oldest moves to the front, nothing falls off, nothing is doubled.
  ASSERT_EQ(board_.Attend(0, GetCurrentThreadId(), kNotify), S_OK);
  ASSERT_EQ(board_.SetData(DI_Active, 1, nullptr), S_OK);
  Values moved;
  moved[0] = 0;
  for (int k = 1; k < kStateBoardSlots; ++k) moved[k] = static_cast<ULONG>(kStateBoardSlots - k);
  EXPECT_EQ(Mru(), moved);
}

TEST_F(StateBoardTest, ActivationInOtherProcessesMovesTheMruList) {
  auto a = StartViewer(2);
  auto b = StartViewer(7);
  EXPECT_EQ(a->Command("set 4 1111"), "ok 00000000");
  EXPECT_EQ(a->Command("active 1"), "ok 00000000");
  EXPECT_EQ(Mru(), MruOf({2}));
  EXPECT_EQ(b->Command("active 1"), "ok 00000000");
  Values threads{}, active{}, pids{};
  ASSERT_EQ(board_.GetDataAll3(DI_ThreadId, threads.data(), DI_Active, active.data(), DI_ProcessId, pids.data(), 16),
            S_OK);
  EXPECT_NE(threads[2], 0u);
  EXPECT_NE(threads[7], 0u);
  EXPECT_EQ(active[2], 0u);
  EXPECT_EQ(active[7], 1u);
  EXPECT_EQ(pids[2], 1111u);
  EXPECT_EQ(Mru(), MruOf({7, 2}));
  EXPECT_EQ(a->Command("active 1"), "ok 00000000");
  EXPECT_EQ(Mru(), MruOf({2, 7}));
  EXPECT_EQ(board_.GetLastActiveIndex(), 2);
  EXPECT_EQ(b->Command("leave"), "ok 00000000");
  EXPECT_EQ(Mru(), MruOf({2}));
  EXPECT_EQ(Field(DI_ThreadId)[7], 0u);
}

// Waits for a notification to this thread (one from another process arrives through the
// process's reader, so it may come a little later); the test's timeout bounds the wait.
bool TakeOwnNotify(WPARAM code, LPARAM lParam) {
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == kNotify && m.wParam == code && m.lParam == lParam) return true;
  }
  return false;
}

TEST_F(StateBoardTest, BroadcastReachesEveryInstanceAndClearsTheSlotOfAKilledOne) {
  auto a = StartViewer(1);
  auto b = StartViewer(4);
  EXPECT_EQ(b->Command("active 1"), "ok 00000000");
  ASSERT_EQ(board_.Attend(9, GetCurrentThreadId(), kNotify), S_OK);

  board_.BroadcastMessage(NC_ContentChanged, 42);
  EXPECT_EQ(a->ReadLine(), "notify 1 42");
  EXPECT_EQ(b->ReadLine(), "notify 1 42");
  // The caller's own slot receives it too (posted to this thread's queue).
  EXPECT_TRUE(TakeOwnNotify(1, 42));

  // A broadcast from another process reaches this one and the sender itself.
  // (The sender's own notification is queued behind the command it is handling.)
  EXPECT_EQ(a->Command("broadcast 0 7"), "ok 00000000");
  EXPECT_EQ(a->ReadLine(), "notify 0 7");
  EXPECT_EQ(b->ReadLine(), "notify 0 7");
  EXPECT_TRUE(TakeOwnNotify(0, 7));

  b->Kill();
  const ULONG aThread = Field(DI_ThreadId)[1];
  EXPECT_NE(Field(DI_ThreadId)[4], 0u) << "a killed viewer leaves its slot behind";
  board_.BroadcastMessage(NC_StateChanged, 5);
  EXPECT_EQ(a->ReadLine(), "notify 0 5");
  for (int i = 0; i < kStateBoardValues; ++i) EXPECT_EQ(Field(static_cast<DATA_INDEX>(i))[4], 0u) << i;
  EXPECT_EQ(Field(DI_ThreadId)[1], aThread);
  EXPECT_EQ(Field(DI_ThreadId)[9], GetCurrentThreadId());
  // Its number stays in the MRU list until the slot is attended and activated again.
  EXPECT_EQ(Mru(), MruOf({4}));
}

TEST_F(StateBoardTest, ALockThatIsNotFreedInTimeFailsTheCallAndAKilledHolderFreesIt) {
  ASSERT_EQ(board_.Attend(8, GetCurrentThreadId(), kNotify), S_OK);
  CPeer holder({"hold"});
  ASSERT_EQ(holder.ReadLine(), "held");
  // The call waits for the lock as long as it may, then fails without writing.
  EXPECT_EQ(board_.SetData(DI_MainWindow, 1, nullptr), E_UNEXPECTED);
  holder.Kill();
  EXPECT_EQ(Field(DI_MainWindow)[8], 0u);
  // The holder died with the lock: the next call takes it.
  EXPECT_EQ(board_.SetData(DI_MainWindow, 1, nullptr), S_OK);
  EXPECT_EQ(Field(DI_MainWindow)[8], 1u);
}

TEST_F(StateBoardTest, AProcessWhoseFirstCallFoundTheLockHeldTriesAgainLater) {
  CPeer late({"late", "6"});
  ASSERT_EQ(late.ReadLine(), "started");
  CPeer holder({"hold"});
  ASSERT_EQ(holder.ReadLine(), "held");
  // Its first call cannot set up its view of the board in time.
  EXPECT_EQ(late.Command("attend"), "ok 8000FFFF");
  holder.Kill();
  EXPECT_EQ(late.Command("attend"), "ok 00000000");
  EXPECT_NE(Field(DI_ThreadId)[6], 0u);
  EXPECT_EQ(Field(DI_Message)[6], kNotify);
}

TEST_F(StateBoardTest, ConcurrentActivationsKeepOneActiveSlotAndAnExactList) {
  constexpr int kPeers = 4;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "sb_churn_go");
  ASSERT_NE(go, nullptr);
  std::vector<std::unique_ptr<CPeer>> peers;
  for (int k = 0; k < kPeers; ++k)
    peers.push_back(std::make_unique<CPeer>(std::vector<std::string>{"churn", std::to_string(k), "2000"}));
  // Every churner has attended before the gate opens.
  for (int tries = 0; tries < kSafetyMs; ++tries) {
    const Values threads = Field(DI_ThreadId);
    if (std::all_of(threads.begin(), threads.begin() + kPeers, [](ULONG t) { return t != 0; })) break;
    QThread::msleep(1);
  }
  SetEvent(go);
  for (auto& p : peers) EXPECT_EQ(p->Finish(), 0);
  CloseHandle(go);
  const Values active = Field(DI_Active);
  EXPECT_EQ(std::count_if(active.begin(), active.end(), [](ULONG v) { return v != 0; }), 1);
  const Values mru = Mru();
  std::vector<ULONG> front(mru.begin(), mru.begin() + kPeers);
  std::sort(front.begin(), front.end());
  EXPECT_EQ(front, (std::vector<ULONG>{0, 1, 2, 3}));
  for (int k = kPeers; k < kStateBoardSlots; ++k) EXPECT_EQ(mru[k], kUnused) << k;
  // The active slot is the front of the list.
  EXPECT_NE(active[mru[0]], 0u);
}

}  // namespace
