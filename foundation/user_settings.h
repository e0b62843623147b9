// DWORD values of the user's settings (HKEY_CURRENT_USER) as the viewer foundation
// reads and writes them. One place, so that the key access is the same for every caller.
#pragma once

#include "platform/win/product_registry.h"
#include "platform/win/types.h"

#include <string_view>

namespace pel {

// The viewer's user settings live below pel::reg::kProductKey (product_registry.h).

// False when the key or the value is missing or the value is not a 4-byte REG_DWORD.
bool ReadUserDword(std::string_view keyPath, std::string_view valueName, DWORD& value);
// Creates the key when missing; false when the value could not be written.
bool WriteUserDword(std::string_view keyPath, std::string_view valueName, DWORD value);
// Removes the value; true when it is gone afterwards (also when it never existed).
bool DeleteUserValue(std::string_view keyPath, std::string_view valueName);

}  // namespace pel
