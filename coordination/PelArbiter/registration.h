// What the switches "RegServer", "Service" and "UnregServer" write into the machine
// hive (under SOFTWARE\Classes, the keys that the class table describes) and the systemd
// user unit that stands in for the service.
#pragma once

#include "platform/win/hresult.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pel::arbiter {

// The message-box texts of the module.
// How long the server's end waits for each former owner's answer (all are asked at once),
// and the stop time-out of its unit, which leaves room for that and the rest of the end.
inline constexpr int kEndReleaseMs = 5000;
inline constexpr int kStopTimeoutSeconds = 20;
inline constexpr const char* kTextNoServiceManager = "Could not open Service Manager";
inline constexpr const char* kTextNoService = "Could not start service";

// Registers the AppID (without "LocalService"), the class with serverPath as its
// LocalServer32 and the type library.
HRESULT RegisterServer(const std::string& serverPath);
// RegisterServer, "LocalService" = "PelArbiter", and the service unit (kept as it is
// when one exists). A failure shows its message box and answers E_FAIL.
HRESULT InstallService(const std::string& serverPath);
// Stops the service (through systemctl where the user's service manager runs) and any
// arbiter still serving on the session bus, then removes the service unit,
// "LocalService", the class and the type library.
HRESULT UnregisterServer();
// The AppID's "LocalService" value, empty when there is none.
std::string LocalServiceValue();
// Where the unit is written: the user's systemd folder,
// $XDG_CONFIG_HOME/systemd/user/PelArbiter.service ($HOME/.config without it).
std::filesystem::path ServiceUnitPath();
// "PelArbiter.service".
std::string ServiceUnitName();

// The user's service manager. PELORIN_SYSTEMCTL, when set, names the program to run in
// place of systemctl (empty: there is none, as on a machine without systemd); otherwise
// systemctl is used when the user's manager runs (its private socket exists).
// Runs "<program> --user <args>"; its exit code, or -1 when there is no manager.
int RunUserSystemctl(const std::vector<std::string>& args);

// Shows a message box (on standard error while the suite has no window layer).
void ShowMessage(const char* caption, const char* text);

}  // namespace pel::arbiter
