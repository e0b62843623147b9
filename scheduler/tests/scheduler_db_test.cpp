// The reservation manager's database work on a real SQLite file: the clean-up of the
// marks an interrupted recording left, the recorded bytes of a storage folder, and the
// channel word of a station.
#include "scheduler/scheduler_db.h"
#include "testkit/testkit.h"

#include "platform/db/database.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quillon;

namespace {

class SchedulerDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    ASSERT_EQ(db.Execute("DELETE FROM file_data; DELETE FROM content_data;"), S_OK);
  }
  void Content(int id, int status, int tuner, int importForm) {
    ASSERT_EQ(db.Execute("INSERT INTO content_data (content_id, content_title, status_flag, tuner, import_form) VALUES (" +
                         std::to_string(id) + ", 'c', " + std::to_string(status) + ", " + std::to_string(tuner) + ", " +
                         std::to_string(importForm) + ")"),
              S_OK);
  }
  void File(int content, const std::string& uri, long long size) {
    pel::db::CStatement st;
    ASSERT_EQ(db.Prepare("INSERT INTO file_data (content_id, file_uri, file_size) VALUES (?, ?, ?)", st), S_OK);
    st.BindInt32(1, content);
    st.BindText(2, uri);
    st.BindInt64(3, size);
    ASSERT_EQ(st.Step(), S_FALSE);
  }
  std::string Marks(int id) {
    pel::db::CStatement st;
    if (FAILED(db.Prepare("SELECT status_flag, tuner FROM content_data WHERE content_id = " + std::to_string(id), st)) ||
        st.Step() != S_OK) {
      return "none";
    }
    return std::to_string(st.GetInt32(0)) + " " + std::to_string(st.GetInt32(1));
  }
  pel::db::CConnection db;
};

TEST_F(SchedulerDb, ResetRecordingMarksCleansOnlyTheMarkedRows) {
  Content(1, 2, 1, 3);   // left by a crashed recording on tuner 1
  Content(2, 0, -1, 3);  // clean
  Content(3, 1, -1, 2);  // left by a viewer that played it
  Content(4, 0, 0, 3);
  EXPECT_EQ(ResetRecordingMarks(), 3) << "the clean row is not written";
  for (int id : {1, 2, 3, 4}) EXPECT_EQ(Marks(id), "0 -1") << id;
  EXPECT_EQ(ResetRecordingMarks(), 0);
}

// A file in the database's place that is no database: the clean-up fails and says which
// file it could not read; the file keeps its bytes and no journal is made beside it.
TEST(SchedulerDbDamaged, ResetRecordingMarksLeavesAnUnreadableFileAsItIs) {
  namespace fs = std::filesystem;
  const fs::path path = pel::db::DatabasePath();
  const fs::path aside = path.string() + ".kept";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    fs::rename(path.string() + suffix, aside.string() + suffix, ec);
  }
  const std::string garbage = "these bytes are not a database\n" + std::string(5000, 'x');
  ASSERT_TRUE(pel::testkit::WriteFile(path.string(), garbage));
  std::string failure;
  EXPECT_EQ(ResetRecordingMarks(&failure), -1);
  EXPECT_NE(failure.find(path.string()), std::string::npos) << failure;
  EXPECT_EQ(pel::testkit::ReadFile(path.string()), garbage);
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  EXPECT_EQ(RecordedBytesInFolder("/srv/Video"), 0u);
  EXPECT_EQ(pel::testkit::ReadFile(path.string()), garbage);
  fs::remove(path);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    fs::rename(aside.string() + suffix, path.string() + suffix, ec);
  }
}

TEST_F(SchedulerDb, RecordedBytesInFolder) {
  Content(1, 0, -1, 3);
  Content(2, 0, -1, 1);  // imported: not the suite's recording
  Content(3, 0, -1, 2);
  File(1, "/srv/Video/a.mpg", 1000);
  File(1, "/srv/Video/a_2.mpg", 200);  // a continuation file of the same recording
  File(2, "/srv/Video/imported.mpg", 50000);
  File(3, "/srv/Video2/b.mpg", 30);
  File(3, "/srv/Vx_deo/c.mpg", 7);
  File(99, "/srv/Video/orphan.mpg", 123456);  // no content row
  struct Case {
    const char* folder;
    std::uint64_t bytes;
  } cases[] = {
      {"/srv/Video/", 1200},
      {"/srv/Video", 1230},  // the beginning of another folder's path counts that one too
      {"/srv/V_deo", 0},     // '_' is a letter of the path, not a wildcard
      {"/srv/Vx_deo", 7},
      {"/srv/%", 0},
      {"/elsewhere", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordedBytesInFolder(c.folder), c.bytes) << c.folder;
}

TEST(SchedulerStations, ChannelWords) {
  std::vector<CStationRecord> stations{CStationRecord(1, 3, 5, "A", "", 0), CStationRecord(2, 7, 5, "B", "", 0),
                                       CStationRecord(1, 9, 12, "C", "", 0)};
  EXPECT_EQ(PresetOfChannelWord(stations, 0x00010005), 3);
  EXPECT_EQ(PresetOfChannelWord(stations, 0x00020005), 7);
  EXPECT_EQ(PresetOfChannelWord(stations, 0x0001000C), 9);
  EXPECT_EQ(PresetOfChannelWord(stations, 0x00010006), -1);
  // The lists as the database gives them (terrestrial and cable stations): a word of the
  // preset kind finds the station holding that preset.
  const std::vector<CStationRecord> loaded{CStationRecord(kInputKindTV, 1, 27, "D", "", 0),
                                           CStationRecord(kInputKindCATV, 4, 13, "E", "", 0)};
  EXPECT_EQ(PresetOfChannelWord(loaded, 0x00010004), 4);
  EXPECT_EQ(PresetOfChannelWord(loaded, 0x00010001), 1);
  EXPECT_EQ(PresetOfChannelWord(loaded, 0x00010002), -1) << "no station holds preset 2";
  EXPECT_EQ(PresetOfChannelWord(loaded, 0x0002001B), 1);
  EXPECT_EQ(ChannelWordOf(stations[2]), 0x0001000Cu);
  EXPECT_EQ(ChannelWordOf(CStationRecord(0x101, 1, 0x12345, "", "", 0)), 0x00012345u) << "input kind and channel are cut";
}

}  // namespace
