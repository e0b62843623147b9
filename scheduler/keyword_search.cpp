/*
 * Walks the stations, the days of each station and the programmes of each day's file, and collects
 * the matches per rule. Tests run from cheap to dear: the weekday is settled before the second
 * file is read, genre and time band before a programme's texts are converted, and the keywords
 * last. The rule set and the store are not locked here, and the results hang on the searched rules
 * in the order of the walk.
 */
#include "scheduler/keyword_search.h"

#include "platform/win/codepage.h"
#include "platform/win/text_map.h"
#include "scheduler/programme_markup.h"

#include <ctime>

namespace quillon {
namespace {

// Local midnight of a date, and a time of that day whose hour may run past 23.
Time LocalTime(int year, int month, int day, int hour, int minute, int second) {
  // mktime carries values past their range over: hour 25 on 31 March becomes 01:00 on 1 April, and
  // a day past the month's end works alike.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<Time>(std::mktime(&tm));
}

int WeekdayOf(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  return tm.tm_wday;
}

}  // namespace

std::string CleanProgrammeTitle(std::string_view cp932) {
  std::string text(cp932);
  // Both steps work on CP932 bytes and so come before the conversion.
  StripProgrammeMarkup(text);
  ReplaceProgrammeMarks(text);
  std::string utf8;
  if (!pel::Cp932ToUtf8(text, utf8)) utf8.clear();
  return utf8;
}

std::vector<KeywordRuleResults> FindKeywordMatches(CKeywordRuleSet& set, CKeywordRule* only, ruvur::CEPGStore& store,
                                                   const std::vector<CStationRecord>& channels, Time now) {
  std::vector<KeywordRuleResults> out;
  if (only) {
    // A rule without criteria gives an empty result; it does not fall back to searching the whole
    // set.
    if (only->HasCriteria()) out.push_back({only, {}});
  } else {
    for (int i = 0; i < set.Count(); ++i) {
      if (set.Rule(i).HasCriteria()) out.push_back({&set.Rule(i), {}});
    }
  }
  if (out.empty()) return out;

  const USHORT* codes = nullptr;
  const USHORT* dates = nullptr;
  int codeCount = 0, dateCount = 0;
  store.GetStationCodes(&codes, &codeCount);
  store.GetDates(&dates, &dateCount);
  // The lists belong to the store, which may make them anew: take copies.
  const std::vector<USHORT> stations(codes, codes + (codes ? codeCount : 0));
  const std::vector<USHORT> days(dates, dates + (dates ? dateCount : 0));

  // Points into out, which must not grow from here on, as a reallocation would leave these
  // pointers dangling.
  std::vector<KeywordRuleResults*> forFile;
  for (USHORT code : stations) {
    const CStationRecord* channel = nullptr;
    for (const auto& c : channels) {
      if (c.ruvur_channel_code == code) {
        channel = &c;
        break;
      }
    }
    if (!channel || channel->inputKind == kInputKindNone) continue;
    // Input kind in the upper 16 bits, channel number in the lower: kind 2 and channel 27 give
    // 131099.
    const std::uint32_t channelWord =
        static_cast<std::uint32_t>(channel->inputKind) * 65536u + (channel->channel_number % 65536u);
    for (USHORT date : days) {
      const BYTE* ept = nullptr;
      int eptSize = 0;
      ruvur::EpgFileInfo info{};
      if (FAILED(store.GetProgramFile(code, date, 0, &ept, &eptSize, &info)) || !ept) continue;
      // The file's day has no year of its own, so the stamp lends it: a stamp of December 2023
      // with month 1 means January 2024.
      const int year = info.stamp.wYear + (info.month < info.stamp.wMonth ? 1 : 0);
      const Time fileDay = LocalTime(year, info.month, info.day, 0, 0, 0);
      // Programmes may run past midnight, so the file of the 10th is searched until the 12th
      // begins.
      if (LocalTime(year, info.month, info.day + 2, 0, 0, 0) < now) continue;
      const std::uint32_t weekday = WeekdayBit(WeekdayOf(fileDay));
      forFile.clear();
      for (auto& r : out) {
        if (r.rule->DayOfWeek() & weekday) forFile.push_back(&r);
      }
      if (forFile.empty()) continue;
      const BYTE* ep1 = nullptr;
      int ep1Size = 0;
      if (FAILED(store.GetProgramFile(code, date, 7, &ep1, &ep1Size, nullptr)) || !ep1) continue;
      ruvur::EpgProgramList list;
      ruvur::ParseEpgProgramBodies(list, ept, eptSize, ep1, ep1Size);
      for (const auto& record : list.records) {
        const Time start =
            LocalTime(year, info.month, info.day, record.startHour, record.startMinute, record.startSecond);
        const Time end = LocalTime(year, info.month, info.day, record.endHour, record.endMinute, record.endSecond);
        if (end <= now) continue;
        bool textMade = false;
        std::string title, mapped, longText;
        for (KeywordRuleResults* r : forFile) {
          CKeywordRule& rule = *r->rule;
          // A programme already on the air is open to enabled rules only; a disabled rule takes
          // those yet to start.
          if (!rule.IsEnabled() && start < now) continue;
          if (!rule.MatchesGenre(record.genreCode) ||
              !rule.MatchesTimeZone(record.startHour, record.endHour, record.endMinute, record.endSecond)) {
            continue;
          }
          // Made at most once per programme, for the first rule that gets this far, and shared by
          // the rules after it.
          if (!textMade) {
            title = CleanProgrammeTitle(record.text);
            mapped = pel::ToFullWidthUpper(title);
            if (!pel::Cp932ToUtf8(record.extText, longText)) longText.clear();
            textMade = true;
          }
          if (!rule.MatchesKeywords(mapped, longText)) continue;
          auto k = std::make_shared<CKeywordReservation>(rule, title, set.GenreText(record.genreCode), start, end,
                                                         channelWord, 0, record.programId1, 0, now);
          r->results.push_back(std::move(k));
        }
      }
    }
  }
  return out;
}

}  // namespace quillon
