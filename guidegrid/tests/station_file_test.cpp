// The station files through the one reader: CP932 text, a damaged line lost on its own,
// and the same file read alike by the guide, GuideFetch and the TV engine library.
#include "foundation/stationfile/station_file.h"
#include "guidefetch/loader_settings.h"
#include "guidegrid/station_table.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"
#include "tvengine/station_db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Sj(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(pel::Utf8ToCp932(utf8, out)) << utf8;
  return out;
}

// A lead byte followed by a blank: no CP932 character.
const std::string kBadBytes = "\x81\x20";

TEST(StationFile, ADamagedLineIsLeftOutAlone) {
  std::string probe;
  ASSERT_FALSE(pel::Cp932ToUtf8(kBadBytes, probe)) << "the fixture's bytes must not be CP932";
  struct Case {
    const char* what;
    std::string bytes;
    int skipped;
    std::vector<std::string> lines13;  // the section [13-1]
    std::string prefs;
  } cases[] = {
      {"clean", Sj("[Prefs]\r\n13=東京\r\n[13-1]\r\nname=23区\r\n1=1301\r\n"), 0, {"name=23区", "1=1301"}, "東京"},
      {"a comment", Sj("; 局一覧\r\n[Prefs]\r\n; ") + kBadBytes + "\r\n" + Sj("13=東京\r\n[13-1]\r\nname=23区\r\n1=1301\r\n"),
       1, {"name=23区", "1=1301"}, "東京"},
      {"an entry", Sj("[Prefs]\r\n13=東京\r\n[13-1]\r\nname=23区\r\n4=") + kBadBytes + "\r\n" + Sj("6=1303\r\n"), 1,
       {"name=23区", "6=1303"}, "東京"},
      {"a section header: its lines go with it, not into the section before",
       Sj("[Prefs]\r\n13=東京\r\n[") + kBadBytes + "]\r\n" + Sj("99=地域\r\n[13-1]\r\nname=23区\r\n"), 2,
       {"name=23区"}, "東京"},
      {"the last line without its end", Sj("[Prefs]\r\n13=東京\r\n[13-1]\r\nname=23区\r\n") + kBadBytes, 1,
       {"name=23区"}, "東京"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pel::CIniFile ini;
    int skipped = -1;
    ASSERT_EQ(pel::ParseStationFile(c.bytes, "test", ini, &skipped), S_OK);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(ini.SectionLines("13-1"), c.lines13);
    EXPECT_EQ(ini.GetString("Prefs", "13", ""), c.prefs);
    EXPECT_EQ(ini.SectionLines("Prefs"), std::vector<std::string>{"13=" + c.prefs});
  }
}

TEST(StationFile, MissingAndUnreadableFiles) {
  pel::CIniFile ini;
  ASSERT_EQ(pel::ParseStationFile("[Prefs]\n1=x\n", "test", ini), S_OK);
  EXPECT_EQ(pel::LoadStationFile(pel::testkit::RootPath("no such file.ini"), ini), S_FALSE);
  EXPECT_TRUE(ini.Sections().empty()) << "a missing file leaves nothing of an earlier one";
  const std::string dir = pel::testkit::RootPath("a folder.ini");
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(FAILED(pel::LoadStationFile(dir, ini)));
  EXPECT_TRUE(ini.Sections().empty());
}

// One CP932 StationDB.ini in the install folder, with a damaged comment line: the guide's
// channel headers, GuideFetch's host station and the TV engine library's station names
// are the file's, in every program.
TEST(StationFile, OneFileReadsAlikeInTheGuideGuideFetchAndTheTvEngine) {
  const std::string key = pel::reg::kProductKey;
  const std::string install = pel::testkit::RootPath("install");
  std::filesystem::create_directories(install);
  const std::string file = install + "/StationDB.ini";
  const std::vector<std::pair<int, std::string>> stations = {
      {1, "ＮＨＫ総合・東京"}, {3, "ＮＨＫ教育・東京"}, {4, "日本テレビ"}, {6, "ＴＢＳ"}, {8, "フジテレビ"}};
  std::string text = Sj("; 関東広域圏の局\r\n;") + kBadBytes + "\r\n[RUVURCodes]\r\n";
  std::string region = Sj("[2-1]\r\nname=23区\r\nstationcode=1301\r\n");
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string code = std::to_string(1301 + i);
    text += code + "=" + Sj(stations[i].second) + "\r\n";
    region += std::to_string(stations[i].first) + "=" + code + "\r\n";
  }
  text += Sj("[Prefs]\r\n1=北海道\r\n2=東京\r\n[1-1]\r\nname=札幌\r\nstationcode=101\r\n") + region;
  ASSERT_TRUE(pel::testkit::WriteFile(file, text));
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "InstallPath", install), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key + "\\Setting", "Pref", "東京"), ERROR_SUCCESS);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key + "\\Setting", "Region", "23区"), ERROR_SUCCESS);

  // The guide: the channel header of each code, and the region's stations.
  guidegrid::CGuideStationTable guide;
  std::set<int> regionSet;
  EXPECT_TRUE(guide.BuildRegionStationSet(regionSet));
  for (std::size_t i = 0; i < stations.size(); ++i) {
    int preset = -1;
    std::string name;
    EXPECT_EQ(guide.GetRuvurStationName(static_cast<int>(1301 + i), preset, name), 1);
    EXPECT_EQ(name, stations[i].second);
    EXPECT_EQ(regionSet.count(static_cast<int>(1301 + i)), 1u);
  }

  // GuideFetch: the region's host station, the folder of its lists on the server.
  EXPECT_EQ(gfetch::FindStationCode(file, "23区"), "1301");
  EXPECT_EQ(gfetch::FindStationCode(file, "札幌"), "101");

  // The TV engine library: the station list of the channel wizard.
  const pelsetup2::StationList list = pelsetup2::ParseStationFile(pelsetup2::StationFolder() + "StationDB.ini", true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "東京");
  ASSERT_EQ(list[1].regions.size(), 1u);
  EXPECT_EQ(list[1].regions[0].name, "23区");
  ASSERT_EQ(list[1].regions[0].stations.size(), stations.size());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    EXPECT_EQ(list[1].regions[0].stations[i].number, static_cast<std::uint32_t>(stations[i].first));
    EXPECT_EQ(list[1].regions[0].stations[i].name, stations[i].second);
    EXPECT_EQ(list[1].regions[0].stations[i].code, 1301 + i);
  }
}

}  // namespace

