// The Qt application and the loop helper of the frame's in-process tests.
#pragma once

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
template <class F>
bool PumpUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// Runs what is queued now (posted messages, deferred deletes).
inline void Drain() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
