// The guide control's per-user settings in HKCU below the product key: the font values of
// EPG\Font (created with their defaults when missing) and the skin folder.
#pragma once

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <utility>

namespace guidegrid {

// A key opened with all access, created when missing. A read value that is missing or
// larger than its buffer is written with its default and the default is answered; a
// failed open or default write is a failure of the read.
class CGuideRegKey {
 public:
  bool Open(const std::string& path);
  bool IsOpen() const { return static_cast<bool>(key_); }
  bool ReadDword(const char* name, DWORD def, DWORD& out);
  bool ReadString(const char* name, const std::string& def, std::string& out);  // 2600-byte buffer

 private:
  pel::CUniqueHKey key_;
};

struct GuideFontSettings {
  std::string nameInfo = pel::reg::kGuideFontFace.textDefault;  // main font (titles)
  DWORD sizeInfo = pel::reg::kGuideFontSize.numberDefault;       // tenths of a point
  std::string nameMin = pel::reg::kGuideSmallFontFace.textDefault;  // small font (minute labels)
  DWORD sizeMin = pel::reg::kGuideSmallFontSize.numberDefault;
  DWORD lines = pel::reg::kGuideLines.numberDefault;  // text lines per hour row
  DWORD chars = pel::reg::kGuideChars.numberDefault;  // full-width characters per column
  bool mainOk = false, minOk = false, layoutOk = false;
};

// The ranges the stored values are brought into: sizes in tenths of a point, lines an
// hour, full-width characters a column.
inline constexpr std::pair<DWORD, DWORD> kFontSizeBounds{80, 200};
inline constexpr std::pair<DWORD, DWORD> kLinesBounds{1, 10};
inline constexpr std::pair<DWORD, DWORD> kCharsBounds{2, 40};

// Reads EPG\Font in the three steps of the font set-up; a failed step keeps its defaults
// and clears its flag; stored values outside their range are taken at its nearest end.
GuideFontSettings ReadGuideFontSettings();

// The value UIResourcePath of the product key in HKCU (buffer doubled on ERROR_MORE_DATA,
// at most 7 attempts), or nothing when the key or the value cannot be read.
std::optional<std::string> ReadUiResourcePath();

}  // namespace guidegrid
