// epgmake and epgdump as programs: a description written to files and dumped back.
#include "common/epg_file.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kTools = std::string(PEL_BINARY_DIR) + "/tools";

// Runs argv, returns the exit code and stdout.
int RunTool(const std::vector<std::string>& args, std::string& out) {
  const auto run = pel::testkit::RunProgram(args);
  out = run.out;
  return run.exitCode;
}

std::vector<std::string> Lines(const std::string& text, bool keepComments) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && (keepComments || line[0] != '#')) lines.push_back(line);
  return lines;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path Fresh(const std::string& name) {
  fs::path dir = fs::path(std::getenv("PELORIN_ROOT")) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(EpgTools, MakeThenDumpRoundTripsAStationDayInBothEncodings) {
  const std::string desc = ReadText(fs::path(PEL_TEST_DATA_DIR) / "day.txt");
  for (const char* encoding : {"0", "1"}) {
    const fs::path dir = Fresh(std::string("day") + encoding);
    const fs::path descPath = dir / "day.txt";
    std::ofstream(descPath) << "encoding " << encoding << "\n" << desc;
    std::string out;
    ASSERT_EQ(RunTool({kTools + "/epgmake/epgmake", descPath.string(), dir.string()}, out), 0);
    EXPECT_EQ(Lines(out, true), (std::vector<std::string>{"01231220.EPT", "01231220.EP1", "01231220.EP2",
                                                           "KC000001.KCT", "ZZZZZZZZ.TCT", "MA000001.MTT"}));

    // Every line of the description comes back from the dumps, and nothing else.
    std::multiset<std::string> dumped;
    for (const char* name : {"01231220.EPT", "01231220.EP1", "01231220.EP2", "KC000001.KCT", "ZZZZZZZZ.TCT",
                             "MA000001.MTT"}) {
      ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / name).string()}, out), 0) << name;
      for (const auto& l : Lines(out, false)) dumped.insert(l);
    }
    std::set<std::string> expected;
    for (const auto& l : Lines(ReadText(descPath), false)) expected.insert(l);
    EXPECT_EQ(std::set<std::string>(dumped.begin(), dumped.end()), expected) << "encoding " << encoding;
    // Programme and long-text records appear once each, in file order.
    ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / "01231220.EPT").string()}, out), 0);
    std::vector<std::string> programs;
    for (const auto& l : Lines(out, false))
      if (l.rfind("program ", 0) == 0) programs.push_back(l);
    ASSERT_EQ(programs.size(), 4u);
    EXPECT_EQ(programs[1], "program 21:00:00 22:30:00 2147483648 0 CB 2 0 ドラマ◇第1話<VV主演;俳優VV>");
    EXPECT_EQ(programs[3], "program 25:30:00 26:00:00 1004 0 E\\x81 0 0 \\x85\\x40");
  }
}

// What epgdump prints reads back into epgmake: the files made from a dump are the files
// that were dumped, byte for byte, also for genre codes and pairs that hold a space.
TEST(EpgTools, DumpReadsBackIntoMakeAsTheSameFiles) {
  const fs::path dir = Fresh("roundtrip");
  const fs::path descPath = dir / "day.txt";
  std::ofstream(descPath) << ReadText(fs::path(PEL_TEST_DATA_DIR) / "day.txt")
                          << "program 26:00:00 27:00:00 1005 0 A\\x20 0 0 space in the code\n"
                          << "program 27:00:00 28:00:00 1006 0 \\x20\\x20 0 0  two spaces \n"
                          << "genre B\\x20 pair with a space\n"
                          << "genre \\x20* \n";
  const fs::path made = dir / "made";
  fs::create_directories(made);
  std::string out;
  ASSERT_EQ(RunTool({kTools + "/epgmake/epgmake", descPath.string(), made.string()}, out), 0);
  for (const char* name : {"01231220.EPT", "01231220.EP1", "01231220.EP2", "KC000001.KCT", "ZZZZZZZZ.TCT",
                           "MA000001.MTT"}) {
    SCOPED_TRACE(name);
    std::string dump;
    ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (made / name).string()}, dump), 0);
    const fs::path again = dir / (std::string(name) + ".d");
    fs::create_directories(again);
    std::ofstream(again / "dump.txt") << dump;
    ASSERT_EQ(RunTool({kTools + "/epgmake/epgmake", (again / "dump.txt").string(), again.string()}, out), 0) << dump;
    EXPECT_EQ(ReadText(again / name), ReadText(made / name)) << dump;
  }
}

TEST(EpgTools, ErrorsAreReported) {
  const fs::path dir = Fresh("errors");
  struct Case {
    const char* desc;
  } cases[] = {{"station 1\nday 2026-12-20\nprogram 20:00:00 21:00:00 1 2 A 0 0 x\n"},
               {"station 1\nday 2026-13-20\n"},
               {"station 1\nday 2026-12-20\nbogus 1\n"},
               {"station 1\nday 2026-12-20\nprogram 20:00:00 21:00:00 1 2 AB 4 0 x\n"},
               {"station 1\nday 2026-12-20\nname ABCDEFGHIJKLMNOPQRSTU\n"},
               {"program 20:00:00 21:00:00 1 2 AB 0 0 x\n"}};
  for (const Case& c : cases) {
    const fs::path p = dir / "bad.txt";
    std::ofstream(p, std::ios::trunc) << c.desc;
    std::string out;
    EXPECT_EQ(RunTool({kTools + "/epgmake/epgmake", p.string(), dir.string()}, out), 1) << c.desc;
  }
  std::ofstream(dir / "01230101.EPT", std::ios::binary) << "not an EPG file at all, but long enough for a header .";
  std::string out;
  EXPECT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / "01230101.EPT").string()}, out), 1);
}

// A file that is not regular is read through a bounded window: /dev/zero is refused as
// larger than any EPG file, and the files after it are still dumped.
TEST(EpgTools, DumpOfADeviceIsBounded) {
  const fs::path dir = Fresh("device");
  std::string out;
  const fs::path descPath = dir / "day.txt";
  std::ofstream(descPath) << ReadText(fs::path(PEL_TEST_DATA_DIR) / "day.txt");
  ASSERT_EQ(RunTool({kTools + "/epgmake/epgmake", descPath.string(), dir.string()}, out), 0);
  EXPECT_EQ(RunTool({kTools + "/epgdump/epgdump", "/dev/zero", (dir / "01231220.EPT").string()}, out), 1);
  EXPECT_NE(out.find("station 123"), std::string::npos);
}

TEST(EpgTools, WeekOfGuideData) {
  const fs::path dir = Fresh("week");
  std::string out;
  ASSERT_EQ(RunTool({kTools + "/epgmake/epgmake", "--week", "2026-12-28", "7", "101,102", dir.string()}, out), 0);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u * 7u * 2u + 1u);
  EXPECT_TRUE(names.count("01020103.EPT"));  // the year turns inside the week
  EXPECT_TRUE(names.count("01011228.EP1"));
  EXPECT_TRUE(names.count("KC000001.KCT"));
  ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / "01020103.EPT").string()}, out), 0);
  EXPECT_NE(out.find("day 2027-01-03"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n') >= 24, true);
}
