// The user's service manager (systemd --user) as the daemons' -Service and -UnregServer
// switches use it: where a user unit is written, and systemctl run for the user.
//
// PELORIN_SYSTEMCTL, when set, names the program to run in place of systemctl (empty:
// there is no manager, as on a machine without systemd); otherwise systemctl is run only
// when the user's manager runs (its private socket $XDG_RUNTIME_DIR/systemd/private exists).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pel::sys {

// How long systemctl may take before it counts as failed (and is killed).
inline constexpr int kSystemctlWaitMs = 60000;

// $XDG_CONFIG_HOME/systemd/user/<serviceName>.service; $HOME/.config in place of a missing
// or relative XDG_CONFIG_HOME; empty without either.
std::filesystem::path UserUnitPath(std::string_view serviceName);

// Runs "<program> --user <args>" with the process's standard output and error: its exit
// code; 128 when it ended by a signal; -1 without a manager, when it cannot be started or
// when it has not ended within kSystemctlWaitMs.
int RunUserSystemctl(const std::vector<std::string>& args);

// Runs program (looked up in PATH without a folder part) with args and waits at most
// waitMs for its end: its exit code, 128 when it ended by a signal, -1 when it cannot be
// started or did not end in time (it is then killed and reaped).
int RunAndWait(const std::string& program, const std::vector<std::string>& args, int waitMs);

}  // namespace pel::sys
