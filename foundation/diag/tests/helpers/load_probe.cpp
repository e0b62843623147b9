// hold: waits until standard input closes. print: prints the own process path of the
// counter set. log: runs an enabled monitor for two ticks.
#include "foundation/diag/load_monitor.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "hold") == 0) {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (std::strcmp(argv[1], "print") == 0) {
    Utlo::Diag::CLoadMonitor monitor(false);
    std::printf("%s\n", monitor.ProcessPath().c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "log") == 0) {
    Utlo::Diag::CLoadMonitor monitor(true);
    monitor.Tick();
    monitor.Tick();
    return 0;
  }
  return 2;
}
