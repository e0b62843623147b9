// A stand-in viewer for the tiling tests and screenshots: takes a StateBoard slot, says it
// has a main window, shows a labelled top-level window and answers commands on stdin:
//   tile  -> TileViewerWindow(window, slot), then "tiled <x> <y> <w> <h>" (frame geometry)
//   close -> says the main window is gone (the window itself stays)
//   quit  -> leaves the board and exits
// Usage: tile_viewer <slot> [label]. Prints "ready" once the window is shown.
#include "coordination/StateBoard/state_board.h"
#include "foundation/content/content_host.h"
#include "platform/win/thread_id.h"
#include "viewer/dialogs/tile_layout.h"

#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tile_viewer <slot> [label]\n");
    return 2;
  }
  const int slot = std::atoi(argv[1]);
  DllSh::CStateBoard& board = GetStateBoard();
  if (FAILED(board.Attend(slot, GetCurrentThreadId(), 0x8020)) ||
      FAILED(board.SetData(DllSh::DI_MainWindow, 1, nullptr))) {
    std::fprintf(stderr, "tile_viewer: slot %d cannot be taken\n", slot);
    return 1;
  }
  QLabel window(QString::fromUtf8(argc > 2 ? argv[2] : "viewer"));
  window.setAlignment(Qt::AlignCenter);
  QFont f = window.font();
  f.setPointSize(28);
  window.setFont(f);
  const QColor colours[] = {QColor(0x2e, 0x5c, 0x8a), QColor(0x8a, 0x3b, 0x2e), QColor(0x3b, 0x7a, 0x3b),
                            QColor(0x7a, 0x6a, 0x2e), QColor(0x5a, 0x3b, 0x7a), QColor(0x2e, 0x7a, 0x7a)};
  window.setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border: 3px solid white; }")
                           .arg(colours[slot % 6].name()));
  window.setWindowFlag(Qt::FramelessWindowHint);
  window.setGeometry(40 + 30 * slot, 40 + 30 * slot, 320, 240);
  window.show();
  std::printf("ready\n");
  std::fflush(stdout);

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      board.Leave();
      app.quit();
      return;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "tile") {
        const bool placed = TileViewerWindow(&window, slot);
        QCoreApplication::processEvents();
        const QRect g = window.frameGeometry();
        std::printf("%s %d %d %d %d\n", placed ? "tiled" : "unmoved", g.x(), g.y(), g.width(), g.height());
        std::fflush(stdout);
      } else if (line == "close") {
        board.SetData(DllSh::DI_MainWindow, 0, nullptr);
      } else if (line == "quit") {
        board.Leave();
        app.quit();
      }
    }
  });
  return app.exec();
}
