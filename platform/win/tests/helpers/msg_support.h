// Shared pieces of the message, window and timer tests (not a helper program).
#pragma once

#include "testkit/pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace msgtest {

// Safety bound of every wait: a broken build fails instead of hanging; not a speed limit.
inline constexpr int kSafetyMs = 20000;

// Runs the calling thread's Qt events until pred() holds; false when it never did.
inline bool PumpUntil(const std::function<bool()>& pred) { return pel::testkit::PumpUntil(pred, kSafetyMs); }

// A value one thread hands to another once.
template <typename T>
class CHandOver {
 public:
  void Set(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = value;
      set_ = true;
    }
    cv_.notify_all();
  }
  T Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  T value_{};
  bool set_ = false;
};

// A gate that threads wait at until another opens it.
using CGate = CHandOver<bool>;

// The helper program msg_peer as a second process.
class CPeer {
 public:
  explicit CPeer(const QStringList& args) {
    process_.setProgram(QStringLiteral(PEL_HELPER_DIR "/msg_peer"));
    process_.setArguments(args);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~CPeer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kSafetyMs);
    }
  }
  // The next line the peer prints, without its end; empty when none came.
  std::string ReadLine() {
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine()) {
      if (clock.elapsed() > kSafetyMs || process_.state() == QProcess::NotRunning) {
        if (!process_.canReadLine()) return {};
      }
      process_.waitForReadyRead(100);
    }
    return process_.readLine().trimmed().toStdString();
  }
  // True once a whole line is there (the caller runs the Qt loop meanwhile).
  bool LineReady() { return process_.canReadLine(); }
  // The exit code, or -1 when it did not end normally.
  int WaitExit() {
    // One that ended while the caller ran the Qt loop is already finished.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(kSafetyMs)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  void Kill() {
    process_.kill();
    process_.waitForFinished(kSafetyMs);
  }
  qint64 Pid() const { return process_.processId(); }

 private:
  QProcess process_;
};

}  // namespace msgtest

// Every message test program needs the application object for the loop integration.
#define PEL_MSG_TEST_MAIN()                        \
  int main(int argc, char** argv) {                \
    QCoreApplication app(argc, argv);              \
    ::testing::InitGoogleTest(&argc, argv);        \
    return RUN_ALL_TESTS();                        \
  }
