/*
 * Changes the width and case of UTF-8 text and trims blanks from its ends. LCMapStringA,
 * MapJapaneseText and ToFullWidthUpper share one routine, MapText, which decodes a character at a
 * time, widens it, changes its case and appends it to a fresh string; the first two refuse
 * malformed bytes and the third copies them. The CharUpperA family takes a separate path that
 * changes single ASCII bytes in place, so its lengths stay the same. The code keeps no state
 * between calls, only constant tables.
 */
#include "platform/win/text_map.h"

#include "platform/win/codepage.h"
#include "platform/win/hresult.h"

#include <cstdint>
#include <cstring>

namespace {

// Full-width forms of the half-width katakana block U+FF61..U+FF9F, in block order.
constexpr char16_t kFullKana[] = {
    u'\u3002', u'\u300C', u'\u300D', u'\u3001', u'\u30FB', u'\u30F2', u'\u30A1', u'\u30A3',  // FF61-FF68
    u'\u30A5', u'\u30A7', u'\u30A9', u'\u30E3', u'\u30E5', u'\u30E7', u'\u30C3', u'\u30FC',  // FF69-FF70
    u'\u30A2', u'\u30A4', u'\u30A6', u'\u30A8', u'\u30AA', u'\u30AB', u'\u30AD', u'\u30AF',  // FF71-FF78
    u'\u30B1', u'\u30B3', u'\u30B5', u'\u30B7', u'\u30B9', u'\u30BB', u'\u30BD', u'\u30BF',  // FF79-FF80
    u'\u30C1', u'\u30C4', u'\u30C6', u'\u30C8', u'\u30CA', u'\u30CB', u'\u30CC', u'\u30CD',  // FF81-FF88
    u'\u30CE', u'\u30CF', u'\u30D2', u'\u30D5', u'\u30D8', u'\u30DB', u'\u30DE', u'\u30DF',  // FF89-FF90
    u'\u30E0', u'\u30E1', u'\u30E2', u'\u30E4', u'\u30E6', u'\u30E8', u'\u30E9', u'\u30EA',  // FF91-FF98
    u'\u30EB', u'\u30EC', u'\u30ED', u'\u30EF', u'\u30F3', u'\u309B', u'\u309C',             // FF99-FF9F
};
// The table is indexed by c - 0xFF61, so one missing or extra entry would shift the kana after it.
// The block has 0xFF9F - 0xFF61 + 1 = 63 characters, and another count stops the build.
static_assert(sizeof kFullKana / sizeof kFullKana[0] == 0xFF9F - 0xFF61 + 1);

constexpr char32_t kHalfVoiced = 0xFF9E;      // ﾞ
constexpr char32_t kHalfSemiVoiced = 0xFF9F;  // ﾟ

// The voiced (or semi-voiced) full-width kana of a half-width base, or 0 when the pair
// does not join.
char32_t JoinKana(char32_t base, char32_t mark) {
  // There is no range check here: base has to lie in U+FF61..U+FF9F. MapText tests that before it
  // calls.
  const char32_t full = kFullKana[base - 0xFF61];
  if (mark == kHalfVoiced) {
    // The exception to the rule below: the table gives U+30A6, and the character after it is the
    // small E, not the voiced form.
    if (base == 0xFF73) return 0x30F4;  // ｳﾞ -> ヴ
    // ｶ..ﾄ (K, S and T rows) and ﾊ..ﾎ (H row): the voiced form follows the plain one.
    if ((base >= 0xFF76 && base <= 0xFF84) || (base >= 0xFF8A && base <= 0xFF8E)) return full + 1;
    // Zero tells MapText to map the base alone and leave the mark for its next round.
    return 0;
  }
  // The H row runs in threes, plain, voiced, semi-voiced: U+30CF, U+30D0, U+30D1.
  if (base >= 0xFF8A && base <= 0xFF8E) return full + 2;  // ﾊﾟ -> パ
  return 0;
}

// Half-width symbols and the signs that have full-width compatibility forms.
char32_t FullWidthSymbol(char32_t c) {
  switch (c) {
    case 0x00A2: return 0xFFE0;
    case 0x00A3: return 0xFFE1;
    case 0x00AC: return 0xFFE2;
    case 0x00AF: return 0xFFE3;
    case 0x00A6: return 0xFFE4;
    case 0x00A5: return 0xFFE5;
    case 0x20A9: return 0xFFE6;
    case 0xFFE8: return 0x2502;
    case 0xFFE9: return 0x2190;
    case 0xFFEA: return 0x2191;
    case 0xFFEB: return 0x2192;
    case 0xFFEC: return 0x2193;
    case 0xFFED: return 0x25A0;
    case 0xFFEE: return 0x25CB;
    // Zero can stand for "no form" since no case maps to U+0000; the caller then keeps the
    // character.
    default: return 0;
  }
}

// Each range maps one character to one character by a fixed distance, and what lies outside the
// ranges is returned unchanged. U+00DF has no single capital here and stays as it is.
char32_t ToUpperChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;                  // full-width Latin
  // U+00F7 is the division sign in the middle of the letters; shifting it would produce the
  // multiplication sign U+00D7.
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return c - 0x20;   // Latin-1
  if (c == 0x00FF) return 0x0178;
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;   // Greek
  // The plain shift would land on U+03A2, which is unassigned. Both small sigmas share the capital
  // U+03A3, and ToLowerChar turns that into U+03C3, so a final sigma doesn't survive a round trip.
  if (c == 0x03C2) return 0x03A3;                                    // final sigma
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;                  // Cyrillic
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  if (c >= 0x2170 && c <= 0x217F) return c - 0x10;                  // small Roman numerals
  return c;
}

