// The table files: CP932 fixtures read and written back byte for byte through the
// scheduler's load and save, the line rules one case at a time, the writer's handling of
// control characters and long titles, and a save that cannot complete.
#include "scheduler/reservation_table.h"
#include "scheduler/scheduler.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// This host ignores updates and leaves message display to the interface's default, so it suits
// tests that check files and reservations but not what the user is told.
class CNullHost final : public ISchedulerHost {
 public:
  void FireUpdate(UINT) override {}
};

// The fields are local time, as in the table files, so a parsed start or stop can be compared
// directly with a value built here.
Time At(int y, int mo, int d, int h, int mi, int s = 0) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi, s)); }

// The folder is created here because the tests copy or write their files into it straight
// afterwards. Only the two table paths are set; a test that needs a rules file sets that path
// itself.
SchedulerConfig ConfigIn(const fs::path& folder) {
  fs::create_directories(folder);
  SchedulerConfig c;
  c.tuners = 2;
  c.schedulePath = folder / "schedule.tbl";
  c.retrievedPath = folder / "retrieved.tbl";
  return c;
}

TEST(ReservationTable, FixturesComeBackByteForByte) {
  const fs::path work = pel::testkit::RootPath("work");
  const SchedulerConfig config = ConfigIn(work);
  // This test does not empty its folder first, so a table from an earlier run may still be there.
  // Without overwrite_existing the copy would then throw.
  fs::copy_file(PEL_TEST_DATA_DIR "/schedule.tbl", config.schedulePath, fs::copy_options::overwrite_existing);
  fs::copy_file(PEL_TEST_DATA_DIR "/retrieved.tbl", config.retrievedPath, fs::copy_options::overwrite_existing);
  CNullHost host;
  // The clock is fixed, so what is loaded does not depend on the day the test runs.
  CScheduler scheduler(config, host, [] { return At(2027, 1, 1, 0, 0); });
  // A keyword line's quality is its rule's: the rules of the fixture record in quality 1.
  for (auto& rule : scheduler.Rules()) rule->SetQuality(1);
  ASSERT_TRUE(scheduler.LoadTables());
  // This is an ASSERT because the checks below index up to w[6]. The last two entries are the
  // keyword reservations.
  ASSERT_EQ(scheduler.Waiting().size(), 7u);
  ASSERT_TRUE(scheduler.SaveTables());
  // The comparison is of raw bytes, so a changed line end, field order or character encoding would
  // fail it even if the reservations themselves were equal.
  EXPECT_EQ(pel::testkit::ReadFile(config.schedulePath), pel::testkit::ReadFile(PEL_TEST_DATA_DIR "/schedule.tbl"));
  EXPECT_EQ(pel::testkit::ReadFile(config.retrievedPath), pel::testkit::ReadFile(PEL_TEST_DATA_DIR "/retrieved.tbl"));

  // What the lines became.
  const auto& w = scheduler.Waiting();
  // 3000000000 is above 2147483647, the largest signed 32-bit value, so the id has to survive as
  // an unsigned number.
  EXPECT_EQ(w[0]->id, 3000000000u);
  EXPECT_EQ(w[0]->title, "ｱﾆﾒ劇場～第1話～");
  EXPECT_EQ(w[0]->genre, "アニメ・特撮::国内アニメ");
  // Bit 0 is Monday and bit 6 is Sunday, so 0x1F, with bits 0 to 4 set, means Monday to Friday.
  EXPECT_EQ(w[0]->daysMask, 0x1Fu);
  EXPECT_EQ(w[0]->kind, RK_ManualLow);
  EXPECT_EQ(w[0]->server, 1u);
  EXPECT_EQ(w[0]->channelWord, 0x00010005u);
  EXPECT_EQ(w[2]->title, "") << "an empty title stays a field of its own";
  EXPECT_EQ(w[2]->quality, -1);
  EXPECT_EQ(w[2]->kind, RK_ManualHigh);
  EXPECT_EQ(w[3]->extend, -1);
  EXPECT_EQ(w[3]->server, 0xFFFFFFFFu);
  EXPECT_EQ(FormatTableLine(*w[4], false).size(), kMaxLineBytes) << "the title that fills the line";
  // Titles are held as UTF-8, where this character takes three bytes. The six bytes compared are
  // therefore two characters, although the same text takes four bytes in the CP932 file.
  EXPECT_EQ(w[4]->title.substr(0, 6), "ああ");
  ASSERT_TRUE(w[5]->IsKeyword());
  EXPECT_EQ(w[5]->Rule()->GetIndex(), 0u);
  EXPECT_EQ(w[5]->tuner, 1) << "the rule lets the scheduler choose the tuner";
  // The cast is to a reference, so it throws if the loader built a plain reservation from the
  // keyword line. The line thus checks the type as well as the key.
  EXPECT_EQ(dynamic_cast<CKeywordReservation&>(*w[5]).programmeKey, 0x00000001ABCDEF01ull);
  // Index 9 is the highest that the reader accepts; the line rules below refuse 10.
  EXPECT_EQ(w[6]->Rule()->GetIndex(), 9u);
  for (const auto& r : w) EXPECT_EQ(r->state, RS_Waiting);
}

