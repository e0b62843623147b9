// The link library's files and station lookup: the id file, reserMailDB.ini (CP932) and
// the stations of a real database; and the answer when no reservation manager exists.
#include "rsvlink/reservation_link.h"

#include "platform/db/database.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

namespace {

using namespace rsvlink;

std::string Cp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(pel::Utf8ToCp932(utf8, out));
  return out;
}

TEST(IdFile, ReadsTheLeadingDigitsOfEachLine) {
  const std::string path = pel::testkit::RootPath("ids.tbl");
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint32_t> ids;
  };
  const std::vector<Case> cases = {
      {"plain", "12\n7\n", {12, 7}},
      {"trailing text", "12abc\n 5\n", {12}},
      {"no newline at the end", "3\n4", {3, 4}},
      {"blank and zero lines give nothing", "\n0\n9\n", {9}},
      {"wraps as an unsigned 32-bit number", "4294967297\n", {1}},
      {"a line above 1023 characters is read in pieces", std::string(1023, '1') + "42\n", {0, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pel::testkit::WriteFile(path, c.text));
    auto ids = ReadIdFile(path);
    if (std::string(c.name).find("pieces") != std::string::npos) {
      ASSERT_EQ(ids.size(), 2u);
      EXPECT_EQ(ids[1], 42u);
    } else {
      EXPECT_EQ(ids, c.ids);
    }
  }
  EXPECT_TRUE(ReadIdFile(pel::testkit::RootPath("missing.tbl")).empty());
  ASSERT_TRUE(WriteIdFile(pel::testkit::RootPath("sub/ids.tbl"), {1, 4294967295u, 12}));
  EXPECT_EQ(pel::testkit::ReadFile(pel::testkit::RootPath("sub/ids.tbl")), "1\n4294967295\n12\n");
}

TEST(StationMap, CodesByNameInFileOrderFromACp932File) {
  const std::string path = pel::testkit::RootPath("reserMailDB.ini");
  ASSERT_TRUE(pel::testkit::WriteFile(
      path, Cp932("[Other]\n10=ＮＨＫ総合\n[ReserMail]\n10=ＮＨＫ総合\n0=ゼロ\n11=\n12=ＮＨＫ総合\n13=a=b\nxyz\n20=Tokyo TV\n")));
  const StationMap map = ReadStationMap(path);
  const StationMap expected = {{"ＮＨＫ総合", 10}, {"ＮＨＫ総合", 12}, {"a=b", 13}, {"Tokyo TV", 20}};
  EXPECT_EQ(map, expected);
  EXPECT_TRUE(ReadStationMap(pel::testkit::RootPath("none.ini")).empty());
}

// Both files live in the install folder, also when InstallPath is missing or empty (then
// the instance's install folder), and never in the current folder.
TEST(StationMap, BothFilesLiveInTheInstallFolder) {
  const std::filesystem::path instance = pel::FolderPath(pel::Folder::Install);
  const std::string other = pel::testkit::RootPath("other-install");
  // A decoy in the current folder that a relative read would find.
  const std::filesystem::path cwd = pel::testkit::RootPath("cwd");
  std::filesystem::create_directories(cwd);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(pel::testkit::WriteFile((cwd / "reserMailDB.ini").string(), Cp932("[ReserMail]\n99=局\n")));
  struct Case {
    const char* name;
    std::optional<std::string> installPath;
    std::filesystem::path folder;
  };
  const Case cases[] = {
      {"value missing", std::nullopt, instance},
      {"value empty", "", instance},
      {"value set", other, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
    if (c.installPath) {
      ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, *c.installPath), ERROR_SUCCESS);
    }
    std::filesystem::create_directories(c.folder);
    ASSERT_TRUE(pel::testkit::WriteFile((c.folder / "reserMailDB.ini").string(), Cp932("[ReserMail]\n10=局\n")));
    EXPECT_EQ(StationMapPath(), (c.folder / "reserMailDB.ini").string());
    EXPECT_EQ(IdFilePath(), (c.folder / "work" / "remotemap.tbl").string());
    const StationMap expected = {{"局", 10}};
    EXPECT_EQ(ReadStationMap(StationMapPath()), expected);
  }
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
}

class Stations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pel::db::OpenDatabase(db_), S_OK);
    ASSERT_EQ(db_.Execute("DELETE FROM station_data;"), S_OK);
  }
  void Add(const std::string& name, int channel, int code, int preset) {
    pel::db::CStatement st;
    ASSERT_EQ(db_.Prepare("INSERT INTO station_data (station_name, channel_number, media, ruvur_channel_code, "
                          "preset_number) VALUES (?, ?, 1, ?, ?)",
                          st),
              S_OK);
    st.BindText(1, name);
    st.BindInt32(2, channel);
    st.BindInt32(3, code);
    st.BindInt32(4, preset);
    ASSERT_EQ(st.Step(), S_FALSE);
  }
  pel::db::CConnection db_;
};

TEST_F(Stations, TheFirstCodeThatLeadsToAPresetStationWithAChannel) {
  Add("no preset", 4, 10, 0);     // code 10: only a station without a preset
  Add("channel 0", 0, 14, 1);     // code 14: its first station has no channel
  Add("channel 14", 9, 14, 2);    // (a later station of code 14 does not count)
  Add("later", 8, 12, 5);         // the first in preset order wins
  Add("second", 6, 12, 3);
  Add("big", 65538, 20, 7);
  const StationMap map = {{"ＮＨＫ総合", 10}, {"ＮＨＫ総合", 14}, {"ＮＨＫ総合", 12}, {"Tokyo TV", 20}, {"Nothing", 99}};
  struct Case {
    const char* name;
    bool found;
    LONG word;
  };
  const std::vector<Case> cases = {
      {"ＮＨＫ総合", true, 0x20006},
      {"Tokyo TV", true, 0x20002},  // channel modulo 65536
      {"tokyo tv", false, 0},       // names compare exactly
      {"Nothing", false, 0},
      {"Unknown", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LONG word = -1;
    EXPECT_EQ(ChannelForStation(map, c.name, &word), c.found);
    if (c.found) EXPECT_EQ(word, c.word);
  }
}

TEST_F(Stations, WithoutAReservationManagerTheAnswerIsOne) {
  Add("ch", 1, 10, 1);
  std::filesystem::create_directories(pel::testkit::RootPath("install"));
  const std::string ini = pel::testkit::RootPath("install/reserMailDB.ini");
  ASSERT_TRUE(pel::testkit::WriteFile(ini, Cp932("[ReserMail]\n10=局\n")));
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, "InstallPath",
                                       pel::testkit::RootPath("install")),
            ERROR_SUCCESS);
  CLink& link = CLink::Instance();
  EXPECT_EQ(link.Init(nullptr), 0);
  RM_RESERVATION r{};
  r.quality = 1;
  const std::string station = Cp932("局");
  std::memcpy(r.szStation, station.data(), station.size());
  std::strcpy(r.szTitle, "title");
  r.start = {2030, 1, 2, 1, 10, 0, 0, 0};
  r.end = {2030, 1, 2, 1, 11, 0, 0, 0};
  LONG id = 0;
  EXPECT_EQ(link.SetReservation(&id, &r), kNoManager);
  std::strcpy(r.szStation, "none");
  EXPECT_EQ(link.SetReservation(&id, &r), kNoChannel) << "the station is looked at first";
  EXPECT_EQ(link.GetReservation(1, &r), kNoManager);
  EXPECT_EQ(link.End(), 0);
  EXPECT_EQ(pel::testkit::ReadFile(pel::testkit::RootPath("install/work/remotemap.tbl")), "");
}

}  // namespace
