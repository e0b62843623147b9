// End to end on a simulated 1500TV: a reservation booked with quillonctl is recorded by
// the real viewer program, started by QUILLON through its class; the file is an MPEG-2
// program stream of the booked length (ffprobe), the content row is closed, and the
// reservation gives way to its weekly repetition.
#include "quillon_processes.h"

#include "engine/tests/sim_card_setup.h"
#include "testkit/sql.h"

using namespace quillon_test;
using pel::testkit::Sql;

namespace {

class QuillonWithViewer : public QuillonProcesses {
 protected:
  std::string ViewerServer() const override { return PEL_BINARY_DIR "/viewer/pelorin"; }
  void PrepareMachine() override {
    viewer_test::InstallOneCard();
    viewer_test::SetPreset(1);  // the reservation's quality
    folder_ = viewer_test::StorageFolder();
    Sql("DELETE FROM station_data");
    Sql("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, ruvur_channel_code, "
        "preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)");
  }
  std::string folder_;
};

double ProbedSeconds(const std::string& path) {
  const auto r = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
  return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1.0;
}

TEST_F(QuillonWithViewer, ABookedProgrammeIsRecordedByTheViewerQuillonStarts) {
  const std::time_t start = std::time(nullptr) + 15, stop = start + 30;
  std::tm tm{};
  localtime_r(&start, &tm);
  const std::string week = std::to_string(1 << ((tm.tm_wday + 6) % 7));
  char from[32], to[32];
  std::strftime(from, sizeof from, "%Y-%m-%d %H:%M:%S", &tm);
  localtime_r(&stop, &tm);
  std::strftime(to, sizeof to, "%Y-%m-%d %H:%M:%S", &tm);
  int rc = -1;
  const std::string added = Ctl({"add", "予約録画", "ニュース::定時", from, to, week, "1", "0", "0x00010001", "1", "0"}, &rc);
  ASSERT_EQ(rc, 0) << added;

  // The viewer writes while the reservation runs; then the row is closed.
  const std::string where = " FROM content_data WHERE content_title LIKE '%予約録画%'";
  ASSERT_TRUE(WaitFor([&] { return !Sql("SELECT content_id" + where).empty(); })) << "no content row at the start";
  std::string state;
  const auto closed = [&] {
    state = Sql("SELECT (status_flag & 2) || ',' || tuner" + where);
    return state == "0,-1";
  };
  for (int i = 0; i < 3 && !closed(); ++i) WaitFor(closed);  // the recording itself takes 30 s
  ASSERT_EQ(state, "0,-1") << "the recording did not end";
  const std::string id = Sql("SELECT content_id" + where);
  const std::string files = Sql("SELECT file_uri FROM file_data WHERE content_id = " + id + " ORDER BY file_index");
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(files.find('|'), std::string::npos) << "one file for 30 s: " << files;
  EXPECT_EQ(std::filesystem::path(files).parent_path(), std::filesystem::path(folder_));
  // The file covers the booked 30 s; the manager stops on the first tick after the stop
  // time, up to a second later.
  const double seconds = ProbedSeconds(files);
  EXPECT_GE(seconds, 29.0) << files;
  EXPECT_LE(seconds, 32.0) << files;

  // The finished reservation is gone and its repetition a week later waits.
  const std::time_t next = start + 7 * 86400;
  localtime_r(&next, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::vector<std::string> listed;
  ASSERT_TRUE(WaitFor([&] {
    listed = Listed();
    return listed.size() == 1 && listed[0].find(when) != std::string::npos;
  })) << (listed.empty() ? "nothing listed" : listed[0]);
}

}  // namespace
