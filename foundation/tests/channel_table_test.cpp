#include "foundation/channel_table.h"
#include "foundation/station_record.h"
#include "foundation/user_settings.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include "station_test_util.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct FakeTuner : ITunerAccess {
  HRESULT SetChannel(DWORD inputKind, DWORD channel) override {
    calls.emplace_back(inputKind, channel);
    return E_FAIL;  // the table does not look at it
  }
  std::vector<std::pair<DWORD, DWORD>> calls;
};

struct FakeCallback : IAppCallback {
  void Notify(DWORD code) override { codes.push_back(code); }
  std::vector<DWORD> codes;
};

std::vector<std::string> Names(const std::vector<CStationRecord>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.station_name);
  return out;
}

// TV 1, 3, 8; CATV 2; FM 4, 6 (media 9), as the list orders them.
const std::vector<StationRowValues> kMixed = {
    {8, 1, 40, "TV8"}, {4, 9, 801, "FM4"}, {1, 1, 21, "TV1"}, {2, 6, 13, "CATV2"}, {6, 9, 825, "FM6"},
    {3, 1, 27, "TV3"},
};

class ChannelTable : public FreshDatabase {
 protected:
  void SetUp() override {
    FreshDatabase::SetUp();
    for (const char* name : {"ChannelTableIndex", "ChannelTableIndex0", "ChannelTableIndex1"})
      pel::DeleteUserValue(pel::reg::kProductKey, name);
  }
  void Load(DWORD viewMode = 1, DWORD device = 0) { table_.LoadLastChannel(viewMode, device); }
  int Current() const {
    int i = -7;
    EXPECT_EQ(table_.GetCurrentIndex(&i), 0u);
    return i;
  }
  FakeTuner tuner_;
  FakeCallback callback_;
  CChannelTable table_{&callback_, &tuner_};
};

}  // namespace

TEST_F(FreshDatabase, MediaCodesGiveInputKinds) {
  const std::pair<DWORD, int> cases[] = {{1, 2}, {6, 3}, {10, 4}, {11, 5}, {9, 6},
                                         {0, 0}, {2, 0}, {7, 0}, {12, 0}, {0xFFFFFFFF, 0}};
  for (const auto& [media, kind] : cases) EXPECT_EQ(InputKindFromMedia(media), kind) << media;
}

TEST_F(FreshDatabase, ListOrderByKindThenPresetThenChannel) {
  AddStations({{3, 1, 27, "TV3"},
               {1, 9, 801, "FM1"},
               {2, 6, 13, "CATV2"},
               {0, 1, 30, "no preset"},
               {4294967291, 1, 35, "negative preset"},  // -5 as a signed number
               {2, 11, 0, "SVideo2"},
               {1, 10, 0, "Video1"},
               {1, 2, 5, "unknown media"},
               {5, 1, 44, "TV5 a"},
               {5, 1, 42, "TV5 b"}});
  std::vector<CStationRecord> list;
  ASSERT_TRUE(LoadStations(list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"TV3", "TV5 b", "TV5 a", "negative preset", "CATV2", "Video1",
                                                   "SVideo2", "unknown media", "FM1"}))
      << "unknown kinds rank with radio: same preset, the lower channel first";
  EXPECT_EQ(list[3].preset_number, -5);
  EXPECT_EQ(list[0].inputKind, kInputKindTV);
  EXPECT_EQ(list[0].channel_number, 27u);
  EXPECT_EQ(list[0].ruvur_channel_code, 1027u);
  EXPECT_EQ(list[0].iepg_station_name, "iTV3");
  EXPECT_GT(list[0].station_code, 0u);
}

TEST_F(FreshDatabase, EqualStationsKeepTheFirstOneRead) {
  AddStations({{4, 1, 27, "first"}, {4, 1, 27, "second"}, {4, 6, 27, "cable"}, {4, 1, 28, "other channel"}});
  // Which of the two equal rows the query gives first.
  std::string firstRead;
  {
    CDBConnection c;
    CStationRow row;
    ASSERT_EQ(BuildSelectQuery(c, row, "preset_number", 0, 7, "preset_number", 0), S_OK);
    while (row.MoveNext() == S_OK)
      if (firstRead.empty() && row.media == 1 && row.channel_number == 27) firstRead = row.station_name;
  }
  std::vector<CStationRecord> list;
  ASSERT_TRUE(LoadStations(list));
  EXPECT_EQ(Names(list), (std::vector<std::string>{firstRead, "other channel", "cable"}));
}

