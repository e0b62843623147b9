// contentdb on a new instance root: a registered recording is listed with its file.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTool = std::string(PEL_BINARY_DIR) + "/tools/contentdb/contentdb";

TEST(ContentDb, RegisteredRecordingIsListedWithItsFile) {
  const std::string file = pel::testkit::RootPath("show.mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(file, std::string(4096, 'x')));
  const auto reg = pel::testkit::RunProgram({kTool, "register", file, "--title", "Evening News", "--genre", "News",
                                             "--seconds", "1800"});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  const std::string id = reg.out.substr(0, reg.out.find('\n'));
  ASSERT_FALSE(id.empty());

  const auto list = pel::testkit::RunProgram({kTool, "list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, id + "\tEvening News\tstatus=0\ttuner=-1\t0:30:00\tfiles=1\n");
  const auto files = pel::testkit::RunProgram({kTool, "files", id});
  EXPECT_EQ(files.out, "0\t4096\tMPEG2\t" + file + "\n");
}

TEST(ContentDb, BadArgumentsAndMissingFilesFailClearly) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 2}, {{"files"}, 2}, {{"files", "x"}, 2}, {{"register"}, 2},
      {{"register", "/nonexistent.mpg"}, 1}, {{"frobnicate"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = pel::testkit::RunProgram(argv);
    EXPECT_EQ(r.exitCode, c.code) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_FALSE(r.err.empty());
  }
}

// The length of a registered recording is the one given, however long the tool itself
// takes: here every reading of the clock is a second after the one before, as when the
// machine is so loaded that a second passes between two database writes.
TEST(ContentDb, RegisteredLengthIsTheGivenOneOnASlowMachine) {
  const std::string root = pel::testkit::RootPath("slow");
  std::filesystem::create_directories(root);
  pel::testkit::ProgramOptions slow;
  slow.env["PELORIN_ROOT"] = root;
  slow.env["LD_PRELOAD"] = std::string(PEL_SLOW_CLOCK);
  slow.env["ASAN_OPTIONS"] = std::string("verify_asan_link_order=0");
  const struct {
    const char* seconds;
    const char* length;
  } cases[] = {{"1800", "0:30:00"}, {"0", "0:00:00"}, {"1", "0:00:01"}, {"3661", "1:01:01"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string file = root + "/clip" + c.seconds + ".mpg";
    ASSERT_TRUE(pel::testkit::WriteFile(file, std::string(188, 'x')));
    const auto reg = pel::testkit::RunProgram({kTool, "register", file, "--seconds", c.seconds}, slow);
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
    const std::string id = reg.out.substr(0, reg.out.find('\n'));
    ASSERT_FALSE(id.empty());
    expected.push_back(id + "\tclip" + c.seconds + "\tstatus=0\ttuner=-1\t" + c.length + "\tfiles=1");
  }
  const auto list = pel::testkit::RunProgram({kTool, "list"}, slow);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::vector<std::string> lines;
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected);
}

}  // namespace
