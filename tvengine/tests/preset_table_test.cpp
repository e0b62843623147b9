// The preset table read from the real machine hive: the numbering and its end, the
// order of the list, the entries that count as one preset, and values of other types
// or sizes. Each case writes its table afresh.
#include "tvengine/preset_table.h"

#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pelsetup2;

struct Value {
  int index;
  const char* field;
  DWORD type;
  std::string bytes;
};

Value Dw(int index, const char* field, DWORD v) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return {index, field, REG_DWORD, b};
}
Value Sz(int index, const char* field, const std::string& text) {
  return {index, field, REG_SZ, text + '\0'};
}
// One entry: preset number, input type, input number and a user station name to tell it by.
std::vector<Value> Entry(int index, LONG preset, INPUT_TYPE type, ULONG number, const std::string& name) {
  return {Dw(index, "PresetNumber", static_cast<DWORD>(preset)), Dw(index, "InputType", type),
          Dw(index, "InputNumber", number), Sz(index, "UserStationName", name)};
}

void WriteTable(const std::vector<Value>& values) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPresetTableKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  for (const Value& v : values) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d_%s", v.index, v.field);
    ASSERT_EQ(RegSetValueExA(key, name, 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                             static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

std::vector<Value> Join(std::initializer_list<std::vector<Value>> parts) {
  std::vector<Value> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> Names(const std::vector<PresetEntry>& list) {
  std::vector<std::string> names;
  for (const PresetEntry& e : list) names.push_back(e.userStationName);
  return names;
}

struct Case {
  const char* what;
  std::vector<Value> table;
  std::vector<std::string> names;  // the list in order, by user station name
};

TEST(PresetTable, OrderNumberingAndOnePresetPerKey) {
  const std::string long255(255, 'x'), long256(256, 'y');
  const Case cases[] = {
      {"a gap in the numbering ends the table",
       Join({Entry(0, 1, Input_Antenna, 1, "a"), Entry(1, 2, Input_Antenna, 2, "b"),
             Entry(2, 3, Input_Antenna, 3, "c"), Entry(3, 4, Input_Antenna, 4, "d"),
             Entry(4, 5, Input_Antenna, 5, "e"), Entry(6, 6, Input_Antenna, 6, "after the gap")}),
       {"a", "b", "c", "d", "e"}},
      {"a station name alone makes an entry", {Sz(0, "UserStationName", "only")}, {"only"}},
      {"an iEPG name alone makes an entry and the next index still counts",
       Join({{Sz(0, "iEPGStationName", "")}, Entry(1, 1, Input_Antenna, 1, "one")}),
       {"one", ""}},
      {"a station code alone makes an entry",
       Join({{Dw(0, "RUVUREPGStationCode", 77)}, Entry(1, 1, Input_Antenna, 1, "one")}),
       {"one", ""}},
      {"presets without a number: the lower index wins",
       Join({Entry(0, 0, Input_Cable, 20, "first"), Entry(1, 0, Input_Cable, 20, "second"),
             Entry(2, -5, Input_Cable, 20, "third")}),
       {"first"}},
      {"9999 ranks with the presets without a number, 10000 after them",
       Join({Entry(0, 10000, Input_Antenna, 1, "10000"), Entry(1, 9999, Input_Antenna, 5, "9999"),
             Entry(2, 0, Input_Antenna, 3, "zero"), Entry(3, -1, Input_Antenna, 5, "minus one")}),
       {"zero", "9999", "10000"}},
      {"preset numbers by value, none last",
       Join({Entry(0, 3, Input_Antenna, 1, "3"), Entry(1, 1, Input_Antenna, 1, "1"),
             Entry(2, 0, Input_Antenna, 1, "0"), Entry(3, 2, Input_Antenna, 1, "2")}),
       {"1", "2", "3", "0"}},
      {"equal preset numbers by input rank, FM and unknown last by number",
       Join({Entry(0, 7, Input_FM, 1, "fm"), Entry(1, 7, Input_SVideo, 1, "svideo"),
             Entry(2, 7, Input_Video, 1, "video"), Entry(3, 7, Input_Cable, 1, "cable"),
             Entry(4, 7, Input_Antenna, 1, "antenna"), Entry(5, 7, Input_Unknown, 0, "unknown"),
             Entry(6, 7, Input_Preset, 1, "preset"), Entry(7, 7, static_cast<INPUT_TYPE>(42), 2, "42")}),
       {"preset", "antenna", "cable", "video", "svideo", "unknown", "fm", "42"}},
      {"FM and unknown entries of one number are one preset",
       Join({Entry(0, 7, Input_FM, 1, "fm"), Entry(1, 7, Input_Unknown, 1, "unknown")}),
       {"fm"}},
      {"input numbers compare unsigned",
       Join({Entry(0, 4, Input_Cable, 0xFFFFFFFFu, "big"), Entry(1, 4, Input_Cable, 1, "small")}),
       {"small", "big"}},
      {"a numeric value as text gives its first four bytes; a longer value is missing",
       Join({{{0, "PresetNumber", REG_SZ, std::string("\x05\0\0\0", 4)}},
             {{0, "InputNumber", REG_BINARY, std::string(8, '\x01')}},
             {Sz(0, "UserStationName", "text")},
             Entry(1, 5, Input_Unknown, 0, "same preset")}),
       {"text"}},
      {"names up to 255 bytes; a longer name is missing",
       Join({{Dw(0, "PresetNumber", 1), Sz(0, "UserStationName", long255)},
             {Dw(1, "PresetNumber", 2), Sz(1, "UserStationName", long256)}}),
       {long255, ""}},
      {"a name without its terminator and with an inner zero byte",
       {{0, "UserStationName", REG_BINARY, std::string("ab\0cd", 5)}, Dw(0, "PresetNumber", 1),
        {1, "UserStationName", REG_BINARY, std::string(256, 'z')}, Dw(1, "PresetNumber", 2)},
       {"ab", std::string(256, 'z')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTable(c.table);
    std::vector<PresetEntry> list(3);  // emptied first
    EXPECT_EQ(ReadPresetTable(list), 1);
    EXPECT_EQ(Names(list), c.names);
  }
}

TEST(PresetTable, FieldsOfAnEntry) {
  WriteTable(Join({Entry(0, 12, Input_Cable, 27, "ケーブル"),
                   {Sz(0, "iEPGStationName", "EPG名"), Dw(0, "RUVUREPGStationCode", 1024)}}));
  std::vector<PresetEntry> list;
  ASSERT_EQ(ReadPresetTable(list), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].presetNumber, 12);
  EXPECT_EQ(list[0].inputType, Input_Cable);
  EXPECT_EQ(list[0].inputNumber, 27u);
  EXPECT_EQ(list[0].userStationName, "ケーブル");
  EXPECT_EQ(list[0].iepgStationName, "EPG名");
  EXPECT_EQ(list[0].ruvurStationCode, 1024);
  EXPECT_EQ(list[0].extra, 0);
}

TEST(PresetTable, NoTableAndAnEmptyTable) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kPresetTableKey);
  std::vector<PresetEntry> list(2);
  EXPECT_EQ(ReadPresetTable(list), 0);
  EXPECT_TRUE(list.empty());
  WriteTable({});
  list.resize(2);
  EXPECT_EQ(ReadPresetTable(list), 1);
  EXPECT_TRUE(list.empty());
}

}  // namespace
