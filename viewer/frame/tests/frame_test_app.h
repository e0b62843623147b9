// The Qt application and the loop helper of the frame's in-process tests.
#pragma once

#include "testkit/pump.h"

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>

inline QApplication& FrameTestApp() {
  static int argc = 1;
  static char name[] = "frame_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Made once and never destroyed: destroyed among the exit handlers it would outlive Qt's
  // own process-wide objects.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the loop until done() holds or 10 s have passed (false then).
using pel::testkit::PumpUntil;

// Runs what is queued now (posted messages, deferred deletes).
inline void Drain() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
