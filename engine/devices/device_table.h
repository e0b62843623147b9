// The device table (HWSET.INI in the install folder, CP932): one section per card model,
// whose keys CaptureDevice00..CaptureDevice99 list pieces of the hardware paths of that
// model's devices ("PCI\VEN_1461&DEV_0150&SUBSYS_15001048", '\' separated) and whose
// other keys hold the model's capture settings.
//
//   [ELSA EX-VISION 1500TV]
//   CaptureDevice00=PCI\VEN_1461&DEV_0150&SUBSYS_15001048
//   HelperDll=AverHelper1500.so
//   LiveWidth=720
//
// A device belongs to the first section, in file order, one of whose identifiers occurs
// in its device path ('#' read as '\', letter case ignored); a device that no section
// lists belongs to "Default VideoCapture Device" when the table has that section.
#pragma once

#include "platform/win/guid.h"
#include "platform/win/ini_profile.h"
#include "platform/win/types.h"

#include <string>
#include <vector>

inline constexpr const char* kDefaultDeviceSection = "Default VideoCapture Device";

// The section names of an INI file (CP932) in file order, read as the profile call gives
// them: a buffer of 1024 bytes, doubled while the list fills it, at most 9 reads. Empty
// when every read came back cut short.
void GetIniSectionNames(const std::string& iniPath, std::vector<std::string>& names);

// True when identifier occurs in devicePath, with '#' in the path read as '\' and both
// compared in upper case.
bool MatchDeviceId(const std::string& identifier, const std::string& devicePath);

// The model (section name) that lists the device, with the identifier that matched; empty
// when none does and the table has no default section.
std::string FindDeviceModel(const std::string& deviceTablePath, const std::string& devicePath,
                            std::string& matchedId);

// One model's section of the table, loaded once for the reads of a device's Initialize.
class CDeviceTableSection {
 public:
  CDeviceTableSection(const std::string& deviceTablePath, const std::string& section);
  // GetPrivateProfileInt: the default when the key is missing or empty.
  int GetInt(const char* key, int defaultValue) const;
  // The value cut to capacity - 1 bytes (CP932), or the default.
  std::string GetString(const char* key, const char* defaultValue, size_t capacity = 260) const;
  // A GUID written in braces; the null GUID when the text is empty or no GUID.
  GUID GetGuid(const char* key) const;
  const std::string& Name() const { return section_; }
  bool Loaded() const { return loaded_; }

 private:
  pel::CIniFile ini_;
  std::string section_;
  bool loaded_ = false;
};
