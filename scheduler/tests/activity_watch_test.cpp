// The activity watch over a stand-in of the session's idle time, stepped second by
// second: input before the watch does not count, input during it does, and the watch
// ends when its seconds run out.
#include "scheduler/ui/activity_watch.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace quillon;

namespace {

TEST(ActivityWatch, InputDuringTheWatchCounts) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> idle;  // the session's answer at each second
    bool activity;
  };
  const Case cases[] = {
      {"idle all along", {60000, 61000, 62000}, false},
      {"input just before arming", {1500, 2500, 3500}, false},
      {"input in the second second", {61000, 500, 1500}, true},
      {"the session cannot tell", {std::nullopt, std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t step = 0;
    CActivityWatch watch([&]() { return c.idle[std::min(step, c.idle.size() - 1)]; });
    watch.Arm(2, 1234);
    EXPECT_TRUE(watch.IsWatching(1234));
    EXPECT_FALSE(watch.IsWatching(1235));
    for (step = 0; step < c.idle.size(); ++step) watch.Tick();
    EXPECT_EQ(watch.ActivitySeen(), c.activity);
    EXPECT_FALSE(watch.IsWatching(1234)) << "two seconds have run out";
  }
}

TEST(ActivityWatch, ArmingAgainStartsAfresh) {
  std::int64_t idle = 0;
  CActivityWatch watch([&]() -> std::optional<std::int64_t> { return idle; });
  watch.Arm(5, 1);
  watch.Tick();
  EXPECT_TRUE(watch.ActivitySeen());
  idle = 100000;
  watch.Arm(5, 2);
  EXPECT_FALSE(watch.ActivitySeen());
  watch.Tick();
  EXPECT_FALSE(watch.ActivitySeen());
  EXPECT_TRUE(watch.IsWatching(2));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
