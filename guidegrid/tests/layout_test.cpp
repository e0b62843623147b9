// The guide's layout arithmetic: cell placement, metrics, the tool strip, date tabs and
// the reservation list's texts.
#include "guidegrid/grid_layout.h"
#include "guidegrid/scheduler_client.h"

#include "foundation/station_record.h"

#include <gtest/gtest.h>

namespace gg = guidegrid;

namespace {

COleDateTime At(int d, int h, int m) { return gg::BroadcastTime(2026, 3, d, h, m, 0); }

struct Prog {
  int sh, sm, eh, em;  // hours may be 24 or more (next day)
};
struct Cell {
  int top, bottom;
};
struct PlacementCase {
  const char* name;
  std::vector<Prog> programmes;
  std::vector<Cell> cells;
};

// H = 60 (one pixel a minute), M = 20, column 6:00 .. 26:00 = 0 .. 1200.
TEST(CellPlacement, Table) {
  const PlacementCase cases[] = {
      {"hour programmes keep their rows", {{6, 0, 7, 0}, {7, 0, 8, 0}, {8, 0, 9, 30}}, {{0, 60}, {60, 120}, {120, 210}}},
      {"5:30 to 6:30 starts at the top", {{5, 30, 6, 30}, {6, 30, 7, 0}}, {{0, 30}, {30, 60}}},
      {"a programme before 6:00 is squeezed to the top", {{4, 0, 5, 0}, {6, 0, 7, 0}}, {{0, 20}, {20, 60}}},
      {"short programmes are pushed down, each top no lower than its start row's end",
       {{21, 0, 21, 5}, {21, 5, 21, 10}, {21, 10, 21, 15}, {21, 15, 22, 0}},
       {{900, 920}, {920, 940}, {940, 960}, {960, 980}}},
      {"a full-hour start is not pushed by its predecessor",
       {{8, 50, 8, 55}, {8, 55, 9, 0}, {9, 0, 10, 0}},
       {{140, 160}, {160, 180}, {180, 240}}},
      {"overlapping programmes: the later is pushed below the earlier",
       {{10, 0, 11, 0}, {10, 30, 11, 30}}, {{240, 300}, {300, 330}}},
      {"crossing midnight counts on into the next day", {{23, 30, 24, 30}, {24, 30, 25, 0}},
       {{1050, 1110}, {1110, 1140}}},
      {"the grid ends at 26:00", {{25, 0, 26, 0}, {25, 50, 27, 0}}, {{1140, 1180}, {1180, 1200}}},
      {"3:00 of the next day sits at the bottom with the minimum height", {{25, 0, 26, 0}, {27, 0, 28, 0}},
       {{1140, 1180}, {1180, 1200}}},
  };
  const COleDateTime date(2026, 3, 10, 0, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<gg::CellTimes> times;
    for (const auto& p : c.programmes) times.push_back({At(10, p.sh, p.sm), At(10, p.eh, p.em)});
    const auto placed = gg::PlaceCells(times, date, 60, 20, 100);
    ASSERT_EQ(placed.size(), c.cells.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(placed[i].cell.top, c.cells[i].top);
      EXPECT_EQ(placed[i].cell.bottom, c.cells[i].bottom);
      EXPECT_EQ(placed[i].cell.left, 0);
      EXPECT_EQ(placed[i].cell.right, 100);
      EXPECT_LE(placed[i].cell.bottom, 1200);
    }
    for (std::size_t i = 1; i < placed.size(); ++i) EXPECT_LE(placed[i - 1].cell.bottom, placed[i].cell.top + 0);
  }
}

// Placing the same programmes twice gives the same cells: nothing is left over between
// builds (a rebuild after a filter or font change used to skip cells an earlier one pinned).
TEST(CellPlacement, RepeatablePlacement) {
  const COleDateTime date(2026, 3, 10, 0, 0, 0);
  std::vector<gg::CellTimes> times{{At(10, 7, 50), At(10, 8, 5)}, {At(10, 8, 0), At(10, 9, 0)}};
  const auto a = gg::PlaceCells(times, date, 60, 20, 100);
  const auto b = gg::PlaceCells(times, date, 60, 20, 100);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].cell, b[i].cell);
}

