// The Drivers section of the diagnostic report: every device that sysfs lists on a bus,
// with its name, class, state, resources, driver files, driver stack and identifiers.
#pragma once

#include "foundation/diag/report.h"

#include <string>
#include <vector>

namespace Utlo::Diag {

// The section's sentences, by their message numbers (60904..60943); inserts %1..%3, with
// %n!u! and %n!02u! for numbers. Empty for a number that is not in the table.
std::string FormatReportMessage(DWORD id, const std::vector<std::string>& inserts);

// The section text from a sysfs tree (bus/*/devices/*) and the kernel's modules.dep.
std::string CollectDriversInfo(const std::string& sysRoot, const std::string& modulesDep, ReportStatus& status);

}  // namespace Utlo::Diag
