// pelreport [--no-window]: writes the diagnostic report that the "Logging" value selects
// and prints the log file's name. The report's sections follow the bits of "Logging"
// (0x1 log on, 0x10 File, 0x20 Registry, 0x40 DirectX, 0x80 USB, 0x100 Drivers).
#include "foundation/diag/report.h"
#include "foundation/log/log.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  bool window = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-window") == 0) {
      window = false;
    } else {
      std::fprintf(stderr, "usage: pelreport [--no-window]\n");
      return 2;
    }
  }
  const DWORD flags = Utlo::Log::GetLoggingFlags();
  if ((flags & Utlo::Log::kLogFile) == 0) {
    std::fprintf(stderr, "pelreport: the log is off (Logging = %#x); nothing is written\n", flags);
    return 1;
  }
  std::unique_ptr<QApplication> app;
  if (window) app = std::make_unique<QApplication>(argc, argv);
  Utlo::Diag::WriteDiagnosticReport();
  std::string name;
  Utlo::Log::MakeLogFileName(name, false);
  if ((flags & Utlo::Log::kLogPerRunName) == 0) std::printf("%s\n", name.c_str());
  return 0;
}
