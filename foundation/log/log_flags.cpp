// The "Logging" value of the product's settings, read once per process.
#include "foundation/log/log.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

namespace Utlo::Log {

namespace {
using pel::reg::kSettingKey;
}  // namespace

DWORD GetLoggingFlags() {
  static const DWORD flags = [] {
    DWORD value = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD size = sizeof value;
      DWORD type = 0;
      if (RegQueryValueExA(key, "Logging", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        value = 0;
      RegCloseKey(key);
    }
    return value;
  }();
  return flags;
}

}  // namespace Utlo::Log
