/*
 * Compares and tidies category filters, and turns titles and paths into forms that statements can
 * match. The clause writer normalizes a copy of the filter, while equality looks at the flags as
 * they are stored. The drive computed here must stay equal to the one DriveSql computes, or a
 * location would miss its files.
 */
#include "clipshelf/content_records.h"

bool CategoryFilter::operator==(const CategoryFilter& o) const {
  if (parent_id != o.parent_id || kind != o.kind || name != o.name || flags != o.flags) return false;
  const DWORD f = flags;
  if ((f & FILTER_STATION) && station_code != o.station_code) return false;
  if ((f & FILTER_GENRE) && genre_no != o.genre_no) return false;
  if ((f & FILTER_SUBGENRE) && subgenre_no != o.subgenre_no) return false;
  if ((f & FILTER_WEEKDAY) && weekday_mask != o.weekday_mask) return false;
  // The time of day is kept in the same two dates, so either flag makes them count.
  if ((f & (FILTER_DATE_FROM | FILTER_TIME_OF_DAY)) && date_from != o.date_from) return false;
  if ((f & (FILTER_DATE_TO | FILTER_TIME_OF_DAY)) && date_to != o.date_to) return false;
  if ((f & FILTER_RECENT) && recent_days != o.recent_days) return false;
  if ((f & FILTER_KEYWORD) && keyword != o.keyword) return false;
  if ((f & FILTER_KEYWORD_FIELDS) && keyword_fields != o.keyword_fields) return false;
  if ((f & FILTER_PLAY_MIN) && play_min != o.play_min) return false;
  if ((f & FILTER_PLAY_RANGE) && play_max != o.play_max) return false;
  if ((f & FILTER_LEAVE_CONDITION) && leave_condition != o.leave_condition) return false;
  if ((f & FILTER_LOCATION) && location != o.location) return false;
  return true;
}

void NormalizeFilterFlags(CategoryFilter& filter) {
  // Every bit above FILTER_LOCATION.
  constexpr DWORD kAboveLocation = ~((FILTER_LOCATION << 1) - 1);
  switch (filter.kind) {
    case CATEGORY_NONE:
    case CATEGORY_ALL:
    case CATEGORY_GROUP:
      filter.flags = 0;
      break;
    case CATEGORY_LEAF:
      // A leaf keeps its other criteria up to and including FILTER_LOCATION; a search loses the
      // location too.
      filter.flags &= ~(FILTER_PLAY_MIN | kAboveLocation);
      break;
    case CATEGORY_UNFILTERED:
      filter.flags &= FILTER_PLAY_MIN;
      break;
    case CATEGORY_SEARCH:
      filter.flags &= ~(FILTER_PLAY_MIN | FILTER_LOCATION | kAboveLocation);
      break;
    default:
      break;
  }
}

std::string EscapeLikeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // For example, 50%_a becomes 50\%\_a.
    if (c == '\\' || c == '[' || c == ']' || c == '_' || c == '%') out += '\\';
    out += c;
  }
  return out;
}

std::string DriveOfPath(std::string_view path) {
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.empty() || path[0] != '/') return {};
  // Starts behind the leading slash: in "/home/u/a.mpg" the next one is at 5, and the first 5
  // characters are "/home".
  const std::size_t second = path.find('/', 1);
  if (second == std::string_view::npos) return std::string(path);  // "/srv" is the drive "/srv"
  return std::string(path.substr(0, second));
}
