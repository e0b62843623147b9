// SIGTERM and SIGINT as a daemon takes them: one call on its event loop for a burst of
// signals, the loop quit only at its top level (a nested loop runs to its own end first),
// nothing once the object ignores them, and the default actions back after it. Every
// signal is raised in this process; a loop that never ends runs into the safety bound.
#include "platform/win/loop/stop_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <string>
#include <vector>

namespace {

int g_argc = 1;
char g_name[] = "stop_signals_test";
char* g_argv[] = {g_name, nullptr};

QCoreApplication& App() {
  static QCoreApplication app(g_argc, g_argv);
  return app;
}

constexpr int kSafetyExit = 99;

// Runs the application's loop with a safety bound; its exit code.
int RunLoop() {
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(kSafetyExit); });
  safety.start(10000);
  return App().exec();
}

void ExpectDefaultAction(int sig) {
  struct sigaction now = {};
  ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
}

TEST(StopSignals, EachSignalOrBurstIsOneCallOnTheLoop) {
  App();
  struct Case {
    const char* name;
    std::vector<int> raised;
  };
  const Case cases[] = {
      {"SIGTERM", {SIGTERM}},
      {"SIGINT", {SIGINT}},
      {"a burst", {SIGTERM, SIGINT, SIGTERM, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    {
      pel::CStopSignals stop([&calls] {
        ++calls;
        QCoreApplication::exit(0);
      });
      ASSERT_TRUE(stop.Armed());
      QTimer::singleShot(0, [&c] {
        for (int sig : c.raised) {
          EXPECT_EQ(::raise(sig), 0);
        }
      });
      EXPECT_EQ(RunLoop(), 0);
      EXPECT_EQ(calls, 1);
    }
    ExpectDefaultAction(SIGTERM);
    ExpectDefaultAction(SIGINT);
  }
}

TEST(StopSignals, QuitWaitsForTheNestedLoopToEnd) {
  App();
  std::vector<std::string> steps;
  pel::CStopSignals stop([&steps] {
    steps.push_back("stop at level " + std::to_string(QThread::currentThread()->loopLevel()));
    pel::CStopSignals::QuitAtTopLevel();
  });
  ASSERT_TRUE(stop.Armed());
  QTimer::singleShot(0, [&steps] {
    QEventLoop nested;
    // The nested loop ends by itself a good many turns after the stop was taken: a quit
    // made meanwhile would end it with 0 instead.
    QTimer poll;
    int turnsAfterStop = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!steps.empty() && ++turnsAfterStop == 200) nested.exit(7);
    });
    poll.start(0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    const int code = nested.exec();
    steps.push_back("nested loop ended with " + std::to_string(code));
  });
  EXPECT_EQ(RunLoop(), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"stop at level 2", "nested loop ended with 7"}));
}

TEST(StopSignals, IgnoredSignalsDoNothing) {
  App();
  int calls = 0;
  pel::CStopSignals stop([&calls] { ++calls; });
  ASSERT_TRUE(stop.Armed());
  stop.Ignore();
  QTimer::singleShot(0, [] {
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    // Whatever the signals left is taken before the loop ends.
    QTimer::singleShot(0, [] { QTimer::singleShot(0, [] { QCoreApplication::exit(3); }); });
  });
  EXPECT_EQ(RunLoop(), 3);
  EXPECT_EQ(calls, 0);
}

}  // namespace
