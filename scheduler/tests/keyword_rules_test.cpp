// The ten keyword rules and searchkey.ini (a real CP932 profile file), the normalised
// keywords, and the genre code table with its texts.
#include "scheduler/keyword_rules.h"
#include "testkit/testkit.h"

#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

std::string Cp(const std::string& utf8) {
  std::string out;
  pel::Utf8ToCp932(utf8, out);
  return out;
}

class KeywordRules : public ::testing::Test {
 protected:
  KeywordRules() : set_(rules_, 2) {
    for (std::uint32_t i = 0; i < 10; ++i) rules_.push_back(std::make_unique<CKeywordRule>(i));
    fs::remove(path_);
    set_.SetPath(path_);
  }
  std::vector<std::unique_ptr<CKeywordRule>> rules_;
  CKeywordRuleSet set_;
  fs::path path_ = pel::testkit::RootPath("searchkey.ini");
};

TEST_F(KeywordRules, WithoutTheFileTheTenRulesHaveTheirDefaults) {
  ASSERT_TRUE(set_.Load());
  for (int i = 0; i < 10; ++i) {
    const CKeywordRule& r = set_.Rule(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(r.GetIndex(), static_cast<std::uint32_t>(i));
    EXPECT_EQ(r.GetTitle(), "おまかせ " + std::to_string(i + 1));
    EXPECT_FALSE(r.IsEnabled());
    EXPECT_EQ(r.DayOfWeek(), 127);
    EXPECT_EQ(r.TimeZone(), 0);
    EXPECT_EQ(r.KeyCode(), "**");
    EXPECT_EQ(r.Operation(), 1);
    EXPECT_EQ(r.GetQuality(), 0);
    EXPECT_EQ(r.GetSound(), 1);
    EXPECT_EQ(r.GetTuner(), -1);
    EXPECT_FALSE(r.HasCriteria());
  }
  EXPECT_FALSE(fs::exists(path_)) << "the next save makes it";
}

TEST_F(KeywordRules, KeywordsAreStoredFullWidthUpperCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "ＡＢＣ"},
      {"  news 7 ", "ＮＥＷＳ　７"},
      {"　ﾆｭｰｽ　", "ニュース"},
      {"ドラマ", "ドラマ"},
      {"", ""},
  };
  CKeywordRule& r = set_.Rule(0);
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    r.SetKeyword(3, in);
    EXPECT_EQ(r.Keyword(3), out);
    r.SetExceptionKeyword(in);
    EXPECT_EQ(r.ExceptionKeyword(), out);
  }
  r.SetKeyword(5, "x");  // no such keyword: ignored
  EXPECT_EQ(r.Keyword(0), "");
  // At most 64 bytes of the text count: 40 full-width letters are 80 CP932 bytes.
  std::string long40;
  for (int i = 0; i < 40; ++i) long40 += "あ";
  r.SetKeyword(0, long40);
  EXPECT_EQ(pel::Cp932Length(r.Keyword(0)), 64u);
}

TEST_F(KeywordRules, CriteriaAreAGenreOrAKeyword) {
  CKeywordRule& r = set_.Rule(0);
  r.SetExceptionKeyword("除外");
  EXPECT_FALSE(r.HasCriteria()) << "the exception keyword alone";
  r.SetKeyCode("A*");
  EXPECT_TRUE(r.HasCriteria());
  r.SetKeyCode("**");
  r.SetKeyword(4, "x");
  EXPECT_TRUE(r.HasCriteria());
}

