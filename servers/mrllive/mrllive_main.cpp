// mrllive: the live TV streaming server. "-RegServer", "-Service" and "-UnregServer"
// register, install or remove it and exit; without a switch it serves until stopped.
#include "servers/mrllive/live_service.h"

#include "platform/com/class_table.h"

#include <QCoreApplication>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string SelfPath() {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("mrllive");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  switch (mrllive::ParseCommand(args)) {
    case mrllive::Command::RegServer:
      return FAILED(mrllive::RegisterServer(SelfPath())) ? 1 : 0;
    case mrllive::Command::Service:
      return FAILED(mrllive::InstallService(SelfPath())) ? 1 : 0;
    case mrllive::Command::UnregServer:
      return FAILED(mrllive::UnregisterServer()) ? 1 : 0;
    case mrllive::Command::Bad:
      std::fprintf(stderr, "usage: mrllive [-RegServer | -Service | -UnregServer]\n");
      return 2;
    case mrllive::Command::Run:
      break;
  }
  return mrllive::RunLiveService();
}
