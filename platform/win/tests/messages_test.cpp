// Thread queues: posting, taking, sending across threads and to other processes.
#include "platform/win/hresult.h"
#include "platform/win/loop/endpoint.h"
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"
#include "platform/win/thread_id.h"
#include "platform/win/unique_fd.h"

#include "helpers/msg_support.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using msgtest::CPeer;
using msgtest::PumpUntil;

namespace {

constexpr UINT WM_STATEBOARD_NOTIFY = WM_APP + 0x20;

// Takes the next message of the calling thread, waiting in GetMessage.
MSG Next(HWND filter = nullptr, UINT first = 0, UINT last = 0) {
  MSG m{};
  EXPECT_NE(GetMessageA(&m, filter, first, last), -1);
  return m;
}

void DrainQueue() {
  MSG m{};
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(ThreadMessages, PeekFiltersAndRemoval) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  const DWORD me = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 1, 10, 100));
  ASSERT_TRUE(PostThreadMessageA(me, WM_APP + 5, 20, -200));
  ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 2, 30, 300));

  struct Case {
    UINT first, last, flags;
    bool found;
    UINT message;
    WPARAM wParam;
  };
  const Case cases[] = {
      {WM_APP, WM_APP + 0xFF, PM_NOREMOVE, true, WM_APP + 5, 20},   // range skips earlier ones
      {WM_APP, WM_APP + 0xFF, PM_NOREMOVE, true, WM_APP + 5, 20},   // still there
      {WM_TIMER, WM_TIMER, PM_REMOVE, false, 0, 0},                 // nothing in range
      {0, 0, PM_REMOVE, true, WM_USER + 1, 10},                     // no filter: order kept
      {WM_USER + 2, WM_USER + 2, PM_REMOVE, true, WM_USER + 2, 30},
      {0, 0, PM_REMOVE, true, WM_APP + 5, 20},
      {0, 0, PM_REMOVE, false, 0, 0},
  };
  for (const auto& c : cases) {
    MSG m{};
    const BOOL got = PeekMessageA(&m, nullptr, c.first, c.last, c.flags);
    EXPECT_EQ(got != FALSE, c.found) << std::hex << c.first << "-" << c.last;
    if (got && c.found) {
      EXPECT_EQ(m.message, c.message);
      EXPECT_EQ(m.wParam, c.wParam);
      EXPECT_EQ(m.hwnd, nullptr);
    }
  }
}

TEST(ThreadMessages, HwndFilterSeparatesWindowAndThreadMessages) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  HWND hwnd = pel::CreateMessageWindow("FilterClass", "filter", [](HWND, UINT, WPARAM, LPARAM) { return 0; });
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 7, 1, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 8, 2, 0));
  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, kThreadMessagesOnly, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 8u);
  ASSERT_TRUE(PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 7u);
  EXPECT_EQ(m.hwnd, hwnd);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(hwnd));
  // A window filter that is not a window of this thread is an error.
  EXPECT_EQ(GetMessageA(&m, hwnd, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(ThreadMessages, QuitComesAfterPostedMessages) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  PostQuitMessage(7);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 0, 0));
  MSG m{};
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 3u);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(ThreadMessages, FullQueueRefusesPosts) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  const DWORD me = GetCurrentThreadId();
  int accepted = 0;
  while (accepted < 20000 && PostThreadMessageA(me, WM_USER, 0, 0)) ++accepted;
  EXPECT_EQ(accepted, 10000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  DrainQueue();
  EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 0, 0));
  DrainQueue();
}

TEST(ThreadMessages, GetMessageWithoutQtMissesNoWakeUp) {
  CPeer peer({"bare-pingpong", "20000"});
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(ThreadMessages, PostingToAThreadThatEndedFails) {
  DWORD ended = 0;
  std::thread([&] {
    MSG m{};
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    ended = GetCurrentThreadId();
    EXPECT_TRUE(PostThreadMessageA(ended, WM_USER, 0, 0));
  }).join();
  msgtest::CHandOver<DWORD> idleTid;
  msgtest::CGate release;
  std::thread idle([&] {
    idleTid.Set(GetCurrentThreadId());
    release.Wait();
  });
  const DWORD noQueue = idleTid.Wait();
  for (DWORD tid : {ended, noQueue, DWORD{0}}) {
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 1, 2)) << tid;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID) << tid;
  }
  EXPECT_FALSE(std::filesystem::exists(pel::loop::EndpointPath(ended)));
  release.Set(true);
  idle.join();
}

