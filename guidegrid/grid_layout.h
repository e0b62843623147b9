// The guide's layout arithmetic, apart from any window: grid metrics from the font
// measurements, the placement of the programme cells in a column, the tool strip's button
// places, the date tabs, the scroll rules and the label texts.
#pragma once

#include "guidegrid/guide_model.h"
#include "platform/win/win_time.h"

#include <string>
#include <vector>

namespace guidegrid {

inline constexpr int kFirstHour = 6;    // the guide day starts at 6:00
inline constexpr int kHoursShown = 20;  // to 26:00 (2:00 of the next day)

struct GridMetrics {
  int h = 18;   // text height of the main font
  int w = 16;   // two average character widths of the main font
  int wm = 8;   // largest character width of the small font
  int lines = 6, chars = 10;
  int m1 = 0, m2 = 0;
  int minuteLabelWidth = 0, minuteStripWidth = 0;
  int columnWidth = 0, hourHeight = 0, minCellHeight = 0, columnHeight = 0;
};
GridMetrics ComputeGridMetrics(int h, int w, int wm, int lines, int chars);

// Whole minutes, hours and days of a span of DATE days, the span first moved half a
// second away from zero and then truncated toward zero.
long SpanMinutes(double days);
long SpanHours(double days);
long SpanDays(double days);

struct CellTimes {
  COleDateTime start, end;
};
struct CellPlacement {
  CellRect cell;
  bool pinned = false;
};
// Places the cells of one column (programmes in list order) for the guide date (0:00):
// heights follow durations, every cell keeps the minimum height, cells do not overlap,
// programmes starting on a full hour from 7:00 to 24:00 keep their place and no cell is
// pushed below the hour row it starts in. Pins start cleared.
std::vector<CellPlacement> PlaceCells(const std::vector<CellTimes>& programmes, const COleDateTime& date,
                                      int hourHeight, int minCellHeight, int columnWidth);

// The minute label of a cell: "%01d.%02d" for starts from 0 to 6 o'clock, else "%02d".
std::string MinuteLabel(const COleDateTime& start);

// The time-axis row label of row i (6 ... 23, 0, 1).
int TimeAxisHour(int row);

// The vertical scroll position of the present hour: whole hours since 6:00 of the
// broadcast day of now, times the hour height.
int PresentHourPosition(const COleDateTime& now, int hourHeight);

// The horizontal bar's line step with wrap: the position after a line left (-1) or right
// (+1) from pos; max is the range maximum and page the page size.
int HorizontalLineStep(int pos, int direction, int max, int page, int previous);

// ---- the tool strip ----
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  bool operator==(const Rect&) const = default;
};
struct StripLayout {
  Rect dateTabs, video, reload, genreBox, download, search;
  bool genreBoxShown = false;
};
struct StripButtonSizes {
  int videoW = 21, videoH = 17, reloadW = 21, downloadW = 80, searchW = 80;
};
StripLayout ComputeStripLayout(int cx, int cy, const StripButtonSizes& sizes = {});

// ---- date tabs ----
struct DateTabs {
  std::vector<std::pair<int, int>> dates;  // (month, day), ascending
  int selected = -1;                       // the tab of today's broadcast date, or -1
};
// dates: (month << 8) | day as the guide data keeps them.
DateTabs ComputeDateTabs(const COleDateTime& now, const std::vector<USHORT>& dates);
// The year a tab of that month is drawn in.
int TabYear(const COleDateTime& now, int month);
// "日" ... "土" by COleDateTime's day of week (1 Sunday).
const char* WeekdayName(int dayOfWeek);

// ---- the genre filter ----
// The names and letters of the filter box; position 0 "すべて" ... 12 "なし".
const char* GenreFilterName(int position);
// The filter letter of a name: "ALL" for a name that is not a genre name and not "なし",
// "" for "なし".
std::string FilterLetterOf(const std::string& name);
// The filter box's name of a genre code ("B*" -> "ドラマ"), or null.
const char* GenreNameOfCode(const char code[2]);

}  // namespace guidegrid
