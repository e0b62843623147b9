// The keyword search on a week of guide data that epgmake writes (Japanese titles, one
// programme an hour from 05:00 to 29:00, a long text for each): the hits of each kind of
// rule against the conditions worked out on the programme list that the generator
// describes, and the merge into the scheduler's waiting list.
#include "platform/win/product_registry.h"
#include "scheduler/keyword_search.h"
#include "scheduler/scheduler.h"
#include "testkit/testkit.h"

#include "common/epg_settings.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

Time At(int y, int mo, int d, int h, int mi, int s = 0) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi, s)); }

// The week: Monday 2031-03-03 to Sunday 2031-03-09, stations 101 (a channel), 102 (no
// channel) and 103 (a channel without input).
constexpr int kDays = 7;
const Time kNow = At(2031, 3, 4, 12, 30);  // Tuesday, the 12:00 programme of 101 on air

// What the generator writes for a station, a day and an hour (05 .. 28).
struct Programme {
  std::string title;  // cleaned: the TAB marks replaced
  std::string genre;
  int day, hour;  // day 0 = Monday 03-03
  Time start, end;
  int weekdayBit;  // of the file's day, Monday bit 0
};

std::vector<Programme> Station101() {
  static const char* const titles[] = {"ニュース", "「朝の情報」[字]", "ドラマ◇第1話", "[再]映画劇場",
                                       "スポーツ中継", "天気予報[天]", "アニメ「冒険」", "音楽の時間"};
  static const char* const genres[] = {"JA", "KA", "BA", "CA", "DA", "JB", "IA", "FA"};
  std::vector<Programme> out;
  for (int d = 0; d < kDays; ++d) {
    for (int hour = 5; hour < 29; ++hour) {
      const int k = (hour + 101 + d) % 8;
      out.push_back({titles[k], genres[k], d, hour, At(2031, 3, 3 + d, hour, 0), At(2031, 3, 3 + d, hour + 1, 0),
                     1 << d});
    }
  }
  return out;
}

std::string Describe(const std::string& title, Time start) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(start);
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d %H:%M", &tm);
  return std::string(buf) + " " + title;
}

class KeywordSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(pel::testkit::RootPath("epg"));
    fs::create_directories(*folder_);
    const auto r = pel::testkit::RunProgram({PEL_EPGMAKE, "--week", "2031-03-03", std::to_string(kDays),
                                             "101,102,103", folder_->string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static void TearDownTestSuite() { delete folder_; }

  KeywordSearch() {
    channels_.emplace_back(kInputKindTV, 1, 27, "ST101", "", 101);
    channels_.emplace_back(kInputKindNone, 3, 30, "ST103", "", 103);
    SchedulerConfig c;
    c.tuners = 2;
    c.schedulePath = pel::testkit::RootPath("schedule.tbl");
    c.retrievedPath = pel::testkit::RootPath("retrieved.tbl");
    scheduler_ = std::make_unique<CScheduler>(c, host_, [this] { return now_; });
    store_ = std::make_unique<ruvur::CEPGStore>(folder_->string(), ruvur::ReadEpgSettings().key);
    const BYTE* kct = nullptr;
    int size = 0;
    EXPECT_EQ(store_->GetKCTData(&kct, &size), S_OK);
    scheduler_->KeywordRules().LoadGenreTable(std::string_view(reinterpret_cast<const char*>(kct), size));
  }

  struct NullHost final : ISchedulerHost {
    void FireUpdate(UINT code) override { updates += std::to_string(code); }
    std::string updates;
  } host_;
  static fs::path* folder_;
  Time now_ = kNow;
  std::vector<CStationRecord> channels_;
  std::unique_ptr<CScheduler> scheduler_;
  std::unique_ptr<ruvur::CEPGStore> store_;
};
fs::path* KeywordSearch::folder_ = nullptr;

TEST_F(KeywordSearch, EachKindOfRuleFindsWhatItsConditionsSay) {
  auto notEnded = [](const Programme& p) { return p.end > kNow; };
  auto bandOf = [](int lastStart, int from) {
    return [=](const Programme& p) { return p.hour <= lastStart && p.hour + 1 > from; };
  };
  struct Case {
    const char* what;
    std::function<void(CKeywordRule&)> set;
    std::function<bool(const Programme&)> expect;  // besides "not ended" (and "not begun" when disabled)
  } cases[] = {
      {"a genre with any sub-genre",
       [](CKeywordRule& r) { r.SetKeyCode("B*"); }, [](const Programme& p) { return p.genre[0] == 'B'; }},
      {"a sub-genre", [](CKeywordRule& r) { r.SetKeyCode("JB"); }, [](const Programme& p) { return p.genre == "JB"; }},
      {"a keyword of the title, typed in half-width katakana",
       [](CKeywordRule& r) { r.SetKeyword(0, "ﾆｭｰｽ"); }, [](const Programme& p) { return p.title == "ニュース"; }},
      {"a keyword found only in the long text",
       [](CKeywordRule& r) { r.SetKeyword(2, "詳しい内容"); }, [](const Programme&) { return true; }},
      {"any of two keywords, the second present",
       [](CKeywordRule& r) {
         r.SetOperation(0);
         r.SetKeyword(0, "存在しない語");
         r.SetKeyword(1, "アニメ");
       },
       [](const Programme& p) { return p.title == "アニメ「冒険」"; }},
      {"all of two keywords, one missing",
       [](CKeywordRule& r) {
         r.SetKeyword(0, "存在しない語");
         r.SetKeyword(1, "アニメ");
       },
       [](const Programme&) { return false; }},
      {"an exception keyword of the title",
       [](CKeywordRule& r) {
         r.SetKeyword(0, "内容");
         r.SetExceptionKeyword("天気");
       },
       [](const Programme& p) { return p.title != "天気予報[天]"; }},
      {"an exception keyword found only in the long text",
       [](CKeywordRule& r) {
         r.SetKeyword(0, "内容");
         r.SetExceptionKeyword("出演者");
       },
       [](const Programme&) { return false; }},
      {"the morning band: ends after 05:00:00, starts by 11", [](CKeywordRule& r) {
         r.SetKeyCode("J*");
         r.SetTimeZone(1);
       },
       [&](const Programme& p) { return p.genre[0] == 'J' && bandOf(11, 5)(p); }},
      {"the late-night band: 23 to 28, the 22 o'clock one ending at 23:00:00 left out",
       [](CKeywordRule& r) {
         r.SetKeyword(0, "内容");
         r.SetTimeZone(4);
       },
       [&](const Programme& p) { return bandOf(28, 23)(p); }},
      {"a band outside 1-4 means any time", [](CKeywordRule& r) {
         r.SetKeyCode("F*");
         r.SetTimeZone(7);
       },
       [](const Programme& p) { return p.genre[0] == 'F'; }},
      {"Saturday only; after midnight still the file's day",
       [](CKeywordRule& r) {
         r.SetKeyCode("D*");
         r.SetDayOfWeek(1 << 5);
       },
       [](const Programme& p) { return p.genre[0] == 'D' && p.weekdayBit == (1 << 5); }},
  };
  const auto week = Station101();
  for (bool enabled : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (enabled ? "" : " (disabled: only programmes not begun)"));
      CKeywordRule& rule = scheduler_->KeywordRules().Rule(0);
      rule = CKeywordRule(0);
      rule.SetEnabled(enabled);
      c.set(rule);
      std::multiset<std::string> expected, got;
      for (const auto& p : week) {
        if (notEnded(p) && (enabled || p.start >= kNow) && c.expect(p)) expected.insert(Describe(p.title, p.start));
      }
      auto found = FindKeywordMatches(scheduler_->KeywordRules(), &rule, *store_, channels_, kNow);
      ASSERT_EQ(found.size(), 1u);
      for (const auto& r : found[0].results) {
        got.insert(Describe(r->title, r->start));
        EXPECT_EQ(r->stop - r->start, 3600);
        EXPECT_EQ(r->channelWord, 2u * 65536u + 27u);
        EXPECT_EQ(r->kind, RK_Keyword);
        EXPECT_EQ(r->Rule(), &rule);
      }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(rule.Reservations().size(), found[0].results.size());
    }
  }
}

TEST_F(KeywordSearch, AResultCarriesTheGenreTextAndTheProgrammeKey) {
  CKeywordRule& rule = scheduler_->KeywordRules().Rule(0);
  rule.SetKeyCode("JB");
  auto found = FindKeywordMatches(scheduler_->KeywordRules(), nullptr, *store_, channels_, kNow);
  ASSERT_EQ(found.size(), 1u) << "only the rule with criteria is searched";
  ASSERT_FALSE(found[0].results.empty());
  const auto* k = dynamic_cast<const CKeywordReservation*>(found[0].results.front().get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->genre, "社会・報道::天気");
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(k->start);
  localtime_r(&t, &tm);
  const int day = tm.tm_mday - 3 - (tm.tm_hour < 5 ? 1 : 0);
  const int hour = tm.tm_hour < 5 ? tm.tm_hour + 24 : tm.tm_hour;
  EXPECT_EQ(k->programmeKey, (101ull << 24) | (static_cast<unsigned long long>(day) << 8) | hour);
}

TEST_F(KeywordSearch, AMissingLongTextFileHidesTheDay) {
  CKeywordRule& rule = scheduler_->KeywordRules().Rule(0);
  rule.SetKeyCode("B*");
  const auto before = FindKeywordMatches(scheduler_->KeywordRules(), &rule, *store_, channels_, kNow)[0].results.size();
  const fs::path ep1 = *folder_ / "01010306.EP1";
  const fs::path aside = pel::testkit::RootPath("01010306.EP1");
  ASSERT_TRUE(fs::exists(ep1));
  fs::rename(ep1, aside);
  ruvur::CEPGStore fresh(folder_->string(), ruvur::ReadEpgSettings().key);
  const auto after = FindKeywordMatches(scheduler_->KeywordRules(), &rule, fresh, channels_, kNow)[0].results.size();
  fs::rename(aside, ep1);
  int thursday = 0;
  for (const auto& p : Station101()) thursday += p.day == 3 && p.genre[0] == 'B' ? 1 : 0;
  EXPECT_GT(thursday, 0);
  EXPECT_EQ(after, before - static_cast<std::size_t>(thursday));
}

