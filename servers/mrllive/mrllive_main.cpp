// mrllive: the live TV streaming server. "-RegServer", "-Service" and "-UnregServer"
// register, install or remove it and exit; without a switch it serves until stopped.
#include "servers/mrllive/live_service.h"

#include "platform/com/class_table.h"
#include "platform/win/program_path.h"

#include <QCoreApplication>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  switch (mrllive::ParseCommand(args)) {
    case mrllive::Command::RegServer:
      return FAILED(mrllive::RegisterServer(pel::ProgramPath().string())) ? 1 : 0;
    case mrllive::Command::Service:
      return FAILED(mrllive::InstallService(pel::ProgramPath().string())) ? 1 : 0;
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
