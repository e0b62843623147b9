// The Qt side that the wizard's tests share: one application, event pumps and the shots
// they write to build/setup/shots.
#pragma once

#include "testkit/pump.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace wizardqt {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "wizard_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

inline void Pump() {
  for (int i = 0; i < 5; ++i) App().processEvents();
}

// Pumps until done, for at most `rounds` rounds of about 12 ms (a broken build fails
// instead of hanging).
inline bool PumpUntil(const std::function<bool()>& done, int rounds = 3000) {
  App();
  return pel::testkit::PumpUntil(done, rounds * 12);
}

inline QImage Shot(QWidget* w, const std::string& name) {
  const std::string dir = PEL_BINARY_DIR "/setup/shots";
  std::filesystem::create_directories(dir);
  Pump();
  const QImage image = w->grab().toImage();
  EXPECT_TRUE(image.save(QString::fromStdString(dir + "/" + name + ".png")));
  return image;
}

}  // namespace wizardqt
