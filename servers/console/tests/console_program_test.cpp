// Two real console processes: the second start ends at once while the first runs.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleProgram, ASecondStartEndsAtOnce) {
  pel::testkit::ProgramOptions options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  pel::testkit::CChildProcess first({PEL_MRL_CONSOLE}, options);
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(first.ReadLine(), "MRL Console: running");
  const auto second = pel::testkit::RunProgram({PEL_MRL_CONSOLE}, options);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");  // it never got as far as its window
  first.Kill(15);
  first.Finish();
}

}  // namespace