TEST_F(KeywordRules, TheFileComesBackAsItWasSavedAndKeepsThePriorityOrder) {
  CKeywordRule& r = set_.Rule(1);
  r.SetTitle("サッカー");
  r.SetEnabled(true);
  r.SetDayOfWeek(0x60);
  r.SetTimeZone(3);
  r.SetKeyCode("EA");
  r.SetOperation(0);
  r.SetKeyword(0, "japan");
  r.SetKeyword(4, "代表");
  r.SetExceptionKeyword("再放送");
  r.SetQuality(3);
  r.SetSound(2);
  r.SetTuner(1);
  ASSERT_TRUE(set_.Save());
  const std::string file = pel::testkit::ReadFile(path_);
  EXPECT_NE(file.find(Cp("[Key02]")), std::string::npos);
  EXPECT_NE(file.find(Cp("KeyString01=ＪＡＰＡＮ")), std::string::npos) << "CP932, normalised";
  const auto at = [&](const char* key) { return file.find(std::string("\n") + key + "=", file.find("[Key02]")); };
  EXPECT_LT(at("Title"), at("Enable"));
  EXPECT_LT(at("Operation"), at("KeyString01"));
  EXPECT_LT(at("ExceptionKeyString"), at("Quality"));
  EXPECT_LT(at("Sound"), at("Tuner"));
  EXPECT_NE(file.find("Tuner=-1"), std::string::npos) << "the automatic tuner of the other rules";

  std::vector<std::unique_ptr<CKeywordRule>> again;
  for (std::uint32_t i = 0; i < 10; ++i) again.push_back(std::make_unique<CKeywordRule>(i));
  CKeywordRuleSet other(again, 2);
  other.SetPath(path_);
  ASSERT_TRUE(other.Load());
  const CKeywordRule& b = other.Rule(1);
  EXPECT_EQ(b.GetTitle(), "サッカー");
  EXPECT_TRUE(b.IsEnabled());
  EXPECT_EQ(b.DayOfWeek(), 0x60);
  EXPECT_EQ(b.TimeZone(), 3);
  EXPECT_EQ(b.KeyCode(), "EA");
  EXPECT_EQ(b.Operation(), 0);
  EXPECT_EQ(b.Keyword(0), "ＪＡＰＡＮ");
  EXPECT_EQ(b.Keyword(4), "代表");
  EXPECT_EQ(b.ExceptionKeyword(), "再放送");
  EXPECT_EQ(b.GetQuality(), 3);
  EXPECT_EQ(b.GetSound(), 2);
  EXPECT_EQ(b.GetTuner(), 1);
  EXPECT_EQ(other.Rule(0).GetTitle(), "おまかせ 1");

  // Swapping the first two: the next save writes the former second rule into Key01.
  set_.SwapPriority(0, 1);
  EXPECT_EQ(set_.Rule(0).GetTitle(), "サッカー");
  EXPECT_EQ(set_.Rule(0).GetIndex(), 0u);
  ASSERT_TRUE(set_.Save());
  ASSERT_TRUE(other.Load());
  EXPECT_EQ(other.Rule(0).GetTitle(), "サッカー");
  EXPECT_EQ(other.Rule(1).GetTitle(), "おまかせ 1");
}

TEST_F(KeywordRules, LoadingTakesTheDefaultsAndBoundsOfTheFile) {
  ASSERT_TRUE(pel::testkit::WriteFile(path_, Cp("[Key01]\r\nTitle=朝の番組\r\nTuner=5\r\n"
                                               "[Key02]\r\nTuner=-1\r\nKeyString01=abc\r\n")));
  ASSERT_TRUE(set_.Load());
  EXPECT_EQ(set_.Rule(0).GetTitle(), "朝の番組");
  EXPECT_EQ(set_.Rule(0).GetTuner(), 0) << "5 with two tuners";
  EXPECT_EQ(set_.Rule(1).GetTuner(), -1);
  EXPECT_EQ(set_.Rule(1).Keyword(0), "ＡＢＣ");
  // A section without a Title gets the numbered title, never the one of a former load.
  ASSERT_TRUE(pel::testkit::WriteFile(path_, Cp("[Key01]\r\nEnable=1\r\n")));
  ASSERT_TRUE(set_.Load());
  EXPECT_EQ(set_.Rule(0).GetTitle(), "おまかせ 1");
  EXPECT_TRUE(set_.Rule(0).IsEnabled());
  EXPECT_EQ(set_.Rule(1).Keyword(0), "ＡＢＣ") << "a missing key keeps the value";
  // A file that is no CP932 text changes nothing but the titles, and says so.
  ASSERT_TRUE(pel::testkit::WriteFile(path_, "[Key01]\r\nTitle=\x81\r\n"));
  EXPECT_FALSE(set_.Load());
  EXPECT_TRUE(set_.Rule(0).IsEnabled());
}

TEST_F(KeywordRules, TheGenreTableAndItsTexts) {
  const std::string body = Cp("A*ニュース\nAA定時\nAB天気\nB*情報\nBAあいうえおかきくけこさしすせそ\nC*ドラマ\nlast");
  set_.LoadGenreTable(body);
  // One entry a line feed: the long line gives two, so the last line with a line feed is
  // not reached (nor is the line without one).
  ASSERT_EQ(set_.GenreTable().size(), 6u);
  EXPECT_EQ(set_.GenreTable()[4].name, "あいうえおかきくけこさしすせ") << "28 bytes";
  EXPECT_EQ(set_.GenreTable()[5].genre, Cp("そ")[1]) << "the rest of the long line read as an entry";
  char letter = 0;
  EXPECT_EQ(set_.GenreAt(1, letter), "情報");
  EXPECT_EQ(letter, 'B');
  EXPECT_EQ(set_.GenreAt(3, letter), std::nullopt);
  EXPECT_EQ(set_.SubGenreAt(0, 1, letter), "天気");
  EXPECT_EQ(letter, 'B');
  EXPECT_EQ(set_.SubGenreAt(0, 2, letter), std::nullopt);
  const std::pair<const char*, const char*> texts[] = {
      {"AB", "ニュース::天気"}, {"AZ", "ニュース::未設定"}, {"ZZ", "未設定::未設定"}, {"CA", "未設定::未設定"}};
  for (const auto& [code, text] : texts) EXPECT_EQ(set_.GenreText(code), text) << code;
  set_.LoadGenreTable(std::nullopt);
  EXPECT_EQ(set_.GenreText("AB"), "未設定::未設定");
  EXPECT_EQ(set_.GenreAt(0, letter), std::nullopt);
}

}  // namespace
