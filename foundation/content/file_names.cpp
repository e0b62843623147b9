#include "foundation/content/file_names.h"

#include "platform/win/codepage.h"

#include <climits>

namespace {

// Bytes the file_uri column keeps of a path (its width less the terminator).
constexpr std::size_t kFileUriBytes = 259;

const char* Replacement(char c) {
  switch (c) {
    case '\\':
      return "\xEF\xBF\xA5";  // U+FFE5 FULLWIDTH YEN SIGN
    case '/':
      return "\xEF\xBC\x8F";  // U+FF0F FULLWIDTH SOLIDUS
    case ':':
      return "\xEF\xBC\x9A";  // U+FF1A FULLWIDTH COLON
    case '*':
      return "\xEF\xBC\x8A";  // U+FF0A FULLWIDTH ASTERISK
    case '?':
      return "\xEF\xBC\x9F";  // U+FF1F FULLWIDTH QUESTION MARK
    case '"':
      return "\xE2\x80\x9D";  // U+201D RIGHT DOUBLE QUOTATION MARK
    case '<':
      return "\xEF\xBC\x9C";  // U+FF1C FULLWIDTH LESS-THAN SIGN
    case '>':
      return "\xEF\xBC\x9E";  // U+FF1E FULLWIDTH GREATER-THAN SIGN
    case '|':
      return "\xEF\xBD\x9C";  // U+FF5C FULLWIDTH VERTICAL LINE
    default:
      return nullptr;
  }
}

std::size_t PathBytes(std::string_view folder, std::string_view name) {
  const std::size_t f = pel::Cp932Length(folder), n = pel::Cp932Length(name);
  if (f == pel::kNoLength || n == pel::kNoLength) return pel::kNoLength;
  return f + 1 + n;
}

}  // namespace

std::string MakeFileSafeTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size();) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    char32_t cp = 0;
    const std::size_t len = pel::DecodeUtf8Char(title, i, cp);
    if (len == 0) {  // not UTF-8: dropped rather than written as raw bytes into a name
      ++i;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      i += len;
      continue;
    }
    if (const char* r = c < 0x80 ? Replacement(static_cast<char>(c)) : nullptr)
      out += r;
    else
      out.append(title.substr(i, len));
    i += len;
  }
  return out;
}

bool FitsFileSystem(std::string_view folder, std::string_view baseName, std::size_t reserve) {
  if (baseName.empty() || baseName == "." || baseName == "..") return false;
  if (baseName.size() + reserve > NAME_MAX) return false;
  const std::size_t bytes = PathBytes(folder, baseName);
  return bytes != pel::kNoLength && bytes + reserve <= kFileUriBytes;
}

std::string CutToFit(std::string_view folder, std::string_view baseName, std::size_t reserve) {
  std::string_view name = baseName;
  // NAME_MAX counts the file system's (UTF-8) bytes.
  while (name.size() + reserve > NAME_MAX) {
    std::size_t cut = name.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  // The column counts CP932 bytes of the whole path.
  const std::size_t folderBytes = pel::Cp932Length(folder);
  if (folderBytes == pel::kNoLength || folderBytes + 1 + reserve >= kFileUriBytes) return {};
  name = pel::CutToCp932Bytes(name, kFileUriBytes - folderBytes - 1 - reserve);
  return std::string(name);
}
