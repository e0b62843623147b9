#include "tvengine/preset_table.h"

#include "platform/win/trace.h"
#include "tvengine/reg_key.h"

#include <cstdio>
#include <cstring>
#include <set>

PEL_TRACE_CHANNEL(tuning);

namespace pelsetup2 {

namespace {

constexpr LONG kNoPresetNumber = 9999;
constexpr DWORD kNameBuffer = 256;

LONG PresetKey(const PresetEntry& e) {
  return e.presetNumber <= 0 ? kNoPresetNumber : e.presetNumber;
}

int InputRank(INPUT_TYPE type) {
  switch (type) {
    case Input_Preset: return 0;
    case Input_Antenna: return 1;
    case Input_Cable: return 2;
    case Input_Video: return 3;
    case Input_SVideo: return 4;
    default: return 5;
  }
}

std::string ValueName(int index, const char* field) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d_%s", index, field);
  return name;
}

// The first 4 bytes of the value, whatever its type; false when it is missing or longer.
bool ReadNumber(HKEY key, const std::string& name, DWORD& out) {
  BYTE data[4] = {};
  DWORD size = sizeof data, type = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
  std::memcpy(&out, data, sizeof out);
  return true;
}

// The value up to its first zero byte; false when it is missing or does not fit 256 bytes.
bool ReadName(HKEY key, const std::string& name, std::string& out) {
  char data[kNameBuffer] = {};
  DWORD size = sizeof data, type = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
      ERROR_SUCCESS)
    return false;
  out.assign(data, strnlen(data, size < kNameBuffer ? size : kNameBuffer));
  return true;
}

}  // namespace

bool PresetLess(const PresetEntry& a, const PresetEntry& b) {
  const LONG ka = PresetKey(a), kb = PresetKey(b);
  if (ka != kb) return ka < kb;
  const int ra = InputRank(a.inputType), rb = InputRank(b.inputType);
  if (ra != rb) return ra < rb;
  return a.inputNumber < b.inputNumber;
}

int ReadPresetTable(std::vector<PresetEntry>& list) {
  list.clear();
  CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kPresetTableKey, KEY_READ) != ERROR_SUCCESS) return 0;
  std::set<PresetEntry, decltype(&PresetLess)> ordered(&PresetLess);
  for (int n = 0;; ++n) {
    PresetEntry e;
    int read = 0;
    DWORD v = 0;
    if (ReadNumber(key.Handle(), ValueName(n, "PresetNumber"), v)) {
      e.presetNumber = static_cast<LONG>(v);
      ++read;
    }
    if (ReadNumber(key.Handle(), ValueName(n, "InputNumber"), v)) {
      e.inputNumber = v;
      ++read;
    }
    if (ReadNumber(key.Handle(), ValueName(n, "InputType"), v)) {
      e.inputType = static_cast<INPUT_TYPE>(v);
      ++read;
    }
    if (ReadNumber(key.Handle(), ValueName(n, "RUVUREPGStationCode"), v)) {
      e.ruvurStationCode = static_cast<LONG>(v);
      ++read;
    }
    read += ReadName(key.Handle(), ValueName(n, "UserStationName"), e.userStationName);
    read += ReadName(key.Handle(), ValueName(n, "iEPGStationName"), e.iepgStationName);
    if (read == 0) break;
    if (!ordered.insert(std::move(e)).second)
      PEL_TRACE(tuning, "preset table: entry %04d repeats an earlier preset and is left out", n);
  }
  list.assign(ordered.begin(), ordered.end());
  return 1;
}

}  // namespace pelsetup2
