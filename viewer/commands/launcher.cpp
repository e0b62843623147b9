/*
 * Starts outside programs for the commands. The three Open functions check their target first and,
 * if it passes, hand the opener and one argument to the launcher, whose answer they return; a
 * refused target starts nothing.
 */
#include "viewer/commands/launcher.h"

#include "platform/win/hresult.h"
#include "platform/win/trace.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>

PEL_TRACE_CHANNEL(commands);

DWORD CSystemLauncher::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  // Reports only whether the process could be started; what the program does or returns later is
  // not seen. Any failure to start gives the same error code.
  if (!QProcess::startDetached(QString::fromStdString(argv[0]), args)) {
    PEL_TRACE(commands, "could not start %s", argv[0].c_str());
    return ERROR_FILE_NOT_FOUND;
  }
  return 0;
}

std::string DesktopOpener() {
  const char* opener = std::getenv("PELORIN_OPENER");
  // A variable that is set but empty counts as unset.
  return opener && *opener ? opener : "xdg-open";
}

namespace {
// An absolute path, so that no target passes for an option of the opener ("-x").
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  // With /home/u as the current directory, "-x" becomes "/home/u/-x". An empty result tells the
  // callers that no absolute path could be formed.
  return ec ? std::string() : p.lexically_normal().string();
}
}  // namespace

DWORD OpenDocument(IProgramLauncher& launcher, const std::string& path) {
  std::error_code ec;
  // The error_code overload answers false instead of throwing, so a path that cannot be examined
  // counts as not found.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return ERROR_FILE_NOT_FOUND;
  const std::string target = Absolute(path);
  if (target.empty()) return ERROR_FILE_NOT_FOUND;
  return launcher.Start({DesktopOpener(), target});
}

DWORD OpenFolder(IProgramLauncher& launcher, const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return ERROR_PATH_NOT_FOUND;
  const std::string target = Absolute(folder);
  if (target.empty()) return ERROR_PATH_NOT_FOUND;
  return launcher.Start({DesktopOpener(), target});
}

DWORD OpenAddress(IProgramLauncher& launcher, const std::string& address) {
  const bool web = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
  if (!web || address.find_first_of(" \t\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
  return launcher.Start({DesktopOpener(), address});
}
