// The keyword page's view of the reservation manager's own rules: the scheduler's ten
// keyword rules and their file searchkey.ini, the keyword search over the guide and the
// genre code table of the guide store.
#pragma once

#include "scheduler/scheduler.h"
#include "scheduler/ui/keyword_rule_list.h"

#include <functional>

namespace quillon {

class CKeywordRuleStore final : public IKeywordRuleList {
 public:
  // How a rule is searched (rule null: every rule; merge false: a preview). The default
  // is the scheduler's search over the guide cache and the database's stations.
  using Search = std::function<std::vector<KeywordRuleResults>(CKeywordRule* rule, bool merge)>;
  explicit CKeywordRuleStore(CScheduler& scheduler, Search search = {});

  int Count() const override;
  CKeywordRule& At(int index) override;
  KeywordConditions Conditions(int index) const override;
  // The rule takes the conditions (in their normalised form) and the rules file is
  // written at once, so that a restart of the manager keeps them.
  KeywordConditions SetConditions(int index, const KeywordConditions& c) override;
  void Swap(int a, int b) override;
  std::vector<ReservationPtr> Preview(const KeywordConditions& c) override;
  void Register(int index) override;
  std::vector<ReservationPtr> Results(int index) override;
  std::vector<std::pair<std::string, char>> Genres() const override;
  std::vector<std::pair<std::string, char>> SubGenres(char genre) const override;

  // False when the last write of the rules file failed.
  bool Saved() const { return saved_; }

 private:
  static KeywordConditions Of(const CKeywordRule& r);
  static void Apply(CKeywordRule& r, const KeywordConditions& c);
  bool Valid(int index) const { return index >= 0 && index < Count(); }

  CScheduler& scheduler_;
  Search search_;
  // The previews' own rule: the reservations a preview finds refer to it, so it lives as
  // long as the store (its index is past the ten the file holds).
  CKeywordRule previewRule_{10};
  std::vector<ReservationPtr> preview_;
  bool saved_ = true;
};

}  // namespace quillon
