// Named windows: found and reached from another process of the user.
#include "platform/win/hresult.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"

#include "helpers/msg_support.h"

#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

using msgtest::CPeer;
using msgtest::PumpUntil;

namespace {

constexpr WPARAM ID_QUILLON_QUIT = 102;

// Both fields stay zero when the peer's line can't be parsed, so a failed start shows up as a null
// hwnd that the tests assert on before they use the handle.
struct PeerWindow {
  HWND hwnd = nullptr;
  DWORD tid = 0;
};

// The peer announces its window as text, "ready", then the handle and the thread id in decimal.
// The result counts only when both numbers convert. A line with the handle alone makes sscanf
// return 1 and leaves the struct empty.
PeerWindow ReadReady(CPeer& peer) {
  const std::string line = peer.ReadLine();
  PeerWindow w;
  unsigned long long h = 0;
  unsigned t = 0;
  if (std::sscanf(line.c_str(), "ready %llu %u", &h, &t) == 2) {
    w.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h));
    w.tid = t;
  }
  return w;
}

// rfind with position 0 can match only at the start of the name, so "wnd-7" counts and "old-wnd-7"
// does not. The folder may hold entries of other windows, so compare a count with one taken
// earlier, not with a fixed number.
std::size_t WindowFiles() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(pel::FolderPath(pel::Folder::Runtime))) {
    if (e.path().filename().string().rfind("wnd-", 0) == 0) ++n;
  }
  return n;
}