// The manager runs for weeks: each search lists the cache folder anew, so the days the
// download added since the last search are searched too.
TEST_F(KeywordSearch, EachSearchListsTheCacheFolderAnew) {
  const fs::path root = pel::testkit::RootPath("cache");
  const fs::path epg = root / ruvur::kEpgSubfolder;
  fs::create_directories(epg);
  {
    pel::CUniqueHKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const std::string value = root.string();
    ASSERT_EQ(RegSetValueExA(key.get(), "CachePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
  }
  ASSERT_EQ(ruvur::GetEpgFolder(), epg.string());
  scheduler_->SetChannelSource([this](std::vector<CStationRecord>& out) {
    out = channels_;
    return true;
  });
  CKeywordRule& rule = scheduler_->KeywordRules().Rule(0);
  rule.SetKeyCode("B*");
  auto count = [&] {
    auto found = scheduler_->SearchKeywordMatches(&rule, false);
    return found.empty() ? 0u : found[0].results.size();
  };
  auto make = [&](const char* first) {
    const auto r = pel::testkit::RunProgram({PEL_EPGMAKE, "--week", first, "2", "101", epg.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  make("2031-03-04");
  const std::size_t twoDays = count();
  EXPECT_GT(twoDays, 0u);
  make("2031-03-06");
  EXPECT_GT(count(), twoDays) << "the two days added later are searched";
}

// The merge: a search replaces the rule's waiting reservations with its new results; a
// reservation under way stays and its new duplicate is dropped; other rules' and manual
// reservations stay.
TEST_F(KeywordSearch, TheMergeAddsKeepsAndDrops) {
  CKeywordRule& drama = scheduler_->KeywordRules().Rule(0);
  drama.SetKeyCode("B*");
  drama.SetEnabled(true);
  CKeywordRule& music = scheduler_->KeywordRules().Rule(1);
  music.SetKeyCode("F*");
  ASSERT_EQ(scheduler_->InsertReservation(std::make_shared<CReservation>("手動", "", kNow + 7200, kNow + 9000, 0, 1,
                                                                         0x00020001, 0, 1, 0, 0, RK_Manual, 0, kNow)),
            1);
  scheduler_->SearchKeywordMatchesIn(nullptr, true, *store_, channels_);
  auto count = [&](const CKeywordRule* r) {
    std::size_t n = 0;
    for (const auto& w : scheduler_->Waiting()) n += w->Rule() == r ? 1 : 0;
    for (const auto& a : scheduler_->Active()) n += a->Rule() == r ? 1 : 0;
    return n;
  };
  std::size_t dramas = 0, musics = 0;
  for (const auto& p : Station101()) {
    if (p.end <= kNow) continue;
    dramas += p.genre[0] == 'B' ? 1 : 0;
    musics += p.genre[0] == 'F' && p.start >= kNow ? 1 : 0;
  }
  EXPECT_EQ(count(&drama), dramas);
  EXPECT_EQ(count(&music), musics);
  EXPECT_EQ(host_.updates.back(), '1');

  // The drama on air is promoted and prepared: under way.
  bool changed = false;
  scheduler_->PromoteDue(&changed);
  ASSERT_EQ(scheduler_->Active().size(), 1u);
  ReservationPtr onAir = scheduler_->Active().front();
  onAir->state = RS_Prepared;
  const ReservationPtr firstWaiting = scheduler_->Waiting().front();

  // Searching the drama rule again: the one under way is kept, its duplicate dropped, the
  // waiting ones replaced; the music rule's and the manual reservation stay.
  scheduler_->SearchKeywordMatchesIn(&drama, true, *store_, channels_);
  EXPECT_EQ(count(&drama), dramas);
  ASSERT_EQ(scheduler_->Active().size(), 1u);
  EXPECT_EQ(scheduler_->Active().front(), onAir);
  for (const auto& w : scheduler_->Waiting()) {
    EXPECT_FALSE(w->Rule() == &drama && w->start == onAir->start) << "the duplicate of the one under way";
  }
  EXPECT_EQ(count(&music), musics);
  EXPECT_EQ(scheduler_->CountManual(), 1);
  if (firstWaiting->Rule() == &drama) {
    EXPECT_EQ(std::find(scheduler_->Waiting().begin(), scheduler_->Waiting().end(), firstWaiting),
              scheduler_->Waiting().end());
  }

  // A rule without criteria loses its waiting reservations and finds nothing.
  music.SetKeyCode("**");
  EXPECT_TRUE(scheduler_->SearchKeywordMatchesIn(&music, true, *store_, channels_).empty());
  EXPECT_EQ(count(&music), 0u);

  // Results whose stop has passed are not merged.
  now_ = At(2031, 3, 20, 0, 0);
  scheduler_->SearchKeywordMatchesIn(&drama, true, *store_, channels_);
  EXPECT_EQ(count(&drama), 1u) << "only the one under way";
}

}  // namespace
