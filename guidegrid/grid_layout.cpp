#include "guidegrid/grid_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace guidegrid {

GridMetrics ComputeGridMetrics(int h, int w, int wm, int lines, int chars) {
  GridMetrics m;
  m.h = h;
  m.w = w;
  m.wm = wm;
  m.lines = lines;
  m.chars = chars;
  m.m1 = w / 6;
  m.m2 = wm / 6;
  m.minuteLabelWidth = static_cast<int>(1.6 * wm);
  m.minuteStripWidth = m.minuteLabelWidth + 2 * m.m2;
  m.columnWidth = chars * w + m.minuteLabelWidth + 2 * (m.m1 + m.m2);
  m.hourHeight = lines * h + 2 * m.m1;
  m.minCellHeight = h + 2 * m.m1;
  m.columnHeight = kHoursShown * m.hourHeight;
  return m;
}

namespace {
double MovedSeconds(double days) {
  const double s = days * 86400.0;
  return s >= 0 ? s + 0.5 : s - 0.5;
}
}  // namespace

long SpanMinutes(double days) { return static_cast<long>(std::trunc(MovedSeconds(days) / 60.0)); }
long SpanHours(double days) { return static_cast<long>(std::trunc(MovedSeconds(days) / 3600.0)); }
long SpanDays(double days) { return static_cast<long>(std::trunc(MovedSeconds(days) / 86400.0)); }

namespace {
void BackwardPass(std::vector<CellPlacement>& cells, int Y, int M) {
  if (cells.empty()) return;
  CellPlacement& last = cells.back();
  if (last.cell.bottom > Y) last.cell.bottom = Y;
  if (last.cell.Height() < M) {
    last.cell.top = last.cell.bottom - M;
    last.pinned = false;
  }
  for (std::size_t i = cells.size() - 1; i-- > 0;) {
    CellRect& c = cells[i].cell;
    const CellRect& next = cells[i + 1].cell;
    if (c.bottom >= Y || c.bottom > next.top) {
      c.bottom = next.top;
      if (c.Height() < M) {
        c.top = c.bottom - M;
        cells[i].pinned = false;
      }
    }
  }
}
}  // namespace

std::vector<CellPlacement> PlaceCells(const std::vector<CellTimes>& programmes, const COleDateTime& date,
                                      int H, int M, int columnWidth) {
  const int Y = kHoursShown * H;
  const double midnight = static_cast<DATE>(date);
  const double base = midnight + kFirstHour / 24.0;
  std::vector<CellPlacement> cells(programmes.size());
  // 1. Rectangles from the times; 2. pins.
  for (std::size_t i = 0; i < programmes.size(); ++i) {
    const long ms = SpanMinutes(static_cast<DATE>(programmes[i].start) - base);
    const long me = SpanMinutes(static_cast<DATE>(programmes[i].end) - base);
    auto row = [&](long minutes) {
      const long y = minutes * H / 60;
      return static_cast<int>(y <= 0 ? 0 : (y > Y ? Y : y));
    };
    cells[i].cell = {0, row(ms), columnWidth, row(me)};
    cells[i].pinned = ms >= 60 && ms <= (24 - kFirstHour) * 60 && programmes[i].start.GetMinute() == 0;
  }
  // 3. Minimum height.
  for (auto& p : cells) {
    CellRect& c = p.cell;
    if (c.Height() >= M) continue;
    if (c.top <= 0) {
      c.top = 0;
      c.bottom = M;
    } else if (c.bottom >= Y) {
      c.bottom = Y;
      c.top = Y - M;
    } else {
      c.bottom = c.top + M;
    }
  }
  // 4. Forward pass.
  for (std::size_t i = 1; i < cells.size(); ++i) {
    CellRect& c = cells[i].cell;
    const CellRect& prev = cells[i - 1].cell;
    if (prev.bottom > c.top && !cells[i].pinned) {
      c.top = prev.bottom;
      if (c.Height() < M) c.bottom = c.top + M;
    }
  }
  // 5. Backward pass.
  BackwardPass(cells, Y, M);
  // 6. No cell below the lower edge of the hour row it starts in.
  for (std::size_t i = 0; i < programmes.size(); ++i) {
    const COleDateTime& s = programmes[i].start;
    const double start = static_cast<DATE>(s);
    if (SpanHours(start - base) < 1 || SpanDays(start - midnight) >= 1) continue;
    const COleDateTime fullHour(s.GetYear(), s.GetMonth(), s.GetDay(), s.GetHour(), 0, 0);
    const long e = ((SpanHours(static_cast<DATE>(fullHour) - base) % 24) + 1) * H;
    if (cells[i].cell.top >= e) {
      cells[i].cell.top = static_cast<int>(e);
      cells[i].pinned = true;
    }
  }
  // 7. Backward pass again.
  BackwardPass(cells, Y, M);
  return cells;
}

std::string MinuteLabel(const COleDateTime& start) {
  char text[16];
  const int hour = start.GetHour();
  if (hour >= 0 && hour <= 6) std::snprintf(text, sizeof text, "%01d.%02d", hour, start.GetMinute());
  else std::snprintf(text, sizeof text, "%02d", start.GetMinute());
  return text;
}

