#include "engine/devices/device_table.h"

#include "platform/win/ascii.h"
#include "platform/win/codepage.h"

#include <algorithm>
#include <cstdio>

void GetIniSectionNames(const std::string& iniPath, std::vector<std::string>& names) {
  names.clear();
  DWORD size = 1024;
  for (int read = 0; read < 9; ++read, size *= 2) {
    std::string buffer(size, '\0');
    const DWORD got = pel::GetPrivateProfileSectionNamesA(pel::IniEncoding::Cp932, buffer.data(), size, iniPath.c_str());
    if (got == size - 2) continue;  // cut short: a larger buffer
    for (size_t at = 0; at < got;) {
      const size_t end = buffer.find('\0', at);
      if (end == std::string::npos || end == at) break;
      names.emplace_back(buffer, at, end - at);
      at = end + 1;
    }
    return;
  }
}

bool MatchDeviceId(const std::string& identifier, const std::string& devicePath) {
  std::string path = devicePath;
  std::replace(path.begin(), path.end(), '#', '\\');
  return pel::AsciiUpper(path).find(pel::AsciiUpper(identifier)) != std::string::npos;
}

std::string FindDeviceModel(const std::string& deviceTablePath, const std::string& devicePath,
                            std::string& matchedId) {
  matchedId.clear();
  std::vector<std::string> sections;
  GetIniSectionNames(deviceTablePath, sections);
  pel::CIniFile table;
  if (!sections.empty() && FAILED(table.Load(deviceTablePath, pel::IniEncoding::Cp932))) return {};
  for (const std::string& section : sections) {
    for (int n = 0; n <= 99; ++n) {
      char key[32];
      std::snprintf(key, sizeof key, "CaptureDevice%02d", n);
      const std::string id(pel::CutToCp932Bytes(table.GetString(section, key, ""), 259));
      if (id.empty()) break;
      if (MatchDeviceId(id, devicePath)) {
        matchedId = id;
        return section;
      }
    }
  }
  for (const std::string& section : sections)
    if (pel::AsciiEqualNoCase(section, kDefaultDeviceSection)) return section;
  return {};
}

CDeviceTableSection::CDeviceTableSection(const std::string& deviceTablePath, const std::string& section)
    : section_(section) {
  loaded_ = ini_.Load(deviceTablePath, pel::IniEncoding::Cp932) == S_OK;
}

int CDeviceTableSection::GetInt(const char* key, int defaultValue) const {
  return static_cast<int>(ini_.GetInt(section_, key, defaultValue));
}

std::string CDeviceTableSection::GetString(const char* key, const char* defaultValue, size_t capacity) const {
  return std::string(pel::CutToCp932Bytes(ini_.GetString(section_, key, defaultValue), capacity ? capacity - 1 : 0));
}

GUID CDeviceTableSection::GetGuid(const char* key) const {
  GUID guid{};
  const std::string text = GetString(key, "");
  if (text.empty()) return guid;
  std::u16string wide;
  if (!pel::Utf8ToUtf16(text, wide) || FAILED(::CLSIDFromString(reinterpret_cast<LPCOLESTR>(wide.c_str()), &guid)))
    return GUID{};
  return guid;
}
