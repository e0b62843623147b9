// The "Logging" value of the product's settings, read once per process.
#include "foundation/log/log.h"

#include "platform/win/product_registry.h"

namespace Utlo::Log {

// A value of another type than REG_DWORD counts as missing: no bit is set.
DWORD GetLoggingFlags() {
  static const DWORD flags = pel::reg::DwordOr(pel::reg::kLogging);
  return flags;
}

}  // namespace Utlo::Log
