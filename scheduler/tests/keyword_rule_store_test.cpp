// The keyword page's rule store over the manager's own scheduler: conditions kept in
// searchkey.ini across a restart, priority swaps in the file, a preview that schedules
// nothing, a registration that merges into the waiting list, and the genre lists of the
// guide's code table — on a week of guide data that epgmake writes.
#include "scheduler/ui/keyword_rule_store.h"

#include "common/epg_settings.h"
#include "platform/win/product_registry.h"
#include "scheduler/ui/keyword_page.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

Time At(int y, int mo, int d, int h, int mi) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi)); }

const Time kNow = At(2031, 3, 4, 12, 30);

struct NullHost final : ISchedulerHost {
  void FireUpdate(UINT) override {}
};

class KeywordRuleStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The guide cache as the registry names it, so that the manager's own store reads it.
    folder_ = new fs::path(pel::testkit::RootPath(std::string("cache/") + ruvur::kEpgSubfolder));
    fs::create_directories(*folder_);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, ruvur::kCachePathValue,
                                         pel::testkit::RootPath("cache")),
              ERROR_SUCCESS);
    const auto r =
        pel::testkit::RunProgram({PEL_EPGMAKE, "--week", "2031-03-03", "7", "101,102", folder_->string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static void TearDownTestSuite() { delete folder_; }

  KeywordRuleStore() { channels_.emplace_back(kInputKindTV, 1, 27, "ST101", "", 101); }

  // A manager as a start makes it: the rules file read, the genre table from the guide.
  std::unique_ptr<CScheduler> Start() {
    SchedulerConfig c;
    c.tuners = 2;
    c.schedulePath = pel::testkit::RootPath("schedule.tbl");
    c.retrievedPath = pel::testkit::RootPath("retrieved.tbl");
    c.rulesPath = pel::testkit::RootPath("searchkey.ini");
    auto s = std::make_unique<CScheduler>(c, host_, [] { return kNow; });
    s->LoadTables();
    const BYTE* kct = nullptr;
    int size = 0;
    EXPECT_EQ(store_->GetKCTData(&kct, &size), S_OK);
    s->KeywordRules().LoadGenreTable(std::string_view(reinterpret_cast<const char*>(kct), size));
    return s;
  }
  CKeywordRuleStore::Search SearchOf(CScheduler& s) {
    return [this, &s](CKeywordRule* rule, bool merge) { return s.SearchKeywordMatchesIn(rule, merge, *store_, channels_); };
  }

  NullHost host_;
  static fs::path* folder_;
  std::vector<CStationRecord> channels_;
  std::unique_ptr<ruvur::CEPGStore> store_ =
      std::make_unique<ruvur::CEPGStore>(folder_->string(), ruvur::ReadEpgSettings().key);
};
fs::path* KeywordRuleStore::folder_ = nullptr;

TEST_F(KeywordRuleStore, ConditionsAndPrioritiesOutliveARestart) {
  {
    auto s = Start();
    CKeywordRuleStore rules(*s, SearchOf(*s));
    ASSERT_EQ(rules.Count(), 10);
    KeywordConditions c;
    c.title = "ニュース番組";
    c.dayOfWeek = 0x1F;
    c.timeZone = 3;
    c.keyCode = "A*";
    c.keywords[0] = " ﾆｭｰｽ ";
    c.operation = 0;
    c.exception = "再放送";
    const KeywordConditions stored = rules.SetConditions(0, c);
    EXPECT_EQ(stored.keywords[0], "ニュース") << "kept in the normalised form";
    EXPECT_TRUE(rules.Saved());
    KeywordConditions d;
    d.title = "映画";
    d.keyCode = "D*";
    rules.SetConditions(1, d);
    rules.Swap(0, 1);
    EXPECT_EQ(rules.Conditions(0).title, "映画");
  }
  auto s = Start();
  CKeywordRuleStore rules(*s, SearchOf(*s));
  const KeywordConditions first = rules.Conditions(0), second = rules.Conditions(1);
  EXPECT_EQ(first.title, "映画");
  EXPECT_EQ(first.keyCode, "D*");
  EXPECT_EQ(second.title, "ニュース番組");
  EXPECT_EQ(second.dayOfWeek, 0x1Fu);
  EXPECT_EQ(second.timeZone, 3);
  EXPECT_EQ(second.keyCode, "A*");
  EXPECT_EQ(second.keywords[0], "ニュース");
  EXPECT_EQ(second.operation, 0);
  EXPECT_EQ(second.exception, "再放送");
  // Out-of-range indexes change nothing.
  EXPECT_EQ(rules.SetConditions(10, first).title, "");
  rules.Swap(-1, 3);
  EXPECT_EQ(rules.Conditions(0).title, "映画");
}

TEST_F(KeywordRuleStore, PreviewSchedulesNothingRegisterMerges) {
  auto s = Start();
  CKeywordRuleStore rules(*s, SearchOf(*s));
  KeywordConditions c;
  c.keyCode = "B*";  // the dramas
  const auto preview = rules.Preview(c);
  ASSERT_FALSE(preview.empty());
  EXPECT_TRUE(s->Waiting().empty()) << "a preview schedules nothing";
  std::string dramaName;
  for (const auto& [name, letter] : rules.Genres())
    if (letter == 'B') dramaName = name;
  ASSERT_FALSE(dramaName.empty());
  for (const auto& p : preview) EXPECT_EQ(p->genre.rfind(dramaName, 0), 0u) << p->genre;
  // A second preview drops the first's results from the preview rule without harm.
  c.keyCode = "**";
  EXPECT_TRUE(rules.Preview(c).empty()) << "no criteria, no search";

  KeywordConditions drama;
  drama.keyCode = "B*";
  rules.SetConditions(2, drama);
  rules.At(2).SetEnabled(true);
  EXPECT_TRUE(rules.Results(2).empty());
  rules.Register(2);
  const auto results = rules.Results(2);
  // The preview's rule is enabled as the registered one is: both take the drama on air at
  // 12:30.
  EXPECT_EQ(results.size(), preview.size());
  EXPECT_TRUE(std::any_of(preview.begin(), preview.end(), [](const auto& p) { return p->start < kNow && p->stop > kNow; }))
      << "the programme in progress is previewed";
  EXPECT_EQ(s->Waiting().size() + s->Active().size(), results.size());
  for (const auto& r : results) EXPECT_EQ(r->Rule(), &rules.At(2));
}

// Texts CP932 cannot hold are replaced where they are given, so that the file always
// takes every rule: a rule with such a text neither blocks the others' saving nor comes
// back changed after a restart.
TEST_F(KeywordRuleStore, TextsTheRuleFileCannotHoldNeverCostTheOtherRules) {
  {
    auto s = Start();
    CKeywordRuleStore rules(*s, SearchOf(*s));
    KeywordConditions bad;
    bad.title = "Pokémon特集";
    bad.keywords[0] = "Pokémon";
    bad.exception = "🎬再放送";
    const KeywordConditions stored = rules.SetConditions(0, bad);
    EXPECT_EQ(stored.title, "Pokemon特集");
    EXPECT_EQ(stored.keywords[0], "ＰＯＫＥＭＯＮ");
    EXPECT_EQ(stored.exception, "？再放送");
    EXPECT_TRUE(rules.Saved());
    // A later edit of another rule is saved too.
    KeywordConditions news;
    news.title = "ニュース";
    news.keyCode = "A*";
    rules.SetConditions(3, news);
    EXPECT_TRUE(rules.Saved());
  }
  auto s = Start();
  CKeywordRuleStore rules(*s, SearchOf(*s));
  EXPECT_EQ(rules.Conditions(0).title, "Pokemon特集");
  EXPECT_EQ(rules.Conditions(0).keywords[0], "ＰＯＫＥＭＯＮ");
  EXPECT_EQ(rules.Conditions(0).exception, "？再放送");
  EXPECT_EQ(rules.Conditions(3).title, "ニュース");
  EXPECT_EQ(rules.Conditions(3).keyCode, "A*");
}

// A title typed on the page is cut by the file's 64 CP932 bytes, never inside a
// character: a 23-character title (69 UTF-8 bytes, 46 CP932 bytes) stays whole.
TEST_F(KeywordRuleStore, ALongJapaneseTitleFromThePageOutlivesARestart) {
  const QString title = QStringLiteral("ドキュメンタリー特集・日本の美しい四季を巡る旅");
  ASSERT_EQ(title.size(), 23);
  const QString longer = title + title;  // 92 CP932 bytes: cut after 32 characters
  {
    auto s = Start();
    CKeywordRuleStore rules(*s, SearchOf(*s));
    KeywordPage page(*s, rules, channels_);
    std::vector<QString> told;
    page.SetTell([&told](const QString& t) { told.push_back(t); });
    const std::pair<int, QString> typed[] = {{1, title}, {2, longer}, {5, QStringLiteral("Pokémon")}};
    for (const auto& [rule, text] : typed) {
      page.Rules()->setCurrentItem(page.Rules()->topLevelItem(rule));
      page.TitleEdit()->setText(text);
      ASSERT_TRUE(page.RegisterRule());
    }
    EXPECT_TRUE(rules.Saved());
    ASSERT_EQ(told.size(), 1u) << "the replaced character is told";
    EXPECT_EQ(page.TitleEdit()->text(), QStringLiteral("Pokemon")) << "the page shows what is kept";
  }
  auto s = Start();
  CKeywordRuleStore rules(*s, SearchOf(*s));
  EXPECT_EQ(QString::fromStdString(rules.Conditions(1).title), title);
  EXPECT_EQ(QString::fromStdString(rules.Conditions(2).title), longer.left(32));
  EXPECT_EQ(rules.Conditions(5).title, "Pokemon");
}

// The manager's start (the tables loaded) reads the guide's genre table: the first
// keyword booking gets its programme's genre, not "未設定::未設定".
TEST_F(KeywordRuleStore, TheGuideGenresAreInEffectFromTheStart) {
  SchedulerConfig c;
  c.tuners = 2;
  c.schedulePath = pel::testkit::RootPath("schedule.tbl");
  c.retrievedPath = pel::testkit::RootPath("retrieved.tbl");
  c.rulesPath = pel::testkit::RootPath("searchkey.ini");
  CScheduler s(c, host_, [] { return kNow; });
  s.LoadTables();  // no tables yet: nothing to read but the rules and the genres
  CKeywordRuleStore rules(s, SearchOf(s));
  ASSERT_FALSE(rules.Genres().empty());
  KeywordConditions drama;
  drama.keyCode = "B*";  // the dramas
  rules.SetConditions(6, drama);
  rules.Register(6);
  const auto results = rules.Results(6);
  ASSERT_FALSE(results.empty());
  for (const auto& r : results) EXPECT_NE(r->GetGenre(), kUnsetGenre) << r->title;
}

TEST_F(KeywordRuleStore, GenreListsComeFromTheGuideCodeTable) {
  auto s = Start();
  CKeywordRuleStore rules(*s, SearchOf(*s));
  const auto genres = rules.Genres();
  ASSERT_FALSE(genres.empty());
  bool sawDrama = false;
  for (const auto& [name, letter] : genres) {
    EXPECT_FALSE(name.empty());
    EXPECT_NE(letter, '*');
    if (letter == 'B') sawDrama = true;
  }
  EXPECT_TRUE(sawDrama);
  const auto subs = rules.SubGenres('B');
  EXPECT_FALSE(subs.empty());
  for (const auto& [name, letter] : subs) EXPECT_NE(letter, '*') << name;
  EXPECT_TRUE(rules.SubGenres('#').empty());
}

TEST_F(KeywordRuleStore, ThePageShowsTheStoredRules) {
  auto s = Start();
  CKeywordRuleStore rules(*s, SearchOf(*s));
  KeywordConditions c;
  c.title = "アニメ";
  c.keyCode = "F*";
  rules.SetConditions(4, c);
  KeywordPage page(*s, rules, channels_);
  ASSERT_EQ(page.Rules()->topLevelItemCount(), 10);
  bool found = false;
  for (int i = 0; i < 10; ++i) found = found || page.Rules()->topLevelItem(i)->text(1).contains(QStringLiteral("アニメ"));
  EXPECT_TRUE(found);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
