// The markup cleaning of programme texts, on CP932 bytes as the files carry them.
#include "scheduler/programme_markup.h"

#include "platform/win/codepage.h"

#include <gtest/gtest.h>

namespace {

std::string Cp(const std::string& utf8) {
  std::string out;
  pel::Utf8ToCp932(utf8, out);
  return out;
}

struct Case {
  const char* name;
  std::string in;
  std::string stripped;  // after StripProgrammeMarkup
};

TEST(ProgrammeMarkup, StripTable) {
  const Case cases[] = {
      {"plain text stays", Cp("ニュース7"), Cp("ニュース7")},
      {"comment with ';' ends is removed", Cp("前<!-;メモ;-!>後"), Cp("前後")},
      {"comment with '-' ends is removed", Cp("前<!--x--!>後"), Cp("前後")},
      {"comment whose inner ends differ stays, later ones too", Cp("a<!-;x:-!>b<!-;y;-!>c"),
       Cp("a<!-;x:-!>b<!-;y;-!>c")},
      {"close before open stops", Cp("-!>a<!-;b;"), Cp("-!>a<!-;b;")},
      {"wrapper tag keeps its visible part", Cp("司会は<CC山田;やまだCC>です"), Cp("司会は山田です")},
      {"text tag text tag text", Cp("A<ppイ;いpp>B<vvロ;ろvv>C"), Cp("AイBロC")},
      {"first '<' that opens no tag stops the unwrapping", Cp("x<ab>y<CC名;なCC>"), Cp("x<ab>y<CC名;なCC>")},
      {"mixed letters are no tag", Cp("<Cc名;なcC>"), Cp("<Cc名;なcC>")},
      {"semicolon too close to '<'", Cp("<C;xyzCC>"), Cp("<C;xyzCC>")},
      {"an empty visible part", Cp("a<CC;xyzCC>b"), Cp("ab")},
      {"comment then tag", Cp("<!-;c;-!><DD監督;かんとくDD>作品"), Cp("監督作品")},
      // "イ" is 0x83 0x43 in CP932: its second byte is a 'C', but no letter of its own.
      {"a double-byte character's second byte is no tag letter", Cp("<CC名;なイC>"), Cp("<CC名;なイC>")},
      {"a double-byte character before the two letters", Cp("<CC名;なイCC>後"), Cp("名後")},
      {"upper-case letters of every kind", Cp("<YYa;bYY><SSc;dSS><EEe;fEE><VVg;hVV><FFi;jFF>"), Cp("acegi")},
      {"a comment inside the hidden part goes first", Cp("<ss見;<!--x--!>隠ss>"), Cp("見")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = c.in;
    quillon::StripProgrammeMarkup(t);
    EXPECT_EQ(t, c.stripped);
  }
}

TEST(ProgrammeMarkup, MarksTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"天気\tW", "天気[天]"},   {"x\ta", "x[Ｂ]"},     {"\t2\tt", "[二][字]"},
      {"\tN\tn", "[Ｎ][Ｎ]"},    {"\tX", "\tX"},         {"タブ\t", "タブ\t"},
      {"\tC\te\tV", "[司][解][声]"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    std::string t = Cp(in);
    quillon::ReplaceProgrammeMarks(t);
    EXPECT_EQ(t, Cp(out));
  }
}

}  // namespace
