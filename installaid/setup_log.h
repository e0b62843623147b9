// The installer support log "SetupMSG.txt": one time-stamped entry per call, appended to
// the file in the folder the board check was given.
#pragma once

#include <string>
#include <string_view>

namespace installaid {

inline constexpr const char* kSetupLogName = "SetupMSG.txt";
inline constexpr unsigned long long kSetupLogLimit = 512000;  // bytes; a bigger log starts anew
inline constexpr size_t kSetupEntryLimit = 1023;              // characters of one entry, stamp included
inline constexpr size_t kSetupPathLimit = 259;

// The log's path for a folder: '/' between them unless the folder ends with a separator;
// an empty folder means the root folder. Empty when the path would be longer than
// kSetupPathLimit (nothing is written then).
std::string SetupLogPath(std::string_view folder);

// "[yy/mm/dd hh:mm:ss.mmm] text" with the local time; no line break is added (texts bring
// their own). The entry is cut to kSetupEntryLimit at a character boundary. A log above
// kSetupLogLimit bytes is deleted first. False when the file cannot be written.
bool AppendSetupMessage(std::string_view folder, std::string_view text);

// The message text for a Win32 error code, ending with a line break.
std::string SystemErrorText(unsigned long code);

}  // namespace installaid