namespace {

// The station files the suite ships: every prefecture listed, each TV station of a region
// named in [RUVURCodes] by a code the guide data can carry (four digits, not one of the
// guide's fixed codes), one channel per station in a region, each region's host station a
// named station, and the FM file's regions those of the TV file.
TEST(StationFile, TheShippedStationFilesReadWhole) {
  const std::string data = PEL_DATA_DIR;
  for (const char* name : {"StationDB.ini", "TVPIStationDB.ini", "FMStationDB.ini"}) {
    pel::CIniFile ini;
    int skipped = -1;
    ASSERT_EQ(pel::LoadStationFile(data + "/" + name, ini, &skipped), S_OK) << name;
    EXPECT_EQ(skipped, 0) << name << " is CP932 throughout";
  }
  const pelsetup2::StationList tv = pelsetup2::ParseStationFile(data + "/StationDB.ini", true);
  const pelsetup2::StationList tvpi = pelsetup2::ParseStationFile(data + "/TVPIStationDB.ini", false);
  const pelsetup2::StationList fm = pelsetup2::ParseStationFile(data + "/FMStationDB.ini", false);
  ASSERT_EQ(tv.size(), 47u);
  ASSERT_EQ(tvpi.size(), 47u);
  ASSERT_EQ(fm.size(), 47u);
  EXPECT_EQ(tv[0].name, "北海道");
  EXPECT_EQ(tv[12].name, "東京");
  EXPECT_EQ(tv[46].name, "沖縄");
  pel::CIniFile ini;
  ASSERT_EQ(pel::LoadStationFile(data + "/StationDB.ini", ini), S_OK);
  std::size_t stations = 0;
  for (std::size_t p = 0; p < tv.size(); ++p) {
    SCOPED_TRACE(tv[p].name);
    EXPECT_EQ(tvpi[p].name, tv[p].name);
    EXPECT_EQ(fm[p].name, tv[p].name);
    ASSERT_EQ(tvpi[p].regions.size(), tv[p].regions.size());
    for (std::size_t r = 0; r < tv[p].regions.size(); ++r) {
      const pelsetup2::RegionEntry& region = tv[p].regions[r];
      SCOPED_TRACE(region.name);
      EXPECT_FALSE(region.stations.empty());
      EXPECT_EQ(tvpi[p].regions[r].name, region.name);
      // GuideFetch's host station of the region is one of the named stations.
      const std::string host = gfetch::FindStationCode(data + "/StationDB.ini", region.name);
      EXPECT_EQ(host.size(), 4u) << host;
      EXPECT_FALSE(ini.GetString("RUVURCodes", host, "").empty()) << host;
      std::set<std::uint32_t> channels;
      for (std::size_t s = 0; s < region.stations.size(); ++s) {
        const pelsetup2::StationEntry& st = region.stations[s];
        EXPECT_TRUE(channels.insert(st.number).second) << "channel " << st.number << " twice";
        EXPECT_GE(st.code, 101);
        EXPECT_LE(st.code, 4799);
        EXPECT_NE(st.code, 920);
        char key[8];
        std::snprintf(key, sizeof key, "%04u", static_cast<unsigned>(st.code));
        EXPECT_EQ(ini.GetString("RUVURCodes", key, ""), st.name) << key;
        EXPECT_FALSE(st.name.empty());
        EXPECT_EQ(std::string(pel::CutToCp932Bytes(st.name, 20)), st.name) << "fits a guide file's station name";
        ASSERT_LT(s, tvpi[p].regions[r].stations.size());
        EXPECT_EQ(tvpi[p].regions[r].stations[s].name, st.name);
        EXPECT_EQ(tvpi[p].regions[r].stations[s].number, st.number);
        ++stations;
      }
    }
    for (const pelsetup2::RegionEntry& region : fm[p].regions) {
      EXPECT_NE(pelsetup2::FindRegion(tv[p], region.name), nullptr) << region.name;
      for (const pelsetup2::StationEntry& st : region.stations) {
        EXPECT_GE(st.number, 76100000u);
        EXPECT_LE(st.number, 89900000u);
      }
    }
  }
  EXPECT_GE(stations, 100u);
  // The guide's default region and GuideFetch's host station in it.
  const pelsetup2::PrefectureEntry* tokyo = pelsetup2::FindPrefecture(tv, "東京");
  ASSERT_NE(tokyo, nullptr);
  ASSERT_NE(pelsetup2::FindRegion(*tokyo, "23区"), nullptr);
  EXPECT_EQ(gfetch::FindStationCode(data + "/StationDB.ini", "23区"), "1301");
}

}  // namespace
