// The channel and programme list over the real station table and the real EPG store:
// line texts, tooltips, refreshes that rewrite only changed lines, tuning by click and the
// minute timer's next interval.
#include "lists_fixture.h"

#include "common/epg_store.h"
#include "common/tests/epg_test_util.h"
#include "viewer/lists/program_list_view.h"

namespace {

using namespace lists_test;
namespace fs = std::filesystem;
using ruvur::test::Sj;

TEST(ProgramList, LineTexts) {
  struct Case {
    long preset;
    const char* text;
    const char* line;
  } cases[] = {{5, "ＮＨＫ", " 5. ＮＨＫ"}, {12, "x", "12. x"}, {123, "y", "123. y"}, {0, "", " 0. "}, {-3, "z", "-3. z"}};
  for (const Case& c : cases) EXPECT_EQ(FormatProgramLine(c.preset, c.text), c.line) << c.preset;
}

TEST(ProgramList, NextRefreshIsOneSecondAfterTheNextFullMinute) {
  const std::pair<int, int> cases[] = {{0, 60000}, {1, 60000}, {2, 59000}, {30, 31000}, {59, 2000}};
  for (auto [seconds, ms] : cases) EXPECT_EQ(NextRefreshDelayMs(seconds), ms) << seconds;
}

TEST(ProgramList, TooltipsWrapTheTitleAndAddTheTimes) {
  const std::string kanji28 = "一二三四五六七八九十百千万円年月日時分秒東西南北春夏秋冬";
  struct Case {
    const char* name;
    std::string title;  // UTF-8
    COleDateTime start, end;
    std::string tip;
  } cases[] = {
      {"28 full-width: two lines", kanji28, COleDateTime(2026, 12, 20, 20, 0, 0), COleDateTime(2026, 12, 20, 21, 54, 0),
       "一二三四五六七八九十百千万円\r\n年月日時分秒東西南北春夏秋冬\r\n(20:00 ～ 21:54)"},
      {"ASCII lets a line hold more", "abcdefghijklmnopqrstuvwxyz0123", COleDateTime(2026, 12, 20, 9, 5, 0),
       COleDateTime(2026, 12, 20, 9, 30, 0), "abcdefghijklmnopqrstuvwxyz01\r\n23\r\n(09:05 ～ 09:30)"},
      {"mixed", "ニュースNEWS７天気予報と交通情報", COleDateTime(2026, 12, 20, 23, 45, 0),
       COleDateTime(2026, 12, 21, 0, 15, 0), "ニュースNEWS７天気予報と交通情報\r\n(23:45 ～ 00:15)"},
      {"no times", "短い", COleDateTime(), COleDateTime(), "短い\r\n"},
      {"no end", "短い", COleDateTime(2026, 12, 20, 1, 0, 0), COleDateTime(), "短い\r\n"},
      {"nothing known", "", COleDateTime(), COleDateTime(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ruvur::CProgramInfo info;
    info.text = Sj(c.title);
    info.start = c.start;
    info.end = c.end;
    if (static_cast<DATE>(c.start) == 0.0) info.start = COleDateTime(0.0);
    if (static_cast<DATE>(c.end) == 0.0) info.end = COleDateTime(0.0);
    EXPECT_EQ(ProgramTooltip(info), c.tip);
  }
}

class ProgramListView : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    FreshDatabase();
    // Terrestrial presets 1, 5, 12 and a radio station (media 9) at the end.
    Exec("INSERT INTO station_data (station_code, station_name, channel_number, media, ruvur_channel_code, "
         "preset_number) VALUES (1, 'ＮＨＫ総合', 1, 1, 101, 1), (2, 'テレビ東都', 5, 1, 105, 5), "
         "(3, '放送大学', 12, 1, 0, 12), (4, 'ＦＭ東京', 80000, 9, 0, 80)");
    dir_ = ruvur::test::FreshFolder("program_list");
    Day(101, {{19, 0, 0, 20, 0, 0, 1, Sj("ニュース７")}, {20, 0, 0, 21, 54, 0, 2, Sj("大河ドラマ「風の城」第五十回　最終回スペシャル")}});
    Day(105, {{20, 0, 0, 20, 54, 0, 3, Sj("アニメ 星の子どもたち")}, {20, 54, 0, 22, 0, 0, 4, Sj("映画劇場")}});
    ruvur::GetEPGStore()->Store().SetFolder(dir_.string());
    ruvur::GetEPGStore()->Store().SetScrambleKey(ruvur::EpgScrambleKey{});
    ruvur::GetEPGStore()->Store().ReloadEPGAt(pel::MakeSystemTime(2026, 12, 20, 12, 0, 0));
    context_.table.LoadLastChannel(1, 0);
    context_.table.SelectIndex(1);  // preset 5
  }
  void Day(USHORT station, const std::vector<ruvur::test::Prog>& progs) {
    using namespace ruvur;
    const EpgBodyHeader h = test::MakeHeader(station, 2026, 12, 20);
    test::WriteFile(dir_ / MakeEpgFileName(station, 1220, kEpgKindProgram),
                    BuildEpgFile(test::MakeInfo(h, kEpgKindProgram), test::ProgramBody(h, progs), 1));
    std::vector<std::pair<ULONGLONG, std::string>> ext;
    for (const auto& p : progs) ext.emplace_back(p.id1, Sj("詳細"));
    test::WriteFile(dir_ / MakeEpgFileName(station, 1220, kEpgKindExtText),
                    BuildEpgFile(test::MakeInfo(h, kEpgKindExtText), test::ExtBody(h, ext), 1));
  }
  std::vector<std::string> Lines(CProgramListView& view) {
    std::vector<std::string> out;
    for (int i = 0; i < view.count(); ++i) out.push_back(view.item(i)->text().toStdString());
    return out;
  }
  fs::path dir_;
  CContext context_;
  COleDateTime now_{2026, 12, 20, 20, 30, 15};
};

TEST_F(ProgramListView, LinesShowTheProgrammeOnAirOrTheStationAndRefreshOnlyWhatChanged) {
  CProgramListView view(&context_, nullptr, {}, [this] { return now_; });
  view.Refresh();
  const std::vector<std::string> at2030 = {" 1. 大河ドラマ「風の城」第五十回　最終回スペシャル", " 5. アニメ 星の子どもたち",
                                           "12. 放送大学", "80. ＦＭ東京"};
  EXPECT_EQ(Lines(view), at2030);
  EXPECT_EQ(view.currentRow(), 1);  // the current station, selected after the first fill
  EXPECT_EQ(context_.info, (std::vector<std::string>{" 5. アニメ 星の子どもたち"}));
  EXPECT_EQ(view.LineTooltip(0).toStdString(),
            "大河ドラマ「風の城」第五十回\r\n　最終回スペシャル\r\n(20:00 ～ 21:54)");
  EXPECT_EQ(view.LineTooltip(2).toStdString(), "");  // no programme: no time either
  EXPECT_EQ(view.RewrittenLines(), 4);

  // The same minute again: nothing is rewritten, the selection stays.
  view.setCurrentRow(3);
  view.Refresh();
  EXPECT_EQ(view.RewrittenLines(), 4);
  EXPECT_EQ(view.currentRow(), 3);

  // 20:55: only preset 5 changed; it is the selected line, so its text goes to the info bar.
  view.setCurrentRow(1);
  context_.info.clear();
  now_ = COleDateTime(2026, 12, 20, 20, 55, 1);
  view.Refresh();
  EXPECT_EQ(view.RewrittenLines(), 5);
  EXPECT_EQ(Lines(view)[1], " 5. 映画劇場");
  EXPECT_EQ(view.currentRow(), 1);
  EXPECT_EQ(context_.info, (std::vector<std::string>{" 5. 映画劇場"}));

  // After every programme: the station names.
  now_ = COleDateTime(2026, 12, 20, 23, 0, 0);
  view.Refresh();
  EXPECT_EQ(Lines(view), (std::vector<std::string>{" 1. ＮＨＫ総合", " 5. テレビ東都", "12. 放送大学", "80. ＦＭ東京"}));
}

TEST_F(ProgramListView, AClickTunesTheLinesPresetUnlessARecordingRuns) {
  CProgramListView view(&context_, nullptr, {}, [this] { return now_; });
  view.Refresh();
  context_.info.clear();
  context_.tuner.log.clear();
  view.ClickLine(2);
  EXPECT_EQ(context_.tuner.log, (std::vector<std::string>{"2:12"}));  // preset 12 as its station's channel
  int index = -1;
  context_.table.GetCurrentIndex(&index);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(context_.info, (std::vector<std::string>{"12. 放送大学"}));
  context_.recording = true;
  view.ClickLine(0);
  view.ClickLine(-1);
  view.ClickLine(9);
  EXPECT_EQ(context_.tuner.log.size(), 1u);
  EXPECT_EQ(context_.info.size(), 1u);
}

TEST_F(ProgramListView, TheCurrentStationIsSelectedOnlyWhileNothingPlays) {
  context_.player.state = PS_Play;
  CProgramListView view(&context_, nullptr, {}, [this] { return now_; });
  view.Refresh();
  EXPECT_TRUE(view.selectedItems().isEmpty());
  context_.player.state = PS_Unknown;
  context_.table.SelectIndex(3);
  view.SelectCurrentChannel();
  ASSERT_EQ(view.selectedItems().size(), 1);
  EXPECT_EQ(view.currentRow(), 3);
}

TEST_F(ProgramListView, TheTimerRefreshesAtOnceThenAfterTheNextFullMinute) {
  CProgramListView view(&context_, nullptr, {}, [this] { return now_; });
  view.StartRefresh();
  EXPECT_EQ(view.RefreshInterval(), 0);
  ASSERT_TRUE(WaitFor([&] { return view.count() == 4; }));
  EXPECT_TRUE(view.IsRefreshing());
  EXPECT_EQ(view.RefreshInterval(), 46000);  // at 20:30:15: 20:31:01
  view.StopRefresh();
  EXPECT_FALSE(view.IsRefreshing());
}

TEST_F(ProgramListView, AChannelChangeSelectsTheNewStationAndTheViewAnswersByName) {
  {
    CProgramListView view(&context_, nullptr, {}, [this] { return now_; });
    ASSERT_GE(view.metaObject()->indexOfMethod("Refresh()"), 0);
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "Refresh", Qt::DirectConnection));
    EXPECT_EQ(view.currentRow(), 1);
    context_.table.SelectIndex(3);
    context_.events.Notify(VE_ChannelChanged);
    EXPECT_EQ(view.currentRow(), 3);
    EXPECT_EQ(context_.info.back(), "80. ＦＭ東京");
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "StartRefresh", Qt::DirectConnection));
    EXPECT_TRUE(view.IsRefreshing());
    ASSERT_TRUE(QMetaObject::invokeMethod(&view, "StopRefresh", Qt::DirectConnection));
    EXPECT_FALSE(view.IsRefreshing());
  }
  EXPECT_TRUE(context_.events.listeners.empty());
}

