#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pel::testkit::ProgramOptions;
using pel::testkit::RunProgram;

TEST(RunProgram, CollectsBothOutputsExitCodeAndInput) {
  ProgramOptions o;
  o.input = std::string(300000, 'x');  // more than a pipe holds: input and output must interleave
  const auto r = RunProgram({"sh", "-c", "wc -c; echo oops >&2; exit 3"}, o);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "300000\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProgram, EnvironmentChangesSignalsTimeoutsAndMissingPrograms) {
  ProgramOptions o;
  o.env["PEL_KIT_PROBE"] = "set";
  o.env["HOME"] = std::nullopt;
  auto r = RunProgram({"sh", "-c", "echo \"$PEL_KIT_PROBE:${HOME-none}\""}, o);
  EXPECT_EQ(r.out, "set:none\n");

  r = RunProgram({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(r.exitCode, 128 + 15);

  ProgramOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  r = RunProgram({"sleep", "30"}, quick);
  EXPECT_TRUE(r.timedOut);

  r = RunProgram({"/nonexistent/program"});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_NE(r.err.find("cannot start"), std::string::npos);
}

TEST(Files, WriteThenReadAndRegistrySetters) {
  const std::string path = pel::testkit::RootPath("kit.bin");
  ASSERT_TRUE(pel::testkit::WriteFile(path, std::string("a\0b", 3)));
  EXPECT_EQ(pel::testkit::ReadFile(path), std::string("a\0b", 3));
  EXPECT_EQ(pel::testkit::ReadBytes(path).size(), 3u);
  EXPECT_EQ(pel::testkit::ReadFile(pel::testkit::RootPath("missing")), "");

  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, "Software\\Kit", "Count", 7), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, "Software\\Kit", "Name", "kit"), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kit", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  RegCloseKey(key);
}

}  // namespace

namespace {

TEST(ChildProcess, LinesBothWaysEndOfInputKillAndMissingPrograms) {
  pel::testkit::CChildProcess echo({"sh", "-c", "echo ready; while read line; do echo \"got $line\"; done; exit 4"});
  ASSERT_TRUE(echo.Started());
  EXPECT_EQ(echo.ReadLine(), "ready");
  ASSERT_TRUE(echo.WriteLine("one"));
  EXPECT_EQ(echo.ReadLine(), "got one");
  EXPECT_EQ(echo.Finish(), 4) << "the end of input ends the loop";

  pel::testkit::CChildProcess sleeper({"sleep", "30"});
  EXPECT_EQ(sleeper.ReadLine(std::chrono::milliseconds(50)), "") << "nothing within the time limit";
  sleeper.Kill(15);
  EXPECT_EQ(sleeper.Finish(), 128 + 15);

  pel::testkit::CChildProcess missing({"/nonexistent/program"});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.ReadLine(std::chrono::milliseconds(50)), "");
}

}  // namespace
