// Outside programs that commands start: a document, a folder or a web address handed to
// the desktop's opener (xdg-open, or the program PELORIN_OPENER names), and programs of
// the suite started with their arguments. Everything goes as an argument vector; no text
// is ever given to a shell, so a path with blanks, quotes, ';' or "$()" stays one argument.
#pragma once

#include "platform/win/types.h"

#include <string>
#include <vector>

class IProgramLauncher {
 public:
  virtual ~IProgramLauncher() = default;
  // Starts argv[0] with the arguments argv[1..] and does not wait; 0 or a Win32 error.
  virtual DWORD Start(const std::vector<std::string>& argv) = 0;
};

// The system launcher: a detached process, argv[0] looked up in PATH when it has no '/'.
class CSystemLauncher final : public IProgramLauncher {
 public:
  DWORD Start(const std::vector<std::string>& argv) override;
};

// The desktop's opener: PELORIN_OPENER when set and not empty, else "xdg-open".
std::string DesktopOpener();

// Opens an existing file (a document) with the opener; ERROR_FILE_NOT_FOUND when it is
// not a file, else the launcher's answer.
DWORD OpenDocument(IProgramLauncher& launcher, const std::string& path);
// Opens a folder with the opener after checking that it is a directory:
// ERROR_PATH_NOT_FOUND (nothing started) when it is not.
DWORD OpenFolder(IProgramLauncher& launcher, const std::string& folder);
// Opens a web address (http:// or https:// only; ERROR_INVALID_PARAMETER for anything else).
DWORD OpenAddress(IProgramLauncher& launcher, const std::string& address);
