// The installer's file functions: open through the desktop, volume kind, move into
// place and delete, with the warning texts of a failed open.
#pragma once

#include "platform/win/types.h"

#include <functional>
#include <string>
#include <string_view>

namespace installaid {

// The warning shown when a file cannot be opened, by the opener's result value.
std::string OpenFailureText(int instanceValue);

// Shows a warning box (title "警告"). Tests replace it; the default uses a Qt message
// box when the process has a widget application and standard error otherwise.
using WarningBox = std::function<void(HWND owner, const std::string& text, const std::string& title)>;
void SetWarningBox(WarningBox box);
void ShowWarning(HWND owner, const std::string& text);

// Opens the file with the verb "open" (a program is started with the parameters, in
// folder); true when it was opened, else false after the warning for the opener's result.
bool OpenWithShell(HWND owner, const char* file, const char* parameters, const char* folder);

// The volume kind for a file-system type of statfs: 1 NTFS, 2 FAT, -2 another.
int VolumeKindForFsType(long type);

// Moves a file into place: a rename, or across file systems a copy beside the target
// that is renamed onto it once complete, then the source is removed. The target is never
// removed before the source's bytes are in its place: a missing source, a failed copy or
// a move onto the file itself leave every file as it was. true when the file is at the
// target afterwards (a file moved onto itself counts).
bool MoveFileIntoPlace(const std::string& source, const std::string& target);

// The first running process that has path mapped as a file (libraries, programs), by
// exact comparison; 0 when none.
unsigned FindProcessUsingFile(const std::string& path);

}  // namespace installaid
