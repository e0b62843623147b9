// EPG settings from the registry.
#include "common/epg_settings.h"

#include "foundation/log/log_reg_key.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <algorithm>

namespace ruvur {
namespace {

// A text value starts in a buffer of 260 characters that doubles at most six times.
constexpr DWORD kInitialTextSize = MAX_PATH;
constexpr int kTextAttempts = 7;

}  // namespace

EpgSettings ReadEpgSettings(Utlo::ILogSink* sink) {
  EpgSettings s;
  Utlo::CLogRegKey key(sink);
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath, KEY_READ))) return s;
  if (FAILED(key.QueryCString(kCachePathValue, s.cachePath, kInitialTextSize, kTextAttempts))) s.cachePath.clear();
  DWORD reset = 0;
  DWORD increment = 0;
  if (SUCCEEDED(key.QueryDWORD(kDescrambleResetValue, &reset)) &&
      SUCCEEDED(key.QueryDWORD(kDescrambleIncrementValue, &increment)) && reset <= 0xFFFF && increment <= 0xFFFF) {
    s.key.reset = static_cast<WORD>(reset);
    s.key.increment = static_cast<WORD>(increment);
  }
  key.Close();
  return s;
}

void GetCacheRoot(std::string& root, Utlo::ILogSink* sink) {
  root.clear();
  {
    Utlo::CLogRegKey key(sink);
    if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath, KEY_READ)) &&
        FAILED(key.QueryCString(kCachePathValue, root, kInitialTextSize, kTextAttempts)))
      root.clear();
    key.Close();
  }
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
