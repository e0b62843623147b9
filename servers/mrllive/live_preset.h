// The live quality records: bit rates and picture size of a stream, read from the
// machine hive under "SOFTWARE\VELMORA\pelorin\1.0\Setting\<device type>\Live\<NN>" where
// the device type is the tuner's device name or "Common"; the configuration program
// writes them. Values of the Common key win over the device's; what neither key holds
// keeps its default. Also the reader of one key's values (CRegistryValues).
#pragma once

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr const char* kCommonDeviceType = "Common";

// The REG_SZ and REG_DWORD values of one key, in enumeration order; names are looked up
// ignoring ASCII case. Names longer than 255 characters and values of other types are
// skipped; a DWORD that cannot be read counts as 0.
class CRegistryValues {
 public:
  // False (and both lists empty) when the key cannot be opened.
  bool Read(HKEY root, const std::string& path);
  std::string GetString(std::string_view name, std::string_view fallback = {}) const;
  DWORD GetDword(std::string_view name, DWORD fallback) const;
  bool HasDword(std::string_view name) const;

  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::pair<std::string, DWORD>> numbers;
};

class CLivePreset {
 public:
  // The key of a quality: "<Setting>\<device type>\Live\<NN>".
  static std::string KeyPath(const std::string& deviceType, DWORD quality);

  // Defaults, then the device's key, then the Common key; true when both keys exist
  // (no caller needs it).
  bool Load(const std::string& deviceName, DWORD quality);
  // Defaults, then the Common key.
  bool LoadCommon(DWORD quality);
  // Takes the key's DWORD values over the fields; false when the key does not exist.
  bool LoadKey(const std::string& deviceType, DWORD quality);
  void SetDefaults() { *this = CLivePreset(); }

  DWORD VideoBitrate = pel::reg::kLiveVideoBitrate.numberDefault;
  DWORD AudioBitrate = pel::reg::kLiveAudioBitrate.numberDefault;
  DWORD Width = pel::reg::kLiveWidth.numberDefault;
  DWORD Height = pel::reg::kLiveHeight.numberDefault;
};
