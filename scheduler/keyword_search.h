// The keyword search over the programme files of the EPG cache: every programme of the
// stations that have a channel, on the files of yesterday and later, tested against the
// keyword rules (weekday, time band, genre, keywords); a keyword reservation for every
// match.
#pragma once

#include "common/epg_store.h"
#include "foundation/station_record.h"
#include "scheduler/keyword_rules.h"
#include "scheduler/reservation.h"

#include <vector>

namespace quillon {

// The new results of one searched rule.
struct KeywordRuleResults {
  CKeywordRule* rule = nullptr;
  std::vector<ReservationPtr> results;
};

// Searches only (the scheduler's part, the removal and the merge, is
// CScheduler::SearchKeywordMatches): the rules to search are `only` when it has criteria,
// else (only null) every rule of the set that has criteria, in priority order. The
// store is read as it is; channels is the station list.
std::vector<KeywordRuleResults> FindKeywordMatches(CKeywordRuleSet& rules, CKeywordRule* only, ruvur::CEPGStore& store,
                                                   const std::vector<CStationRecord>& channels, Time now);

// The programme's text as a title: markup removed, marks replaced, in UTF-8.
std::string CleanProgrammeTitle(std::string_view cp932);

}  // namespace quillon