TEST(GridLayout, MetricsAndLabels) {
  const auto m = gg::ComputeGridMetrics(14, 18, 11, 6, 10);
  EXPECT_EQ(m.m1, 3);
  EXPECT_EQ(m.m2, 1);
  EXPECT_EQ(m.minuteLabelWidth, 17);
  EXPECT_EQ(m.minuteStripWidth, 19);
  EXPECT_EQ(m.columnWidth, 10 * 18 + 17 + 2 * (3 + 1));
  EXPECT_EQ(m.hourHeight, 6 * 14 + 6);
  EXPECT_EQ(m.minCellHeight, 14 + 6);
  EXPECT_EQ(m.columnHeight, 20 * m.hourHeight);
  const std::pair<COleDateTime, const char*> labels[] = {
      {At(10, 5, 30), "5.30"}, {At(10, 21, 15), "15"}, {At(10, 24, 5), "0.05"}, {At(10, 7, 0), "00"}};
  for (const auto& [t, text] : labels) EXPECT_EQ(gg::MinuteLabel(t), text);
  EXPECT_EQ(gg::TimeAxisHour(0), 6);
  EXPECT_EQ(gg::TimeAxisHour(17), 23);
  EXPECT_EQ(gg::TimeAxisHour(18), 0);
  EXPECT_EQ(gg::TimeAxisHour(19), 1);
  EXPECT_EQ(gg::PresentHourPosition(COleDateTime(2026, 3, 10, 9, 25, 0), 90), 3 * 90);
  EXPECT_EQ(gg::PresentHourPosition(COleDateTime(2026, 3, 10, 2, 10, 0), 90), 20 * 90);
}

TEST(GridLayout, ToolStrip) {
  const auto l = gg::ComputeStripLayout(1200, 24);
  EXPECT_EQ(l.video, (gg::Rect{1175, 4, 1196, 21}));
  EXPECT_EQ(l.reload, (gg::Rect{1152, 4, 1173, 21}));
  EXPECT_EQ(l.genreBox.left, 1052);
  EXPECT_EQ(l.download, (gg::Rect{964, 4, 1044, 21}));
  EXPECT_EQ(l.search, (gg::Rect{882, 4, 962, 21}));
  EXPECT_FALSE(gg::ComputeStripLayout(458, 24).genreBoxShown);
  EXPECT_TRUE(gg::ComputeStripLayout(459, 24).genreBoxShown);
}

