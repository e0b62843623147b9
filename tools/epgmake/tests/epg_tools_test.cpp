// epgmake and epgdump as programs: a description written to files and dumped back.
#include "common/epg_describe.h"
#include "common/epg_file.h"
#include "common/epg_text.h"
#include "guidegrid/grid_layout.h"
#include "platform/win/codepage.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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

// The generated week as the readers read it: a station named by the install folder's
// station file, one performer per long text that the person index finds, and genre
// letters whose major names are the guide filter's (a "ドラマ" is filtered as ドラマ).
TEST(EpgTools, AGeneratedWeekFollowsTheReadersFormat) {
  const fs::path install = fs::path(std::getenv("PELORIN_ROOT")) / "install";
  fs::create_directories(install);
  std::string stationDb;
  ASSERT_TRUE(pel::Utf8ToCp932("[RUVURCodes]\r\n1301=ＮＨＫ総合・東京\r\n1302=とても長い名前の放送局でございます\r\n", stationDb));
  std::ofstream(install / "StationDB.ini", std::ios::binary) << stationDb;
  const fs::path dir = Fresh("readers");
  std::string out;
  ASSERT_EQ(RunTool({kTools + "/epgmake/epgmake", "--week", "2026-12-28", "2", "1301,1302,4242", dir.string()}, out), 0);
  fs::remove(install / "StationDB.ini");

  const struct {
    const char* file;
    const char* name;
  } names[] = {{"13011228.EPT", "ＮＨＫ総合・東京"}, {"13021229.EPT", "とても長い名前の放送"}, {"42421228.EPT", "ST4242"}};
  for (const auto& n : names) {
    ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / n.file).string()}, out), 0) << n.file;
    EXPECT_NE(out.find(std::string("\nname ") + n.name + "\n"), std::string::npos) << out;
  }

  // The genre table: every major genre of the filter, by its name.
  ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / ruvur::kGenreTableName).string()}, out), 0);
  std::map<std::string, std::string> table;
  for (const auto& l : Lines(out, false))
    if (l.rfind("genre ", 0) == 0) table[l.substr(6, 2)] = l.substr(9);
  for (const char* letter : {"B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}) {
    const char code[2] = {letter[0], '*'};
    ASSERT_NE(guidegrid::GenreNameOfCode(code), nullptr);
    EXPECT_EQ(table[std::string(letter) + "*"], guidegrid::GenreNameOfCode(code)) << letter;
  }

  // Each programme: its title's kind is its genre's filter name, and its long text names
  // the programme's performer in the person markup.
  const std::map<std::string, std::string> kind = {
      {"ニュース", "社会・報道"}, {"「朝の情報」", "趣味・暮らし"}, {"ドラマ", "ドラマ"}, {"[再]映画", "映画"},
      {"スポーツ", "スポーツ"},   {"天気予報", "社会・報道"},       {"アニメ", "アニメ・人形劇"}, {"音楽", "音楽"}};
  ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / "13011228.EPT").string()}, out), 0);
  std::map<std::string, std::string> titleOfId;
  int programmes = 0;
  for (const auto& l : Lines(out, false)) {
    if (l.rfind("program ", 0) != 0) continue;
    std::istringstream fields(l.substr(8));
    std::string start, end, id1, id2, genre, flag1, flag2, title;
    fields >> start >> end >> id1 >> id2 >> genre >> flag1 >> flag2;
    std::getline(fields, title);
    title = title.substr(1);
    ++programmes;
    const char major[2] = {genre[0], '*'};
    const char* filterName = guidegrid::GenreNameOfCode(major);
    ASSERT_NE(filterName, nullptr) << l;
    bool matched = false;
    for (const auto& [prefix, name] : kind)
      if (title.rfind(prefix, 0) == 0) {
        EXPECT_EQ(filterName, name) << l;
        EXPECT_EQ(guidegrid::FilterLetterOf(name), std::string(1, genre[0])) << l;
        matched = true;
      }
    EXPECT_TRUE(matched) << l;
    titleOfId[id1] = title;
  }
  EXPECT_EQ(programmes, 24);
  ASSERT_EQ(RunTool({kTools + "/epgdump/epgdump", (dir / "13011228.EP1").string()}, out), 0);
  int texts = 0;
  for (const auto& l : Lines(out, false)) {
    if (l.rfind("ext ", 0) != 0) continue;
    const std::size_t blank = l.find(' ', 4);
    std::string cp932;
    ASSERT_TRUE(ruvur::UnescapeEpgText(l.substr(blank + 1), cp932)) << l;
    std::vector<std::string> persons;
    ASSERT_TRUE(ruvur::ExtractPersonNames(cp932, persons));
    ASSERT_EQ(persons.size(), 1u) << l;
    std::string person;
    ASSERT_TRUE(pel::Cp932ToUtf8(persons[0], person));
    EXPECT_FALSE(person.empty()) << l;
    EXPECT_NE(l.find("<pp" + person + ";"), std::string::npos) << l;
    EXPECT_EQ(titleOfId.count(l.substr(4, blank - 4)), 1u) << l;
    ++texts;
  }
  EXPECT_EQ(texts, 24);
}