TEST(ThreadMessages, QtLoopRunsFiltersThenWindowProcedure) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  QEventLoop loop;
  std::vector<MSG> outer;
  std::vector<MSG> inner;
  const auto outerId = pel::AddMessageFilter([&](const MSG& m) {
    outer.push_back(m);
    if (m.message == WM_USER + 13) loop.exit(3);
    return m.message == WM_USER + 13;  // handled: not dispatched
  });
  // Added last, so asked first; it takes WM_USER+11 and leaves at WM_USER+12.
  pel::MessageFilterId innerId = 0;
  innerId = pel::AddMessageFilter([&](const MSG& m) {
    inner.push_back(m);
    if (m.message == WM_USER + 12) {
      EXPECT_TRUE(pel::RemoveMessageFilter(innerId));
    }
    return m.message == WM_USER + 11;
  });
  ASSERT_NE(outerId, 0u);
  ASSERT_NE(innerId, 0u);
  std::vector<UINT> dispatched;
  HWND hwnd = pel::CreateMessageWindow("LoopClass", "loop", [&](HWND, UINT msg, WPARAM, LPARAM) {
    if (msg != WM_CREATE && msg != WM_DESTROY) dispatched.push_back(msg);
    return 0;
  });
  ASSERT_NE(hwnd, nullptr);
  // Posted from another thread while the loop runs.
  const DWORD me = GetCurrentThreadId();
  std::thread poster([&] {
    PostThreadMessageA(me, WM_USER + 11, 5, 6);
    PostMessageA(hwnd, WM_USER + 12, 0, 0);
    PostThreadMessageA(me, WM_USER + 13, 0, 0);
  });
  QTimer::singleShot(msgtest::kSafetyMs, &loop, [&] { loop.exit(-1); });
  const int code = loop.exec();
  poster.join();
  EXPECT_TRUE(pel::RemoveMessageFilter(outerId));
  EXPECT_FALSE(pel::RemoveMessageFilter(innerId));
  EXPECT_EQ(code, 3);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].message, WM_USER + 11u);
  EXPECT_EQ(inner[0].wParam, 5u);
  EXPECT_EQ(inner[0].lParam, 6);
  EXPECT_EQ(inner[1].hwnd, hwnd);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0].message, WM_USER + 12u);
  EXPECT_EQ(outer[1].message, WM_USER + 13u);
  EXPECT_EQ(dispatched, std::vector<UINT>{WM_USER + 12});
  DestroyWindow(hwnd);
}

// A window on a worker thread that runs its own GetMessage loop.
class CWorkerWindow {
 public:
  explicit CWorkerWindow(pel::WindowProc proc) {
    thread_ = std::thread([this, proc] {
      HWND h = pel::CreateMessageWindow("WorkerClass", "worker", proc);
      {
        std::lock_guard lock(mu_);
        hwnd_ = h;
        tid_ = GetCurrentThreadId();
      }
      cv_.notify_all();
      MSG m{};
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      DestroyWindow(h);
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return tid_ != 0; });
  }
  ~CWorkerWindow() {
    PostThreadMessageA(tid_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  HWND hwnd_ = nullptr;
  DWORD tid_ = 0;
  std::thread thread_;
};

TEST(SendMessage, AcrossThreadsReturnsTheAnswer) {
  std::atomic<DWORD> handlerThread{0};
  CWorkerWindow worker([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    handlerThread = GetCurrentThreadId();
    return msg == WM_APP + 1 ? static_cast<LRESULT>(w) * 10 + l : 0;
  });
  ASSERT_NE(worker.hwnd(), nullptr);
  const std::pair<WPARAM, LPARAM> cases[] = {{1, 2}, {0, -5}, {123456, 7}};
  for (const auto& [w, l] : cases) {
    EXPECT_EQ(SendMessageA(worker.hwnd(), WM_APP + 1, w, l), static_cast<LRESULT>(w) * 10 + l);
  }
  EXPECT_NE(handlerThread.load(), GetCurrentThreadId());
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(worker.hwnd(), &pid), handlerThread.load());
  EXPECT_EQ(pid, GetCurrentProcessId());
}

TEST(SendMessage, SenderServesSendsWhileItWaits) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  std::atomic<DWORD> mainHandler{0};
  HWND mine = pel::CreateMessageWindow("MainClass", "main", [&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    mainHandler = GetCurrentThreadId();
    return msg == WM_APP + 3 ? l + 100 : 0;
  });
  ASSERT_NE(mine, nullptr);
  // The worker's procedure sends back to the main thread's window before it answers.
  CWorkerWindow worker([&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg != WM_APP + 2) return 0;
    return SendMessageA(mine, WM_APP + 3, 0, l) + 1;
  });
  EXPECT_EQ(SendMessageA(worker.hwnd(), WM_APP + 2, 0, 5), 106);
  EXPECT_EQ(mainHandler.load(), GetCurrentThreadId());
  DestroyWindow(mine);
}

