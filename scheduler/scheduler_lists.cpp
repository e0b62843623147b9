// The scheduler's lists: the waiting reservations in start order and the active ones in
// priority order, what is put in, taken off, replaced or counted, the tuner a reservation
// gets and the merge of a keyword search's results.
#include "scheduler/scheduler.h"

#include <algorithm>

namespace quillon {
namespace {

// Strict forms of the two orders, for sorting (equal reservations are equivalent).
bool PriorityLess(const ReservationPtr& a, const ReservationPtr& b) {
  return HasPriorityOver(*a, *b) && !HasPriorityOver(*b, *a);
}
bool StartLess(const ReservationPtr& a, const ReservationPtr& b) {
  return StartsBefore(*a, *b) && !StartsBefore(*b, *a);
}

}  // namespace

void CScheduler::SortWaiting() { std::stable_sort(waiting_.begin(), waiting_.end(), StartLess); }
void CScheduler::SortActive() { std::stable_sort(active_.begin(), active_.end(), PriorityLess); }
void CScheduler::SortLists() {
  SortActive();
  SortWaiting();
}

bool CScheduler::TakeOffActive(const ReservationPtr& r) {
  auto it = std::find(active_.begin(), active_.end(), r);
  if (it == active_.end()) return false;
  active_.erase(it);
  return true;
}

bool CScheduler::TakeOff(const ReservationPtr& r) {
  if (TakeOffActive(r)) return true;
  auto it = std::find(waiting_.begin(), waiting_.end(), r);
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  return true;
}

void CScheduler::InsertNextOf(const CReservation& r) {
  if (auto next = r.NextOccurrence(Now())) InsertReservation(std::move(next));
}

bool CScheduler::IsDuplicate(const CReservation& r, bool keyword) const {
  auto same = [&r](const ReservationPtr& p) {
    return p.get() != &r && p->start == r.start && p->stop == r.stop && p->GetChannelKey() == r.GetChannelKey();
  };
  for (const auto& p : active_) {
    if ((keyword || !p->IsKeyword()) && same(p)) return true;
  }
  for (const auto& p : waiting_) {
    if (!p->IsKeyword() && same(p)) return true;
  }
  return false;
}

int CScheduler::InsertReservation(ReservationPtr r) {
  std::lock_guard lock(lock_);
  if (!r || r->stop <= Now() || IsDuplicate(*r, false)) return 0;
  waiting_.push_back(std::move(r));
  SortWaiting();
  host_.FireUpdate(1);
  return 1;
}

int CScheduler::Requeue(const ReservationPtr& r) {
  std::lock_guard lock(lock_);
  TakeOff(r);
  if (r->stop <= Now() || IsDuplicate(*r, false)) return 0;
  waiting_.push_back(r);
  SortWaiting();
  host_.FireUpdate(2);
  return 1;
}

bool CScheduler::RemoveAtList(const ReservationPtr& r) {
  if (r->state == RS_Recording) {
    for (auto& slot : slots_) {
      if (slot->Current() == r) slot->Stop();
    }
  }
  if (!TakeOff(r)) return false;
  for (auto& slot : slots_) {
    if (slot->Current() == r) slot->StopOrFinish(false);
  }
  host_.FireUpdate(3);
  return true;
}

ReservationPtr CScheduler::GetManualAt(int index) const {
  if (index < 0) return nullptr;
  for (const auto* list : {&active_, &waiting_}) {
    for (const auto& r : *list) {
      if (r->IsKeyword()) continue;
      if (index-- == 0) return r;
    }
  }
  return nullptr;
}

int CScheduler::RemoveAt(int index, bool manualOnly) {
  std::lock_guard lock(lock_);
  ReservationPtr r;
  if (manualOnly) {
    r = GetManualAt(index);
  } else if (index >= 0) {
    const auto i = static_cast<size_t>(index);
    r = i < active_.size() ? active_[i] : i - active_.size() < waiting_.size() ? waiting_[i - active_.size()] : nullptr;
  }
  return r && RemoveAtList(r) ? 1 : 0;
}

int CScheduler::RemoveReservation(const ReservationPtr& r) {
  std::lock_guard lock(lock_);
  return r && RemoveAtList(r) ? 1 : 0;
}

int CScheduler::RemoveKeywordReservations(const CKeywordRule* rule) {
  std::lock_guard lock(lock_);
  auto mine = [rule](const ReservationPtr& r) { return r->IsKeyword() && (!rule || r->Rule() == rule); };
  std::erase_if(active_, [&](const ReservationPtr& r) { return mine(r) && r->state == RS_Waiting; });
  std::erase_if(waiting_, [&](const ReservationPtr& r) { return mine(r) && r->state != RS_Recording; });
  return 1;
}

int CScheduler::ReplaceAt(int index, ReservationPtr n) {
  std::lock_guard lock(lock_);
  ReservationPtr old = GetManualAt(index);
  if (!old || !n) return 0;
  const bool inActive = std::find(active_.begin(), active_.end(), old) != active_.end();
  auto& list = inActive ? active_ : waiting_;
  auto it = std::find(list.begin(), list.end(), old);
  *it = n;  // the old one is out while the new one is checked
  if (n->stop <= Now() || IsDuplicate(*n, false)) {
    *std::find(list.begin(), list.end(), n) = old;
    return 0;
  }
  // Each list goes back into its own order.
  if (inActive) {
    SortActive();
  } else {
    SortWaiting();
  }
  host_.FireUpdate(1);
  return 1;
}

int CScheduler::EndTuner(int tuner) {
  std::lock_guard lock(lock_);
  ReservationPtr r;
  for (const auto& p : active_) {
    if (p->tuner == tuner && p->state != RS_Waiting) {
      r = p;
      break;
    }
  }
  if (!r) return 0;
  if (r->state == RS_Recording && tuner >= 0 && tuner < config_.tuners) Slot(tuner).Stop();
  TakeOffActive(r);
  std::erase_if(active_, [&](const ReservationPtr& p) {
    return p->tuner == tuner && p->start == r->start && p->stop == r->stop && p->GetChannelKey() == r->GetChannelKey();
  });
  InsertNextOf(*r);
  host_.FireUpdate(3);
  return 1;
}

int CScheduler::CountManual() const {
  int n = 0;
  for (const auto* list : {&active_, &waiting_}) {
    for (const auto& r : *list) n += r->IsKeyword() ? 0 : 1;
  }
  return n;
}

int CScheduler::CountRecording() const {
  int n = 0;
  for (const auto* list : {&active_, &waiting_}) {
    for (const auto& r : *list) n += (!r->IsKeyword() && r->GetQuality() != -1) ? 1 : 0;
  }
  return n;
}

bool CScheduler::IsTunerActive(int tuner) const {
  return std::any_of(active_.begin(), active_.end(), [tuner](const ReservationPtr& r) { return r->tuner == tuner; });
}

ReservationPtr CScheduler::FindWaitingForTuner(int tuner) const {
  for (const auto& r : waiting_) {
    if (r->tuner != tuner) continue;
    if (r->IsKeyword() && r->Rule() && !r->Rule()->IsEnabled()) continue;
    return r;
  }
  return nullptr;
}

bool CScheduler::HasHigherPriorityConflict(const CReservation& r) const {
  for (const auto* list : {&active_, &waiting_}) {
    for (const auto& p : *list) {
      if (p.get() == &r || p->IsKeyword()) continue;
      if (r.Overlaps(*p, false) && !HasPriorityOver(r, *p)) return true;
    }
  }
  return false;
}

int CScheduler::AssignTuner(const CReservation& r) const {
  if (config_.tuners <= 0) return 0;
  std::vector<bool> busy(static_cast<size_t>(config_.tuners), false);
  for (const auto* list : {&active_, &waiting_}) {
    for (const auto& p : *list) {
      if (p.get() == &r || (p->IsKeyword() && !r.IsKeyword())) continue;
      if (r.Overlaps(*p, true) && p->tuner >= 0 && p->tuner < config_.tuners) busy[static_cast<size_t>(p->tuner)] = true;
    }
  }
  for (int t = config_.tuners - 1; t >= 0; --t) {
    if (!busy[static_cast<size_t>(t)]) return t;
  }
  return config_.tuners - 1;
}

int CScheduler::MergeKeywordResults(std::vector<ReservationPtr> results) {
  std::lock_guard lock(lock_);
  const Time now = Now();
  std::vector<ReservationPtr> underWay;
  for (auto& r : results) {
    if (r->stop <= now) continue;
    if (r->state != RS_Waiting) {
      underWay.push_back(r);
      continue;
    }
    auto same = std::find_if(underWay.begin(), underWay.end(), [&](const ReservationPtr& u) {
      return u->start == r->start && u->stop == r->stop && u->GetChannelKey() == r->GetChannelKey() &&
             u->daysMask == r->daysMask;
    });
    if (same != underWay.end()) {
      underWay.erase(same);
      continue;
    }
    if (r->tuner < 0) r->tuner = AssignTuner(*r);
    waiting_.push_back(r);
  }
  SortWaiting();
  host_.FireUpdate(1);
  return 1;
}

}  // namespace quillon