TEST(ReservationTable, LineRules) {
  const std::string key = "0000000000010005";
  // Eight fields, each closed by its tab, so that appending the key gives the shortest line the
  // reader accepts. Cases that damage an earlier field spell the whole line out instead.
  const std::string base = "5\tT\tG\t20270105190000\t20270105193000\t0000000\t1\t1\t";
  struct Case {
    const char* what;
    std::string line;
    bool read;
  } cases[] = {
      {"nine fields", base + key, true},
      {"nine fields with CR LF", base + key + "\r\n", true},
      {"twelve digits", "5\tT\tG\t202701051900\t202701051930\t0000000\t1\t1\t" + key, true},
      {"thirteen digits", "5\tT\tG\t2027010519000\t20270105193000\t0000000\t1\t1\t" + key, false},
      {"month 13", "5\tT\tG\t20271305190000\t20270105193000\t0000000\t1\t1\t" + key, false},
      {"year 0", "5\tT\tG\t00000105190000\t20270105193000\t0000000\t1\t1\t" + key, false},
      {"days of eight", "5\tT\tG\t20270105190000\t20270105193000\t00000000\t1\t1\t" + key, false},
      {"days with a 2", "5\tT\tG\t20270105190000\t20270105193000\t0000020\t1\t1\t" + key, false},
      {"key of fifteen", base + key.substr(1), false},
      {"key of zero", base + "0000000000000000", false},
      {"key not hexadecimal", base + "000000000001000G", false},
      {"eight fields", "5\tT\tG\t20270105190000\t20270105193000\t0000000\t1\t1", false},
      {"kind 5", base + key + "\t0\t5\t0", false},
      {"rule index 9", base + key + "\t0\t1\t0\t9\t0000000000000001", true},
      {"rule index 10", base + key + "\t0\t1\t0\t10\t0000000000000001", false},
      {"a control character in the title", "5\tT\x01x\tG\t20270105190000\t20270105193000\t0000000\t1\t1\t" + key, false},
      {"a CR inside the line", "5\tT\rx\tG\t20270105190000\t20270105193000\t0000000\t1\t1\t" + key, false},
      {"two tabs are two separators", "5\tT\t\tG\t20270105190000\t20270105193000\t0000000\t1\t1\t" + key, false},
      {"a line of 1023 bytes", "5\t" + std::string(1023 - 2 - (base.size() - 2) - key.size(), 'x') + base.substr(1) + key,
       false},
      {"invalid CP932", "5\t\x81\tG\t20270105190000\t20270105193000\t0000000\t1\t1\t" + key, false},
  };
  // EXPECT lets the loop go on after a failure, and the case's own text names the rule that broke.
  for (const auto& c : cases) EXPECT_EQ(ParseTableLine(c.line).has_value(), c.read) << c.what;

  // A line of nine fields stops at the key, so the values checked next are the defaults for the
  // fields left out. The rule index defaults to -1 because 0 is a real rule.
  const auto nine = ParseTableLine(base + key);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->extend, 0);
  EXPECT_EQ(nine->kind, RK_Manual);
  EXPECT_EQ(nine->tuner, 0);
  EXPECT_EQ(nine->ruleIndex, -1);
  EXPECT_EQ(nine->start, At(2027, 1, 5, 19, 0));
  // Twelve digits leave out the seconds. The stop reads as 24:30 on 5 January and is carried over
  // to 00:30 on 6 January.
  const auto twelve = ParseTableLine("5\tT\tG\t202701051900\t202701052430\t0000000\t1\t1\t" + key);
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->stop, At(2027, 1, 6, 0, 30)) << "hour 24 counts into the next day";
}

