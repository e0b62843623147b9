// The calling thread's Qt event loop as the tests run it: for a while, or until a condition
// holds. The bound of a wait is a safety bound (a broken build fails instead of hanging),
// never a speed check. Header-only: Qt stays out of pel_testkit.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

namespace pel::testkit {

// The bound of a wait that names none.
inline constexpr int kPumpBoundMs = 10000;

// Whether the objects given to deleteLater() go between the rounds of a wait. A bare
// processEvents() outside an event loop leaves them; a test that waits for a widget to go
// asks for them to be deleted.
enum class LaterDeletes { Keep, Run };

// Runs the event loop for about ms milliseconds (the streaming threads run meanwhile).
inline void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
}

// Runs the event loop in short rounds until done() holds, for at most ms milliseconds;
// whether it held (asked once more when the bound has passed).
template <class F>
bool PumpUntil(F&& done, int ms = kPumpBoundMs, LaterDeletes deletes = LaterDeletes::Keep) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (deletes == LaterDeletes::Run) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The same with the rounds run by a nested event loop of sliceMs each, for what needs a
// running loop (a browser page's script, a local server's incoming calls).
template <class F>
bool LoopUntil(F&& done, int ms = kPumpBoundMs, int sliceMs = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    QEventLoop loop;
    QTimer::singleShot(sliceMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace pel::testkit
