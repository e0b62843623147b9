// Japanese text mapping on UTF-8 text: the LCMapStringA width and case mappings and the
// CharUpperA/CharLowerA family.
//
// LCMAP_FULLWIDTH turns half-width ASCII into the full-width forms (U+FF01..U+FF5E, the
// space into U+3000) and half-width katakana into full-width katakana, joining a base
// kana with a following half-width voiced or semi-voiced mark ("ｶﾞ" -> "ガ",
// "ﾊﾟ" -> "パ", "ｳﾞ" -> "ヴ"); other text is left alone. LCMAP_UPPERCASE and
// LCMAP_LOWERCASE change the letters that have case among the characters the Japanese
// code page holds: ASCII, full-width Latin, Latin-1, Greek, Cyrillic and the Roman
// numerals. The mapping is the Japanese one whatever locale is passed.
//
// Lengths are in bytes of UTF-8. A mapped text can be longer than its source (one ASCII
// byte becomes three), so buffers sized for the ANSI code page (twice the length) are
// too small here; callers that hold std::string use pel::ToFullWidthUpper instead.
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>

inline constexpr LCID LOCALE_JAPANESE = 0x0411;  // 1041, Japanese (Japan)

inline constexpr DWORD LCMAP_LOWERCASE = 0x00000100;
inline constexpr DWORD LCMAP_UPPERCASE = 0x00000200;
inline constexpr DWORD LCMAP_FULLWIDTH = 0x00800000;

// Maps srcLength bytes of src (-1: up to and including its NUL, which is then part of
// the result) with the flags. Returns the bytes written; with destLength 0 the bytes
// needed (dest is not touched). 0 on failure, with the last error:
// ERROR_INVALID_FLAGS for no mapping, both cases, or a mapping not offered here;
// ERROR_INVALID_PARAMETER for a null source, a source length of 0 or below -1, or a
// negative or unbacked destination; ERROR_NO_UNICODE_TRANSLATION for bytes that are not
// UTF-8; ERROR_INSUFFICIENT_BUFFER when the result does not fit (nothing is written).
// Source and destination may be the same buffer.
int LCMapStringA(LCID locale, DWORD flags, LPCSTR src, int srcLength, LPSTR dest, int destLength);

// ASCII letters only, in place: bytes of multi-byte characters stay as they are, as the
// calls leave two-byte characters alone in the Japanese code page. A "pointer" whose
// value fits in 16 bits is taken as one character and the mapped character is returned
// the same way. The Buff forms map length bytes and return length.
LPSTR CharUpperA(LPSTR text);
LPSTR CharLowerA(LPSTR text);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
DWORD CharLowerBuffA(LPSTR text, DWORD length);

namespace pel {

// The LCMapStringA mapping into a string; false (out unchanged) for flags LCMapStringA
// refuses or text that is not UTF-8.
bool MapJapaneseText(std::string_view text, DWORD flags, std::string& out);

// LCMAP_FULLWIDTH | LCMAP_UPPERCASE, the form keyword rules and programme texts are
// compared in. Bytes that are not UTF-8 are copied as they are.
std::string ToFullWidthUpper(std::string_view text);

// The text without white space at either end: ASCII white space and the full-width
// space U+3000.
std::string_view TrimBlanks(std::string_view text);

}  // namespace pel
