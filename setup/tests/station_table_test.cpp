// The configuration program's station table: preset numbering, the round trip through a
// real database, and the device settings under the settings key.
#include "setup/station_table.h"
#include "foundation/tests/station_test_util.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace pelsetup;
using pel::testkit::Sql;

CStationList ListOf(std::vector<std::pair<int, int>> kindChannel) {
  CStationList list;
  int i = 0;
  for (auto [kind, channel] : kindChannel) {
    CStationItem item;
    item.kind = kind;
    item.channel = channel;
    item.name = "S" + std::to_string(i++);
    list.Add(item);
  }
  return list;
}

std::vector<int> Presets(const CStationList& list) {
  std::vector<int> out;
  for (const auto& item : list.items) out.push_back(item->preset);
  return out;
}

TEST(StationTable, PresetNumbering) {
  const int TV = kKindTV, CATV = kKindCATV, FM = kKindFM, VID = kKindVideo, SV = kKindSVideo;
  struct Row {
    const char* what;
    std::vector<std::pair<int, int>> stations;
    std::vector<int> presets;
  } rows[] = {
      {"VHF keep their channel, UHF fill the gaps",
       {{TV, 1}, {TV, 3}, {TV, 13}, {TV, 14}},
       {1, 3, 2, 4}},
      {"UHF past 12 follow on from 13",
       {{TV, 1},
        {TV, 3},
        {TV, 4},
        {TV, 6},
        {TV, 8},
        {TV, 10},
        {TV, 12},
        {TV, 14},
        {TV, 16},
        {TV, 18},
        {TV, 20},
        {TV, 22},
        {TV, 24},
        {TV, 26},
        {TV, 28}},
       {1, 3, 4, 6, 8, 10, 12, 2, 5, 7, 9, 11, 13, 14, 15}},
      {"channel 13 keeps 13 when 1-12 are taken",
       {{TV, 1}, {TV, 2}, {TV, 3}, {TV, 4}, {TV, 5}, {TV, 6}, {TV, 7}, {TV, 8}, {TV, 9}, {TV, 10}, {TV, 11},
        {TV, 12}, {TV, 13}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {"UHF after a full VHF band follow on from 13, each numbered once",
       {{TV, 1}, {TV, 2}, {TV, 3}, {TV, 4}, {TV, 5}, {TV, 6}, {TV, 7}, {TV, 8}, {TV, 9}, {TV, 10}, {TV, 11},
        {TV, 12}, {TV, 23}, {TV, 13}, {TV, 19}, {TV, 15}, {TV, 20}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 13, 15, 14, 16}},
      {"a second station on a channel gets none", {{TV, 4}, {TV, 4}}, {4, 0}},
      {"a TV channel above 99 gets none", {{TV, 120}}, {0}},
      {"CATV, then FM, then the inputs fill what is free",
       {{VID, 1}, {FM, 80000000}, {TV, 1}, {CATV, 30}, {SV, 2}, {TV, 3}, {CATV, 31}},
       {6, 5, 1, 2, 7, 3, 4}},
  };
  for (auto& r : rows) {
    CStationList list = ListOf(r.stations);
    AssignPresetNumbers(list);
    EXPECT_EQ(Presets(list), r.presets) << r.what;
    EXPECT_EQ(list.MaxPreset, 99);
  }
  // Every TV channel of the plan and the CATV channels: numbers 1 to 99 once each, never past.
  std::vector<std::pair<int, int>> full;
  for (int c = 99; c >= 1; --c) full.push_back({TV, c});
  full.push_back({CATV, 13});
  CStationList all = ListOf(full);
  AssignPresetNumbers(all);
  std::vector<int> numbers = Presets(all);
  EXPECT_EQ(numbers.back(), 0) << "no number is left for the CATV channel";
  numbers.pop_back();
  std::sort(numbers.begin(), numbers.end());
  for (int i = 0; i < 99; ++i) EXPECT_EQ(numbers[i], i + 1);
  // Never past 99.
  std::vector<std::pair<int, int>> many;
  for (int i = 0; i < 120; ++i) many.push_back({CATV, 100 + i});
  CStationList crowded = ListOf(many);
  AssignPresetNumbers(crowded);
  for (int p : Presets(crowded)) EXPECT_LE(p, 99);
  EXPECT_EQ(Presets(crowded)[98], 99);
  EXPECT_EQ(Presets(crowded)[99], 0);
}

TEST(StationTable, MediaCodes) {
  struct Row {
    DWORD media;
    int kind;
  } rows[] = {{1, kKindTV}, {6, kKindCATV}, {10, kKindVideo}, {11, kKindSVideo},
              {9, kKindFM}, {8, kKindFM},   {2, kKindNone}};
  for (const Row& r : rows) EXPECT_EQ(KindFromMediaCode(r.media), r.kind) << r.media;
  EXPECT_EQ(MediaCodeFromKind(kKindFM), 9u);  // what the viewer's station reader takes as FM
  EXPECT_EQ(MediaCodeFromKind(kKindTV), 1u);
  EXPECT_EQ(MediaCodeFromKind(42), 0u);
}

class StationDb : public FreshDatabase {};

TEST_F(StationDb, SaveAndLoadRoundTrip) {
  AddStations({{5, 1, 5, "旧局"}, {0, 1, 7, "O'Neil 100%"}});
  EXPECT_FALSE(HasNoPresetStations());

  CStationList list;
  CStationItem a;
  a.kind = kKindTV;
  a.channel = 7;
  a.name = "O'Neil 100%";  // reuses the existing row of that name
  a.iepg_name = "ONEIL";
  a.ruvur_code = 77;
  CStationItem b;
  b.kind = kKindFM;
  b.channel = 80000000;
  b.name = std::string(70, 'n');  // cut to 63 bytes
  list.Add(a);
  list.Add(b);
  AssignPresetNumbers(list);
  ASSERT_TRUE(SaveStationList(list));

  EXPECT_EQ(Sql("SELECT preset_number FROM station_data WHERE station_name = '旧局'"),
            "0");  // kept, unnumbered
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM station_data WHERE station_name = 'O''Neil 100%'"), "1");
  EXPECT_EQ(Sql("SELECT length(station_name) FROM station_data WHERE media = 9"), "63");

  CStationList loaded;
  ASSERT_TRUE(LoadStationList(loaded));
  ASSERT_EQ(loaded.items.size(), 2u);  // in preset order
  EXPECT_EQ(loaded.items[0]->kind, kKindFM);
  EXPECT_EQ(loaded.items[0]->preset, 1);
  EXPECT_EQ(loaded.items[1]->name, "O'Neil 100%");
  EXPECT_EQ(loaded.items[1]->preset, 7);
  EXPECT_EQ(loaded.items[1]->ruvur_code, 77);

  // An empty list clears every preset number.
  ASSERT_TRUE(SaveStationList(CStationList{}));
  EXPECT_TRUE(HasNoPresetStations());
}

TEST_F(StationDb, UnreachableDatabaseFails) {
  StopDatabase();
  CStationList list;
  list.Add(CStationItem{});
  EXPECT_FALSE(LoadStationList(list));
  EXPECT_EQ(list.items.size(), 1u);
  EXPECT_TRUE(HasNoPresetStations());
  EXPECT_FALSE(SaveStationList(list));
}

TEST_F(StationDb, DeviceSettingsAndOrderCount) {
  EXPECT_EQ(GetDeviceOrderCount(), 1);  // no DeviceOrder key
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey,
                            "num", 0xFFFFFFFF);
  EXPECT_EQ(GetDeviceOrderCount(), 0);
  pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey,
                            "num", 2);
  EXPECT_EQ(GetDeviceOrderCount(), 2);

  CWizardSettings s;
  EXPECT_FALSE(LoadDeviceSettings(s));  // no settings key yet
  s.directsound_device = "Line";
  s.mixer_device = "PELORIN Simulated Mixer";
  s.mixer_control = "Line In";
  s.pref = "東京都";
  s.region = "23区";
  s.stations.Add(CStationItem{kKindTV, 1, 1, "NHK", "NHK", 1});
  ASSERT_TRUE(SaveDeviceSettings(s));
  const std::string key = pel::reg::kSettingKey;
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "DirectShowVideoCaptureDevice", "Other Card");
  CWizardSettings back;
  back.model_name = "Chosen Card";  // the tuner dialog's choice stays
  ASSERT_TRUE(LoadDeviceSettings(back));
  EXPECT_EQ(back.model_name, "Chosen Card");
  EXPECT_EQ(back.pref, "東京都");
  EXPECT_EQ(back.region, "23区");
  EXPECT_EQ(back.mixer_control, "Line In");
  EXPECT_FALSE(HasNoPresetStations());
}

}  // namespace
