// Reservation ids, the next repetition, the overlap rule and the priority rule, in
// local time of the zone the test runner sets (Asia/Tokyo).
#include "testkit/testkit.h"
#include "scheduler/reservation.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

using namespace quillon;

namespace {

Time At(int y, int mo, int d, int h, int mi, int s = 0) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi, s)); }

// Gives every reservation the same title, genre, server and id, so only the arguments can decide
// the outcome of a comparison.
std::shared_ptr<CReservation> Make(Time start, Time stop, std::uint32_t days = 0, int tuner = 0, int kind = RK_Manual,
                                   std::uint32_t channel = 0x00010005) {
  return std::make_shared<CReservation>("t", "g", start, stop, days, 1, channel, 0, 1, tuner, 0, kind, 1, start);
}

TEST(Reservation, IdsWithinOneSecondRunOnAndANewSecondStartsAfresh) {
  // The id sequence is shared state outside the test, so it is reset before exact values are
  // expected.
  ResetReservationIds();
  // 1766000000 * 100 is 176600000000, which leaves 506340864 in 32 bits. The expected value is
  // computed in unsigned arithmetic so that it wraps in the same way.
  EXPECT_EQ(MakeReservationId(1766000000), 1766000000u * 100u);  // wraps in 32 bits
  EXPECT_EQ(MakeReservationId(1766000000), 1766000000u * 100u + 1);
  EXPECT_EQ(MakeReservationId(1766000000), 1766000000u * 100u + 2);
  EXPECT_EQ(MakeReservationId(1766000001), 1766000001u * 100u);
  ResetReservationIds();
  EXPECT_EQ(MakeReservationId(0), 100u) << "a time of 0 counts as 1";
  // An id read from a file is kept and does not move the sequence.
  CReservation kept("a", "", 10, 20, 0, 1, 1, 0, 1, 0, 0, RK_Manual, 3000000000u, 1766000005);
  EXPECT_EQ(kept.id, 3000000000u);
  EXPECT_EQ(kept.genre, kUnsetGenre);
  // The reservation above was created in this same second with an id of its own, yet the first id
  // of that second is still free.
  EXPECT_EQ(MakeReservationId(1766000005), 1766000005u * 100u);
}

TEST(Reservation, NextOccurrence) {
  // 2026-12-14 is a Monday.
  const Time mon = At(2026, 12, 14, 20, 0), monEnd = At(2026, 12, 14, 21, 30);
  // In the mask bit 0 is Monday and bit 6 is Sunday. For 0x11, bits 0 and 4 are set, so the search
  // from Monday the 14th stops four days later, on Friday the 18th.
  struct Case {
    std::uint32_t mask;
    Time expected;  // 0: none
  } cases[] = {
      {0x00, 0},
      {0x11, At(2026, 12, 18, 20, 0)},  // Monday and Friday: the Friday of the same week
      {0x01, At(2026, 12, 21, 20, 0)},  // Mondays only: a week later
      {0x40, At(2026, 12, 20, 20, 0)},  // Sunday
      {0x7F, At(2026, 12, 15, 20, 0)},  // every day
  };
  for (const auto& c : cases) {
    auto r = Make(mon, monEnd, c.mask);
    // The finished state is set so that the waiting state checked below cannot simply have been
    // copied from the original.
    r->state = RS_Finished;
    // The search begins after the given time, so the Monday passed in does not count itself. That
    // is why a mask of Mondays only leads to the 21st.
    auto next = r->NextOccurrence(mon);
    if (c.expected == 0) {
      EXPECT_EQ(next, nullptr) << c.mask;
      continue;
    }
    ASSERT_NE(next, nullptr) << c.mask;
    EXPECT_EQ(next->start, c.expected) << c.mask;
    // The repetition keeps the length of 90 minutes; only its date moves.
    EXPECT_EQ(next->stop - next->start, monEnd - mon) << c.mask;
    EXPECT_EQ(next->state, RS_Waiting);
    EXPECT_NE(next->id, r->id);
    // The mask is carried over, so the repetition can produce the next one in its turn.
    EXPECT_EQ(next->daysMask, c.mask);
  }
}

