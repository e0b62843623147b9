#include "guidegrid/station_table.h"

#include "foundation/db_connection.h"
#include "foundation/stationfile/station_file.h"
#include "guidegrid/guide_model.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

PEL_TRACE_CHANNEL(guidegrid);

namespace guidegrid {
namespace {

using pel::reg::kEpgStationsKey;
using pel::reg::kGuideStationCount;

std::string ReadMachineString(const std::string& path, const char* name, bool& opened) {
  opened = false;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  opened = true;
  char buffer[1024] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::string(buffer, strnlen(buffer, size));
}

bool ReadDwordValue(HKEY key, const char* name, DWORD& out) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  out = value;
  return true;
}

std::string ValueName(DWORD i) { return pel::reg::ValueName(pel::reg::kGuideStationCode, i); }

bool LoadStationDb(pel::CIniFile& ini) {
  const std::string folder = InstallFolder();
  if (folder.empty()) return false;
  return pel::LoadStationFile(folder + "StationDB.ini", ini) == S_OK;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string InstallFolder() { return pel::WithTrailingSeparator(pel::InstallFolder().string()); }

bool LoadStationList(std::vector<CStationRecord>& out) {
  out.clear();
  CDBConnection connection;
  CStationRow row;
  if (FAILED(BuildSelectQuery(connection, row, "preset_number", 0, DBCOMPAREOPS_NE, "preset_number", 0))) {
    PEL_TRACE(guidegrid, "the station list cannot be read");
    return false;
  }
  HRESULT hr;
  while ((hr = row.MoveNext()) == S_OK) {
    CStationRecord r(InputKindFromMedia(row.media), static_cast<std::int32_t>(row.preset_number),
                     static_cast<int>(row.channel_number), row.station_name, row.iepg_station_name,
                     row.ruvur_channel_code);
    r.station_code = row.station_code;
    // Before the first record with a greater preset number: equal numbers keep read order.
    auto at = std::find_if(out.begin(), out.end(),
                           [&](const CStationRecord& o) { return o.preset_number > r.preset_number; });
    out.insert(at, std::move(r));
  }
  row.CloseRowset();
  if (FAILED(hr)) {
    out.clear();
    return false;
  }
  return true;
}

void CGuideStationTable::LoadStationSelection() {
  selection_.clear();
  LoadStationList(channels_);
  std::set<int> region;
  BuildRegionStationSet(region);
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kEpgStationsKey, 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS) {
    RebuildStationSelection();
    return;
  }
  DWORD size = 0;
  if (!ReadDwordValue(key.get(), kGuideStationCount.name, size)) {
    key.reset();
    RebuildStationSelection();
    return;
  }
  bool invalid = false;
  for (DWORD i = 0; i < size; ++i) {
    DWORD code = 0;
    if (!ReadDwordValue(key.get(), ValueName(i).c_str(), code)) continue;
    if (region.count(static_cast<int>(code)) == 0) {
      invalid = true;
      break;
    }
    selection_.push_back(static_cast<int>(code));
  }
  key.reset();
  if (invalid || size == 0) RebuildStationSelection();
}

void CGuideStationTable::RebuildStationSelection() {
  selection_.clear();
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kEpgStationsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS)
    return;
  DWORD oldSize = 0;
  ReadDwordValue(key.get(), kGuideStationCount.name, oldSize);
  for (DWORD i = 0; i < oldSize; ++i) RegDeleteValueA(key.get(), ValueName(i).c_str());
  std::vector<std::pair<int, int>> pairs;
  for (const auto& r : channels_)
    if (r.ruvur_channel_code != 0) pairs.emplace_back(r.preset_number, static_cast<int>(r.ruvur_channel_code));
  // Equal preset numbers keep the channel list's order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  DWORD n = 0;
  for (const auto& p : pairs) {
    const DWORD code = static_cast<DWORD>(p.second);
    RegSetValueExA(key.get(), ValueName(n).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code), sizeof code);
    selection_.push_back(p.second);
    ++n;
  }
  RegSetValueExA(key.get(), kGuideStationCount.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
}

bool CGuideStationTable::BuildRegionStationSet(std::set<int>& set) const {
  set.clear();
  bool opened = false;
  const std::string pref = ReadMachineString(pel::reg::kPref.key, pel::reg::kPref.name, opened);
  if (!opened) return false;
  const std::string region = ReadMachineString(pel::reg::kRegion.key, pel::reg::kRegion.name, opened);
  pel::CIniFile ini;
  if (!LoadStationDb(ini)) return false;
  const std::vector<std::string> prefs = ini.SectionLines("Prefs");
  if (prefs.empty()) return false;
  // An empty prefecture name names no prefecture: number 0, whose regions do not exist.
  int prefNumber = 0;
  if (!pref.empty()) {
    for (const auto& line : prefs) {
      if (line.find(pref) == std::string::npos) continue;
      prefNumber = static_cast<int>(pel::ParseProfileInt(line.substr(0, line.find('='))));
      break;
    }
  }
  std::string section;
  for (int i = 1; i <= 98; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%d-%d", prefNumber, i);
    const std::string regionName = ini.GetString(name, "name", "");
    if (regionName.empty()) return false;
    if (regionName == region) {
      section = name;
      break;
    }
  }
  if (section.empty()) return false;
  for (const auto& line : ini.SectionLines(section)) {
    if (StartsWith(line, "name=") || StartsWith(line, "ruvurcode=") || StartsWith(line, "stationcode=")) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    set.insert(static_cast<int>(pel::ParseProfileInt(line.substr(eq + 1))));
  }
  for (int fixed : {3, 14, 17, 920, 999}) set.insert(fixed);
  return true;
}

bool CGuideStationTable::LoadRuvurNames() {
  pel::CIniFile ini;
  if (!LoadStationDb(ini)) return false;
  for (const auto& key : ini.Keys("RUVURCodes")) {
    const int code = static_cast<int>(pel::ParseProfileInt(key));
    ruvurNames_[code] = ini.GetString("RUVURCodes", key, "");  // a later key of the same code replaces
  }
  return !ruvurNames_.empty();
}

int CGuideStationTable::GetRuvurStationName(int code, int& preset, std::string& name) {
  preset = 0;
  name.clear();
  if (ruvurNames_.empty() && !LoadRuvurNames()) return 0;
  auto it = ruvurNames_.find(code);
  if (it == ruvurNames_.end() || it->second.empty()) return 0;
  PresetOfRuvurCode(code, preset);
  name = it->second;
  return 1;
}

int CGuideStationTable::PresetOfRuvurCode(int code, int& preset) const {
  preset = 0;
  for (const auto& r : channels_)
    if (static_cast<int>(r.ruvur_channel_code) == code) {
      preset = r.preset_number;
      return 1;
    }
  return 0;
}

}  // namespace guidegrid
