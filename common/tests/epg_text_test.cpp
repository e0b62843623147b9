// Programme text rules, as tables of cases on CP932 bytes.
#include "common/epg_text.h"

#include "epg_test_util.h"

#include <gtest/gtest.h>

using namespace ruvur;
using namespace ruvur::test;

TEST(EpgText, ExpandMarks) {
  struct Case {
    std::string in;
    std::string out;  // UTF-8
  } cases[] = {
      {"\tt", "[字]"},
      {"\tT", "[字]"},
      {"a\tNb\tn", "a[Ｎ]b[Ｎ]"},
      {"\t2\tS\tA\tE", "[二][Ｓ][Ｂ][解]"},
      {"\tW\tB\tR\tM\tF\tL\tV\tC", "[天][多][再][映][新][終][声][司]"},
      {"\tX", "\tX"},    // not a mark
      {"\tQ\t", "\tQ\t"},
      {"\t\tr", "\t[再]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(EpgTextToUtf8(ExpandEpgMarks(text)), c.out) << c.in;
  }
}

TEST(EpgText, StripComments) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"before<!-note-!>after", "beforeafter"},
      {"a<!-x-!>b<!-y-!>c", "abc"},
      {"a-!>b<!-c-!>d", "a-!>b<!-c-!>d"},  // a closing before the first opening: unchanged
      {"a<!-open only", "a<!-open only"},
      {"<!--!>", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripEpgComments(c.in), c.out) << c.in;
}

TEST(EpgText, ResolveAlternatives) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x<VVfirst;secondVV>y", "xfirsty"},
      {"<VVone;twoVV>!", "one!"},                          // one more byte after the markup
      {"<ccA;Bcc> and <ppC;Dpp>", "A and C"},
      {"<VVone;twoPP>rest<VVa;bVV>", "<VVone;twoPP>rest<VVa;bVV>"},  // letters differ: all stays
      {"<XXone;twoXX>", "<XXone;twoXX>"},                 // not one of the letters
      {"<VV;twoVV>", ""},                                 // ';' right after the letters: empty first
      {"<V;tVV>", "<V;tVV>"},                             // ';' too close to '<'
      {"<VVa;V>", "<VVa;V>"},                             // '>' too close to ';'
      {"no markup", "no markup"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveEpgAlternatives(c.in), c.out) << c.in;
  EXPECT_EQ(CleanEpgText("<!-c<VVx;yVV>-!>A<SSb;cSS>"), "Ab");
}

TEST(EpgText, ShortTitle) {
  struct Case {
    std::string in;  // UTF-8
    std::string out;
  } cases[] = {
      {"[字]「題名です」続き", "題名です"},
      {"◇12 word more", "word"},
      {"word(sub)", "word"},
      {"[新]ドラマ　第1話", "ドラマ"},
      {"ニュース▽今日", "ニュース"},
      {"abc]def ghi", "abc]def"},
      {"]x", "]x"},
      {"「a[b]◇c」", "a[b]◇c"},
      {"「a「b」", "ab"},
      {"word」more", "wordmore"},
      {"12ab cd", "12ab"},
      {"  (x)", "x"},
      {"ｱﾆﾒ[再]", "ｱﾆﾒ"},  // half-width kana are one byte each
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string title;
    ExtractShortTitle(Sj(c.in), title);
    EXPECT_EQ(EpgTextToUtf8(title), c.out) << c.in;
  }
  // A lead byte cut off by the end of the text is not read past.
  std::string title;
  ExtractShortTitle(std::string("ab\x82", 3), title);
  EXPECT_EQ(title, std::string("ab\x82", 3));
}

TEST(EpgText, PersonNames) {
  struct Case {
    std::string in;
    std::vector<std::string> names;
  } cases[] = {
      {"<pp山田;yamada>と<pp山田pp>", {"山田"}},
      {"<vv声優vv><VV役者;x><PP人PP>", {"声優", "人"}},  // "VV" is never closed
      {"<VV役者;x>VV>", {"役者"}},
      {"<pp開いたまま", {}},  // an opening without a closing names nothing
      {"<xx名xx>", {}},
      {"<ppA;pp> <ppB;pp>", {"A", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    EXPECT_TRUE(ExtractPersonNames(Sj(c.in), names));
    std::vector<std::string> utf8;
    for (const auto& n : names) utf8.push_back(EpgTextToUtf8(n));
    EXPECT_EQ(utf8, c.names) << c.in;
  }
  std::vector<std::string> names;
  EXPECT_FALSE(ExtractMarkedNames("<ppA;", names, nullptr, 0));
  const char* const onlyV[] = {"VV"};
  EXPECT_TRUE(ExtractMarkedNames("<ppA;pp><VVB;VV>", names, onlyV, 1));
  EXPECT_EQ(names, std::vector<std::string>{"B"});
}

TEST(EpgText, Utf8OfDamagedText) {
  EXPECT_EQ(EpgTextToUtf8(Sj("番組")), "番組");
  EXPECT_EQ(EpgTextToUtf8(std::string("a\x82", 2)), "a\xEF\xBF\xBD");
  EXPECT_EQ(EpgTextToUtf8(std::string("\x85\x40x", 3)), "\xEF\xBF\xBDx");
}
