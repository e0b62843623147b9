// The server's files: the device identity kept across starts, the display name, the log
// lines and the date buckets of the listings.
#include "mrl_test_env.h"

#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "servers/mrlmedia/cds_query.h"
#include "servers/mrlmedia/server_config.h"
#include "servers/mrlmedia/server_log.h"

#include <regex>

using namespace mrltest;

namespace {

TEST(ServerConfig, IdentityIsMadeOnceAndKept) {
  std::filesystem::remove(mrl::MirelleIniPath());
  const std::string udn = mrl::EnsureIdentity("udn");
  const std::string serial = mrl::EnsureIdentity("serial");
  EXPECT_TRUE(std::regex_match(udn, std::regex("[0-9a-f]+-[0-9a-f]+-[0-9a-f]+"))) << udn;
  EXPECT_NE(udn, serial);
  EXPECT_EQ(mrl::EnsureIdentity("udn"), udn);
  EXPECT_EQ(mrl::EnsureIdentity("serial"), serial);
  pel::CIniFile ini;
  ASSERT_EQ(ini.Load(mrl::MirelleIniPath()), S_OK);
  EXPECT_EQ(ini.GetString("Number", "udn", ""), udn);
}

TEST(ServerConfig, DisplayNameDefaultsToTheComputerNameAndIsCut) {
  std::filesystem::remove(mrl::MirelleIniPath());
  EXPECT_EQ(mrl::ReadDisplayName(), mrl::ComputerName());
  pel::EnsureDirectory(mrl::ServerFolder());
  WritePrivateProfileStringA("DisplayName", "name", std::string(130, 'n').c_str(), mrl::MirelleIniPath().c_str());
  EXPECT_EQ(mrl::ReadDisplayName(), std::string(128, 'n'));
  // 65 characters of two bytes in the ANSI code page: cut at 128 of those bytes.
  std::string japanese;
  for (int i = 0; i < 65; ++i) japanese += "名";
  WritePrivateProfileStringA("DisplayName", "name", japanese.c_str(), mrl::MirelleIniPath().c_str());
  EXPECT_EQ(mrl::ReadDisplayName(), japanese.substr(0, 64 * 3));
}

TEST(ServerLog, LinesOfTheDailyFile) {
  // The default level 2 writes errors and notes, not warnings.
  MRL_LOG_ERROR("Get record failed#%s", "GetDBData");
  MRL_LOG_WARN("not written");
  MRL_LOG_NOTE("%s", std::string(600, 'x').c_str());
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(mrl::LogFolder())) text += pel::testkit::ReadFile(entry.path());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} ERROR: Get record failed#GetDBData\r\n)")))
      << text;
  EXPECT_EQ(text.find("not written"), std::string::npos);
  const std::size_t note = text.find("NOTE : ");
  ASSERT_NE(note, std::string::npos);
  const std::size_t end = text.find("\r\n", note);
  EXPECT_EQ(end - text.rfind('\n', note) - 1 + 2, 319u);  // the whole line, terminator included
}

TEST(Listings, DateBucketsAndWeekdays) {
  ClearRecordings();
  // Today is Wednesday 2026-12-16 (Tokyo); a week starts on Sunday the 13th.
  const std::time_t now = pel::testkit::LocalTime(2026, 12, 16, 15, 0);
  const struct {
    int id;
    const char* created;
  } rows[] = {{1, "2026-12-16 09:00:00.000"}, {2, "2026-12-15 21:00:00.000"}, {3, "2026-12-14 10:00:00.000"},
              {4, "2026-12-08 10:00:00.000"}, {5, "2026-12-01 10:00:00.000"}};
  for (const auto& r : rows)
    AddRecording({.contentId = r.id, .created = r.created, .files = {{1, "/v/" + std::to_string(r.id) + ".mpg"}}});
  auto ids = [&](const std::string& path) {
    mrl::CdsQuery q;
    q.pathKind = mrl::PathKindOf(path);
    q.pathText = path;
    q.objectId = "0";
    mrl::DBIState state;
    EXPECT_EQ(mrl::DBI_HandleQuery(state, q, now), 0) << path;
    std::string out;
    mrl::CdsObject o;
    while (mrl::DBI_HandleProcessObject(state, q, o) == 1) out += (out.empty() ? "" : ",") + o.id;
    return out;
  };
  EXPECT_EQ(ids("/broadcast_date/1"), "1-1");
  EXPECT_EQ(ids("/broadcast_date/2"), "2-1");
  EXPECT_EQ(ids("/broadcast_date/3"), "3-1");
  EXPECT_EQ(ids("/broadcast_date/4abc"), "1-1,2-1,3-1");
  EXPECT_EQ(ids("/broadcast_date/5"), "4-1");
  EXPECT_EQ(ids("/broadcast_date/6"), "5-1");
  EXPECT_EQ(ids("/broadcast_date/"), "info:time1,info:time2,info:time3,info:time4,info:time5,info:time6");
  EXPECT_EQ(ids("/day/2"), "3-1");              // Monday
  EXPECT_EQ(ids("/day/3/"), "2-1,4-1,5-1");     // Tuesday
  EXPECT_EQ(ids("/day"), "info:day1,info:day2,info:day3");  // the weekdays that have recordings
}

}  // namespace