TEST(GridLayout, DateTabs) {
  struct TabCase {
    const char* name;
    COleDateTime now;
    std::vector<USHORT> dates;
    std::vector<std::pair<int, int>> tabs;
    int selected;
  };
  const TabCase cases[] = {
      {"new year at 3:00 shows 12/31 selected and 1/1", COleDateTime(2027, 1, 1, 3, 0, 0),
       {0x0C1E, 0x0C1F, 0x0101}, {{12, 31}, {1, 1}}, 0},
      {"only old dates give no tab", COleDateTime(2026, 3, 10, 12, 0, 0), {0x0301, 0x0305}, {}, -1},
      {"29 February of a common year gets no tab", COleDateTime(2027, 2, 27, 12, 0, 0),
       {0x021C, 0x021D, 0x0301}, {{2, 28}, {3, 1}}, -1},
      {"sorted ascending, today selected", COleDateTime(2026, 3, 10, 12, 0, 0), {0x030C, 0x030A, 0x030B},
       {{3, 10}, {3, 11}, {3, 12}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tabs = gg::ComputeDateTabs(c.now, c.dates);
    EXPECT_EQ(tabs.dates, c.tabs);
    EXPECT_EQ(tabs.selected, c.selected);
  }
  EXPECT_EQ(gg::TabYear(COleDateTime(2027, 1, 1, 3, 0, 0), 12), 2026);
  EXPECT_EQ(gg::TabYear(COleDateTime(2026, 12, 31, 3, 0, 0), 1), 2027);
  EXPECT_STREQ(gg::WeekdayName(COleDateTime(2026, 12, 31, 0, 0, 0).GetDayOfWeek()), "木");
}

TEST(GridLayout, GenreFilterNames) {
  EXPECT_EQ(gg::FilterLetterOf("すべて"), "ALL");
  EXPECT_EQ(gg::FilterLetterOf("なし"), "");
  EXPECT_EQ(gg::FilterLetterOf("ドラマ"), "B");
  EXPECT_EQ(gg::FilterLetterOf(""), "ALL");
  const char code[2] = {'B', '*'};
  EXPECT_STREQ(gg::GenreNameOfCode(code), "ドラマ");
  const char sub[2] = {'B', 'A'};
  EXPECT_EQ(gg::GenreNameOfCode(sub), nullptr);
}

TEST(ReservationTexts, IconsQualitiesChannels) {
  const std::pair<LONG, int> repeats[] = {{4, 1}, {31, 3}, {3, 0}, {0, 0}, {127, 5}, {15, 2}, {63, 4}, {64, 1}};
  for (const auto& [flags, kind] : repeats) EXPECT_EQ(gg::RepeatKind(flags), kind) << flags;
  EXPECT_EQ(gg::StateIcon(3), 1);
  EXPECT_EQ(gg::StateIcon(1), 0);
  EXPECT_EQ(gg::StateIcon(0), 2);
  EXPECT_STREQ(gg::QualityName(8), "");
  EXPECT_STREQ(gg::QualityName(-1), "EPG");
  EXPECT_STREQ(gg::QualityName(4), "ユーザー設定１");
  std::vector<CStationRecord> stations{CStationRecord(2, 5, 8, "局", "i", 1024)};
  EXPECT_EQ(gg::ReservationChannelText((4 << 16) | 2, stations), "V2");
  EXPECT_EQ(gg::ReservationChannelText((3 << 16) | 21, stations), "C21");
  EXPECT_EQ(gg::ReservationChannelText((2 << 16) | 8, stations), "TV5");
  EXPECT_EQ(gg::ReservationChannelText((2 << 16) | 9, stations), "");
}

TEST(ReservationTexts, CheckCodesAndDetails) {
  const COleDateTime now(2026, 3, 10, 12, 0, 0);
  struct CheckCase {
    std::string title;
    COleDateTime start, stop;
    LONG check;
  };
  const CheckCase checks[] = {
      {"", now, now, 5},
      {"t", COleDateTime(2026, 3, 11, 1, 0, 0), COleDateTime(2026, 3, 11, 1, 0, 0), 7},
      {"t", COleDateTime(2026, 3, 11, 2, 0, 0), COleDateTime(2026, 3, 11, 1, 0, 0), 3},
      {"t", COleDateTime(2026, 3, 11, 0, 0, 0), COleDateTime(2026, 3, 11, 12, 1, 0), 6},
      {"t", COleDateTime(2026, 3, 9, 0, 0, 0), COleDateTime(2026, 3, 9, 1, 0, 0), 4},
      {"t", COleDateTime(2026, 3, 11, 0, 0, 0), COleDateTime(2026, 3, 11, 1, 0, 0), 0},
  };
  for (const auto& c : checks) {
    gg::ReservationEntry e;
    e.title = c.title;
    e.start = c.start;
    e.stop = c.stop;
    e.ComputeCheck(now);
    EXPECT_EQ(e.check, c.check) << c.title << " " << static_cast<DATE>(c.start);
  }
  gg::ReservationEntry e;
  e.title = "番組";
  e.start = COleDateTime(2026, 3, 10, 23, 30, 0);
  e.stop = COleDateTime(2026, 3, 11, 1, 0, 0);
  const COleDateTime edit(2026, 3, 9, 4, 5, 0);
  const std::string detail = "詳しく";
  EXPECT_EQ(gg::DetailBodyText(e, edit, &detail),
            "番組\r\n\r\n■■詳細情報■■\r\n詳しく\r\n\r\n■■予約情報■■\r\n録画時間：1時間30分\r\n");
  e.stop = COleDateTime(2026, 3, 12, 0, 30, 0);  // 25 hours
  EXPECT_NE(gg::DetailBodyText(e, edit, nullptr).find("録画時間：1時間0分"), std::string::npos);
  EXPECT_EQ(gg::DetailTimeText(e, edit), "編集日時：3月9日 4時5分\r\nこの番組は予告なしに\r\n変更されることがあります");
  gg::ReservationEntry noon;
  noon.start = COleDateTime(2026, 3, 10, 12, 5, 0);
  noon.stop = COleDateTime(2026, 3, 10, 13, 0, 0);
  EXPECT_EQ(gg::DetailTimeText(noon, COleDateTime(0.0)),
            "開始：26/03/10(火) 午後0:05\r\n終了：26/03/10(火) 午後1:00\r\n");
}

}  // namespace
