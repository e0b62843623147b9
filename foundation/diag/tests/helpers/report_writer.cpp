// Writes the diagnostic report and exits. With a Qt application (the default) it also
// prints, from inside the report's event loop, the topmost windows it sees, and after the
// report how many windows are still visible. "nogui" runs without an application object.
// "reenter" asks for a second report from a queued call that arrives while the first one
// runs, prints "inner: during" or "inner: after" (whether the first had returned), then
// writes one more report after the first.
#include "foundation/diag/report.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "nogui") == 0) {
    Utlo::Diag::WriteDiagnosticReport();
    return 0;
  }
  QApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "reenter") == 0) {
    bool outerDone = false;
    QTimer::singleShot(0, [&] {
      Utlo::Diag::WriteDiagnosticReport();
      std::printf("inner: %s\n", outerDone ? "after" : "during");
      std::fflush(stdout);
    });
    Utlo::Diag::WriteDiagnosticReport();
    outerDone = true;
    Utlo::Diag::WriteDiagnosticReport();
    return 0;
  }
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint))
        std::printf("window: %s\n", w->windowTitle().toUtf8().constData());
    }
    std::fflush(stdout);
  });
  Utlo::Diag::WriteDiagnosticReport();
  int visible = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) visible += w->isVisible() ? 1 : 0;
  std::printf("after: %d\n", visible);
  return 0;
}
