#include "scheduler/service_notify.h"

#include "platform/win/ascii.h"

#include <string>

namespace quillon {

bool IsServiceSwitch(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  return pel::AsciiEqualNoCase(arg.substr(1), "Service");
}

}  // namespace quillon