int TimeAxisHour(int row) {
  const int h = row + kFirstHour;
  return h >= 24 ? row - 18 : h;
}

int PresentHourPosition(const COleDateTime& now, int hourHeight) {
  COleDateTime t = now;
  if (now.GetHour() < kFirstHour) t = now + COleDateTimeSpan(-1.0);
  const COleDateTime base(t.GetYear(), t.GetMonth(), t.GetDay(), kFirstHour, t.GetMinute(), t.GetSecond());
  const long k = SpanHours(static_cast<DATE>(now) - static_cast<DATE>(base)) % 24;
  return static_cast<int>(k) * hourHeight;
}

int HorizontalLineStep(int pos, int direction, int max, int page, int previous) {
  const int top = std::max(0, max - std::max(page, 1) + 1);
  int p = std::clamp(pos + direction, 0, top);
  if (p == previous) {
    if (direction < 0 && p == 0) p = top;
    else if (direction > 0 && p + page > max) p = 0;
  }
  return p;
}

StripLayout ComputeStripLayout(int cx, int cy, const StripButtonSizes& s) {
  StripLayout l;
  l.dateTabs = {30, 5, 30 + 615, 5 + 30};
  const int top = cy / 2 - s.videoH / 2;
  const int bottom = top + s.videoH;
  l.video.right = cx - 4;
  l.video.left = std::max(l.video.right - s.videoW, 965);
  l.reload.right = l.video.left - 2;
  l.reload.left = std::max(l.reload.right - s.reloadW, 945);
  l.genreBox.left = std::max(l.reload.left - 100, 835);
  l.genreBox.top = 2;
  l.genreBox.right = l.genreBox.left + 100;
  l.genreBox.bottom = 2 + 200;
  l.genreBoxShown = cx >= 459;
  l.download.right = l.genreBox.left - 8;
  l.download.left = std::max(l.download.right - s.downloadW, 745);
  l.search.right = l.download.left - 2;
  l.search.left = std::max(l.search.right - s.searchW, 655);
  for (Rect* r : {&l.video, &l.reload, &l.download, &l.search}) {
    r->top = top;
    r->bottom = bottom;
  }
  return l;
}

DateTabs ComputeDateTabs(const COleDateTime& now, const std::vector<USHORT>& dates) {
  DateTabs tabs;
  COleDateTime today = now;
  if (now.GetHour() < 5) today = now + COleDateTimeSpan(-1.0);
  const COleDateTime twoBack = now + COleDateTimeSpan(-2.0);
  const COleDateTime lower(twoBack.GetYear(), twoBack.GetMonth(), twoBack.GetDay(), 0, 0, 0);
  std::vector<COleDateTime> kept;
  for (USHORT v : dates) {
    const int month = v >> 8, day = v & 0xFF;
    int year = lower.GetYear();
    if (lower.GetMonth() == 12 && month == 1) ++year;
    COleDateTime d;
    if (d.SetDateTime(year, month, day, 0, 0, 0) != 0) continue;  // no such date that year
    if (d > lower) kept.push_back(d);
  }
  std::sort(kept.begin(), kept.end());
  for (const auto& d : kept) {
    if (tabs.selected < 0 && d.GetMonth() == today.GetMonth() && d.GetDay() == today.GetDay())
      tabs.selected = static_cast<int>(tabs.dates.size());
    tabs.dates.emplace_back(d.GetMonth(), d.GetDay());
  }
  return tabs;
}

int TabYear(const COleDateTime& now, int month) {
  int year = now.GetYear();
  if (now.GetMonth() == 12 && month == 1) ++year;
  if (now.GetMonth() == 1 && month == 12) --year;
  return year;
}

const char* WeekdayName(int dayOfWeek) {
  static const char* const kNames[] = {"", "日", "月", "火", "水", "木", "金", "土"};
  return dayOfWeek >= 1 && dayOfWeek <= 7 ? kNames[dayOfWeek] : "";
}

namespace {
struct GenreFilterRow {
  const char* name;
  const char* letter;
};
constexpr GenreFilterRow kGenreFilter[] = {
    {"すべて", "ALL"}, {"ドラマ", "B"}, {"映画", "C"},           {"スポーツ", "D"},   {"芸能", "E"},
    {"音楽", "F"},     {"バラエティー", "G"}, {"教養", "H"}, {"アニメ・人形劇", "I"}, {"社会・報道", "J"},
    {"趣味・暮らし", "K"}, {"その他", "L"},   {"なし", ""}};
}  // namespace

const char* GenreFilterName(int position) {
  return position >= 0 && position <= 12 ? kGenreFilter[position].name : "";
}

std::string FilterLetterOf(const std::string& name) {
  for (int i = 1; i <= 12; ++i)
    if (name == kGenreFilter[i].name) return kGenreFilter[i].letter;
  return "ALL";
}

const char* GenreNameOfCode(const char code[2]) {
  if (code[1] != '*') return nullptr;
  for (int i = 1; i <= 11; ++i)
    if (code[0] == kGenreFilter[i].letter[0]) return kGenreFilter[i].name;
  return nullptr;
}

}  // namespace guidegrid