char32_t ToLowerChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0x80) return c;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 0x20;
  if (c == 0x0178) return 0x00FF;
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c >= 0x2160 && c <= 0x216F) return c + 0x10;
  return c;
}

constexpr DWORD kCaseFlags = LCMAP_UPPERCASE | LCMAP_LOWERCASE;
constexpr DWORD kKnownFlags = kCaseFlags | LCMAP_FULLWIDTH;

// Accepts at least one known mapping and no unknown bit. Width may be combined with either case,
// but not with both at once.
bool FlagsValid(DWORD flags) {
  if (flags == 0 || (flags & ~kKnownFlags) != 0) return false;
  return (flags & kCaseFlags) != kCaseFlags;
}

// The mapping itself; strict: false at the first byte that is not UTF-8, unless lenient,
// when such bytes are copied.
bool MapText(std::string_view text, DWORD flags, bool lenient, std::string& out) {
  std::string result;
  // The largest growth is one ASCII byte becoming three, so this covers the whole result without
  // reallocation.
  result.reserve(text.size() * 3);
  const bool full = (flags & LCMAP_FULLWIDTH) != 0;
  const bool upper = (flags & LCMAP_UPPERCASE) != 0;
  const bool lower = (flags & LCMAP_LOWERCASE) != 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t n = pel::DecodeUtf8Char(text, i, c);
    if (n == 0) {
      if (!lenient) return false;
      // One raw byte is copied and decoding resumes at the next, so valid text after a damaged
      // spot is still mapped.
      result.push_back(text[i]);
      ++i;
      continue;
    }
    i += n;
    if (full) {
      if (c == 0x20) {
        c = 0x3000;
      } else if (c >= 0x21 && c <= 0x7E) {
        // For example, 'A' is 0x41 - 0x21 + 0xFF01 = 0xFF21.
        c = c - 0x21 + 0xFF01;
      } else if (c >= 0xFF61 && c <= 0xFF9F) {
        char32_t mark;
        // i already stands behind the base, so this looks one character ahead. When nothing can be
        // decoded m is 0, and the test below stops before it reads mark.
        const std::size_t m = pel::DecodeUtf8Char(text, i, mark);
        const char32_t joined =
            (m != 0 && (mark == kHalfVoiced || mark == kHalfSemiVoiced) && c < kHalfVoiced) ? JoinKana(c, mark) : 0;
        if (joined != 0) {
          c = joined;
          // The mark is skipped only when it has joined. Otherwise the next round maps it by
          // itself, to U+309B or U+309C.
          i += m;
        } else {
          c = kFullKana[c - 0xFF61];
        }
      } else if (const char32_t s = FullWidthSymbol(c)) {
        c = s;
      }
    }
    // Case comes after width, so with both flags 'a' becomes U+FF41 and then U+FF21; the case
    // functions know the full-width letters for this reason.
    if (upper) c = ToUpperChar(c);
    if (lower) c = ToLowerChar(c);
    pel::AppendUtf8Char(c, result);
  }
  // out is touched only here, so a failure leaves it unchanged.
  out.swap(result);
  return true;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";  // U+3000