TEST(ReservationTable, FieldReaders) {
  // The reader is lenient where the line rules are strict. A leading minus gives -1 whatever
  // follows, digits are taken up to the first other character, and no digits give 0. Large values
  // wrap at 32 bits: 4294967297 is 2^32 + 1 and becomes 1.
  struct NumberCase {
    const char* text;
    std::int32_t value;
  } numbers[] = {{"", 0}, {"-7", -1}, {"-", -1}, {"12ab", 12}, {"x", 0}, {"3000000000", static_cast<std::int32_t>(3000000000u)},
                 {"4294967297", 1}};
  for (const auto& c : numbers) EXPECT_EQ(ParseTableNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ParseTableKey("0000000100010005"), 0x0000000100010005ull);
  EXPECT_EQ(ParseTableKey("abcdefABCDEF0123\n"), 0xabcdefABCDEF0123ull) << "one more character may follow";
  // Two characters after the sixteen digits are too many. The result 0 stands for an unreadable
  // key, which fits with a line whose key is zero being refused.
  EXPECT_EQ(ParseTableKey("abcdefABCDEF0123xy"), 0u);
  // Characters 0, 2, 4 and 6 are set, giving 1 + 4 + 16 + 64 = 0x55. The fallback 99 differs from
  // that, so a refused field cannot pass for a good one.
  EXPECT_EQ(ParseTableDays("1010101").value_or(99), 0x55u);
}

TEST(ReservationTable, TheWriterKeepsEveryLineReadable) {
  const Time t = At(2027, 1, 5, 19, 0);
  CReservation tabs("a\tb\rc\nd", "ジャンル\t::x", t, t + 60, 0, 1, 0x00010005, 0, 1, 0, 0, RK_Manual, 42, t);
  const std::string line = FormatTableLine(tabs, false);
  // The formatted line carries no line end of its own, so it is added here as it would stand in
  // the file. Tabs and line breaks inside a field would split the line, which is why the writer
  // turns each into one space.
  const auto back = ParseTableLine(line + "\r\n");
  ASSERT_TRUE(back) << line;
  EXPECT_EQ(back->title, "a b c d");
  EXPECT_EQ(back->genre, "ジャンル ::x");

  // Every state writes the same line: the tables keep no state.
  for (int state : {RS_Waiting, RS_Prepared, RS_Recording, RS_Finished}) {
    tabs.state = state;
    EXPECT_EQ(FormatTableLine(tabs, false), line);
  }

  // A title too long for the reader is shortened at a character boundary.
  CReservation longTitle(std::string(601, 'x'), "", t, t + 60, 0, 1, 0x00010005, 0, 1, 0, 0, RK_Manual, 43, t);
  // In CP932 these characters take two bytes each, so the title alone comes to 601 + 800 = 1401
  // bytes.
  for (int i = 0; i < 400; ++i) longTitle.title += "あ";
  const std::string cut = FormatTableLine(longTitle, false);
  EXPECT_LE(cut.size(), kMaxLineBytes);
  // Cutting between two-byte characters can leave at most one byte unused. A larger gap would mean
  // that more of the title was dropped than necessary.
  EXPECT_GE(cut.size(), kMaxLineBytes - 1);
  const auto cutBack = ParseTableLine(cut);
  // Half a character at the cut would be invalid CP932, and the reader would refuse the whole
  // line.
  ASSERT_TRUE(cutBack);
  EXPECT_EQ(cutBack->title.substr(0, 601), std::string(601, 'x'));
  // The empty genre was replaced by the placeholder, and finding it here shows that the fields
  // after the shortened title are still in their places.
  EXPECT_EQ(cutBack->genre, kUnsetGenre);
}

