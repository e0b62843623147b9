#include "platform/win/text_map.h"

#include "platform/win/codepage.h"
#include "platform/win/hresult.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kFullUpper = LCMAP_FULLWIDTH | LCMAP_UPPERCASE;

std::string Map(DWORD flags, const std::string& text) {
  std::string out;
  EXPECT_TRUE(pel::MapJapaneseText(text, flags, out)) << text;
  return out;
}

TEST(TextMap, FullWidthUpperCaseCases) {
  struct Case {
    DWORD flags;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {kFullUpper, "abc XYZ 019", "ＡＢＣ　ＸＹＺ　０１９"},
      {kFullUpper, "!\"#'\\~", "！＂＃＇＼～"},
      {kFullUpper, "ｶﾞｷﾞｸﾞｹﾞｺﾞ", "ガギグゲゴ"},
      {kFullUpper, "ｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞ", "ザジズゼゾダヂヅデド"},
      {kFullUpper, "ﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ", "バビブベボパピプペポ"},
      {kFullUpper, "ｳﾞｧｲｵﾘﾝ", "ヴァイオリン"},
      {kFullUpper, "ﾃﾚﾋﾞ ﾆｭｰｽ", "テレビ　ニュース"},
      {kFullUpper, "｡｢｣､･ｦｯｰﾝ", "。「」、・ヲッーン"},
      // Marks that cannot join stay as full-width marks of their own.
      {kFullUpper, "ｱﾞﾏﾟﾞﾟ", "ア゛マ゜゛゜"},
      {kFullUpper, "ﾊﾞﾟ", "バ゜"},
      // Full-width and other cased letters are made upper case too.
      {kFullUpper, "ａｂｃＤｅｆ", "ＡＢＣＤＥＦ"},
      {kFullUpper, "αβως абвё ⅰⅹ é", "ΑΒΩΣ　АБВЁ　ⅠⅩ　É"},
      // Kanji, hiragana, full-width katakana and voiced kana are left alone.
      {kFullUpper, "録画予約ひらがなカタカナガ", "録画予約ひらがなカタカナガ"},
      {kFullUpper, "", ""},
      {LCMAP_FULLWIDTH, "abc ｶﾞ", "ａｂｃ　ガ"},
      {LCMAP_UPPERCASE, "abc ａｂｃ ｶﾞ", "ABC ＡＢＣ ｶﾞ"},
      {LCMAP_LOWERCASE, "ABC ＡＢＣ ΑΩ Я Ⅻ", "abc ａｂｃ αω я ⅻ"},
      {LCMAP_FULLWIDTH | LCMAP_LOWERCASE, "Ab", "ａｂ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Map(c.flags, c.in), c.out);
  }
  EXPECT_EQ(pel::ToFullWidthUpper("news 7 ﾆｭｰｽ"), "ＮＥＷＳ　７　ニュース");
}

TEST(TextMap, MappedKeywordsStayInTheJapaneseCodePage) {
  // Keywords are written to CP932 files after mapping: every mapped ASCII character and
  // half-width kana must be representable, and a second mapping changes nothing.
  std::string all;
  for (int c = 0x20; c < 0x7F; ++c) all.push_back(static_cast<char>(c));
  for (char32_t k = 0xFF61; k <= 0xFF9F; ++k) pel::AppendUtf8Char(k, all);
  const std::string mapped = pel::ToFullWidthUpper(all);
  std::string cp932;
  EXPECT_TRUE(pel::Utf8ToCp932(mapped, cp932)) << mapped;
  EXPECT_EQ(pel::ToFullWidthUpper(mapped), mapped);
}

TEST(TextMap, LCMapStringLengthsAndFailures) {
  char buf[64];
  // A given length maps exactly those bytes; -1 maps the terminator too.
  EXPECT_EQ(LCMapStringA(LOCALE_USER_DEFAULT, kFullUpper, "ab", 2, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "ＡＢ");
  EXPECT_EQ(LCMapStringA(LOCALE_JAPANESE, kFullUpper, "ab", -1, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "ＡＢ");
  // Destination length 0 asks for the size and writes nothing.
  buf[0] = 'Z';
  EXPECT_EQ(LCMapStringA(LOCALE_USER_DEFAULT, kFullUpper, "ｶﾞx", -1, nullptr, 0), 7);
  EXPECT_EQ(LCMapStringA(LOCALE_USER_DEFAULT, kFullUpper, "ｶﾞx", -1, buf, 0), 7);
  EXPECT_EQ(buf[0], 'Z');
  // In place, growing.
  char inPlace[16] = "ok";
  EXPECT_EQ(LCMapStringA(LOCALE_USER_DEFAULT, kFullUpper, inPlace, -1, inPlace, sizeof inPlace), 7);
  EXPECT_STREQ(inPlace, "ＯＫ");

  struct Failure {
    DWORD flags;
    const char* src;
    int srcLength;
    char* dest;
    int destLength;
    DWORD error;
  };
  const Failure failures[] = {
      {kFullUpper, "ab", 2, buf, 5, ERROR_INSUFFICIENT_BUFFER},
      {kFullUpper, "ab", -1, buf, 6, ERROR_INSUFFICIENT_BUFFER},
      {0, "ab", 2, buf, 64, ERROR_INVALID_FLAGS},
      {LCMAP_UPPERCASE | LCMAP_LOWERCASE, "ab", 2, buf, 64, ERROR_INVALID_FLAGS},
      {LCMAP_FULLWIDTH | 0x00400000, "ab", 2, buf, 64, ERROR_INVALID_FLAGS},  // half-width is not offered
      {kFullUpper, nullptr, 2, buf, 64, ERROR_INVALID_PARAMETER},
      {kFullUpper, "ab", 0, buf, 64, ERROR_INVALID_PARAMETER},
      {kFullUpper, "ab", -2, buf, 64, ERROR_INVALID_PARAMETER},
      {kFullUpper, "ab", 2, buf, -1, ERROR_INVALID_PARAMETER},
      {kFullUpper, "ab", 2, nullptr, 8, ERROR_INVALID_PARAMETER},
      {kFullUpper, "a\x82\xA0", 3, buf, 64, ERROR_NO_UNICODE_TRANSLATION},  // CP932 bytes, not UTF-8
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.error);
    std::memset(buf, 'Z', sizeof buf);
    SetLastError(0);
    EXPECT_EQ(LCMapStringA(LOCALE_USER_DEFAULT, f.flags, f.src, f.srcLength, f.dest, f.destLength), 0);
    EXPECT_EQ(GetLastError(), f.error);
    EXPECT_EQ(buf[0], 'Z') << "nothing is written on failure";
  }
  // The string form copies bytes that are not UTF-8 instead of failing.
  EXPECT_EQ(pel::ToFullWidthUpper("a\x82z"), "Ａ\x82Ｚ");
  std::string out = "kept";
  EXPECT_FALSE(pel::MapJapaneseText("a\x82", kFullUpper, out));
  EXPECT_EQ(out, "kept");
}

TEST(TextMap, CharUpperAndLowerTouchAsciiOnly) {
  char text[] = "pci#ven_1131&dev_7146 録画 ｶﾅ é";
  EXPECT_EQ(CharUpperA(text), text);
  EXPECT_STREQ(text, "PCI#VEN_1131&DEV_7146 録画 ｶﾅ é");
  EXPECT_EQ(CharLowerA(text), text);
  EXPECT_STREQ(text, "pci#ven_1131&dev_7146 録画 ｶﾅ é");

  char buf[] = "abcdef";
  EXPECT_EQ(CharUpperBuffA(buf, 3), 3u);
  EXPECT_STREQ(buf, "ABCdef");
  EXPECT_EQ(CharLowerBuffA(buf, 2), 2u);
  EXPECT_STREQ(buf, "abCdef");

  // The single-character form: the character travels in the pointer's value.
  auto asPtr = [](char c) { return reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(static_cast<unsigned char>(c))); };
  EXPECT_EQ(CharUpperA(asPtr('q')), asPtr('Q'));
  EXPECT_EQ(CharLowerA(asPtr('Q')), asPtr('q'));
  EXPECT_EQ(CharUpperA(asPtr('7')), asPtr('7'));
  EXPECT_EQ(CharUpperA(nullptr), nullptr);
}

TEST(TextMap, TrimBlanksTakesTheFullWidthSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  word\t", "word"},
      {"　ニュース　 ", "ニュース"},
      {"\r\n　 a　b 　", "a　b"},
      {"　　", ""},
      {"", ""},
      {"ａ", "ａ"},
  };
  for (const Case& c : cases) EXPECT_EQ(pel::TrimBlanks(c.in), c.out) << c.in;
}

}  // namespace
