// Globally unique identifiers: the 16-byte value that names COM classes, interfaces,
// media types and filter categories, its text forms and random new ones.
//
// Text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits in either
// case; Data1, Data2 and Data3 are written as numbers, Data4 as its eight bytes in order.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  // Field by field (Data1, Data2, Data3, then the bytes of Data4): a strict order for
  // maps and sorted tables.
  friend constexpr std::strong_ordering operator<=>(const GUID& a, const GUID& b) {
    if (auto c = a.Data1 <=> b.Data1; c != 0) return c;
    if (auto c = a.Data2 <=> b.Data2; c != 0) return c;
    if (auto c = a.Data3 <=> b.Data3; c != 0) return c;
    for (int i = 0; i < 8; ++i)
      if (auto c = a.Data4[i] <=> b.Data4[i]; c != 0) return c;
    return std::strong_ordering::equal;
  }
};

using IID = GUID;
using CLSID = GUID;
using FMTID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Length of the braced text form without its terminator, and with it.
inline constexpr int kGuidTextLength = 38;
inline constexpr int kGuidBufferLength = 39;

// Converts the braced text form to a class identifier. S_OK on success;
// CO_E_CLASSSTRING for a null, empty or malformed text (no class is looked up by
// programmatic name here: the COM class table does that). On failure *clsid is GUID_NULL.
// E_INVALIDARG when clsid is null.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);

// Converts the braced text form to an interface identifier. S_OK on success;
// E_INVALIDARG for a null, empty or malformed text or a null iid (then *iid, when given,
// is GUID_NULL).
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

// Writes the braced upper-case text form and its terminator into buffer. Returns the
// number of characters written including the terminator (39), or 0 when buffer is null
// or cchMax is below 39 (nothing is written then).
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);

// A new random identifier (version 4, RFC 4122 variant). E_INVALIDARG when guid is null;
// the system's error when no random bytes can be had.
HRESULT CoCreateGuid(GUID* guid);

namespace pel {

enum class GuidBraces {
  Required,  // "{...}" only
  None,      // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" only
  Optional,  // either form
};

namespace detail {

template <typename Ch>
constexpr int HexDigit(Ch c) {
  if (c >= Ch('0') && c <= Ch('9')) return static_cast<int>(c - Ch('0'));
  if (c >= Ch('a') && c <= Ch('f')) return static_cast<int>(c - Ch('a')) + 10;
  if (c >= Ch('A') && c <= Ch('F')) return static_cast<int>(c - Ch('A')) + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[pos]; false when any is not a digit.
template <typename Ch>
constexpr bool ReadHex(std::basic_string_view<Ch> text, std::size_t pos, int digits, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

// The 36-character dashed form, exactly.
template <typename Ch>
constexpr std::optional<GUID> ParseBareGuid(std::basic_string_view<Ch> text) {
  if (text.size() != 36) return std::nullopt;
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (text[dash] != Ch('-')) return std::nullopt;
  GUID g{};
  std::uint32_t v = 0;
  if (!ReadHex(text, 0, 8, v)) return std::nullopt;
  g.Data1 = v;
  if (!ReadHex(text, 9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!ReadHex(text, 14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  constexpr std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  return g;
}

void GuidLiteralIsMalformed();  // never defined: calling it in a constant expression fails the build

}  // namespace detail

// Parses a GUID text of the given form; hexadecimal digits in either case, nothing
// before or after.
template <typename Ch>
constexpr std::optional<GUID> ParseGuid(std::basic_string_view<Ch> text, GuidBraces braces = GuidBraces::Required) {
  const bool braced = text.size() == 38 && text.front() == Ch('{') && text.back() == Ch('}');
  if (braced && braces != GuidBraces::None) return detail::ParseBareGuid(text.substr(1, 36));
  if (!braced && braces != GuidBraces::Required) return detail::ParseBareGuid(text);
  return std::nullopt;
}
constexpr std::optional<GUID> ParseGuid(std::string_view text, GuidBraces braces = GuidBraces::Required) {
  return ParseGuid<char>(text, braces);
}
constexpr std::optional<GUID> ParseGuid(std::u16string_view text, GuidBraces braces = GuidBraces::Required) {
  return ParseGuid<char16_t>(text, braces);
}

// A GUID constant written as text, checked while compiling:
//   constexpr CLSID CLSID_Writer = pel::MakeGuid("{9E7192EE-3C47-42D7-8B95-6740016EF16F}");
// Braces are optional. A malformed literal does not compile.
template <std::size_t N>
consteval GUID MakeGuid(const char (&literal)[N]) {
  const auto g = ParseGuid(std::string_view(literal, N - 1), GuidBraces::Optional);
  if (!g) detail::GuidLiteralIsMalformed();
  return *g;
}

enum class GuidCase { Upper, Lower };

// The text form: braced upper case by default (as StringFromGUID2 writes it).
std::string GuidToString(REFGUID guid, GuidBraces braces = GuidBraces::Required, GuidCase letters = GuidCase::Upper);
std::u16string GuidToU16String(REFGUID guid);

}  // namespace pel

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t lo = (static_cast<std::uint64_t>(g.Data1) << 32) | (static_cast<std::uint64_t>(g.Data2) << 16) | g.Data3;
    std::uint64_t hi = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | g.Data4[i];
    // Mix both halves so that identifiers differing in any byte spread over buckets.
    std::uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0x7F4A7C159E3779B9ull + (lo << 6) + (lo >> 2));
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
};
