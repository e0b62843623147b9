// Reload through quillonctl in a running QUILLON: its keyword rules (searchkey.ini of the
// work folder) search the guide data that epgmake wrote into the EPG cache, with the
// stations of the database, and the keyword reservations land in retrieved.tbl.
#include "quillon_processes.h"

#include "common/epg_settings.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"

using namespace quillon_test;

namespace {

class QuillonReload : public QuillonProcesses {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The rules are read when QUILLON starts.
    fs::create_directories(WorkFile(""));
    std::string ini;
    pel::Utf8ToCp932("[Key01]\r\nTitle=ドラマ全部\r\nEnable=1\r\nKeyCode=B*\r\n", ini);
    ASSERT_TRUE(pel::testkit::WriteFile(WorkFile("searchkey.ini"), ini));
    const std::string root = pel::testkit::RootPath("cache");
    const std::string epg = root + "/" + ruvur::kEpgSubfolder;
    fs::remove_all(root);
    fs::create_directories(epg);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, ruvur::kCachePathValue, root),
              ERROR_SUCCESS);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    const auto made = pel::testkit::RunProgram({PEL_EPGMAKE, "--week", today, "3", "101,102", epg});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    {
      pel::db::CConnection db;
      ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
      ASSERT_EQ(db.Execute("DELETE FROM station_data; INSERT INTO station_data (station_name, iepg_station_name, "
                           "channel_number, media, ruvur_channel_code, preset_number) VALUES "
                           "('ST101', 'ST101', 27, 1, 101, 1)"),
                S_OK);
    }
    QuillonProcesses::SetUp();
  }
};

TEST_F(QuillonReload, TheKeywordRulesBookTheDramasOfTheGuide) {
  EXPECT_EQ(Ctl({"reload"}), "hr 00000000");
  std::string drama, rule;
  pel::Utf8ToCp932("ドラマ◇第1話", drama);
  ASSERT_TRUE(WaitFor([&] { return pel::testkit::ReadFile(WorkFile("retrieved.tbl")).find(drama) != std::string::npos; }))
      << "the keyword reservations are saved";
  // Only the station with a channel is searched (TV, channel 27), and only dramas.
  const auto lines = Lines(pel::testkit::ReadFile(WorkFile("retrieved.tbl")));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_NE(line.find("\t000000000002001B\t"), std::string::npos) << line;
    EXPECT_NE(line.find(drama), std::string::npos) << line;
  }
  EXPECT_TRUE(Listed().empty());
  // The rules file is written back with the tables.
  pel::Utf8ToCp932("Title=ドラマ全部", rule);
  EXPECT_NE(pel::testkit::ReadFile(WorkFile("searchkey.ini")).find(rule), std::string::npos);
  EXPECT_NE(pel::testkit::ReadFile(WorkFile("searchkey.ini")).find("[Key10]"), std::string::npos);
}

}  // namespace
