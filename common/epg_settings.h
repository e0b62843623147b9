// The settings the EPG store reads under the product key of HKEY_LOCAL_MACHINE.
#pragma once

#include "common/epg_file.h"
#include "platform/win/product_registry.h"

#include <string>
#include <string_view>

namespace Utlo {
class ILogSink;
}

namespace ruvur {

inline constexpr const char* kCachePathValue = pel::reg::kCachePath.name;
// The descramble key of the service's format (two 16-bit numbers as DWORD values).
inline constexpr const char* kDescrambleResetValue = pel::reg::kEpgDescrambleReset.name;
inline constexpr const char* kDescrambleIncrementValue = pel::reg::kEpgDescrambleIncrement.name;
inline constexpr const char kCacheSubfolder[] = "VELMORA\\pelorin\\1.0\\cache";
inline constexpr const char kEpgSubfolder[] = "RUVUREPG";

struct EpgSettings {
  std::string cachePath;  // CachePath as stored (REG_SZ or REG_EXPAND_SZ, not expanded); empty when absent
  EpgScrambleKey key;     // the defaults unless both values hold 16-bit numbers
};

// Reads the settings through the logged registry key; a missing key or value leaves its
// default. The store passes no sink, so a missing value is not logged.
EpgSettings ReadEpgSettings(Utlo::ILogSink* sink = nullptr);

// The cache root: CachePath when set, else the common application data folder (created
// when missing) with "VELMORA\pelorin\1.0\cache" appended.
void GetCacheRoot(std::string& root, Utlo::ILogSink* sink = nullptr);
// The EPG folder: the cache root with RUVUREPG appended.
std::string GetEpgFolder();

// A path as a buffer of 260 ANSI characters holds it: at most 259 bytes of CP932, cut at
// a character (the UTF-8 result may be longer in bytes).
std::string CutToAnsiPathBuffer(std::string_view path);

// The cache root, read on the first call and kept for the run (CutToAnsiPathBuffer), under
// the name the reservation manager's and the downloader's builds use. It honours
// CachePath like the store, so that every program reads and writes the same folder.
const char* GetEpgCacheFolder();
inline const char* GetProductKeyPath() { return pel::reg::kProductKey; }

}  // namespace ruvur
