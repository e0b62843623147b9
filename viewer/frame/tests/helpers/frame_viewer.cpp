// A viewer process with the program's own main window (MakeProgramMainWindow: the frame
// with every window area the program installs) for the frame's cross-process tests.
//
// Usage: frame_viewer fake|real SLOT
//   fake  a small controller of the tests (single view, every display mode allowed);
//   real  the viewer's own controller over small engines, initialised with device SLOT
//         (view mode from the registry, its slot on the StateBoard).
// Prints "ready" once the window exists, its first display mode is entered and (on the
// offscreen platform, which activates every window it shows) the window's activation has
// reached the frame, so that it cannot come after the test's first command; then reads
// one command per line from standard input and answers one line each:
//   geometry X Y W H   moves and sizes the window -> "ok"
//   where              -> "X Y W H MODE" (the window's geometry and display mode)
//   mode ID            sends display-mode command ID -> the display mode afterwards
//   activate|deactivate  WM_ACTIVATEAPP as the desktop sends it -> "ok"
//   sound              -> "sounds" or "muted" (the audio engine's state; real only)
//   close              WM_CLOSE; the process ends after "closed"
#include "../frame_fakes.h"
#include "viewer/tests/fake_engines.h"

#include "viewer/app/controller.h"
#include "viewer/app/program_engines.h"
#include "viewer/frame/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {
void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const bool real = std::strcmp(argv[1], "real") == 0;
  const int slot = std::atoi(argv[2]);
  CFakeEngines engines;
  std::unique_ptr<CAppController> controller;
  CFrameTestController fake;
  if (real) {
    controller = std::make_unique<CAppController>(&engines);
    SetAppController(controller.get());
    if (FAILED(controller->Initialize(slot))) {
      Say("initialize failed");
      return 1;
    }
  } else {
    SetAppController(&fake);
  }
  IAppController* c = GetAppController();
  std::unique_ptr<IMainWindow> made =
      MakeProgramMainWindow()([&app] { QTimer::singleShot(0, &app, [&app] { app.quit(); }); });
  auto* window = dynamic_cast<CMainWindow*>(made.get());
  if (!window || !window->Create()) {
    Say("create failed");
    return 1;
  }
  window->Show(1);
  bool ready = false;
  const bool activatedOnShow = QGuiApplication::platformName() == QLatin1String("offscreen");
  auto* poll = new QTimer(&app);
  QObject::connect(poll, &QTimer::timeout, [&] {
    QWidget* w = window->Widget();
    if (!ready && c->GetDisplayMode() != 0 && (!activatedOnShow || (w && w->isActiveWindow()))) {
      ready = true;
      poll->stop();
      Say("ready");
    }
  });
  poll->start(5);

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[512];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string cmd;
      line >> cmd;
      QWidget* w = window->Widget();
      if (cmd == "geometry") {
        int x, y, width, height;
        line >> x >> y >> width >> height;
        if (w) w->setGeometry(x, y, width, height);
        Say("ok");
      } else if (cmd == "where") {
        const QRect g = w ? w->geometry() : QRect();
        Say(std::to_string(g.x()) + " " + std::to_string(g.y()) + " " + std::to_string(g.width()) + " " +
            std::to_string(g.height()) + " " + std::to_string(c->GetDisplayMode()));
      } else if (cmd == "mode") {
        int id = 0;
        line >> id;
        window->Command(id);
        Say(std::to_string(c->GetDisplayMode()));
      } else if (cmd == "activate" || cmd == "deactivate") {
        SendMessageA(window->Handle(), WM_ACTIVATEAPP, cmd == "activate" ? 1 : 0, 0);
        Say("ok");
      } else if (cmd == "sound") {
        Say(engines.audio && !engines.audio->muted ? "sounds" : "muted");
      } else if (cmd == "close") {
        SendMessageA(window->Handle(), WM_CLOSE, 0, 0);
        Say("closed");
      } else {
        Say("unknown " + cmd);
      }
    }
  });
  const int rc = app.exec();
  made.reset();
  SetAppController(nullptr);
  controller.reset();
  return rc;
}
