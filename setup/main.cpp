// Pelsetup: the configuration program (tuners, their order, the channel-setup wizard).
#include "setup/pelsetup_run.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The arguments as one command line, the way the viewer hands the switch over.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return pelsetup::RunPelsetup(line);
}