char MapAsciiCase(char c, bool upper) {
  if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 0x20);
  if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c + 0x20);
  return c;
}

// A value below 0x10000 is never a pointer the caller owns: it is one character.
LPSTR MapCharacters(LPSTR text, bool upper) {
  const auto value = reinterpret_cast<std::uintptr_t>(text);
  if (value <= 0xFFFF) {
    // Only the low byte is mapped and the rest is put back: 0x0061 returns as 0x0041. A null
    // pointer also takes this branch and comes back as null without being read.
    const auto c = static_cast<unsigned char>(MapAsciiCase(static_cast<char>(value & 0xFF), upper));
    return reinterpret_cast<LPSTR>((value & ~std::uintptr_t{0xFF}) | c);
  }
  for (char* p = text; *p != '\0'; ++p) *p = MapAsciiCase(*p, upper);
  return text;
}

// Counts bytes and doesn't stop at a NUL. A null buffer gives 0.
DWORD MapBuffer(LPSTR text, DWORD length, bool upper) {
  if (text == nullptr) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = MapAsciiCase(text[i], upper);
  return length;
}

}  // namespace

// Flags are checked before the arguments, so a call wrong in both reports ERROR_INVALID_FLAGS. The
// locale is not looked at.
int LCMapStringA(LCID locale, DWORD flags, LPCSTR src, int srcLength, LPSTR dest, int destLength) {
  if (!FlagsValid(flags)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (src == nullptr || srcLength == 0 || srcLength < -1 || destLength < 0 || (destLength > 0 && dest == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is counted: "ab" is 3 bytes, and widened it needs 3 + 3 + 1 = 7.
  const std::size_t length = srcLength == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLength);
  std::string mapped;
  if (!MapText(std::string_view(src, length), flags, false, mapped)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The size is returned as an int, so a larger one has to be refused before the cast.
  if (mapped.size() > static_cast<std::size_t>(INT32_MAX)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const int needed = static_cast<int>(mapped.size());
  if (destLength == 0) return needed;
  if (needed > destLength) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dest, mapped.data(), mapped.size());
  return needed;
}

LPSTR CharUpperA(LPSTR text) { return MapCharacters(text, true); }
LPSTR CharLowerA(LPSTR text) { return MapCharacters(text, false); }

DWORD CharUpperBuffA(LPSTR text, DWORD length) { return MapBuffer(text, length, true); }
DWORD CharLowerBuffA(LPSTR text, DWORD length) { return MapBuffer(text, length, false); }

namespace pel {

bool MapJapaneseText(std::string_view text, DWORD flags, std::string& out) {
  if (!FlagsValid(flags)) return false;
  return MapText(text, flags, false, out);
}

std::string ToFullWidthUpper(std::string_view text) {
  std::string out;
  // The result can be ignored: in lenient mode MapText has no path that returns false.
  MapText(text, LCMAP_FULLWIDTH | LCMAP_UPPERCASE, true, out);
  return out;
}

// Returns a view into the caller's text, which has to outlive it. Each end is a loop because ASCII
// blanks and the three-byte U+3000 may alternate.
std::string_view TrimBlanks(std::string_view text) {
  for (;;) {
    if (!text.empty() && IsAsciiSpace(text.front())) {
      text.remove_prefix(1);
    } else if (text.substr(0, kIdeographicSpace.size()) == kIdeographicSpace) {
      text.remove_prefix(kIdeographicSpace.size());
    } else {
      break;
    }
  }
  // At this end the size is tested first, since the subtraction would wrap around for a text
  // shorter than three bytes.
  for (;;) {
    if (!text.empty() && IsAsciiSpace(text.back())) {
      text.remove_suffix(1);
    } else if (text.size() >= kIdeographicSpace.size() &&
               text.substr(text.size() - kIdeographicSpace.size()) == kIdeographicSpace) {
      text.remove_suffix(kIdeographicSpace.size());
    } else {
      break;
    }
  }
  return text;
}

}  // namespace pel
