// EPG settings from the registry.
#include "common/epg_settings.h"

#include "foundation/log/log_reg_key.h"

#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"


namespace ruvur {
namespace {

// A text value starts in a buffer of 260 characters that doubles at most six times.
constexpr DWORD kInitialTextSize = MAX_PATH;
constexpr int kTextAttempts = 7;

}  // namespace

EpgSettings ReadEpgSettings(Utlo::ILogSink* sink) {
  EpgSettings s;
  Utlo::CLogRegKey key(sink);
  if (FAILED(key.Open(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, KEY_READ))) return s;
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
    if (SUCCEEDED(key.Open(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, KEY_READ)) &&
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

std::string CutToAnsiPathBuffer(std::string_view path) {
  return std::string(pel::CutToCp932Bytes(path, MAX_PATH - 1));
}

const char* GetEpgCacheFolder() {
  static const std::string kept = [] {
    std::string root;
    GetCacheRoot(root);
    return CutToAnsiPathBuffer(root);
  }();
  return kept.c_str();
}

}  // namespace ruvur
