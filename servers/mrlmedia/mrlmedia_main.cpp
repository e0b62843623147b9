// mrlmedia: the media server "MRL Servers".
//
//   mrlmedia            runs in the foreground
//   mrlmedia -Service   runs as a service of the user's service manager (a systemd unit of
//                       Type=notify): ready and stopping told through NOTIFY_SOCKET
//
// SIGTERM and SIGINT stop the server: the farewells go out before the process ends.
#include "platform/win/loop/stop_signals.h"
#include "servers/mrlmedia/server_log.h"
#include "servers/mrlmedia/service_frame.h"

#include <QCoreApplication>

#include <cstdio>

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
  pel::CStopSignals stop;
  if (!stop.Armed()) return 1;

  mrl::CMediaServerService server;
  if (!server.Start()) {
    if (service) mrl::NotifyServiceManager("STATUS=the server could not start");
    return 1;
  }
  std::printf("mrlmedia: web server on port %u\n", static_cast<unsigned>(server.WebPort()));
  std::fflush(stdout);
  if (service) mrl::NotifyServiceManager("READY=1");
  const int rc = app.exec();
  stop.Ignore();
  if (service) mrl::NotifyServiceManager("STOPPING=1");
  server.Stop();
  return rc;
}
