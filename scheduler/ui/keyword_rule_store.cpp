#include "scheduler/ui/keyword_rule_store.h"

#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(quillon);

namespace quillon {

CKeywordRuleStore::CKeywordRuleStore(CScheduler& scheduler, Search search)
    : scheduler_(scheduler), search_(std::move(search)) {
  if (!search_) {
    search_ = [this](CKeywordRule* rule, bool merge) { return scheduler_.SearchKeywordMatches(rule, merge); };
  }
}

int CKeywordRuleStore::Count() const { return scheduler_.KeywordRules().Count(); }

CKeywordRule& CKeywordRuleStore::At(int index) { return scheduler_.KeywordRules().Rule(index); }

KeywordConditions CKeywordRuleStore::Of(const CKeywordRule& r) {
  KeywordConditions c;
  c.title = r.GetTitle();
  c.dayOfWeek = r.DayOfWeek();
  c.timeZone = r.TimeZone();
  c.keyCode = r.KeyCode();
  for (int i = 0; i < 5; ++i) c.keywords[static_cast<std::size_t>(i)] = r.Keyword(i);
  c.operation = r.Operation();
  c.exception = r.ExceptionKeyword();
  return c;
}

void CKeywordRuleStore::Apply(CKeywordRule& r, const KeywordConditions& c) {
  r.SetTitle(c.title);
  r.SetDayOfWeek(static_cast<std::uint16_t>(c.dayOfWeek & 0x7F));
  r.SetTimeZone(c.timeZone);
  r.SetKeyCode(c.keyCode);
  for (int i = 0; i < 5; ++i) r.SetKeyword(i, c.keywords[static_cast<std::size_t>(i)]);
  r.SetOperation(c.operation);
  r.SetExceptionKeyword(c.exception);
}

KeywordConditions CKeywordRuleStore::Conditions(int index) const {
  if (!Valid(index)) return {};
  return Of(scheduler_.KeywordRules().Rule(index));
}

KeywordConditions CKeywordRuleStore::SetConditions(int index, const KeywordConditions& c) {
  if (!Valid(index)) return {};
  CKeywordRule& r = scheduler_.KeywordRules().Rule(index);
  Apply(r, c);
  saved_ = scheduler_.KeywordRules().Save();
  if (!saved_) PEL_TRACE(quillon, "the keyword rules cannot be written to %s", scheduler_.KeywordRules().Path().c_str());
  return Of(r);
}

void CKeywordRuleStore::Swap(int a, int b) {
  if (!Valid(a) || !Valid(b) || a == b) return;
  scheduler_.KeywordRules().SwapPriority(a, b);
  saved_ = scheduler_.KeywordRules().Save();
  if (!saved_) PEL_TRACE(quillon, "the keyword rules cannot be written after a priority change");
}

std::vector<ReservationPtr> CKeywordRuleStore::Preview(const KeywordConditions& c) {
  preview_.clear();  // the last preview's reservations take themselves off the rule
  Apply(previewRule_, c);
  // Enabled, so that the preview also finds the programmes already on air.
  previewRule_.SetEnabled(true);
  std::vector<ReservationPtr> out;
  if (!previewRule_.HasCriteria()) return out;
  for (KeywordRuleResults& r : search_(&previewRule_, false))
    for (ReservationPtr& p : r.results) out.push_back(std::move(p));
  preview_ = out;
  return out;
}

void CKeywordRuleStore::Register(int index) {
  if (!Valid(index)) return;
  search_(&scheduler_.KeywordRules().Rule(index), true);
}

std::vector<ReservationPtr> CKeywordRuleStore::Results(int index) {
  std::vector<ReservationPtr> out;
  if (!Valid(index)) return out;
  const CKeywordRule* rule = &scheduler_.KeywordRules().Rule(index);
  for (const ReservationPtr& a : scheduler_.Active())
    if (a->Rule() == rule) out.push_back(a);
  for (const ReservationPtr& w : scheduler_.Waiting())
    if (w->Rule() == rule) out.push_back(w);
  return out;
}

std::vector<std::pair<std::string, char>> CKeywordRuleStore::Genres() const {
  std::vector<std::pair<std::string, char>> out;
  for (const GenreCodeEntry& e : scheduler_.KeywordRules().GenreTable())
    if (e.subGenre == '*') out.emplace_back(e.name, e.genre);
  return out;
}

std::vector<std::pair<std::string, char>> CKeywordRuleStore::SubGenres(char genre) const {
  std::vector<std::pair<std::string, char>> out;
  for (const GenreCodeEntry& e : scheduler_.KeywordRules().GenreTable())
    if (e.genre == genre && e.subGenre != '*') out.emplace_back(e.name, e.subGenre);
  return out;
}

}  // namespace quillon
