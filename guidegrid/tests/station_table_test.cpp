// The guide's station tables on a real database, a real StationDB.ini and the registry.
#include "guidegrid/station_table.h"

#include "guidegrid/guide_model.h"
#include "platform/win/product_registry.h"
#include "station_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace gg = guidegrid;

namespace {

const std::string kStationsKey = std::string(gg::kProductKey) + "\\EPG\\Stations";

const char* kIni =
    "[RUVURCodes]\n1024=ＮＨＫ総合\n1032=教育\n1040=日本テレビ\n1048=ＴＢＳ\n"
    "[Prefs]\n12=東京都下\n13=東京都\n14=神奈川県\n"
    "[13-1]\nname=千代田区\nruvurcode=1\nstationcode=2\nA=1024\nB=1032\n"
    "[13-2]\nname=23区\nA=1024\nB=1032\nC=1040\n"
    "[12-1]\nname=23区\nA=1024\nB=1032\nC=1040\nD=1048\n";

void StoreSelection(const std::vector<DWORD>& codes) {
  RegDeleteTreeA(HKEY_CURRENT_USER, kStationsKey.c_str());
  pel::testkit::SetRegDword(HKEY_CURRENT_USER, kStationsKey, "size", static_cast<DWORD>(codes.size()));
  for (std::size_t i = 0; i < codes.size(); ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%02zu", i);
    pel::testkit::SetRegDword(HKEY_CURRENT_USER, kStationsKey, name, codes[i]);
  }
}

DWORD StoredSize() {
  pel::CUniqueHKey key;
  DWORD v = 0, size = sizeof v;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kStationsKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 999;
  if (RegQueryValueExA(key.get(), "size", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS)
    return 998;
  return v;
}

class StationTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Presets 1..4 hold 1048, 1040, 1032, 1024: the channel list orders them backwards.
    ResetStations({{1, 1, 1, 1048, "ＴＢＳ"}, {2, 1, 4, 1040, "日テレ"}, {3, 1, 8, 1032, "教育"},
                   {4, 1, 12, 1024, "総合"}, {0, 1, 20, 1056, "未設定"}});
  }
};

TEST_F(StationTableTest, ChannelListByPresetKeepsReadOrderOfEqualPresets) {
  ResetStations({{2, 1, 4, 1040, "b"}, {1, 10, 3, 0, "video"}, {2, 6, 5, 1041, "c"}, {0, 1, 9, 1050, "none"}});
  std::vector<CStationRecord> list;
  ASSERT_TRUE(gg::LoadStationList(list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].station_name, "video");
  EXPECT_EQ(list[0].inputKind, 4);
  EXPECT_EQ(list[1].station_name, "b");
  EXPECT_EQ(list[2].station_name, "c");
  EXPECT_EQ(list[2].inputKind, 3);
}

