// What the switches "RegServer", "Service" and "UnregServer" write into the machine
// hive (under SOFTWARE\Classes, the keys that the class table describes) and the systemd
// user unit that stands in for the service.
#pragma once

#include "platform/win/hresult.h"

#include <filesystem>
#include <string>

namespace pel::arbiter {

// The message-box texts of the module.
inline constexpr const char* kTextNoServiceManager = "Could not open Service Manager";
inline constexpr const char* kTextNoService = "Could not start service";

// Registers the AppID (without "LocalService"), the class with serverPath as its
// LocalServer32 and the type library.
HRESULT RegisterServer(const std::string& serverPath);
// RegisterServer, "LocalService" = "PelArbiter", and the service unit (kept as it is
// when one exists). A failure shows its message box and answers E_FAIL.
HRESULT InstallService(const std::string& serverPath);
// Removes the service unit, "LocalService", the class and the type library.
HRESULT UnregisterServer();
// The AppID's "LocalService" value, empty when there is none.
std::string LocalServiceValue();
// Where the unit is written: the instance's user folder, "PelArbiter.service".
std::filesystem::path ServiceUnitPath();

// Shows a message box (on standard error while the suite has no window layer).
void ShowMessage(const char* caption, const char* text);

}  // namespace pel::arbiter
