// Pelsetup: the configuration program (tuners, their order, the channel-setup wizard).
#include "platform/com/local_server.h"
#include "platform/win/trace.h"
#include "setup/pelsetup_run.h"
#include "setup/tuner_dialog.h"

#include <QApplication>

#include <string>

PEL_TRACE_CHANNEL(pelsetup);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pelsetup::RegisterPelsetupRuntime();
  // The arbitration server is a local server on the session bus; without a bus the
  // configuration runs without holding the tuners.
  if (FAILED(pel::InitializeLocalServers())) PEL_TRACE(pelsetup, "no session bus: the tuners are not arbitrated");
  pelsetup::UseChannelWizard();
  // The arguments as one command line, the way the viewer hands the switch over.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return pelsetup::RunPelsetup(line);
}