TEST(SendMessage, SameThreadCallsDirectlyAndBadHandlesFail) {
  HWND hwnd = pel::CreateMessageWindow("DirectClass", "direct", [](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == WM_USER ? static_cast<LRESULT>(w) + 1 : 0;
  });
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 41, 0), 42);
  ASSERT_TRUE(DestroyWindow(hwnd));
  for (HWND bad : {hwnd, static_cast<HWND>(nullptr), reinterpret_cast<HWND>(std::uintptr_t{0x7FFFFFFF00000001})}) {
    SetLastError(0);
    EXPECT_EQ(SendMessageA(bad, WM_USER, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessageA(bad, WM_USER, 1, 0) && bad != nullptr);
  }
  DrainQueue();
}

TEST(SendMessage, SenderIsReleasedWhenTheOwnerThreadEnds) {
  msgtest::CHandOver<HWND> window;
  msgtest::CGate sending;
  std::thread owner([&] {
    window.Set(pel::CreateMessageWindow("EndingClass", "ending", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 9; }));
    sending.Wait();
  });  // ends without taking its messages
  const HWND hwnd = window.Wait();
  sending.Set(true);
  SetLastError(0);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  owner.join();
}

TEST(SendMessage, TimeoutWhenTheOwnerDoesNotServe) {
  msgtest::CHandOver<HWND> window;
  msgtest::CGate release;
  std::thread owner([&] {
    HWND h = pel::CreateMessageWindow("BusyClass", "busy", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 9; });
    window.Set(h);
    release.Wait();  // busy: takes no messages
    MSG m{};
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);  // answers the late send
    DestroyWindow(h);
  });
  const HWND hwnd = window.Wait();
  DWORD_PTR result = 1;
  EXPECT_EQ(SendMessageTimeoutA(hwnd, WM_USER, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  release.Set(true);
  owner.join();
}

TEST(CrossProcess, ThreadMessageReachesAnotherProcess) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  CPeer peer({"echo", QString::number(GetCurrentThreadId())});
  const std::string ready = peer.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const DWORD peerTid = static_cast<DWORD>(std::stoul(ready.substr(6)));
  const std::pair<WPARAM, LPARAM> cases[] = {
      {0, 0}, {1, 0x12345678}, {0xFFFFFFFFu, -1}, {WPARAM{0x123456789ABCull}, LPARAM{-0x7654321012345}}};
  for (const auto& [w, l] : cases) {
    ASSERT_TRUE(PostThreadMessageA(peerTid, WM_STATEBOARD_NOTIFY, w, l));
    const MSG m = Next(kThreadMessagesOnly);
    EXPECT_EQ(m.message, WM_STATEBOARD_NOTIFY + 1);
    EXPECT_EQ(m.wParam, w);
    EXPECT_EQ(m.lParam, l);
  }
  // WM_QUIT ends the peer's Qt loop with its wParam as the exit code.
  ASSERT_TRUE(PostThreadMessageA(peerTid, WM_QUIT, 3, 0));
  EXPECT_EQ(peer.WaitExit(), 3);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(peerTid, WM_STATEBOARD_NOTIFY, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// A flood of posts to a thread of another process that takes nothing: the queue's limit
// refuses the rest at the sender, and every post answered TRUE arrives, in order.
TEST(CrossProcess, FullQueueOfAnotherProcessRefusesPostsAtTheSender) {
  CPeer peer({"hold"});
  const std::string ready = peer.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const DWORD peerTid = static_cast<DWORD>(std::stoul(ready.substr(6)));
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 15000; ++i) {
    if (PostThreadMessageA(peerTid, WM_USER, static_cast<WPARAM>(accepted), 0)) {
      ++accepted;
      continue;
    }
    ++refused;
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) ADD_FAILURE() << "post " << i << ": error " << GetLastError();
  }
  EXPECT_EQ(accepted, 10000);
  EXPECT_EQ(refused, 5000);
  std::FILE* f = std::fopen((pel::FolderPath(pel::Folder::Runtime) / "peer-release").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The end marker goes once the peer has made room.
  int tries = 0;
  while (!PostThreadMessageA(peerTid, WM_USER + 1, 0, 0)) {
    ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    ASSERT_LT(++tries, msgtest::kSafetyMs) << "the peer never made room";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(peer.ReadLine(), "received " + std::to_string(accepted) + " 1");
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(CrossProcess, EndpointOfAKilledProcessIsRemoved) {
  CPeer peer({"echo", QString::number(GetCurrentThreadId())});
  const std::string ready = peer.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const DWORD peerTid = static_cast<DWORD>(std::stoul(ready.substr(6)));
  const auto path = pel::loop::EndpointPath(peerTid);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  peer.Kill();
  ASSERT_TRUE(std::filesystem::exists(path));  // nobody removed it
  EXPECT_FALSE(PostThreadMessageA(peerTid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CrossProcess, NewProcessSweepsEndpointsNobodyHolds) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  // A socket file whose socket has gone, as a crashed process leaves it.
  const auto stale = pel::loop::EndpointPath(4194000);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, stale.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(stale));
  CPeer peer({"echo", QString::number(GetCurrentThreadId())});
  const std::string ready = peer.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(pel::loop::EndpointPath(GetCurrentThreadId())));
  ASSERT_TRUE(PostThreadMessageA(static_cast<DWORD>(std::stoul(ready.substr(6))), WM_QUIT, 0, 0));
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(CrossProcess, MalformedDatagramsAreIgnored) {
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = pel::loop::EndpointPath(GetCurrentThreadId()).string();
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  pel::loop::Wire good{};
  good.magic = pel::loop::kWireMagic;
  good.kind = pel::loop::kWirePost;
  good.message = WM_USER + 77;
  pel::loop::Wire badMagic = good;
  badMagic.magic = 0;
  badMagic.message = WM_USER + 1;
  pel::loop::Wire badKind = good;
  badKind.kind = 99;
  badKind.message = WM_USER + 2;
  char longer[sizeof(good) + 8] = {};
  std::memcpy(longer, &good, sizeof(good));
  const std::pair<const void*, std::size_t> datagrams[] = {
      {"x", 1}, {&good, sizeof(good) - 1}, {longer, sizeof(longer)}, {&badMagic, sizeof(badMagic)},
      {&badKind, sizeof(badKind)}, {&good, sizeof(good)}};
  for (const auto& [data, size] : datagrams) {
    ASSERT_EQ(::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)),
              static_cast<ssize_t>(size));
  }
  ::close(fd);
  const MSG m = Next();
  EXPECT_EQ(m.message, WM_USER + 77u);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_NOREMOVE));
}

