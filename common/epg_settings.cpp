// EPG settings from the registry.
#include "common/epg_settings.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <algorithm>
#include <vector>

namespace ruvur {
namespace {

// The one place that reads the product key. Text values come back without their
// terminator; false when the key or value is missing or has another type.
bool QueryProductString(const char* name, std::string& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  bool ok = false;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size <= 64 * 1024) {
    std::vector<char> buf(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS) {
      value.assign(buf.data());
      ok = true;
    }
  }
  RegCloseKey(key);
  return ok;
}

bool QueryProductDword(const char* name, DWORD& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD v = 0;
  DWORD size = sizeof v;
  const bool ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof v;
  RegCloseKey(key);
  if (ok) value = v;
  return ok;
}

}  // namespace

EpgSettings ReadEpgSettings() {
  EpgSettings s;
  QueryProductString(kCachePathValue, s.cachePath);
  DWORD reset = 0;
  DWORD increment = 0;
  if (QueryProductDword(kDescrambleResetValue, reset) && QueryProductDword(kDescrambleIncrementValue, increment) &&
      reset <= 0xFFFF && increment <= 0xFFFF) {
    s.key.reset = static_cast<WORD>(reset);
    s.key.increment = static_cast<WORD>(increment);
  }
  return s;
}

void GetCacheRoot(std::string& root) {
  root = ReadEpgSettings().cachePath;
  if (!root.empty()) return;
  char folder[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE)) root = pel::PathJoin(folder, kCacheSubfolder);
}

std::string GetEpgFolder() {
  std::string root;
  GetCacheRoot(root);
  return pel::PathJoin(root, kEpgSubfolder);
}

const char* GetEpgCacheFolder() {
  static const std::string kept = [] {
    std::string root;
    GetCacheRoot(root);
    // A path the 260-character buffers of the guide interface can hold, cut at a character.
    std::size_t n = std::min<std::size_t>(root.size(), MAX_PATH - 1);
    while (n > 0 && n < root.size() && (static_cast<unsigned char>(root[n]) & 0xC0) == 0x80) --n;
    return root.substr(0, n);
  }();
  return kept.c_str();
}

}  // namespace ruvur
