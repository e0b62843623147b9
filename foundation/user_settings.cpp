#include "foundation/user_settings.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

// The values live in memory for the life of the process.
namespace pel {
namespace {

std::mutex g_lock;
std::map<std::pair<std::string, std::string>, DWORD>& Values() {
  static std::map<std::pair<std::string, std::string>, DWORD> values;
  return values;
}

}  // namespace

bool ReadUserDword(std::string_view keyPath, std::string_view valueName, DWORD& value) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = Values().find({std::string(keyPath), std::string(valueName)});
  if (it == Values().end()) return false;
  value = it->second;
  return true;
}

bool WriteUserDword(std::string_view keyPath, std::string_view valueName, DWORD value) {
  std::lock_guard<std::mutex> guard(g_lock);
  Values()[{std::string(keyPath), std::string(valueName)}] = value;
  return true;
}

bool DeleteUserValue(std::string_view keyPath, std::string_view valueName) {
  std::lock_guard<std::mutex> guard(g_lock);
  Values().erase({std::string(keyPath), std::string(valueName)});
  return true;
}

}  // namespace pel