TEST_F(StationTableTest, SelectionCases) {
  struct Case {
    const char* name;
    std::string pref, region;
    std::vector<DWORD> stored;  // empty: no key at all
    std::vector<int> selection;
  };
  const std::vector<int> byPreset{1048, 1040, 1032, 1024};
  const Case cases[] = {
      {"a stored selection inside the region keeps its order", "東京都", "23区", {1024, 1032, 1040},
       {1024, 1032, 1040}},
      {"a code outside the region gives the default", "東京都", "23区", {1024, 1099}, byPreset},
      {"the fixed codes belong to every region", "東京都", "23区", {1024, 999, 3}, {1024, 999, 3}},
      {"no stored selection gives the default", "東京都", "23区", {}, byPreset},
      {"an earlier [Prefs] line holding the name as a part wins", "東京都", "23区", {1048, 1024}, {1048, 1024}},
      {"an empty prefecture finds no region", "", "23区", {1024}, byPreset},
      {"a region the prefecture lacks", "東京都", "八王子", {1024}, byPreset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStationDb(kIni, c.pref, c.region);
    if (c.stored.empty()) RegDeleteTreeA(HKEY_CURRENT_USER, kStationsKey.c_str());
    else StoreSelection(c.stored);
    gg::CGuideStationTable table;
    table.LoadStationSelection();
    EXPECT_EQ(table.Selection(), c.selection);
  }
}

TEST_F(StationTableTest, DefaultSelectionIsWrittenByPreset) {
  ResetStations({{1, 1, 1, 1024, "a"}, {3, 1, 2, 0, "b"}, {2, 1, 3, 1032, "c"}});
  WriteStationDb(kIni, "東京都", "23区");
  StoreSelection({1024, 1032, 1040, 1048, 1099});  // 1099 lies outside the region: rebuilt
  gg::CGuideStationTable table;
  table.LoadStationSelection();
  EXPECT_EQ(table.Selection(), (std::vector<int>{1024, 1032}));
  EXPECT_EQ(StoredSize(), 2u);
  pel::CUniqueHKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kStationsKey.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD v = 0, size = sizeof v;
  EXPECT_NE(RegQueryValueExA(key.get(), "02", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
}

// A region section longer than 4,072 bytes is read to its end.
TEST_F(StationTableTest, LongRegionSectionIsReadWhole) {
  std::string ini = "[Prefs]\n13=東京都\n[13-1]\nname=23区\n";
  for (int i = 0; i < 1000; ++i) ini += "K" + std::to_string(i) + "=" + std::to_string(5000 + i) + "\n";
  ini += "LAST=1024\n";
  ASSERT_GT(ini.size(), 8000u);
  WriteStationDb(ini, "東京都", "23区");
  gg::CGuideStationTable table;
  std::set<int> set;
  ASSERT_TRUE(table.BuildRegionStationSet(set));
  EXPECT_EQ(set.count(1024), 1u);
  EXPECT_EQ(set.count(5999), 1u);
  EXPECT_EQ(set.count(920), 1u);
  EXPECT_EQ(set.size(), 1001u + 5u);
}

// StationDB.ini is read from the install folder: the instance's when InstallPath is
// missing or empty.
TEST_F(StationTableTest, StationDbOfTheInstancesInstallFolderWithoutInstallPath) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "InstallPath empty" : "InstallPath missing");
    WriteStationDb(kIni, "東京都", "23区");
    if (empty) {
      ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, ""), ERROR_SUCCESS);
    } else {
      pel::CUniqueHKey product;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, 0, KEY_SET_VALUE, product.put()),
                ERROR_SUCCESS);
      ASSERT_EQ(RegDeleteValueA(product.get(), "InstallPath"), ERROR_SUCCESS);
    }
    EXPECT_EQ(gg::InstallFolder(), pel::testkit::RootPath("install") + "/");
    gg::CGuideStationTable table;
    std::set<int> set;
    ASSERT_TRUE(table.BuildRegionStationSet(set));
    EXPECT_EQ(set.count(1024), 1u);
  }
}

TEST_F(StationTableTest, StationNamesAndPresets) {
  WriteStationDb(kIni, "東京都", "23区");
  gg::CGuideStationTable table;
  table.LoadStationSelection();
  int preset = -1;
  std::string name;
  EXPECT_EQ(table.GetRuvurStationName(1024, preset, name), 1);
  EXPECT_EQ(name, "ＮＨＫ総合");
  EXPECT_EQ(preset, 4);
  EXPECT_EQ(table.GetRuvurStationName(1099, preset, name), 0);
  EXPECT_EQ(preset, 0);
  EXPECT_EQ(table.PresetOfRuvurCode(1040, preset), 1);
  EXPECT_EQ(preset, 2);
  EXPECT_EQ(table.PresetOfRuvurCode(1056, preset), 0);  // preset 0 is no channel
  // Without StationDB.ini no name is known.
  std::filesystem::remove(pel::testkit::RootPath("install") + "/StationDB.ini");
  gg::CGuideStationTable bare;
  EXPECT_EQ(bare.GetRuvurStationName(1024, preset, name), 0);
}

}  // namespace
