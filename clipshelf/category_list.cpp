// The category tree of the video list as one ordered list (parents before children).
#include "clipshelf/content_db.h"

#include "platform/win/win_time.h"

#include <cmath>

namespace {

// Builds an entry whose id is set by hand. The groups need known ids because their leaves name
// them as parent.
CategoryFilter Fixed(std::int32_t id, std::int32_t parent, CategoryKind kind, const char* name) {
  CategoryFilter f;
  f.id = id;
  f.parent_id = parent;
  f.kind = kind;
  f.name = name;
  return f;
}

// Weekday names by weekday number (0 Saturday ... 6 Friday).
const char* const kWeekdayNames[7] = {"土", "日", "月", "火",
                                      "水", "木", "金"};

}  // namespace

// Appends to the list without clearing it, and a failing query returns at once, leaving the
// entries added so far. A parent is pushed before its leaves, which keeps the promised order.
HRESULT CContentDB::GetCategoryList(std::vector<CategoryFilter>* out) {
  if (!out) return E_POINTER;
  // Leaf ids start above the fixed ids 1 to 9, so the two kinds cannot collide. They depend on the
  // data: one more condition shifts the ids of all later leaves.
  std::int32_t next = 11;
  // The returned reference points into the vector and is good only until the next push_back, so
  // callers fill in the extra field straight away.
  auto leaf = [&](std::int32_t parent, const std::string& name, DWORD flags) -> CategoryFilter& {
    CategoryFilter f;
    f.id = next++;
    f.parent_id = parent;
    f.kind = CATEGORY_LEAF;
    f.name = name;
    f.flags = flags;
    out->push_back(std::move(f));
    return out->back();
  };

  out->push_back(Fixed(1, 0, CATEGORY_ALL, "すべて"));
  CategoryFilter recent = Fixed(2, 1, CATEGORY_LEAF,
                                "最近視聴したコンテンツ");
  recent.flags = FILTER_RECENT;
  recent.recent_days = 2.0;
  out->push_back(recent);
  CategoryFilter unplayed = Fixed(3, 1, CATEGORY_LEAF,
                                  "未再生コンテンツ");
  unplayed.flags = FILTER_PLAY_RANGE;
  out->push_back(unplayed);
  out->push_back(Fixed(4, 1, CATEGORY_GROUP, "おまかせ条件"));

  std::vector<std::string> conditions;
  HRESULT hr = GetOmakaseList(&conditions);
  if (FAILED(hr)) return hr;
  for (const std::string& text : conditions) {
    if (text.empty()) continue;
    // Only the displayed name loses its trailing spaces; the filter keeps the text exactly as the
    // list returned it.
    std::string name = text;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    leaf(4, name, FILTER_LEAVE_CONDITION).leave_condition = text;
  }

  out->push_back(Fixed(5, 1, CATEGORY_GROUP, "ジャンル"));
  GenreMap genres;
  hr = GetGenreList(&genres);
  if (FAILED(hr)) return hr;
  for (const auto& [no, name] : genres) leaf(5, name, FILTER_GENRE).genre_no = no;

  out->push_back(Fixed(6, 1, CATEGORY_GROUP, "録画日"));
  // Dropping the fraction leaves the start of the day: 45000.75 becomes 45000, a Wednesday. The
  // linear form allows plain day arithmetic.
  const double today = std::floor(pel::DateToLinearDays(Now()));
  const int dayOfWeek = WeekdayNumber(pel::LinearDaysToDate(today));  // 0 Saturday ... 6 Friday
  // For Wednesday, number 4, this gives (4 + 5) % 7 = 2, so Monday is 45000 - 2 = 44998. Saturday
  // gives 5 and Sunday 6, the end of the week.
  const int sinceMonday = (dayOfWeek + 5) % 7;                          // Monday 0 ... Sunday 6
  const double monday = today - sinceMonday;
  struct Bucket {
    const char* name;
    double from;
    double to;
  };
  // Bounds are whole days with the last day included, so a single day has equal bounds. With today
  // at 45000, this week is 44998 to 45004 and last week 44991 to 44997. Ranges may overlap: today
  // also lies in this week.
  const Bucket buckets[] = {
      {"今日", today, today},
      {"昨日", today - 1, today - 1},
      {"一昨日", today - 2, today - 2},
      {"今週", monday, monday + 6},
      {"先週", monday - 7, monday - 1},
      {"先々週", monday - 14, monday - 8},
  };
  for (const Bucket& b : buckets) {
    // A trial filter is counted first, so a range without contents gets no entry and uses up no
    // id.
    CategoryFilter f;
    f.kind = CATEGORY_LEAF;
    f.flags = FILTER_DATE_FROM | FILTER_DATE_TO;
    f.date_from = pel::LinearDaysToDate(b.from);
    f.date_to = pel::LinearDaysToDate(b.to);
    std::int32_t count = 0;
    hr = GetContentCount(&count, &f, nullptr);
    if (FAILED(hr)) return hr;
    if (count <= 0) continue;
    CategoryFilter& added = leaf(6, b.name, f.flags);
    added.date_from = f.date_from;
    added.date_to = f.date_to;
  }

  out->push_back(Fixed(7, 1, CATEGORY_GROUP, "曜日"));
  std::vector<std::int32_t> days;
  hr = GetDayOfWeekList(&days);
  if (FAILED(hr)) return hr;
  for (std::int32_t day : days) {
    // The number indexes the name table and sets the shift below, so values outside 0 to 6 are
    // skipped.
    if (day < 0 || day > 6) continue;
    // The mask starts at Sunday while the day number starts at Saturday: Sunday 1 gives bit 0,
    // Friday 6 gives 0x20, and Saturday 0 wraps round to 0x40.
    leaf(7, kWeekdayNames[day], FILTER_WEEKDAY).weekday_mask = day == 0 ? 0x40u : 1u << (day - 1);
  }

  out->push_back(Fixed(8, 1, CATEGORY_GROUP, "放送局"));
  std::map<std::int32_t, std::string> stations;
  hr = GetStationList(&stations);
  if (FAILED(hr)) return hr;
  for (const auto& [code, label] : stations) leaf(8, label, FILTER_STATION).station_code = code;

  out->push_back(Fixed(9, 1, CATEGORY_GROUP, "保存場所"));
  std::vector<std::string> drives;
  hr = GetDriveList(&drives);
  if (FAILED(hr)) return hr;
  // The import marker gets a readable label, but the filter still carries the raw location.
  for (const std::string& drive : drives) {
    const std::string name =
        drive == kImportLocation ? "インポート" : drive;
    leaf(9, name, FILTER_LOCATION).location = drive;
  }
  return hr;
}
