#include "platform/win/codepage.h"

#include <gtest/gtest.h>

TEST(Codepage, RoundTripsJapaneseText) {
  const std::string utf8 = "録画予約 ﾃｽﾄ ABC";
  std::string sjis;
  ASSERT_TRUE(pel::Utf8ToCp932(utf8, sjis));
  EXPECT_EQ(sjis.size(), pel::Cp932Length(utf8));
  std::string back;
  ASSERT_TRUE(pel::Cp932ToUtf8(sjis, back));
  EXPECT_EQ(back, utf8);
}

TEST(Codepage, UsesTheWindowsTableNotShiftJis) {
  std::string out;
  ASSERT_TRUE(pel::Cp932ToUtf8("\x5C", out));
  EXPECT_EQ(out, "\\");
  ASSERT_TRUE(pel::Cp932ToUtf8("\x81\x60", out));
  EXPECT_EQ(out, "\xEF\xBD\x9E");  // U+FF5E FULLWIDTH TILDE
}

TEST(Codepage, RefusesCutAndBadSequences) {
  std::string out = "unchanged";
  EXPECT_FALSE(pel::Cp932ToUtf8("\x98", out));            // lead byte without trail
  EXPECT_FALSE(pel::Utf8ToCp932("\xE9\x8C", out));        // cut UTF-8
  EXPECT_FALSE(pel::Utf8ToCp932("\xF0\x9F\x98\x80", out)); // emoji: not in CP932
  EXPECT_EQ(out, "unchanged");
}

TEST(Codepage, CutsNeverSplitACharacter) {
  const std::string utf8 = "aあいう";  // 1 + 2 + 2 + 2 CP932 bytes
  EXPECT_EQ(pel::CutToCp932Bytes(utf8, 0), "");
  EXPECT_EQ(pel::CutToCp932Bytes(utf8, 2), "a");
  EXPECT_EQ(pel::CutToCp932Bytes(utf8, 3), "aあ");
  EXPECT_EQ(pel::CutToCp932Bytes(utf8, 4), "aあ");
  EXPECT_EQ(pel::CutToCp932Bytes(utf8, 100), utf8);

  std::string sjis;
  ASSERT_TRUE(pel::Utf8ToCp932(utf8, sjis));
  EXPECT_EQ(pel::Cp932CutLength(sjis, 2), 1u);
  EXPECT_EQ(pel::Cp932CutLength(sjis, 3), 3u);
  EXPECT_EQ(pel::Cp932CutLength(sjis.substr(0, 2), 10), 1u) << "a lead byte at the end is dropped";
}

TEST(Codepage, Utf16Lengths) {
  EXPECT_EQ(pel::Utf16Length("aあ"), 2u);
  EXPECT_EQ(pel::Utf16Length("\xF0\x9F\x98\x80"), 2u);
  std::u16string w;
  ASSERT_TRUE(pel::Utf8ToUtf16("x\xF0\x9F\x98\x80", w));
  std::string back;
  ASSERT_TRUE(pel::Utf16ToUtf8(w, back));
  EXPECT_EQ(back, "x\xF0\x9F\x98\x80");
  EXPECT_FALSE(pel::Utf16ToUtf8(std::u16string(1, u'\xD800'), back));
}

TEST(Codepage, DecodesOneUtf8CharacterStrictly) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: refused
    char32_t cp;
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE3\x82\xAC", 3, U'\u30AC'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xE0\x80\xAF", 0, 0},      // overlong '/'
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE3\x82", 0, 0},          // cut
      {"\x80", 0, 0},              // stray continuation byte
      {"\xE3\x41\xAC", 0, 0},      // continuation missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    char32_t cp = 0;
    EXPECT_EQ(pel::DecodeUtf8Char(c.bytes, 0, cp), c.length);
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp);
      std::string back;
      pel::AppendUtf8Char(cp, back);
      EXPECT_EQ(back, c.bytes);
    }
  }
  char32_t cp = 0;
  EXPECT_EQ(pel::DecodeUtf8Char("ab", 2, cp), 0u) << "an index past the end is refused";
}

// The yen sign and the overline have no CP932 letter of their own: glibc would write the
// bytes of '\' and '~', which changes what a name means. Each text holding one is refused
// by every conversion to CP932.
TEST(Codepage, RefusesTheYenSignAndTheOverline) {
  for (const char* text : {"A\xC2\xA5" "B", "x\xE2\x80\xBE"}) {
    std::string out = "unchanged";
    EXPECT_FALSE(pel::Utf8ToCp932(text, out)) << text;
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(pel::Cp932Length(text), pel::kNoLength) << text;
  }
  // The bytes 0x5C and 0x7E read as the ASCII letters and go back as themselves.
  std::string utf8, back;
  ASSERT_TRUE(pel::Cp932ToUtf8("A\x5C" "B\x7E", utf8));
  EXPECT_EQ(utf8, "A\\B~");
  ASSERT_TRUE(pel::Utf8ToCp932(utf8, back));
  EXPECT_EQ(back, "A\x5C" "B\x7E");
}

// The forms Japanese input gives for one CP932 letter all write that letter, and the
// letter reads back as its CP932 form.
TEST(Codepage, VariantFormsWriteTheirCp932Letter) {
  struct Case {
    const char* input;
    const char* cp932;
    const char* readBack;
  };
  const Case cases[] = {
      {"\xE3\x80\x9C", "\x81\x60", "\xEF\xBD\x9E"},  // U+301C wave dash
      {"\xEF\xBD\x9E", "\x81\x60", "\xEF\xBD\x9E"},  // U+FF5E full-width tilde
      {"\xE2\x80\x94", "\x81\x5C", "\xE2\x80\x95"},  // U+2014 em dash
      {"\xE2\x80\x95", "\x81\x5C", "\xE2\x80\x95"},  // U+2015 horizontal bar
      {"\xE2\x80\x96", "\x81\x61", "\xE2\x88\xA5"},  // U+2016 double vertical line
      {"\xE2\x88\xA5", "\x81\x61", "\xE2\x88\xA5"},  // U+2225 parallel to
      {"\xE2\x88\x92", "\x81\x7C", "\xEF\xBC\x8D"},  // U+2212 minus sign
      {"\xEF\xBC\x8D", "\x81\x7C", "\xEF\xBC\x8D"},  // U+FF0D full-width hyphen-minus
      {"\xC2\xAC", "\x81\xCA", "\xEF\xBF\xA2"},      // U+00AC not sign
      {"\xEF\xBF\xA2", "\x81\xCA", "\xEF\xBF\xA2"},  // U+FFE2 full-width not sign
  };
  for (const Case& c : cases) {
    std::string sjis, back;
    ASSERT_TRUE(pel::Utf8ToCp932(c.input, sjis)) << c.input;
    EXPECT_EQ(sjis, c.cp932) << c.input;
    EXPECT_EQ(pel::Cp932Length(c.input), 2u) << c.input;
    ASSERT_TRUE(pel::Cp932ToUtf8(sjis, back));
    EXPECT_EQ(back, c.readBack) << c.input;
  }
}
