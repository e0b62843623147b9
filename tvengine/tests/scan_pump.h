// The thread timers of the scan run on a Qt event loop: the tests make the application
// object once and run the calling thread's events until what they wait for happened.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace tvtest {

inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "tvengine_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

// Runs the thread's events until done() holds; false when it never did within a safety
// bound that only keeps a broken build from hanging.
inline bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tvtest