TEST(ReservationTable, ASaveThatCannotCompleteChangesNeitherFile) {
  const fs::path work = pel::testkit::RootPath("work-fail");
  const SchedulerConfig config = ConfigIn(work);
  // The old contents are not valid table lines, so finding them again later proves that the files
  // were left alone rather than rewritten.
  ASSERT_TRUE(pel::testkit::WriteFile(config.schedulePath, "old schedule\r\n"));
  ASSERT_TRUE(pel::testkit::WriteFile(config.retrievedPath, "old retrieved\r\n"));
  // The retrieved table's temporary name is taken by a folder: it cannot be written.
  fs::create_directories(config.retrievedPath.string() + ".new");
  const Time t = At(2027, 1, 5, 19, 0);
  auto r = std::make_shared<CReservation>("a", "", t, t + 60, 0, 1, 0x00010005, 0, 1, 0, 0, RK_Manual, 5, t);
  EXPECT_FALSE(WriteTables(config.schedulePath, config.retrievedPath, {r}));
  // Only the retrieved table is blocked, yet the schedule table must keep its old contents too:
  // the pair changes together or not at all.
  EXPECT_EQ(pel::testkit::ReadFile(config.schedulePath), "old schedule\r\n");
  EXPECT_EQ(pel::testkit::ReadFile(config.retrievedPath), "old retrieved\r\n");
  // The failed save must also clear away the temporary file of the table that could be written.
  EXPECT_FALSE(fs::exists(config.schedulePath.string() + ".new"));
  fs::remove(config.retrievedPath.string() + ".new");
  EXPECT_TRUE(WriteTables(config.schedulePath, config.retrievedPath, {r}));
  // The only reservation is a manual one and belongs in the schedule table. The retrieved table is
  // still written, as an empty file, so its old lines do not linger.
  EXPECT_EQ(pel::testkit::ReadFile(config.retrievedPath), "");
  EXPECT_EQ(pel::testkit::ReadFile(config.schedulePath), FormatTableLine(*r, false) + "\r\n");
}

