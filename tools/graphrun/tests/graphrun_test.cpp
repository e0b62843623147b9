// graphrun on files of a source the test registers, and the command's argument errors.
#include "tools/graphrun/graphrun.h"
#include "testkit/testkit.h"

#include "platform/dshow/tests/graph_filters.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string WriteNums(const std::string& name, const std::string& payload) {
  const char* root = std::getenv("PELORIN_ROOT");
  const std::string path = std::string(root ? root : "/tmp") + "/" + name;
  std::ofstream(path, std::ios::binary) << "NUMS" << payload;
  return path;
}

struct RunResult {
  int code;
  std::string out, err;
};
RunResult GraphRun(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = pel::GraphRun(args, out, err);
  return {code, out.str(), err.str()};
}

void SetMerit(AMOVIESETUP_FILTER setup, DWORD merit) {
  setup.dwMerit = merit;
  ASSERT_EQ(pel::RegisterFilter(setup), S_OK);
}

TEST(GraphRunTool, RendersARegisteredSourceToCompletionAndPrintsTheGraph) {
  graphf::RegisterOnce();
  const std::string file = WriteNums("three.nums", std::string("\x01\x02\x03", 3));
  RunResult r = GraphRun({file});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("render: 0x00000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Converter High {6A1F0001-2C3B-4D5E-8F60-718293A4B5C6}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(file + ".Output -> Converter High.XForm In"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converter High.XForm Out -> Renderer B.In"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Video/{42424242-0000-0010-8000-00AA00389B71}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EC_COMPLETE (0x00000001)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result: complete"), std::string::npos) << r.out;

  // Without a renderer of type B the stream cannot be rendered, unless null renderers end it.
  SetMerit(graphf::kRenderSetup, MERIT_DO_NOT_USE);
  r = GraphRun({file});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot render"), std::string::npos) << r.err;
  r = GraphRun({"--null", file});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Converter High.XForm Out -> Null Renderer.In"), std::string::npos) << r.out;
  SetMerit(graphf::kRenderSetup, MERIT_NORMAL);
}

TEST(GraphRunTool, BadArgumentsAndMissingFiles) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 2},
      {{"--timeout"}, 2},
      {{"--timeout", "0", "x.nums"}, 2},
      {{"--bogus", "x.nums"}, 2},
      {{"a.nums", "b.nums"}, 2},
      {{"/nonexistent/dir/x.nums"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    EXPECT_EQ(GraphRun(c.args).code, c.code);
  }
}

TEST(GraphRunTool, TheCommandAnswersUsageErrorsWithCodeTwo) {
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/graphrun/graphrun";
  EXPECT_EQ(pel::testkit::RunProgram({tool}).exitCode, 2);
}

}  // namespace
