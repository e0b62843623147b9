#include "scheduler/service_notify.h"

namespace quillon {

bool IsServiceSwitch(std::string_view arg) { return pel::sys::IsSwitch(arg, "Service"); }

}  // namespace quillon
