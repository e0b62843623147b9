// PelorinMover: imports the earlier version's recordings and sets up the storage folders.
#include "mover/migration_tool.h"
#include "platform/com/class_table.h"
#include "platform/win/process.h"

#include <QApplication>

#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The switches as one command line, the way the installer hands them over.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    const std::string a = argv[i];
    line += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  const int code = mover::RunMigrationTool(line, 1);
  CoUninitialize();
  // The installer waits for the full code (12325 when the wizard was finished).
  return pel::KeepExitCode(static_cast<DWORD>(code));
}