// A peer that sends and never reads its answers: the answers that find its queue full are
// dropped, and the thread it sent to goes on with its own messages at once.
TEST(CrossProcess, PeerThatNeverReadsItsAnswersDoesNotHoldTheServedThread) {
  msgtest::CHandOver<DWORD> served;
  std::atomic<std::int64_t> tookPostAt{0};
  std::thread owner([&] {
    ASSERT_TRUE(pel::EnsureThreadQueue());
    served.Set(GetCurrentThreadId());
    for (MSG m{}; GetMessageA(&m, nullptr, 0, 0) > 0;) {
      if (m.message != WM_USER + 5) continue;
      tookPostAt = std::chrono::steady_clock::now().time_since_epoch().count();
      break;
    }
  });
  const DWORD tid = served.Wait();
  // The peer's endpoint: bound, never read (its queue holds a few datagrams).
  const DWORD peerTid = 0x7FFF0000u | (static_cast<DWORD>(::getpid()) & 0xFFFF);
  const std::string peerPath = pel::loop::EndpointPath(peerTid).string();
  pel::CUniqueFd peer(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(peer);
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  std::strncpy(self.sun_path, peerPath.c_str(), sizeof(self.sun_path) - 1);
  ::unlink(peerPath.c_str());
  ASSERT_EQ(::bind(peer.Get(), reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  const std::string path = pel::loop::EndpointPath(tid).string();
  std::strncpy(to.sun_path, path.c_str(), sizeof(to.sun_path) - 1);
  pel::loop::Wire send{};
  send.magic = pel::loop::kWireMagic;
  send.kind = pel::loop::kWireSend;
  send.message = WM_USER;
  send.replyTid = peerTid;
  send.senderPid = static_cast<std::uint32_t>(::getpid());
  for (int i = 0; i < 20; ++i) {
    send.seq = static_cast<std::uint64_t>(i + 1);
    ASSERT_EQ(
        ::sendto(peer.Get(), &send, sizeof(send), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(sizeof(send)));
  }
  // The post comes after the sends, through the same socket: it is taken once they are served.
  pel::loop::Wire post = send;
  post.kind = pel::loop::kWirePost;
  post.message = WM_USER + 5;
  post.seq = 0;
  const auto posted = std::chrono::steady_clock::now();
  ASSERT_EQ(
      ::sendto(peer.Get(), &post, sizeof(post), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
      static_cast<ssize_t>(sizeof(post)));
  bool taken = false;
  for (int i = 0; i < 3000 && !(taken = tookPostAt.load() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!taken) PostThreadMessageA(tid, WM_QUIT, 0, 0);
  owner.join();
  ASSERT_TRUE(taken);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point(
          std::chrono::steady_clock::duration(tookPostAt.load())) -
      posted);
  // One answer that waited for the peer's queue would hold the thread for seconds.
  EXPECT_LT(waited.count(), 1500);
  ::unlink(peerPath.c_str());
}

TEST(CrossProcess, DatagramsOfOtherUsersAreDropped) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  ASSERT_TRUE(pel::EnsureThreadQueue());
  DrainQueue();
  const std::string path = pel::loop::EndpointPath(GetCurrentThreadId()).string();
  pel::loop::Wire wire{};
  wire.magic = pel::loop::kWireMagic;
  wire.kind = pel::loop::kWirePost;
  wire.message = WM_USER + 66;
  // The child connects while it may, then sends as the user "nobody".
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(2);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(::send(fd, &wire, sizeof(wire), 0) == static_cast<ssize_t>(sizeof(wire)) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Our own post after it is the only message that arrives.
  CPeer peer({"echo", QString::number(GetCurrentThreadId())});
  const std::string ready = peer.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const DWORD peerTid = static_cast<DWORD>(std::stoul(ready.substr(6)));
  ASSERT_TRUE(PostThreadMessageA(peerTid, WM_USER + 40, 1, 2));
  const MSG m = Next();
  EXPECT_EQ(m.message, WM_USER + 41u);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PostThreadMessageA(peerTid, WM_QUIT, 0, 0));
  EXPECT_EQ(peer.WaitExit(), 0);
}

TEST(RegisteredMessages, SameNumberInEveryProcess) {
  const UINT a = RegisterWindowMessageA("PelorinTestMessage");
  const UINT b = RegisterWindowMessageA("PelorinOtherMessage");
  EXPECT_GE(a, kRegisteredMessageFirst);
  EXPECT_LE(a, kRegisteredMessageLast);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessageA("pelorintestmessage"), a);  // names ignore case
  CPeer peer({"register", "PELORINTESTMESSAGE"});
  EXPECT_EQ(peer.ReadLine(), std::to_string(a));
  EXPECT_EQ(peer.WaitExit(), 0);
  CPeer fresh({"register", "PelorinThirdMessage"});
  const std::string third = fresh.ReadLine();
  EXPECT_EQ(fresh.WaitExit(), 0);
  EXPECT_EQ(RegisterWindowMessageA("PelorinThirdMessage"), static_cast<UINT>(std::stoul(third)));
  EXPECT_NE(std::stoul(third), a);
  EXPECT_NE(std::stoul(third), b);
  for (const char* bad : {"", static_cast<const char*>(nullptr), "line\nbreak"}) {
    EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
  }
}

TEST(RegisteredMessages, DamagedTableLosesNoNumber) {
  // A table with a damaged line in the middle and a cut last line, as crashes leave it.
  const auto table = pel::EnsureFolderPath(pel::Folder::Runtime) / "window-messages";
  {
    std::FILE* f = std::fopen(table.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("D000 PelorinKeptBefore\n#garbage line\nD005 PelorinKeptAfter\nD0", f);
    std::fclose(f);
  }
  CPeer before({"register", "PelorinKeptBefore"});
  EXPECT_EQ(before.ReadLine(), std::to_string(0xD000));
  CPeer after({"register", "PelorinKeptAfter"});
  EXPECT_EQ(after.ReadLine(), std::to_string(0xD005));
  CPeer fresh({"register", "PelorinAfterDamage"});
  const std::string number = fresh.ReadLine();
  EXPECT_EQ(number, std::to_string(0xD006));
  CPeer again({"register", "PelorinAfterDamage"});
  EXPECT_EQ(again.ReadLine(), number);
  for (CPeer* p : {&before, &after, &fresh, &again}) EXPECT_EQ(p->WaitExit(), 0);
}

}  // namespace

PEL_MSG_TEST_MAIN()