TEST(Reservation, Overlaps) {
  const Time day = At(2026, 12, 16, 0, 0);  // a Wednesday
  // Seven times 86400 seconds lands on midnight again because the test zone has no clock changes.
  const Time lastWeek = day - 7 * 86400;
  struct Case {
    const char* what;
    // The repetitions looked at are those of other, around the time of self. In the daily case,
    // other's 23:30 start on the day before runs to 00:30 and so covers self's 00:00 to 00:15.
    std::shared_ptr<CReservation> self, other;
    bool anyTuner, expected;
  } cases[] = {
      {"touching intervals", Make(day + 20 * 3600, day + 21 * 3600), Make(day + 21 * 3600, day + 22 * 3600), false,
       false},
      {"touching the other way", Make(day + 21 * 3600, day + 22 * 3600), Make(day + 20 * 3600, day + 21 * 3600), false,
       false},
      {"plain overlap", Make(day + 20 * 3600, day + 21 * 3600), Make(day + 20 * 3600 + 1800, day + 22 * 3600), false,
       true},
      {"other tuner", Make(day + 20 * 3600, day + 21 * 3600), Make(day + 20 * 3600, day + 21 * 3600, 0, 1), false,
       false},
      {"other tuner, any tuner", Make(day + 20 * 3600, day + 21 * 3600), Make(day + 20 * 3600, day + 21 * 3600, 0, 1),
       true, true},
      {"daily 23:30-00:30 of last week reaches into today 00:00-00:15", Make(day, day + 900),
       Make(lastWeek - 1800, lastWeek + 1800, 0x7F), false, true},
      {"Wednesdays 20:00-21:00 of last week, today 20:30", Make(day + 20 * 3600 + 1800, day + 21 * 3600 + 1800),
       Make(lastWeek + 20 * 3600, lastWeek + 21 * 3600, 0x04), false, true},
      {"Thursdays only, today is Wednesday", Make(day + 20 * 3600 + 1800, day + 21 * 3600 + 1800),
       Make(lastWeek + 20 * 3600, lastWeek + 21 * 3600, 0x08), false, false},
      {"a repetition of a later reservation is not looked at", Make(day + 20 * 3600, day + 21 * 3600),
       Make(day + 7 * 86400 + 20 * 3600, day + 7 * 86400 + 21 * 3600, 0x7F), false, false},
      {"tomorrow's repetition at 00:10 reaches into 23:00-00:15", Make(day + 23 * 3600, day + 24 * 3600 + 900),
       Make(lastWeek + 600, lastWeek + 1200, 0x08), false, true},
  };
  // Intervals exclude their stop time, so one ending at 21:00 does not overlap one starting then,
  // whichever is asked.
  for (const auto& c : cases) EXPECT_EQ(c.self->Overlaps(*c.other, c.anyTuner), c.expected) << c.what;
}

TEST(Reservation, PriorityAndStartOrder) {
  // A keyword reservation takes itself off its rule's list when destroyed. The rules are declared
  // before the cases so that they outlive the reservations made from them.
  CKeywordRule rule0(0), rule3(3);
  const Time t = At(2026, 12, 16, 20, 0);
  auto keyword = [&](CKeywordRule& rule, Time start) {
    return std::make_shared<CKeywordReservation>(rule, "k", "", start, start + 3600, 0x00010005, 0, 7, 0, t);
  };
  // The cases follow the order of decision: kind, then rule index, earlier start, smaller channel
  // key and later stop. Several give the loser an earlier start, to show that the start does not
  // count until the kinds and rules are equal.
  struct Case {
    const char* what;
    std::shared_ptr<CReservation> a, b;
    bool aOverB, bOverA;
  } cases[] = {
      {"manual beats keyword whatever the times", Make(t + 86400, t + 90000, 0, 0, RK_ManualLow), keyword(rule0, t),
       true, false},
      {"high beats normal", Make(t + 600, t + 3600, 0, 0, RK_ManualHigh), Make(t, t + 3600), true, false},
      {"rule 0 beats rule 3", keyword(rule0, t + 600), keyword(rule3, t), true, false},
      {"same kind: the earlier start", Make(t, t + 3600), Make(t + 60, t + 3600), true, false},
      {"then the smaller channel key", Make(t, t + 3600, 0, 0, RK_Manual, 1), Make(t, t + 3600, 0, 0, RK_Manual, 2),
       true, false},
      {"then the later stop", Make(t, t + 7200), Make(t, t + 3600), true, false},
      {"equal in everything: true both ways", Make(t, t + 3600), Make(t, t + 3600), true, true},
  };
  // Both directions are checked because two equal reservations each have priority over the other.
  // The function is therefore not a strict ordering and cannot serve as a comparator for
  // std::sort.
  for (const auto& c : cases) {
    EXPECT_EQ(HasPriorityOver(*c.a, *c.b), c.aOverB) << c.what;
    EXPECT_EQ(HasPriorityOver(*c.b, *c.a), c.bOverA) << c.what;
  }
  // The start order puts the earlier start first even against a higher kind.
  EXPECT_TRUE(StartsBefore(*Make(t, t + 60, 0, 0, RK_ManualLow), *Make(t + 1, t + 60, 0, 0, RK_ManualHigh)));
  // With equal starts the kind decides, and the next line checks that the reverse is refused.
  EXPECT_TRUE(StartsBefore(*Make(t, t + 60, 0, 0, RK_ManualHigh), *Make(t, t + 60, 0, 0, RK_ManualLow)));
  EXPECT_FALSE(StartsBefore(*Make(t, t + 60, 0, 0, RK_ManualLow), *Make(t, t + 60, 0, 0, RK_ManualHigh)));
}

TEST(Reservation, KeywordReservationTakesItsRulesValuesAndLeavesItsList) {
  CKeywordRule rule(2);
  rule.SetQuality(4);
  rule.SetSound(3);
  rule.SetTuner(1);
  {
    // Quality, sound and tuner are not passed in; they come from the rule. Their values 4, 3 and 1
    // all differ, so a mix-up between them would show.
    CKeywordReservation k(rule, "k", "", 100, 200, 1, 0, 0x1234, 0, 1766000000);
    EXPECT_EQ(k.GetQuality(), 4);
    EXPECT_EQ(k.GetSound(), 3);
    EXPECT_EQ(k.tuner, 1);
    EXPECT_EQ(k.kind, RK_Keyword);
    EXPECT_EQ(k.daysMask, 0u);
    // Constructing the reservation is enough to enter it in the rule's list.
    ASSERT_EQ(rule.Reservations().size(), 1u);
  }
  // The rule does not own its reservations, so without removal in the destructor the list would
  // keep an entry for an object that no longer exists.
  EXPECT_TRUE(rule.Reservations().empty());
}

}  // namespace
