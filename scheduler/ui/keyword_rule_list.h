// What the keyword page needs of the keyword rules: the ten rules in priority order,
// their search conditions, the search itself (a preview that schedules nothing, or a
// registration that merges the matches into the scheduler), and the genre table. The
// rule store and the programme-guide search provide it; tests give an in-memory one.
#pragma once

#include "scheduler/reservation.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

struct KeywordConditions {
  std::string title;
  std::uint32_t dayOfWeek = 127;  // bit 0 Monday .. bit 6 Sunday
  int timeZone = 0;               // 0 any, 1 morning, 2 daytime, 3 evening, 4 late night
  std::string keyCode = "**";     // genre letter, sub-genre letter; '*' any
  std::array<std::string, 5> keywords;
  int operation = 1;  // 1 all keywords, 0 any of them
  std::string exception;
};

class IKeywordRuleList {
 public:
  virtual ~IKeywordRuleList() = default;
  // The rules, at their priority index 0 .. Count() - 1.
  virtual int Count() const = 0;
  virtual CKeywordRule& At(int index) = 0;
  virtual KeywordConditions Conditions(int index) const = 0;
  // Stores the conditions; they come back in their stored (normalised) form.
  virtual KeywordConditions SetConditions(int index, const KeywordConditions& c) = 0;
  // Exchanges the priorities of two rules.
  virtual void Swap(int a, int b) = 0;
  // The programmes the conditions find; nothing is scheduled.
  virtual std::vector<ReservationPtr> Preview(const KeywordConditions& c) = 0;
  // Searches with the rule's stored conditions and merges its matches into the scheduler.
  virtual void Register(int index) = 0;
  // The rule's current matches.
  virtual std::vector<ReservationPtr> Results(int index) = 0;
  // The genre table: (name, letter), and the sub-genres of a genre letter.
  virtual std::vector<std::pair<std::string, char>> Genres() const = 0;
  virtual std::vector<std::pair<std::string, char>> SubGenres(char genre) const = 0;
};

}  // namespace quillon
