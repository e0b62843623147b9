// The media server's files beside the program and the values it reads from them.
//
// The servers' folder is the install folder of the instance: it holds "Mirelle.ini" (display
// name, log level, device identity, access-control switches), "ProductInfo.ini" (the
// version text of the product tokens), the access list "mrl_data" and the folder "log".
// The console edits the same files.
#pragma once

#include <filesystem>
#include <string>

namespace mrl {

std::filesystem::path ServerFolder();
std::string MirelleIniPath();
std::string ProductInfoIniPath();
std::string MacListPath();
std::filesystem::path LogFolder();

// The machine's name ("MirelleTV Server" when it cannot be read).
std::string ComputerName();

// "ProductInfo.ini" [MirelleTV] version, at most 63 characters, empty by default.
std::string ProductVersion();
// "MirelleTV Media Server/<version>", read anew each time.
std::string ProductToken();

// [DisplayName] name, at most 128 bytes; the computer name when it is missing or empty.
std::string ReadDisplayName();

// A random identity text: eight random values printed as "%x%x-%x-%x%x%x%x%x".
std::string MakeRandomId();

// [Number] udn / serial: read, or made with MakeRandomId and written back when empty.
std::string EnsureIdentity(const char* key);

// [Security] control is "1" / [Security] allow is not "0".
bool AccessControlOn();
bool AllowListMode();

}  // namespace mrl
