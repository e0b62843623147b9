// QUILLON as a process on the test's own bus: a reservation booked with quillonctl is
// recorded by a viewer process that QUILLON starts (the stand-in of tests/helpers), its
// weekly repetition follows; a QUILLON killed mid-recording leaves its tables whole, and
// the next start cleans the interrupted recording's row and records the rest.
#include "quillon_processes.h"

using namespace quillon_test;

namespace {

class QuillonRecording : public QuillonProcesses {};

int WeekdayBitOf(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return 1 << ((tm.tm_wday + 6) % 7);
}

TEST_F(QuillonRecording, AReservationIsRecordedAndItsWeeklyRepetitionFollows) {
  const std::time_t now = std::time(nullptr);
  const std::time_t start = now + 3, stop = now + 6;
  const std::string week = std::to_string(WeekdayBitOf(start));
  int rc = -1;
  // The times as the test worked them out (a relative "+3" would be counted from the moment
  // quillonctl runs, a second later on a busy machine).
  const std::string added = Ctl({"add", "予約テスト", "ドラマ::国内ドラマ", ClockText(start), ClockText(stop), week, "1", "0",
                                 "0x00010005", "1", "0"},
                                &rc);
  ASSERT_EQ(rc, 0) << added;
  ASSERT_EQ(added.rfind("hr 00000000 ", 0), 0u) << added;
  const std::string id = added.substr(12);

  ASSERT_TRUE(WaitFor([] { return Logged("1 UnlockCapture"); })) << pel::testkit::ReadFile(ViewerLogPath());
  const std::vector<std::string> expected{
      "1 started",
      "1 Initialize 0",
      "1 LockCapture",
      "1 SetChannel 1 5",
      "1 StartCapture 予約テスト|ドラマ::国内ドラマ|1|1|" + LocalStamp(start) + "|" + LocalStamp(stop) + "|",
      "1 StopCapture",
      "1 UnlockCapture",
  };
  auto calls = ViewerCalls();
  calls.resize(std::min(calls.size(), expected.size()));
  EXPECT_EQ(calls, expected);
  // The finished reservation is gone; its repetition a week later waits, with a new id.
  char when[32];
  std::tm tm{};
  const std::time_t next = start + 7 * 86400;
  localtime_r(&next, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::vector<std::string> listed;
  ASSERT_TRUE(WaitFor([&] {
    listed = Listed();
    return listed.size() == 1 && listed[0].find(when) != std::string::npos;
  })) << (listed.empty() ? "" : listed[0]);
  EXPECT_NE(listed[0].find("\t0\t[rec] 予約テスト\t"), std::string::npos)
      << "the title the viewer handed back is kept: " << listed[0];
  EXPECT_EQ(listed[0].find(id), std::string::npos) << "a new id";
  // The viewer was let go once nothing was active, and the table holds the repetition.
  EXPECT_TRUE(WaitFor([] { return Logged("1 exit"); }));
  const std::string table = pel::testkit::ReadFile(WorkFile("schedule.tbl"));
  EXPECT_NE(table.find(LocalStamp(next)), std::string::npos) << table;
}

TEST_F(QuillonRecording, AKilledManagerLosesNothingAndTheNextStartRecordsTheRest) {
  int rc = -1;
  const std::string added = Ctl({"add", "長い番組", "", "+2", "+7"}, &rc);
  ASSERT_EQ(rc, 0) << added;
  ASSERT_EQ(Ctl({"add", "次の番組", "", "+8", "+10"}, &rc).substr(0, 11), "hr 00000000");
  ASSERT_TRUE(WaitFor([] { return CountLogged("1 StartCapture") == 1; })) << pel::testkit::ReadFile(ViewerLogPath());
  // Once recording, the table holds the title the viewer handed back.
  std::string tableBefore;
  ASSERT_TRUE(WaitFor([&] {
    tableBefore = pel::testkit::ReadFile(WorkFile("schedule.tbl"));
    return tableBefore.find("[rec] ") != std::string::npos;
  })) << tableBefore;
  // The viewer marked its content row as being recorded on tuner 0.
  pel::db::CConnection db;
  ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
  auto marks = [&db] {
    pel::db::CStatement st;
    if (FAILED(db.Prepare("SELECT status_flag, tuner FROM content_data ORDER BY content_id DESC", st)) || st.Step() != S_OK) {
      return std::string("none");
    }
    return std::to_string(st.GetInt32(0)) + " " + std::to_string(st.GetInt32(1));
  };
  EXPECT_TRUE(WaitFor([&] { return marks() == "2 0"; })) << marks();

  const pid_t q = QuillonPid();
  ASSERT_GT(q, 0);
  ASSERT_EQ(::kill(q, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([q] { return ::kill(q, 0) != 0 || QuillonPidIfRunning() == 0; }));
  EXPECT_EQ(pel::testkit::ReadFile(WorkFile("schedule.tbl")), tableBefore) << "the tables are whole";
  EXPECT_FALSE(std::filesystem::exists(WorkFile("schedule.tbl.new")));
  // The orphaned viewer goes when its client has gone.
  EXPECT_TRUE(WaitFor([] { return Logged("1 exit"); }));
  EXPECT_EQ(marks(), "2 0") << "nobody has cleaned the row yet";

  // The next start cleans the row and records the rest.
  StartQuillon();
  const auto listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(marks(), "0 -1");
  EXPECT_TRUE(WaitFor([] { return CountLogged("2 StartCapture [rec] 長い番組|未設定::未設定|1|1|") == 1; }))
      << pel::testkit::ReadFile(ViewerLogPath());
  // The next reservation still runs, on the same viewer.
  EXPECT_TRUE(WaitFor([] { return CountLogged("2 StartCapture 次の番組|") == 1; })) << pel::testkit::ReadFile(ViewerLogPath());
  EXPECT_TRUE(WaitFor([] { return Listed().empty(); }));
}

}  // namespace
