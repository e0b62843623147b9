// The installer support log "SetupMSG.txt": one time-stamped entry per call, appended to
// the file in the folder the board check was given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace installaid {

inline constexpr const char* kSetupLogName = "SetupMSG.txt";
inline constexpr unsigned long long kSetupLogLimit = 512000;  // bytes; a bigger log starts anew
inline constexpr size_t kSetupEntryLimit = 1023;              // characters of one entry, stamp included
inline constexpr size_t kSetupPathLimit = 259;

// The folder that stands for the system drive "C:\\" of the instance: "C" in the
// instance's root (or in the common data folder without one).
std::filesystem::path SystemDriveFolder();

// The log's path for a folder: '/' between them unless the folder ends with a separator;
// an empty folder means the root of the system drive, which is SystemDriveFolder (made
// when missing), as is a folder on "C:". Empty when the path, as written, would be longer
// than kSetupPathLimit (nothing is written then).
std::string SetupLogPath(std::string_view folder);

// "[yy/mm/dd hh:mm:ss.mmm] text" with the local time; no line break is added (texts bring
// their own). The entry is cut to kSetupEntryLimit at a character boundary. A log above
// kSetupLogLimit bytes is deleted first. False when the file cannot be written.
bool AppendSetupMessage(std::string_view folder, std::string_view text);

// The message text for a Win32 error code, ending with a line break.
std::string SystemErrorText(unsigned long code);

}  // namespace installaid
