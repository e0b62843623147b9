#include "guidegrid/guide_registry.h"

#include <algorithm>

#include "guidegrid/guide_model.h"

#include <cstring>
#include <vector>

namespace guidegrid {

bool CGuideRegKey::Open(const std::string& path) {
  return RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(),
                         nullptr) == ERROR_SUCCESS;
}

bool CGuideRegKey::ReadDword(const char* name, DWORD def, DWORD& out) {
  if (!key_) return false;
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value) {
    out = value;
    return true;
  }
  if (RegSetValueExA(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&def), sizeof def) !=
      ERROR_SUCCESS)
    return false;
  out = def;
  return true;
}

bool CGuideRegKey::ReadString(const char* name, const std::string& def, std::string& out) {
  if (!key_) return false;
  std::vector<char> buffer(2600);
  DWORD size = static_cast<DWORD>(buffer.size()), type = 0;
  if (RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    out.assign(buffer.data(), strnlen(buffer.data(), size));
    return true;
  }
  if (RegSetValueExA(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(def.c_str()),
                     static_cast<DWORD>(def.size() + 1)) != ERROR_SUCCESS)
    return false;
  out = def;
  return true;
}

namespace {
// The stored values are kept within what the settings dialog offers (sizes 8 to 20
// points, 2 to 40 characters) and at most 10 lines an hour, so that a damaged or hand-made
// value cannot make each station's column picture (its width times 20 hour rows) huge.
DWORD Bounded(DWORD value, DWORD low, DWORD high) { return std::clamp(value, low, high); }
}  // namespace

GuideFontSettings ReadGuideFontSettings() {
  GuideFontSettings s;
  using namespace pel::reg;
  const std::string path = kEpgFontKey;
  {
    CGuideRegKey key;
    std::string face;
    DWORD size = 0;
    if (key.Open(path) && key.ReadString(kGuideFontFace.name, s.nameInfo, face) &&
        key.ReadDword(kGuideFontSize.name, s.sizeInfo, size)) {
      s.nameInfo = face;
      s.sizeInfo = Bounded(size, kFontSizeBounds.first, kFontSizeBounds.second);
      s.mainOk = true;
    }
  }
  {
    CGuideRegKey key;
    std::string face;
    DWORD size = 0;
    if (key.Open(path) && key.ReadString(kGuideSmallFontFace.name, s.nameMin, face) &&
        key.ReadDword(kGuideSmallFontSize.name, s.sizeMin, size)) {
      s.nameMin = face;
      s.sizeMin = Bounded(size, kFontSizeBounds.first, kFontSizeBounds.second);
      s.minOk = true;
    }
  }
  {
    CGuideRegKey key;
    DWORD lines = 0, chars = 0;
    if (key.Open(path) && key.ReadDword(kGuideLines.name, kGuideLines.numberDefault, lines) &&
        key.ReadDword(kGuideChars.name, kGuideChars.numberDefault, chars)) {
      s.lines = Bounded(lines, kLinesBounds.first, kLinesBounds.second);
      s.chars = Bounded(chars, kCharsBounds.first, kCharsBounds.second);
      s.layoutOk = true;
    } else {
      s.lines = kGuideLines.numberDefault;
      s.chars = kGuideChars.numberDefault;
    }
  }
  return s;
}

std::optional<std::string> ReadUiResourcePath() {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(pel::reg::HiveRoot(pel::reg::kUIResourcePath.hive), pel::reg::kUIResourcePath.key, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
  DWORD capacity = 128;
  for (int attempt = 0; attempt < 7; ++attempt) {
    std::vector<char> buffer(capacity);
    DWORD size = capacity, type = 0;
    const LSTATUS rc =
        RegQueryValueExA(key.get(), pel::reg::kUIResourcePath.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (rc == ERROR_SUCCESS) return std::string(buffer.data(), strnlen(buffer.data(), size));
    if (rc != ERROR_MORE_DATA) return std::nullopt;
    capacity *= 2;
  }
  return std::nullopt;
}

}  // namespace guidegrid
