// mrlmedia: the media server "MRL Servers".
//
//   mrlmedia            runs in the foreground
//   mrlmedia -Service   runs as a service of the user's service manager (a systemd unit of
//                       Type=notify): ready and stopping told through NOTIFY_SOCKET
//
// SIGTERM and SIGINT stop the server: the farewells go out before the process ends.
#include "servers/mrlmedia/server_log.h"
#include "servers/mrlmedia/service_frame.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {
int g_signalPipe[2] = {-1, -1};
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
  bool service = false;
  for (int i = 1; i < argc; ++i) {
    if (mrl::IsSwitch(argv[i], "Service")) {
      service = true;
    } else if (mrl::IsSwitch(argv[i], "RegServer") || mrl::IsSwitch(argv[i], "UnregServer")) {
      std::puts("mrlmedia runs as the user unit mrlmedia.service: systemctl --user enable --now mrlmedia");
      return 0;
    } else {
      std::fprintf(stderr, "mrlmedia: unknown switch %s\n", argv[i]);
      return 2;
    }
  }
  QCoreApplication app(argc, argv);
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] { app.quit(); });

  mrl::CMediaServerService server;
  if (!server.Start()) {
    if (service) mrl::NotifyServiceManager("STATUS=the server could not start");
    return 1;
  }
  std::printf("mrlmedia: web server on port %u\n", static_cast<unsigned>(server.WebPort()));
  std::fflush(stdout);
  if (service) mrl::NotifyServiceManager("READY=1");
  const int rc = app.exec();
  if (service) mrl::NotifyServiceManager("STOPPING=1");
  server.Stop();
  return rc;
}
