// The thread timers of the scan run on a Qt event loop: the tests make the application
// object once and run the calling thread's events until what they wait for happened.
#pragma once

#include "testkit/pump.h"

#include <QCoreApplication>

#include <functional>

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
inline bool PumpUntil(const std::function<bool()>& done) { return pel::testkit::PumpUntil(done, 20000); }

}  // namespace tvtest
