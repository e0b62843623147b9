// The migration tool's run: settings, switches, the exclusion against the viewer and
// the configuration program, QUILLON stopped and started again around the wizard or the
// headless worker. Returns the process's exit code.
#pragma once

#include <string>

namespace mover {

int RunMigrationTool(const std::string& commandLine, int showCommand);

}  // namespace mover
