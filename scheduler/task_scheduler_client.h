// What a client of the reservation manager links: the typed ITaskScheduler proxy and
// the class registration.
#pragma once

#include "interface/task_scheduler_ids.h"

#include <string>

namespace quillon {

// Makes the interfaces known to this process, with a typed ITaskScheduler proxy, and
// registers the class with serverCommand as its LocalServer32 command (empty: only the
// interfaces).
void RegisterTaskSchedulerClass(const std::string& serverCommand);

}  // namespace quillon
