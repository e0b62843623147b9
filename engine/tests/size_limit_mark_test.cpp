// The mark a recording's file changes over at ahead of its size limit, fed poll by poll
// with sizes and poll times: polls in time, one poll delayed by a busy machine and then
// polls in time again, a load that goes on, groups that arrive unevenly. In every case the
// file asked to change has room left for the group in flight.
#include "engine/recorder/size_limit_mark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One group of pictures of the 1500TV's first preset as the file receives it.
constexpr LONGLONG kGroup = 59392;
constexpr long long kPollMs = 500;

struct Poll {
  double groups;  // the file's size in groups
  long long ms;   // when the poll came
  bool asks;      // the change of file is asked for
};

struct Case {
  const char* name;
  double limitGroups;
  std::vector<Poll> polls;
};

TEST(SizeLimitMark, AskedAheadOfTheLimitAndOnlyRecentPollsCount) {
  const std::vector<Case> cases = {
      {"polls in time",
       5.17,
       {{1, 0, false}, {2, 500, false}, {3, 1000, false}, {4, 1500, true}}},
      // The third poll comes half a second late with two groups. The next file still sees
      // it among the recent polls and changes over a group earlier; once it has left them
      // a file changes over at four groups again, as with polls in time.
      {"one late poll, then polls in time",
       5.17,
       {{1, 0, false}, {2, 500, false}, {4, 1500, true},
        {1, 2000, false}, {2, 2500, false}, {3, 3000, true},
        {1, 3500, false}, {2, 4000, false}, {3, 4500, false}, {4, 5000, true},
        {1, 5500, false}, {2, 6000, false}, {3, 6500, false}, {4, 7000, true}}},
      // Every poll 1.5 s late with three groups: the mark stays up.
      {"a load that goes on",
       20,
       {{3, 0, false}, {6, 1500, false}, {9, 3000, false}, {12, 4500, false}, {15, 6000, false}, {18, 7500, true}}},
      // The card hands over no group in one interval and two in the next.
      {"groups that arrive unevenly",
       8,
       {{1, 0, false}, {1, 500, false}, {3, 1000, false}, {4, 1500, false}, {5, 2000, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSizeLimitMark mark(kPollMs);
    const auto limit = static_cast<ULONGLONG>(c.limitGroups * kGroup);
    bool asked = false;
    for (size_t i = 0; i < c.polls.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i));
      const auto size = static_cast<LONGLONG>(c.polls[i].groups * kGroup);
      const bool asks = mark.Observe(size, c.polls[i].ms, limit);
      EXPECT_EQ(asks, c.polls[i].asks) << "margin " << mark.Margin();
      // Asked now: the group in flight still fits below the limit.
      if (asks && !asked) EXPECT_LE(static_cast<ULONGLONG>(size + kGroup), limit);
      asked = asks;
    }
  }
}

// No limit, a first poll and a new recording ask for nothing; the clock standing still
// counts as one interval.
TEST(SizeLimitMark, NothingIsAskedWithoutALimitOrBeforeTwoPolls) {
  CSizeLimitMark mark(kPollMs);
  EXPECT_FALSE(mark.Observe(4 * kGroup, 0, 5 * kGroup)) << "the first poll only sets the base";
  EXPECT_FALSE(mark.Observe(5 * kGroup, 500, 0)) << "no limit";
  EXPECT_EQ(mark.Margin(), 2 * kGroup);
  EXPECT_TRUE(mark.Observe(6 * kGroup, 500, 8 * kGroup)) << "a clock that stood still";
  EXPECT_EQ(mark.Margin(), 2 * kGroup);
  mark.Reset();
  EXPECT_EQ(mark.Margin(), 0);
  EXPECT_FALSE(mark.Observe(7 * kGroup, 1000, 8 * kGroup));
}

}  // namespace
