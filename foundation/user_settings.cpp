#include "foundation/user_settings.h"

#include "platform/win/registry.h"

#include <string>

namespace pel {

bool ReadUserDword(std::string_view keyPath, std::string_view valueName, DWORD& value) {
  const std::string key(keyPath), name(valueName);
  HKEY hkey = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return false;
  DWORD type = 0, data = 0, size = sizeof data;
  const LSTATUS rc = RegQueryValueExA(hkey, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(hkey);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return false;
  value = data;
  return true;
}

bool WriteUserDword(std::string_view keyPath, std::string_view valueName, DWORD value) {
  const std::string key(keyPath), name(valueName);
  HKEY hkey = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hkey,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const LSTATUS rc =
      RegSetValueExA(hkey, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(hkey);
  return rc == ERROR_SUCCESS;
}

bool DeleteUserValue(std::string_view keyPath, std::string_view valueName) {
  const std::string key(keyPath), name(valueName);
  HKEY hkey = nullptr;
  const LSTATUS open = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &hkey);
  if (open == ERROR_FILE_NOT_FOUND) return true;
  if (open != ERROR_SUCCESS) return false;
  const LSTATUS rc = RegDeleteValueA(hkey, name.c_str());
  RegCloseKey(hkey);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace pel
