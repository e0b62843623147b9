// MRL Console: the tray program of the remote viewing services. One instance per user
// (the mutex "MirelleTV Server Manager"); a second start ends at once.
#include "platform/win/kernel_objects.h"
#include "servers/console/console_window.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, "MirelleTV Server Manager");
  if (!mutex || ::GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  mrlconsole::CUserServiceManager services;
  mrlconsole::CConsoleWindow window(services, QCoreApplication::applicationFilePath().toStdString());
  QObject::connect(&window, &mrlconsole::CConsoleWindow::Finished, &app, [&](int code) { app.exit(code); });
  window.Initialise();
  std::printf("MRL Console: running\n");
  std::fflush(stdout);
  const int code = app.exec();
  ::CloseHandle(mutex);
  return code;
}
