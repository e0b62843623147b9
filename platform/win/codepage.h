// Text in the Japanese ANSI code page (CP932) and in UTF-16, next to the UTF-8 the
// program keeps inside.
//
// CP932 is converted with glibc's "CP932" table (not "SHIFT_JIS", which maps 0x5C and
// 0x8160 differently). Every conversion is strict: a bad or cut byte sequence, or a
// character that the target cannot hold, fails the conversion and nothing is lost
// silently.
//
// Conversions that are not one-to-one:
//   - U+00A5 YEN SIGN and U+203E OVERLINE are refused on the way to CP932 (glibc would
//     write them as 0x5C '\' and 0x7E '~', so "A¥B" would turn into the key path
//     "A\B"). CP932 0x5C and 0x7E always read as '\' and '~'.
//   - The characters that Japanese input methods and JIS tables produce for the same
//     CP932 letter are all written as that letter, which reads back as the CP932 form:
//       U+301C 〜 and U+FF5E ～   -> 0x8160, read as U+FF5E ～
//       U+2014 — and U+2015 ―    -> 0x815C, read as U+2015 ―
//       U+2016 ‖ and U+2225 ∥    -> 0x8161, read as U+2225 ∥
//       U+2212 − and U+FF0D －   -> 0x817C, read as U+FF0D －
//       U+00AC ¬ and U+FFE2 ￢   -> 0x81CA, read as U+FFE2 ￢
//       U+00A2 ¢ and U+FFE0 ￠   -> 0x8191, read as U+FFE0 ￠
//       U+00A3 £ and U+FFE1 ￡   -> 0x8192, read as U+FFE1 ￡
//   - On the way from CP932, the NEC row-13 and IBM extension letters that CP932 holds
//     twice (0x8790 and 0x81E0 are both ≒; 0xED40.. and 0xFA5C.. share kanji) read as the
//     same character, which is written back as one of the two byte forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pel {

// CP932 bytes to UTF-8. False on an invalid or cut sequence (out is then unchanged).
bool Cp932ToUtf8(std::string_view cp932, std::string& utf8);
// UTF-8 to CP932 bytes. False on invalid UTF-8 or a character CP932 cannot hold
// (U+00A5 and U+203E included, see above).
bool Utf8ToCp932(std::string_view utf8, std::string& cp932);

// UTF-16 (native byte order) to UTF-8 and back; false on unpaired surrogates or bad UTF-8.
bool Utf16ToUtf8(std::u16string_view utf16, std::string& utf8);
bool Utf8ToUtf16(std::string_view utf8, std::u16string& utf16);

// True for a byte that starts a two-byte CP932 character (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsCp932LeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Length in bytes of the UTF-8 text once written in CP932; npos when it holds invalid
// UTF-8 or a character CP932 cannot hold.
inline constexpr std::size_t kNoLength = static_cast<std::size_t>(-1);
std::size_t Cp932Length(std::string_view utf8);

// The longest prefix of a UTF-8 text whose CP932 form takes at most maxBytes bytes; it
// never splits a character. Characters CP932 cannot hold count one byte each (the '?'
// the ANSI conversion would write).
std::string_view CutToCp932Bytes(std::string_view utf8, std::size_t maxBytes);

// The length of the longest prefix of CP932 bytes of at most maxBytes bytes that does not
// end in the middle of a two-byte character.
std::size_t Cp932CutLength(std::string_view cp932, std::size_t maxBytes);

// Number of UTF-16 code units of a UTF-8 text (as a Part counts wide characters);
// npos on invalid UTF-8.
std::size_t Utf16Length(std::string_view utf8);

// Length in bytes of the UTF-8 character that starts with this byte (1 for a stray
// continuation byte, so a scan always moves forward).
constexpr std::size_t Utf8CharLength(unsigned char b) {
  return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
}

// Decodes the UTF-8 character at utf8[i] into cp; returns its length in bytes, or 0 for
// an invalid, overlong, surrogate or cut sequence.
std::size_t DecodeUtf8Char(std::string_view utf8, std::size_t i, char32_t& cp);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8Char(char32_t cp, std::string& utf8);

}  // namespace pel