// Keeps the messages in the order they arrive, so a test can check both how many there were and
// what they said.
class CMessageHost final : public ISchedulerHost {
 public:
  void FireUpdate(UINT) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// Lines of a table that cannot be read are not lost with the next save: the file as it was
// is set aside beside it first (a second damaged table gets a name of its own), and the
// manager says how many lines it passed over and where the file went.
TEST(ReservationTable, ATableWithUnreadLinesIsSetAsideBeforeItIsWrittenAgain) {
  const fs::path work = pel::testkit::RootPath("work-unread");
  // Files set aside by an earlier run would take the names expected below, so the folder has to
  // start empty.
  fs::remove_all(work);
  const SchedulerConfig config = ConfigIn(work);
  const std::string good = pel::testkit::ReadFile(PEL_TEST_DATA_DIR "/schedule.tbl");
  const std::size_t cut = good.find("\r\n") + 2;
  // The added line ends after its second field, far short of the nine required. It stands after
  // the first good line, so the reader has to carry on past it to reach the rest.
  const std::string damaged = good.substr(0, cut) + "3000000077\t\x83\x6A\x83\x85\r\n" + good.substr(cut);
  // The folder is not cleared between rounds. The second round therefore finds the first name
  // taken and has to use the one ending in .1.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The save at the end of the first round leaves a clean table, so the damage has to be put
    // back for the second.
    ASSERT_TRUE(pel::testkit::WriteFile(config.schedulePath.string(), damaged));
    fs::copy_file(PEL_TEST_DATA_DIR "/retrieved.tbl", config.retrievedPath, fs::copy_options::overwrite_existing);
    // A fresh host for each round keeps the message count below from including the round before.
    CMessageHost host;
    CScheduler scheduler(config, host, [] { return At(2027, 1, 1, 0, 0); });
    for (auto& rule : scheduler.Rules()) rule->SetQuality(1);
    scheduler.LoadTables();
    EXPECT_EQ(scheduler.Waiting().size(), 7u) << "the other lines are read";
    const fs::path aside = work / (round == 0 ? "schedule.tbl.unread" : "schedule.tbl.unread.1");
    ASSERT_TRUE(fs::exists(aside));
    // The whole file is set aside, good lines included, not just the line that failed.
    EXPECT_EQ(pel::testkit::ReadFile(aside), damaged);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find(aside.string()), std::string::npos) << host.messages[0];
    EXPECT_NE(host.messages[0].find("1 行"), std::string::npos) << host.messages[0];
    ASSERT_TRUE(scheduler.SaveTables());
    // The bad line is gone from the saved table and the remaining lines match the undamaged
    // fixture byte for byte.
    EXPECT_EQ(pel::testkit::ReadFile(config.schedulePath), good);
  }
  EXPECT_FALSE(fs::exists(work / "retrieved.tbl.unread")) << "a table read whole stays where it is";
}

// A rules file that cannot be read (bytes that are no CP932 text) is told about, and the
// save after it leaves the file as it was instead of writing the default rules over it.
TEST(ReservationTable, AnUnreadableRulesFileIsToldAndKept) {
  const fs::path work = pel::testkit::RootPath("work-rules");
  fs::remove_all(work);
  SchedulerConfig config = ConfigIn(work);
  config.rulesPath = work / "searchkey.ini";
  const std::string damaged = "[Key01]\r\nTitle=\x81\x7F\xFF\xFE\r\nEnable=1\r\n";
  ASSERT_TRUE(pel::testkit::WriteFile(config.rulesPath.string(), damaged));
  CMessageHost host;
  CScheduler scheduler(config, host, [] { return At(2027, 1, 1, 0, 0); });
  scheduler.LoadTables();
  // Neither table exists in this folder, so the single message also shows that missing tables are
  // not reported.
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find(config.rulesPath.string()), std::string::npos) << host.messages[0];
  // The return value is left unchecked, as the test concerns only what happens to the rules file.
  scheduler.SaveTables();
  EXPECT_EQ(pel::testkit::ReadFile(config.rulesPath), damaged);
}

// The keyword rules' table is read when the users' table is missing (a first start, or a
// table deleted): its reservations are kept, and the next save writes them back.
TEST(ReservationTable, AMissingScheduleTableDoesNotEmptyTheKeywordTable) {
  const fs::path work = pel::testkit::RootPath("work-missing");
  fs::remove_all(work);
  const SchedulerConfig config = ConfigIn(work);
  fs::copy_file(PEL_TEST_DATA_DIR "/retrieved.tbl", config.retrievedPath);
  CMessageHost host;
  CScheduler scheduler(config, host, [] { return At(2027, 1, 1, 0, 0); });
  for (auto& rule : scheduler.Rules()) rule->SetQuality(1);
  scheduler.LoadTables();
  // Both reservations come from the retrieved table, the only one present.
  EXPECT_EQ(scheduler.Waiting().size(), 2u);
  ASSERT_TRUE(scheduler.SaveTables());
  EXPECT_EQ(pel::testkit::ReadFile(config.retrievedPath), pel::testkit::ReadFile(PEL_TEST_DATA_DIR "/retrieved.tbl"));
  // A missing table is not treated as a damaged one, so the user is told nothing.
  EXPECT_TRUE(host.messages.empty());
}

}  // namespace