TEST_F(FreshDatabase, EmptyTableLoadsAnEmptyList) {
  std::vector<CStationRecord> list(2);
  EXPECT_TRUE(LoadStations(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(FreshDatabase, RecordFromValues) {
  CStationRecord r(kInputKindCATV, 7, 13, "名前", "iEPG", 77);
  EXPECT_EQ(r.station_code, 0u);
  EXPECT_EQ(r.inputKind, kInputKindCATV);
  EXPECT_EQ(r.preset_number, 7);
  EXPECT_EQ(r.channel_number, 13u);
  EXPECT_EQ(r.ruvur_channel_code, 77u);
  CStationRecord copy = r;
  EXPECT_EQ(copy.station_name, "名前");
  EXPECT_EQ(copy.iepg_station_name, "iEPG");
}

TEST_F(ChannelTable, LoadingTunesNothingAndFindsTheFirstOfEachClass) {
  AddStations(kMixed);
  Load();
  EXPECT_EQ(Names(*table_.GetStations()), (std::vector<std::string>{"TV1", "TV3", "TV8", "CATV2", "FM4", "FM6"}));
  EXPECT_EQ(table_.GetStationList(), table_.GetStations());
  EXPECT_EQ(Current(), 0);
  EXPECT_EQ(table_.GetLastTvIndex(), 0);
  EXPECT_EQ(table_.GetLastRadioIndex(), 4);
  EXPECT_TRUE(tuner_.calls.empty());
  EXPECT_TRUE(callback_.codes.empty());
}

TEST_F(ChannelTable, PresetChannelWords) {
  AddStations(kMixed);
  Load();
  // Preset 2 is the cable station on channel 13.
  EXPECT_EQ(table_.SetChannel(kInputKindPreset, 2), 0u);
  EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{3, 13}));
  EXPECT_EQ(Current(), 3);
  EXPECT_EQ(table_.GetLastTvIndex(), 3);
  // No station on preset 5: the tuner gets the word as it came, the index stays.
  EXPECT_EQ(table_.SetChannel(kInputKindPreset, 5), 0u);
  EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{1, 5}));
  EXPECT_EQ(Current(), 3);
  // A channel outside the list is tuned and changes no index.
  EXPECT_EQ(table_.SetChannel(kInputKindTV, 60), 0u);
  EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{2, 60}));
  EXPECT_EQ(Current(), 3);
  // A radio station found by its preset becomes the last radio station.
  EXPECT_EQ(table_.SetChannel(kInputKindPreset, 6), 0u);
  EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{6, 825}));
  EXPECT_EQ(Current(), 5);
  EXPECT_EQ(table_.GetLastRadioIndex(), 5);
  EXPECT_EQ(callback_.codes, (std::vector<DWORD>{4, 4, 4, 4})) << "every SetChannel raises event 4";
}

TEST_F(ChannelTable, SteppingStaysWithinRadioOrTelevision) {
  AddStations(kMixed);
  Load();
  struct Case {
    int from;
    bool up;
    int to;
  };
  const Case cases[] = {
      {3, true, 0},   // last television station (CATV2) wraps to the first, past the radio stations
      {0, false, 3},  // and back
      {1, true, 2},   {4, true, 5},
      {5, true, 4},   // radio wraps within radio
      {4, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + (c.up ? " up" : " down"));
    ASSERT_EQ(table_.SelectIndex(c.from), 0u);
    EXPECT_EQ(table_.Step(c.up), 0u);
    EXPECT_EQ(Current(), c.to);
    ASSERT_LT(static_cast<std::size_t>(c.to), table_.GetStations()->size());
    const auto& s = (*table_.GetStations())[static_cast<std::size_t>(c.to)];
    EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{static_cast<DWORD>(s.inputKind), s.channel_number}));
  }
}

TEST_F(ChannelTable, SteppingWithOneStationOfItsClassRetunesIt) {
  AddStations({{1, 1, 21, "TV1"}, {2, 9, 801, "FM2"}});
  Load();
  ASSERT_EQ(table_.SelectIndex(1), 0u);
  EXPECT_EQ(table_.Step(true), 0u);
  EXPECT_EQ(Current(), 1);
  EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{6, 801}));
}

TEST_F(ChannelTable, ToggleGoesToTheLastStationOfTheOtherClass) {
  AddStations(kMixed);
  Load();
  // From television before any radio station was chosen: the first radio station.
  EXPECT_EQ(table_.SelectIndex(2), 0u);
  EXPECT_EQ(table_.ToggleTvRadio(), 0u);
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(table_.Step(true), 0u);  // FM6
  EXPECT_EQ(table_.ToggleTvRadio(), 0u);
  EXPECT_EQ(Current(), 2) << "back to the television station left";
  EXPECT_EQ(table_.ToggleTvRadio(), 0u);
  EXPECT_EQ(Current(), 5) << "and to the radio station left";
}

TEST_F(ChannelTable, ToggleWithoutRadioDoesNothing) {
  AddStations({{1, 1, 21, "TV1"}, {3, 1, 27, "TV3"}});
  Load();
  EXPECT_EQ(table_.ToggleTvRadio(), kChannelNoStation);
  EXPECT_TRUE(tuner_.calls.empty());
  EXPECT_TRUE(callback_.codes.empty());
}

