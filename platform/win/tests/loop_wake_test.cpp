// Posted messages and due timers wake their thread whatever loops it is nested in: a Qt
// loop (a modal dialog, a menu, a call waiting for its answer) inside a GetMessage loop,
// a GetMessage loop inside a Qt loop, several deep. Nothing else posts or ticks meanwhile,
// so a wake-up that is used up and not renewed leaves the message waiting for good and
// the test runs into its safety bound.
#include "platform/win/loop/message_queue.h"
#include "platform/win/thread_id.h"

#include "helpers/msg_support.h"

#include <QEventLoop>
#include <QTimer>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kDescend = WM_APP + 1;  // wParam: the level to enter
constexpr UINT kLeave = WM_APP + 2;    // wParam: the level to leave
constexpr UINT kProbe = WM_APP + 3;
constexpr UINT_PTR kTimerId = 7;

// Loops nested as `levels` spells them ('Q' a Qt loop, 'G' a GetMessage loop), each entered
// from a message its outer loop dispatched (upper case) or from a Qt event its outer loop
// delivered (lower case: a Qt loop or GetMessage started from a timer or a socket's
// handler); the innermost one is blocked while the probes arrive, posted from another
// thread one after another, or ticked by a window timer.
class CNest {
 public:
  CNest(std::string levels, int probes, bool timer) : levels_(std::move(levels)), probes_(probes), timer_(timer) {
    hwnd_ = pel::CreateMessageWindow("NestClass", "nest", [this](HWND, UINT msg, WPARAM wp, LPARAM) {
      return Proc(msg, wp);
    });
  }
  ~CNest() {
    if (poster_.joinable()) poster_.join();
    DestroyWindow(hwnd_);
  }

  // Runs the nest to its end; false when the safety bound ended it.
  bool Run() {
    if (hwnd_ == nullptr) return false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [this] {
      timedOut_ = true;
      for (auto* loop : qtLoops_) loop->exit(1);
      PostQuitMessage(1);  // ends the GetMessage loops
    });
    safety.start(msgtest::kSafetyMs);
    Enter(0);
    return !timedOut_ && received_ == probes_;
  }
  int Received() const { return received_; }

 private:
  void Enter(std::size_t level) {
    if (level + 1 == levels_.size()) {
      Start();
    } else if (std::islower(static_cast<unsigned char>(levels_[level + 1]))) {
      QTimer::singleShot(0, [this, level] { Enter(level + 1); });
    } else {
      PostMessageA(hwnd_, kDescend, level + 1, 0);
    }
    if (std::toupper(static_cast<unsigned char>(levels_[level])) == 'Q') {
      QEventLoop loop;
      qtLoops_.push_back(&loop);
      loop.exec();
      qtLoops_.pop_back();
    } else {
      MSG m{};
      while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (m.message == kLeave && m.hwnd == hwnd_ && m.wParam == level) break;
        DispatchMessageA(&m);
      }
    }
    if (timedOut_) {
      PostQuitMessage(1);  // the next GetMessage loop out ends too
    } else if (level > 0) {
      PostMessageA(hwnd_, kLeave, level - 1, 0);
    }
  }

  // The innermost loop is about to block: the probes begin.
  void Start() {
    if (timer_) {
      SetTimer(hwnd_, kTimerId, 1, nullptr);
      return;
    }
    poster_ = std::thread([this] {
      for (int i = 0; i < probes_; ++i) {
        {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(msgtest::kSafetyMs), [&] { return handled_ == i; }))
            return;
        }
        // Give the owner time to block again before the next post.
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        PostMessageA(hwnd_, kProbe, static_cast<WPARAM>(i), 0);
      }
    });
  }

  void Arrived() {
    ++received_;
    {
      std::lock_guard lock(mu_);
      handled_ = received_;
    }
    cv_.notify_all();
    if (received_ == probes_) {
      if (timer_) KillTimer(hwnd_, kTimerId);
      PostMessageA(hwnd_, kLeave, levels_.size() - 1, 0);
    }
  }

  LRESULT Proc(UINT msg, WPARAM wp) {
    switch (msg) {
      case kDescend:
        Enter(static_cast<std::size_t>(wp));
        return 0;
      case kLeave:
        // Only Qt levels see it dispatched: a GetMessage level takes its own itself.
        if (!qtLoops_.empty()) qtLoops_.back()->exit(0);
        return 0;
      case kProbe:
        if (!timer_) Arrived();
        return 0;
      case WM_TIMER:
        if (timer_ && wp == kTimerId && received_ < probes_) Arrived();
        return 0;
      default:
        return 0;
    }
  }

  std::string levels_;
  int probes_;
  bool timer_;
  HWND hwnd_ = nullptr;
  std::vector<QEventLoop*> qtLoops_;
  std::thread poster_;
  std::mutex mu_;
  std::condition_variable cv_;
  int handled_ = 0;
  int received_ = 0;
  bool timedOut_ = false;
};

const char* const kNests[] = {"Q", "QG", "QgQ", "QGqG", "G", "Gq", "GQ", "GqG", "GqGq", "GQgQ"};

TEST(LoopWake, PostsFromAnotherThreadWakeEveryNesting) {
  for (const char* levels : kNests) {
    SCOPED_TRACE(levels);
    CNest nest(levels, 1000, false);
    EXPECT_TRUE(nest.Run()) << "probes received: " << nest.Received();
  }
}

TEST(LoopWake, TimersTickInEveryNesting) {
  for (const char* levels : kNests) {
    SCOPED_TRACE(levels);
    CNest nest(levels, 50, true);
    EXPECT_TRUE(nest.Run()) << "ticks received: " << nest.Received();
  }
}

// A GetMessage that waits for one window's messages leaves the others queued; once it
// returns, the thread's Qt loop serves them without anything else arriving.
TEST(LoopWake, MessagesLeftByAFilteredGetMessageAreServedAfterIt) {
  std::vector<UINT> seen;
  HWND other = pel::CreateMessageWindow("OtherClass", "other", [&](HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_USER + 1) seen.push_back(msg);
    return 0;
  });
  HWND modal = pel::CreateMessageWindow("ModalClass", "modal", [](HWND, UINT, WPARAM, LPARAM) { return 0; });
  ASSERT_NE(other, nullptr);
  ASSERT_NE(modal, nullptr);
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    std::thread poster([&] {
      PostMessageA(other, WM_USER + 1, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      PostMessageA(modal, WM_USER + 2, 0, 0);
    });
    MSG m{};
    EXPECT_GT(GetMessageA(&m, modal, 0, 0), 0);
    EXPECT_EQ(m.message, WM_USER + 2u);
    poster.join();
    EXPECT_TRUE(seen.empty());  // not this loop's to take
  });
  QTimer::singleShot(msgtest::kSafetyMs, &loop, [&] { loop.exit(1); });
  // Nothing else arrives: the queued message must be dispatched on its own.
  const auto check = [&] {
    if (!seen.empty()) loop.exit(0);
  };
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, check);
  poll.start(5);
  EXPECT_EQ(loop.exec(), 0);
  EXPECT_EQ(seen.size(), 1u);
  DestroyWindow(other);
  DestroyWindow(modal);
}

}  // namespace

PEL_MSG_TEST_MAIN()