TEST_F(ProgramListView, Picture) {
  Exec("INSERT INTO station_data (station_code, station_name, channel_number, media, ruvur_channel_code, "
       "preset_number) VALUES (5, '東都放送', 6, 1, 106, 6), (6, 'フジミテレビ', 8, 1, 108, 8), "
       "(7, 'テレビ朝陽', 10, 1, 110, 10), (8, '東京ＭＸ', 16, 6, 0, 16)");
  Day(106, {{20, 0, 0, 21, 0, 0, 5, Sj("日曜劇場「海の見える坂道」")}});
  Day(108, {{20, 0, 0, 20, 58, 0, 6, Sj("世界の車窓から　スイス・アルプス編")}});
  Day(110, {{19, 58, 0, 20, 54, 0, 7, Sj("ニュースステーション")}});
  context_.table.LoadLastChannel(1, 0);
  context_.table.SelectIndex(1);
  CProgramListView view(&context_, nullptr, {}, [this] { return now_; });
  view.resize(320, 190);
  QPalette colours = view.palette();
  colours.setColor(QPalette::Base, QColor(16, 24, 48));
  colours.setColor(QPalette::Text, QColor(230, 230, 230));
  view.setPalette(colours);
  QFont f(QStringLiteral("IPAGothic"));
  f.setPixelSize(13);
  view.setFont(f);
  view.Refresh();
  view.show();
  std::printf("picture: %s\n", Shot(view, "program_list.png").c_str());
}

}  // namespace
