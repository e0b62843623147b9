#include "servers/mrllive/live_preset.h"

#include "platform/win/ascii.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <cstdio>

bool CRegistryValues::Read(HKEY root, const std::string& path) {
  strings.clear();
  numbers.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    const LSTATUS r =
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, nullptr);
    if (r == ERROR_MORE_DATA) continue;  // a name that does not fit is skipped
    if (r != ERROR_SUCCESS) break;
    if (type == REG_SZ) {
      DWORD size = 0;
      std::string text;
      if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
          size > 0) {
        text.resize(size);
        if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                             &size) != ERROR_SUCCESS)
          text.clear();
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
      }
      strings.emplace_back(name, std::move(text));
    } else if (type == REG_DWORD) {
      DWORD value = 0, size = sizeof value;
      if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS)
        value = 0;
      numbers.emplace_back(name, value);
    }
  }
  RegCloseKey(key);
  return true;
}

std::string CRegistryValues::GetString(std::string_view name, std::string_view fallback) const {
  for (const auto& [n, v] : strings)
    if (pel::AsciiEqualNoCase(n, name)) return v;
  return std::string(fallback);
}

DWORD CRegistryValues::GetDword(std::string_view name, DWORD fallback) const {
  for (const auto& [n, v] : numbers)
    if (pel::AsciiEqualNoCase(n, name)) return v;
  return fallback;
}

bool CRegistryValues::HasDword(std::string_view name) const {
  for (const auto& [n, v] : numbers)
    if (pel::AsciiEqualNoCase(n, name)) return true;
  return false;
}

std::string CLivePreset::KeyPath(const std::string& deviceType, DWORD quality) {
  char number[16];
  std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(quality));
  return std::string(pel::reg::kSettingKey) + "\\" + deviceType + "\\Live\\" + number;
}

bool CLivePreset::LoadKey(const std::string& deviceType, DWORD quality) {
  // A device name that would leave its own key (a path separator) names no key.
  if (deviceType.empty() || deviceType.find('\\') != std::string::npos) return false;
  CRegistryValues values;
  if (!values.Read(HKEY_LOCAL_MACHINE, KeyPath(deviceType, quality))) return false;
  VideoBitrate = values.GetDword(pel::reg::kLiveVideoBitrate.prefix, VideoBitrate);
  AudioBitrate = values.GetDword(pel::reg::kLiveAudioBitrate.prefix, AudioBitrate);
  Width = values.GetDword(pel::reg::kLiveWidth.prefix, Width);
  Height = values.GetDword(pel::reg::kLiveHeight.prefix, Height);
  return true;
}

bool CLivePreset::Load(const std::string& deviceName, DWORD quality) {
  SetDefaults();
  const bool device = LoadKey(deviceName, quality);
  const bool common = LoadKey(kCommonDeviceType, quality);
  return device && common;
}

bool CLivePreset::LoadCommon(DWORD quality) {
  SetDefaults();
  return LoadKey(kCommonDeviceType, quality);
}
