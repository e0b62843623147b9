// A stand-in viewer with the real main window: takes a StateBoard slot, creates and shows
// CMainWindow in the several-viewers mode and answers commands on stdin:
//   tile  -> the main window's tile command (1006), then "tiled <x> <y> <w> <h>"
//   quit  -> destroys the window, leaves the board and exits
// Usage: frame_viewer <slot>. Prints "ready" once the window is shown.
#include "coordination/StateBoard/state_board.h"
#include "foundation/content/content_host.h"
#include "platform/win/thread_id.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/tests/frame_fakes.h"

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_viewer <slot>\n");
    return 2;
  }
  const int slot = std::atoi(argv[1]);
  if (FAILED(GetStateBoard().Attend(slot, GetCurrentThreadId(), 0x8020))) {
    std::fprintf(stderr, "frame_viewer: slot %d cannot be taken\n", slot);
    return 1;
  }
  CFrameTestController controller;
  controller.viewMode = kViewModeSeveral;
  controller.slot = slot;
  SetAppController(&controller);
  auto window = std::make_unique<CMainWindow>(nullptr);
  if (!window->Create()) return 1;
  // A picture stand-in in the view area, so that the windows can be told apart.
  if (QWidget* view = window->ViewArea()) {
    auto* picture = new QLabel(QStringLiteral("メインウィンドウ スロット %1").arg(slot), view);
    picture->setAlignment(Qt::AlignCenter);
    const QColor colours[] = {QColor(0x2e, 0x5c, 0x8a), QColor(0x8a, 0x3b, 0x2e), QColor(0x3b, 0x7a, 0x3b),
                              QColor(0x7a, 0x6a, 0x2e), QColor(0x5a, 0x3b, 0x7a), QColor(0x2e, 0x7a, 0x7a)};
    picture->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border: 3px solid #d0d0d0; "
                                          "font-size: 24pt; }")
                               .arg(colours[slot % 6].name()));
    picture->setGeometry(view->rect());
  }
  window->Widget()->setGeometry(60 + 40 * slot, 60 + 40 * slot, 480, 360);
  window->Show(SW_SHOWNORMAL);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string pending;
  auto finish = [&] {
    window.reset();
    GetStateBoard().Leave();
    SetAppController(nullptr);
    app.quit();
  };
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return finish();
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "tile" && window) {
        window->Command(1006);
        QCoreApplication::processEvents();
        const QRect g = window->Widget()->frameGeometry();
        std::printf("tiled %d %d %d %d\n", g.x(), g.y(), g.width(), g.height());
        std::fflush(stdout);
      } else if (line == "quit") {
        return finish();
      }
    }
  });
  return app.exec();
}