TEST_F(ChannelTable, EmptyOrUnreachableListSelectsNothingButStillTunes) {
  StopDatabase();
  Load();
  EXPECT_TRUE(table_.GetStations()->empty());
  for (int i : {-1, 0, 1}) EXPECT_EQ(table_.SelectIndex(i), kChannelNoStation);
  EXPECT_EQ(table_.Step(true), kChannelNoStation);
  EXPECT_EQ(table_.Step(false), kChannelNoStation);
  EXPECT_EQ(table_.ToggleTvRadio(), kChannelNoStation);
  EXPECT_TRUE(tuner_.calls.empty());
  EXPECT_EQ(table_.SetChannel(kInputKindTV, 21), 0u);
  EXPECT_EQ(tuner_.calls, (std::vector<std::pair<DWORD, DWORD>>{{2, 21}}));
  EXPECT_EQ(Current(), 0);
}

TEST_F(ChannelTable, SelectIndexOutsideTheList) {
  AddStations(kMixed);
  Load();
  EXPECT_EQ(table_.SelectIndex(6), kChannelNoStation);
  EXPECT_EQ(table_.SelectIndex(-1), kChannelNoStation);
  EXPECT_TRUE(tuner_.calls.empty());
  EXPECT_EQ(table_.SelectIndex(5), 0u);
  EXPECT_EQ(tuner_.calls.back(), (std::pair<DWORD, DWORD>{6, 825}));
}

TEST_F(ChannelTable, LastChannelValueNamePerDeviceInViewMode3) {
  EXPECT_EQ(CChannelTable::IndexValueName(1, 2), "ChannelTableIndex");
  EXPECT_EQ(CChannelTable::IndexValueName(0, 0), "ChannelTableIndex");
  EXPECT_EQ(CChannelTable::IndexValueName(3, 0), "ChannelTableIndex0");
  EXPECT_EQ(CChannelTable::IndexValueName(3, 12), "ChannelTableIndex12");

  AddStations(kMixed);
  Load(3, 1);
  ASSERT_EQ(table_.SelectIndex(4), 0u);
  table_.SaveLastChannel(3, 1);
  DWORD v = 0;
  ASSERT_TRUE(pel::ReadUserDword(pel::reg::kProductKey, "ChannelTableIndex1", v));
  EXPECT_EQ(v, 4u);
  EXPECT_FALSE(pel::ReadUserDword(pel::reg::kProductKey, "ChannelTableIndex", v))
      << "view mode 3 leaves the single-view value alone";

  FakeTuner t2;
  FakeCallback c2;
  CChannelTable device1(&c2, &t2), device0(&c2, &t2), single(&c2, &t2);
  device1.LoadLastChannel(3, 1);
  device0.LoadLastChannel(3, 0);
  single.LoadLastChannel(1, 1);
  int i = -1;
  device1.GetCurrentIndex(&i);
  EXPECT_EQ(i, 4);
  device0.GetCurrentIndex(&i);
  EXPECT_EQ(i, 0);
  single.GetCurrentIndex(&i);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(t2.calls.empty());
}

TEST_F(ChannelTable, SavedIndexOutsideTheListStartsAtZero) {
  std::vector<StationRowValues> twelve;
  for (int p = 1; p <= 12; ++p) twelve.push_back({p, 1, 20 + p, "TV" + std::to_string(p)});
  AddStations(twelve);
  const DWORD cases[][2] = {{40, 0}, {12, 0}, {11, 11}, {0xFFFFFFFF, 0}, {5, 5}};
  for (const auto& c : cases) {
    ASSERT_TRUE(pel::WriteUserDword(pel::reg::kProductKey, "ChannelTableIndex", c[0]));
    FakeTuner t;
    FakeCallback cb;
    CChannelTable table(&cb, &t);
    table.LoadLastChannel(1, 0);
    int i = -1;
    table.GetCurrentIndex(&i);
    EXPECT_EQ(i, static_cast<int>(c[1])) << "saved " << c[0];
  }
}

TEST_F(ChannelTable, SavedIndexIsKeptInTheUserHive) {
  AddStations(kMixed);
  Load();
  ASSERT_EQ(table_.SelectIndex(3), 0u);
  table_.SaveLastChannel(1, 0);
  pel::RegistryCloseHives();  // read back from the hive file, as the next start does

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, pel::reg::kProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExA(key, "ChannelTableIndex", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 3u);

  FakeTuner t;
  FakeCallback cb;
  CChannelTable next(&cb, &t);
  next.LoadLastChannel(1, 0);
  int i = -1;
  next.GetCurrentIndex(&i);
  EXPECT_EQ(i, 3);
}

TEST_F(ChannelTable, SavedIndexOfAnotherTypeIsIgnored) {
  AddStations(kMixed);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, pel::reg::kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const BYTE text[] = "4";
  const BYTE eight[8] = {4, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    DWORD type;
    const BYTE* data;
    DWORD size;
  };
  const Case cases[] = {{REG_SZ, text, sizeof text}, {REG_BINARY, eight, 4}, {REG_BINARY, eight, 8}};
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, "ChannelTableIndex", 0, c.type, c.data, c.size), ERROR_SUCCESS);
    FakeTuner t;
    FakeCallback cb;
    CChannelTable table(&cb, &t);
    table.LoadLastChannel(1, 0);
    int i = -1;
    table.GetCurrentIndex(&i);
    EXPECT_EQ(i, 0) << "type " << c.type << " size " << c.size;
  }
  RegCloseKey(key);
}