TEST(NamedWindows, QuitCommandReachesAnotherProcessAndAnswers) {
  CPeer peer({"framework-class", "QUILLON Window"});
  const PeerWindow w = ReadReady(peer);
  ASSERT_NE(w.hwnd, nullptr);
  ASSERT_EQ(peer.Pid() > 0, true);

  // Found by title alone, by class alone, by both; a wrong name finds nothing.
  EXPECT_EQ(FindWindowA(nullptr, "QUILLON Window"), w.hwnd);
  EXPECT_EQ(FindWindowA("framework-class", nullptr), w.hwnd);
  EXPECT_EQ(FindWindowA("framework-class", "QUILLON Window"), w.hwnd);
  EXPECT_EQ(FindWindowA("other-class", "QUILLON Window"), nullptr);
  // "QUILLON" is only the beginning of the title; a title has to match as a whole.
  EXPECT_EQ(FindWindowA(nullptr, "QUILLON"), nullptr);
  EXPECT_TRUE(IsWindow(w.hwnd));
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w.hwnd, &pid), w.tid);
  EXPECT_EQ(static_cast<qint64>(pid), peer.Pid());

  // Another message first: the answer is computed there from wParam and lParam.
  EXPECT_EQ(SendMessageA(w.hwnd, WM_APP + 1, 20, -3), 37);

  HWND found = FindWindowA(nullptr, "QUILLON Window");
  ASSERT_NE(found, nullptr);
  // The expected answer is nonzero on purpose of the check: a send that fails returns 0, as the
  // sends after the peer's exit show, so the two can't be confused.
  EXPECT_EQ(SendMessageA(found, WM_COMMAND, ID_QUILLON_QUIT, 0), 0x5150);
  // The wait has to come before the checks below, which hold only once the process has ended.
  EXPECT_EQ(peer.WaitExit(), 0);

  // Gone with its process.
  EXPECT_EQ(FindWindowA(nullptr, "QUILLON Window"), nullptr);
  EXPECT_FALSE(IsWindow(w.hwnd));
  // Cleared first, so the error read after the send can't be one left by an earlier call.
  SetLastError(0);
  EXPECT_EQ(SendMessageA(w.hwnd, WM_COMMAND, ID_QUILLON_QUIT, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(w.hwnd, WM_COMMAND, ID_QUILLON_QUIT, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The roles are swapped here: the window belongs to this process, and the tool looks it up by
// title and sends the quit command. The second tool run, after DestroyWindow, finds no window and
// reports "none" without this thread pumping messages.
TEST(NamedWindows, ProgramWithoutQtStopsAWindowOnAQtLoop) {
  int quitCommands = 0;
  HWND mine = pel::CreateMessageWindow("tray-class", "QUILLON Window", [&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    // The command id sits in the low word of wParam, so the handler compares LOWORD(w) and not the
    // whole value.
    if (msg == WM_COMMAND && LOWORD(w) == ID_QUILLON_QUIT) {
      ++quitCommands;
      return 0x77;
    }
    return 0;
  });
  ASSERT_NE(mine, nullptr);
  CPeer tool({"send-quit", "QUILLON Window"});
  // This thread's Qt loop answers the tool's send.
  ASSERT_TRUE(PumpUntil([&] { return tool.LineReady(); }));
  // The handler's 0x77 is 7 * 16 + 7 = 119, which the tool prints in decimal.
  EXPECT_EQ(tool.ReadLine(), "answer 119");
  EXPECT_EQ(quitCommands, 1);
  EXPECT_EQ(tool.WaitExit(), 0);
  ASSERT_TRUE(DestroyWindow(mine));
  CPeer late({"send-quit", "QUILLON Window"});
  EXPECT_EQ(late.ReadLine(), "none");
  EXPECT_EQ(late.WaitExit(), 0);
}

// Two sends are nested across the processes: this thread waits in SendMessageA for the peer, while
// the peer's procedure waits for an answer from a window of this thread. Unless the waiting sender
// serves incoming sends, both sides block for good. No loop is pumped here, so the send itself has
// to do that work.
TEST(NamedWindows, SenderServesTheOtherProcessWhileItWaits) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  HWND mine = pel::CreateMessageWindow("local-class", "local", [](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    return msg == WM_APP + 3 ? l * 3 : 0;
  });
  ASSERT_NE(mine, nullptr);
  CPeer peer({"peer-class", "peer"});
  const PeerWindow w = ReadReady(peer);
  ASSERT_NE(w.hwnd, nullptr);
  // The peer's procedure sends WM_APP+3 back to our window before it answers.
  const LPARAM cases[] = {0, 5, -7};
  for (LPARAM l : cases) {
    // wParam carries our window's handle to the peer. For l = 5 our procedure returns 15 and the
    // peer answers 16; for -7 it is -21 and -20. For 0 the answer is 1, which still differs from
    // the 0 of a failed send.
    EXPECT_EQ(SendMessageA(w.hwnd, WM_APP + 2, reinterpret_cast<WPARAM>(mine), l), l * 3 + 1);
  }
  EXPECT_EQ(SendMessageA(w.hwnd, WM_COMMAND, ID_QUILLON_QUIT, 0), 0x5150);
  EXPECT_EQ(peer.WaitExit(), 0);
  DestroyWindow(mine);
}

// Handles fit in 32 bits (kept in 32-bit fields, passed as LONG) and no two windows of
// the user's processes share one, nor does a new window take a destroyed one's.
TEST(NamedWindows, HandlesFitIn32BitsAndAreUniqueAcrossProcesses) {
  CPeer peer({"peer-class", "narrow"});
  const PeerWindow w = ReadReady(peer);
  ASSERT_NE(w.hwnd, nullptr);
  // Seeded with the peer's handle, so a failing insert below reveals a clash with the other
  // process as well as one among our own windows.
  std::set<std::uintptr_t> seen{reinterpret_cast<std::uintptr_t>(w.hwnd)};
  std::vector<HWND> mine;
  for (int i = 0; i < 20; ++i) {
    HWND h = pel::CreateMessageWindow("narrow-class", "", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_NE(h, nullptr);
    mine.push_back(h);
    EXPECT_TRUE(seen.insert(reinterpret_cast<std::uintptr_t>(h)).second) << "handle taken twice";
  }
  ASSERT_TRUE(DestroyWindow(mine.back()));
  // The dead handle leaves the list so that the closing loop doesn't destroy it again, but its
  // value stays in seen. That is what lets the insert below notice a reused handle.
  mine.pop_back();
  HWND again = pel::CreateMessageWindow("narrow-class", "", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  ASSERT_NE(again, nullptr);
  mine.push_back(again);
  EXPECT_TRUE(seen.insert(reinterpret_cast<std::uintptr_t>(again)).second) << "a destroyed window's handle came back";
  // The limit is 31 bits, not 32, because a handle also travels as a signed LONG. A value such as
  // 0x80000001 would turn negative there and come back through a 64-bit LONG_PTR as
  // 0xFFFFFFFF80000001, a different handle.
  for (std::uintptr_t v : seen) EXPECT_LE(v, 0x7FFFFFFFu) << std::hex << v;

  // The peer's handle through a LONG and back still reaches its window.
  const LONG stored = static_cast<LONG>(reinterpret_cast<std::uintptr_t>(w.hwnd));
  const HWND back = reinterpret_cast<HWND>(static_cast<LONG_PTR>(stored));
  EXPECT_EQ(back, w.hwnd);
  EXPECT_EQ(SendMessageA(back, WM_APP + 1, 20, -3), 37);
  for (HWND h : mine) DestroyWindow(h);
  // A post gives no answer to compare, so the peer's exit status is the proof that the command
  // arrived.
  ASSERT_TRUE(PostMessageA(back, WM_COMMAND, ID_QUILLON_QUIT, 0));
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(NamedWindows, PostedMessagesArriveInOrder) {
  CPeer peer({"peer-class", "posted"});
  const PeerWindow w = ReadReady(peer);
  ASSERT_NE(w.hwnd, nullptr);
  // The values sit at the edges of 32 bits: 0xFFFFFFFF in wParam has to print as 4294967295 and
  // not as -1, while -1 in lParam has to keep its sign.
  const std::pair<WPARAM, LPARAM> cases[] = {{1, 2}, {0, -1}, {0xFFFFFFFFull, 0x7FFFFFFF}};
  // The whole series is posted before the first line is read, so the order comes from the queue
  // and not from taking turns with the peer.
  for (const auto& [wp, lp] : cases) ASSERT_TRUE(PostMessageA(w.hwnd, WM_APP + 4, wp, lp));
  for (const auto& [wp, lp] : cases) {
    EXPECT_EQ(peer.ReadLine(), "posted " + std::to_string(wp) + " " + std::to_string(lp));
  }
  ASSERT_TRUE(PostMessageA(w.hwnd, WM_COMMAND, ID_QUILLON_QUIT, 0));
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(NamedWindows, EntryOfAKilledProcessIsDropped) {
  const std::size_t before = WindowFiles();
  CPeer peer({"peer-class", "killed"});
  const PeerWindow w = ReadReady(peer);
  ASSERT_NE(w.hwnd, nullptr);
  EXPECT_EQ(WindowFiles(), before + 1);
  peer.Kill();
  EXPECT_EQ(WindowFiles(), before + 1);  // left behind
  // The lookup does two things: it skips the dead process's window and removes the file left
  // behind, which the next count confirms.
  EXPECT_EQ(FindWindowA(nullptr, "killed"), nullptr);
  EXPECT_EQ(WindowFiles(), before);
  EXPECT_EQ(SendMessageA(w.hwnd, WM_APP + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(NamedWindows, SenderIsReleasedWhenTheOtherProcessDies) {
  CPeer peer({"peer-class", "dies"});
  const PeerWindow w = ReadReady(peer);
  ASSERT_NE(w.hwnd, nullptr);
  // The peer never answers WM_APP+5; it is killed once it has taken the message.
  const auto busy = pel::FolderPath(pel::Folder::Runtime) / "peer-busy";
  // Taken before the thread starts, so the killer uses a plain number and doesn't touch peer while
  // this thread is using it.
  const pid_t pid = static_cast<pid_t>(peer.Pid());
  // A second thread is needed because this one is blocked in SendMessageA until the peer dies. The
  // wait for the busy file is bounded, and the kill follows even if the file doesn't appear, so
  // the send is not left waiting for it.
  std::thread killer([&] {
    for (int i = 0; i < msgtest::kSafetyMs && !std::filesystem::exists(busy); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
  });
  SetLastError(0);
  EXPECT_EQ(SendMessageA(w.hwnd, WM_APP + 5, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  killer.join();
  EXPECT_EQ(peer.WaitExit(), -1);
}

TEST(NamedWindows, LocalLifecycle) {
  // Static, because the window procedure is a lambda converted to a plain function pointer and so
  // can't capture locals.
  static int created = 0;
  static int destroyed = 0;
  WNDCLASSA wc{};
  wc.lpszClassName = "Lifecycle";
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_CREATE) ++created;
    if (msg == WM_DESTROY) ++destroyed;
    return DefWindowProcA(h, msg, w, l);
  };
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  // The class was registered as "Lifecycle"; the lower-case spelling checks that creation ignores
  // case too.
  HWND a = CreateWindowExA(0, "lifecycle", "First title", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "Lifecycle", "Second", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Both WM_CREATE messages were handled inside CreateWindowExA; no message loop has run in
  // between.
  EXPECT_EQ(created, 2);
  EXPECT_EQ(FindWindowA("Lifecycle", "first TITLE"), a);  // names compare without case
  ASSERT_TRUE(SetWindowTextA(a, "Renamed"));
  EXPECT_EQ(FindWindowA(nullptr, "First title"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "Renamed"), a);

  // WM_CLOSE through the default procedure destroys the window.
  EXPECT_EQ(SendMessageA(a, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_EQ(FindWindowA(nullptr, "Renamed"), nullptr);
  EXPECT_FALSE(DestroyWindow(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(DestroyWindow(b));
  EXPECT_EQ(destroyed, 2);
  // The class goes last, after both of its windows are destroyed.
  EXPECT_TRUE(UnregisterClassA("Lifecycle", nullptr));
}

// Answering WM_CREATE with -1 cancels the creation: the caller gets null, and the half-made window
// must not stay findable by its class.
TEST(NamedWindows, RefusedByItsCreateHandler) {
  HWND h = pel::CreateMessageWindow("Refuse", "refused", [](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    return msg == WM_CREATE ? -1 : 0;
  });
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(FindWindowA("Refuse", nullptr), nullptr);
}

}  // namespace

PEL_MSG_TEST_MAIN()
