// The EPG store over a real folder, and the programme queries.
#include "common/epg_settings.h"
#include "common/epg_store.h"
#include "common/epg_text.h"
#include "foundation/log/log_reg_key.h"

#include "epg_test_util.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace ruvur;
using namespace ruvur::test;
namespace fs = std::filesystem;

namespace {

struct DayFiles {
  USHORT station;
  int year, month, day;
  std::vector<Prog> progs;
  std::vector<std::pair<ULONGLONG, std::string>> ext = {};  // no .EP1 when empty
  const char* name = "TEST";
};

void WriteDay(const fs::path& dir, const DayFiles& d, int encoding = 1) {
  const EpgBodyHeader h = MakeHeader(d.station, d.year, d.month, d.day, d.name);
  const int date = d.month * 100 + d.day;
  WriteFile(dir / MakeEpgFileName(d.station, date, kEpgKindProgram),
            BuildEpgFile(MakeInfo(h, kEpgKindProgram), ProgramBody(h, d.progs), encoding));
  if (!d.ext.empty())
    WriteFile(dir / MakeEpgFileName(d.station, date, kEpgKindExtText),
              BuildEpgFile(MakeInfo(h, kEpgKindExtText), ExtBody(h, d.ext), encoding));
}

DATE At(int y, int mo, int d, int h, int mi, int s) { return COleDateTime(y, mo, d, h, mi, s).m_dt; }

class EpgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    store.SetFolder(dir.string());
  }
  fs::path dir;
  CEPGStore store;
  CEPGStoreAccess access{store};
};

}  // namespace

TEST_F(EpgStoreTest, ProgramFileByDateIsCheckedAgainstItsBodyHeader) {
  WriteDay(dir, {123, 2027, 1, 5, {{20, 0, 0, 21, 0, 0, 1, "a"}}});
  // A file named for 1 May whose body says 6 January.
  const EpgBodyHeader wrong = MakeHeader(123, 2027, 1, 6);
  EpgFileInfo info = MakeInfo(wrong, kEpgKindProgram);
  info.month = 5;
  info.day = 1;
  WriteFile(dir / "01230501.EPT", BuildEpgFile(info, ProgramBody(wrong, {}), 0));

  const BYTE* data = nullptr;
  int size = 0;
  EpgFileInfo got{};
  ASSERT_EQ(store.GetProgramFile(123, 105, kEpgKindProgram, &data, &size, &got), S_OK);
  EXPECT_EQ(got.month, 1);
  EXPECT_EQ(got.day, 5);
  EXPECT_GE(size, 46);
  EXPECT_EQ(store.CachedFileCount(), 1u);
  EXPECT_EQ(store.GetProgramFile(123, 501, kEpgKindProgram, &data, &size, &got), E_FAIL);
  EXPECT_TRUE(fs::exists(dir / "01230501.EPT"));
  EXPECT_EQ(store.CachedFileCount(), 2u) << "the disagreeing file is kept, not read again";
  // No such file, no such kind, no such station.
  EXPECT_EQ(store.GetProgramFile(123, 105, kEpgKindExtText, &data, &size, &got), E_FAIL);
  EXPECT_EQ(store.GetProgramFile(124, 105, kEpgKindProgram, &data, &size, &got), E_FAIL);
  // Kind 255 takes the first kind that loads.
  ASSERT_EQ(store.GetProgramFile(123, 105, kEpgKindAny, &data, &size, &got), S_OK);
  EXPECT_EQ(got.kind, kEpgKindProgram);
}

// A file whose container disagrees with its name, or whose body is too short for a header,
// is read and decoded once: the same request again is answered from the cache.
TEST_F(EpgStoreTest, FileWhoseContainerDisagreesWithItsNameIsReadOnce) {
  const EpgBodyHeader h = MakeHeader(123, 2027, 1, 5);
  struct Case {
    const char* what;
    USHORT containerStation;
    int containerDay;
    ByteArray body;
    int date;  // of the request
  } cases[] = {
      {"container station differs", 124, 5, ProgramBody(h, {}), 105},
      {"container day differs", 123, 6, ProgramBody(h, {}), 105},
      {"short body, any date", 123, 5, ByteArray(10, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store.ReloadEPGAt(pel::MakeSystemTime(2027, 1, 5, 12, 0, 0));
    EpgFileInfo info = MakeInfo(h, kEpgKindProgram);
    info.stationCode = c.containerStation;
    info.day = static_cast<BYTE>(c.containerDay);
    const fs::path file = dir / "01230105.EPT";
    WriteFile(file, BuildEpgFile(info, c.body, 1));
    for (int call = 0; call < 5; ++call) {
      EpgFileInfo got{};
      int size = 0;
      ASSERT_EQ(store.GetProgramFile(123, c.date, kEpgKindProgram, nullptr, &size, &got), S_OK) << call;
      EXPECT_EQ(got.stationCode, c.containerStation);
      EXPECT_EQ(size, static_cast<int>(c.body.size()));
      EXPECT_EQ(store.CachedFileCount(), 1u) << call;
      // Later calls cannot read it again (a request for any date lists the folder, so
      // there the file stays and the count shows it was not loaded twice).
      if (c.date != 0) fs::remove(file);
    }
  }
}

// A file whose body date disagrees with its name is refused on every request, but read
// and decoded only on the first.
TEST_F(EpgStoreTest, FileWhoseBodyDateDisagreesWithItsNameIsReadOnce) {
  const EpgBodyHeader wrong = MakeHeader(123, 2027, 1, 6);
  EpgFileInfo info = MakeInfo(wrong, kEpgKindProgram);
  info.day = 5;
  const fs::path file = dir / "01230105.EPT";
  WriteFile(file, BuildEpgFile(info, ProgramBody(wrong, {}), 1));
  EXPECT_EQ(store.GetProgramFile(123, 105, kEpgKindProgram, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(store.CachedFileCount(), 1u);
  // Were it read again, this file with the right body would now be found.
  WriteDay(dir, {123, 2027, 1, 5, {{20, 0, 0, 21, 0, 0, 1, "a"}}});
  for (int call = 0; call < 50; ++call)
    ASSERT_EQ(store.GetProgramFile(123, 105, kEpgKindProgram, nullptr, nullptr, nullptr), E_FAIL) << call;
  EXPECT_EQ(store.CachedFileCount(), 1u);
  // A reload forgets the cache: the file is read afresh.
  store.ReloadEPGAt(pel::MakeSystemTime(2027, 1, 5, 12, 0, 0));
  EXPECT_EQ(store.GetProgramFile(123, 105, kEpgKindProgram, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(EpgStoreTest, DateZeroTakesTheFirstFileAndThenTheCachedEntry) {
  WriteDay(dir, {7, 2026, 12, 21, {{1, 0, 0, 2, 0, 0, 1, "b"}}, {{1, "x"}}});
  WriteDay(dir, {7, 2026, 12, 20, {{1, 0, 0, 2, 0, 0, 1, "a"}}, {{1, "x"}}});
  WriteFile(dir / "00071219.EPT", {1, 2, 3});  // malformed: skipped
  EpgFileInfo got{};
  ASSERT_EQ(store.GetProgramFile(7, 0, kEpgKindProgram, nullptr, nullptr, &got), S_OK);
  EXPECT_EQ(got.day, 20);
  EXPECT_EQ(got.kind, kEpgKindProgram);
  fs::remove(dir / "00071220.EPT");
  ASSERT_EQ(store.GetProgramFile(7, 0, kEpgKindProgram, nullptr, nullptr, &got), S_OK);
  EXPECT_EQ(got.day, 20);  // from the cache
  ASSERT_EQ(store.GetProgramFile(7, 0, kEpgKindExtText, nullptr, nullptr, &got), S_OK);
  EXPECT_EQ(got.kind, kEpgKindExtText);
}

TEST_F(EpgStoreTest, StationsDatesAndNames) {
  WriteDay(dir, {300, 2026, 12, 20, {}, {}, "ABCDEFGHIJKLMNOPQRST"});
  WriteDay(dir, {12, 2026, 12, 21, {}, {}, "Twelve"});
  WriteDay(dir, {12, 2026, 12, 20, {}, {}, "Twelve"});
  WriteFile(dir / "00450101.ept", {9, 9, 9});         // malformed, lower case: a station by its name
  WriteFile(dir / "00001220.EPT", {9});               // station 0 is skipped
  WriteFile(dir / "00991220.TXT", {9});               // not a programme file
  const USHORT* codes = nullptr;
  int count = 0;
  ASSERT_EQ(store.GetEPGStoreInfo(&codes, &count), S_OK);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<USHORT>(codes, codes + count), (std::vector<USHORT>{12, 45, 300}));

  const USHORT* dates = nullptr;
  ASSERT_EQ(store.GetDates(&dates, &count), S_OK);
  std::vector<USHORT> sorted(dates, dates + count);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<USHORT>{101, 1220, 1221}));

  char buf[64];
  ASSERT_EQ(store.GetEPGEntryText(12, buf, sizeof buf), S_OK);
  EXPECT_STREQ(buf, "Twelve");
  ASSERT_EQ(store.GetEPGEntryText(45, buf, sizeof buf), S_OK);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(store.GetEPGEntryText(99, buf, sizeof buf), E_FAIL);
  char b21[21], b10[10];
  EXPECT_EQ(store.GetEPGEntryText(300, b21, sizeof b21), S_OK);
  EXPECT_STREQ(b21, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(store.GetEPGEntryText(300, b10, sizeof b10), static_cast<HRESULT>(0x8007007A));
  EXPECT_STREQ(b10, "ABCDEFGHI");
  EXPECT_EQ(store.GetEPGEntryText(300, b10, 0), E_INVALIDARG);
}

// The name's bound is 20 bytes of CP932, and so is the buffer's size: ten kanji fit a
// 21-byte buffer whole; a short buffer is cut at a character.
TEST_F(EpgStoreTest, StationNameIsCountedInCp932Bytes) {
  const std::string tenKanji = Sj("日本放送協会東京総合");
  ASSERT_EQ(tenKanji.size(), 20u);
  WriteDay(dir, {5, 2026, 12, 20, {}, {}, tenKanji.c_str()});
  WriteDay(dir, {6, 2026, 12, 20, {}, {}, Sj("A日本").c_str()});
  struct Case {
    USHORT code;
    int bufferSize;
    HRESULT hr;
    std::string name;
  } cases[] = {
      {5, 21, S_OK, tenKanji},
      {5, 64, S_OK, tenKanji},
      {5, 20, static_cast<HRESULT>(0x8007007A), Sj("日本放送協会東京総")},
      {5, 10, static_cast<HRESULT>(0x8007007A), Sj("日本放送")},
      {6, 5, static_cast<HRESULT>(0x8007007A), Sj("A日")},
      {6, 4, static_cast<HRESULT>(0x8007007A), Sj("A日")},
      {6, 3, static_cast<HRESULT>(0x8007007A), "A"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(store.GetEPGEntryText(c.code, buf, c.bufferSize), c.hr) << c.bufferSize;
    EXPECT_EQ(std::string(buf), c.name) << c.bufferSize;
  }
  char buf[21];
  ASSERT_EQ(store.GetEPGEntryText(5, buf, sizeof buf), S_OK);
  EXPECT_EQ(EpgTextToUtf8(buf), "日本放送協会東京総合");
}

TEST_F(EpgStoreTest, ReloadRemovesStaleFilesWithTheYearRule) {
  struct FileCase {
    int stampYear, stampMonth;
    int month, day;
    bool kept;
  } cases[] = {
      {2026, 12, 12, 15, false},
      {2026, 12, 12, 16, false},  // two days before 18 December
      {2026, 12, 12, 17, true},
      {2026, 12, 12, 24, true},
      {2026, 12, 1, 2, true},    // stamped in December for 2 January: next year's
      {2026, 1, 1, 2, false},    // stamped in January: this year's, long past
  };
  int station = 1;
  for (const FileCase& c : cases) {
    const EpgBodyHeader h = MakeHeader(static_cast<USHORT>(station), c.stampYear, c.month, c.day);
    const SYSTEMTIME stamp{static_cast<WORD>(c.stampYear), static_cast<WORD>(c.stampMonth), 0, 1, 8, 0, 0, 0};
    WriteFile(dir / MakeEpgFileName(static_cast<USHORT>(station), c.month * 100 + c.day, kEpgKindProgram),
              BuildEpgFile(MakeInfo(h, kEpgKindProgram, stamp), ProgramBody(h, {}), 1));
    ++station;
  }
  WriteFile(dir / "00991201.EP1", {1, 2, 3});  // does not load: kept
  WriteFile(dir / "KC000001.KCT", {1, 2, 3});  // not a programme file: kept

  ASSERT_EQ(store.GetProgramFile(1, 1215, kEpgKindProgram, nullptr, nullptr, nullptr), S_OK);
  const USHORT* dates = nullptr;
  int count = 0;
  store.GetDates(&dates, &count);
  EXPECT_EQ(count, 6);  // 1215 1216 1217 1224 102 1201

  ASSERT_EQ(store.ReloadEPGAt(pel::MakeSystemTime(2026, 12, 18, 23, 59, 0)), S_OK);
  EXPECT_EQ(store.CachedFileCount(), 0u);
  station = 1;
  for (const FileCase& c : cases) {
    const auto name = MakeEpgFileName(static_cast<USHORT>(station++), c.month * 100 + c.day, kEpgKindProgram);
    EXPECT_EQ(fs::exists(dir / name), c.kept) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "00991201.EP1"));
  EXPECT_TRUE(fs::exists(dir / "KC000001.KCT"));
  store.GetDates(&dates, &count);
  std::vector<USHORT> sorted(dates, dates + count);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<USHORT>{102, 1201, 1217, 1224}));
  // A removed day is gone from the store too.
  EXPECT_EQ(store.GetProgramFile(1, 1215, kEpgKindProgram, nullptr, nullptr, nullptr), E_FAIL);
}

// Outdated files are judged by their container header alone: a file whose body does not
// inflate goes when its day is past and stays when it is not, like any other.
TEST_F(EpgStoreTest, ReloadJudgesFilesByTheirHeaderOnly) {
  for (int day : {15, 24}) {
    const EpgBodyHeader h = MakeHeader(static_cast<USHORT>(day), 2026, 12, day);
    ByteArray file = BuildEpgFile(MakeInfo(h, kEpgKindProgram), ProgramBody(h, {}), 1);
    std::fill(file.begin() + kEpgFileHeaderSize, file.end(), BYTE{0xA5});  // no zlib stream
    EpgFileInfo info{};
    ByteArray body;
    ASSERT_EQ(UnpackEpgFile(file, body, info), E_FAIL);
    WriteFile(dir / MakeEpgFileName(static_cast<USHORT>(day), 1200 + day, kEpgKindProgram), file);
  }
  ASSERT_EQ(store.ReloadEPGAt(pel::MakeSystemTime(2026, 12, 18, 12, 0, 0)), S_OK);
  EXPECT_FALSE(fs::exists(dir / "00151215.EPT"));
  EXPECT_TRUE(fs::exists(dir / "00241224.EPT"));
}

TEST_F(EpgStoreTest, TablesAndGenreNames) {
  const BYTE* data = reinterpret_cast<const BYTE*>(1);
  int size = -1;
  EXPECT_EQ(store.GetKCTData(&data, &size), S_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  // The file arrives later and is read at the next request.
  const ByteArray body = BuildGenreTable({{{'A', '*'}, Sj("ニュース")},
                                          {{'A', 'A'}, Sj("定時")},
                                          {{'B', '*'}, Sj("スポーツ")},
                                          {{'A', 'A'}, Sj("定時・総合")}});
  WriteFile(dir / "KC000001.KCT", BuildEpgTable(4, body, 1));
  WriteFile(dir / "MA000001.MTT", BuildEpgTable(6, ByteArray{'m', 't', 't'}, 0));
  ASSERT_EQ(store.GetKCTData(&data, &size), S_OK);
  EXPECT_EQ(ByteArray(data, data + size), body);
  ASSERT_EQ(store.GetMTTData(&data, &size), S_OK);
  EXPECT_EQ(size, 3);
  ASSERT_EQ(store.GetTCTData(&data, &size), S_OK);
  EXPECT_EQ(data, nullptr);

  struct Case {
    const char* code;
    const char* genre;
    const char* sub;
  } cases[] = {{"AA", "ニュース", "定時・総合"}, {"BX", "スポーツ", ""}, {"ZZ", "", ""}, {"A*", "ニュース", "ニュース"}};
  for (const Case& c : cases) {
    std::string genre = "old", sub = "old";
    LookupGenreNames(access, c.code, genre, sub);
    EXPECT_EQ(genre, c.genre) << c.code;
    EXPECT_EQ(sub, c.sub) << c.code;
  }
}

// One over-long text or one damaged fixed part loses only itself: the walk goes on at the
// next line, so the rest of the station's day stays.
TEST(EpgProgramWalk, LongTextOrDamagedRecordLosesOnlyItself) {
  auto record = [](ByteArray& area, int hour, const std::string& text) {
    EpgProgramRecord r;
    r.startHour = static_cast<BYTE>(hour);
    r.endHour = static_cast<BYTE>(hour + 1);
    r.programId1 = static_cast<ULONGLONG>(hour);
    r.genreCode[0] = 'A';
    r.genreCode[1] = 'A';
    r.text = text;
    AppendEpgProgramRecord(area, r);
  };
  const std::string damagedFixedPart = std::string("\x05") + "junk\n";  // L = 5
  struct Case {
    const char* what;
    std::size_t longText;   // length of the first record's text
    std::string insert;     // bytes put after the first record
    std::size_t firstText;  // expected length of the first text
  } cases[] = {
      {"1023-byte text", 1023, "", 1023},
      {"1024-byte text", 1024, "", 1023},
      {"1030-byte text", 1030, "", 1023},
      {"5000-byte text", 5000, "", 1023},
      {"damaged fixed part", 10, damagedFixedPart, 10},
      {"fixed part of 27 bytes", 10, std::string("\x1B") + std::string(26, 'x') + "\n", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteArray area;
    record(area, 1, std::string(c.longText, 't'));
    area.insert(area.end(), c.insert.begin(), c.insert.end());
    for (int i = 2; i <= 21; ++i) record(area, i, "r" + std::to_string(i));
    const ByteArray body = BuildEpgBody(MakeHeader(8, 2026, 12, 20), area);
    EpgProgramList list;
    ParseEpgProgramBodies(list, body.data(), static_cast<int>(body.size()), nullptr, 0);
    ASSERT_EQ(list.records.size(), 21u);
    EXPECT_EQ(list.records[0].text, std::string(c.firstText, 't'));
    for (int i = 2; i <= 21; ++i) {
      EXPECT_EQ(list.records[i - 1].startHour, i);
      EXPECT_EQ(list.records[i - 1].text, "r" + std::to_string(i));
    }
  }
  // A damaged piece at the end of the area ends the walk without taking anything.
  ByteArray area;
  record(area, 1, "one");
  area.insert(area.end(), {0xFF, '1', '2'});
  const ByteArray body = BuildEpgBody(MakeHeader(8, 2026, 12, 20), area);
  EpgProgramList list;
  ParseEpgProgramBodies(list, body.data(), static_cast<int>(body.size()), nullptr, 0);
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records[0].text, "one");
}

// The long texts follow the same walk: an over-long one is cut and the next still found.
TEST(EpgProgramWalk, OverLongExtTextKeepsTheNext) {
  const EpgBodyHeader h = MakeHeader(8, 2026, 12, 20);
  const ByteArray ept = ProgramBody(h, {{20, 0, 0, 21, 0, 0, 1, "a"}, {21, 0, 0, 22, 0, 0, 2, "b"}});
  const ByteArray ep1 = ExtBody(h, {{1, std::string(1100, 'x')}, {2, "second"}});
  EpgProgramList list;
  ParseEpgProgramBodies(list, ept.data(), static_cast<int>(ept.size()), ep1.data(), static_cast<int>(ep1.size()));
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0].extText, std::string(1014, 'x'));
  EXPECT_EQ(list.records[1].extText, "second");
}

TEST_F(EpgStoreTest, FindProgramAtBothEndsIncluded) {
  WriteDay(dir, {10, 2026, 12, 20,
                 {{20, 0, 0, 21, 0, 0, 1, Sj("\tN番組A<!-memo-!>")}, {21, 0, 0, 22, 0, 0, 2, Sj("<VV番組B;BVV>")}}});
  WriteDay(dir, {10, 2027, 1, 5, {{24, 30, 0, 25, 30, 0, 3, "late"}}});
  struct Case {
    DATE t;
    const char* title;
    DATE start;
  } cases[] = {
      {At(2026, 12, 20, 20, 0, 0), "[Ｎ]番組A", At(2026, 12, 20, 20, 0, 0)},
      {At(2026, 12, 20, 21, 0, 0), "[Ｎ]番組A", At(2026, 12, 20, 20, 0, 0)},  // first in file order
      {At(2026, 12, 20, 21, 0, 1), "番組B", At(2026, 12, 20, 21, 0, 0)},
      {At(2026, 12, 20, 22, 0, 0), "番組B", At(2026, 12, 20, 21, 0, 0)},
      {At(2026, 12, 20, 22, 0, 1), "", 0.0},
      {At(2026, 12, 20, 19, 59, 59), "", 0.0},
      {At(2027, 1, 6, 0, 45, 0), "late", At(2027, 1, 6, 0, 30, 0)},  // the day before, after midnight
      {At(2027, 1, 6, 1, 30, 1), "", 0.0},
  };
  for (const Case& c : cases) {
    std::string title = "old";
    DATE start = -1, end = -1;
    access.FindProgramAt(10, c.t, title, start, end);
    EXPECT_EQ(title, c.title) << c.t;
    EXPECT_NEAR(start, c.start, 1e-9) << c.t;
    if (c.start == 0.0) {
      EXPECT_EQ(end, 0.0);
    }
  }
}

TEST_F(EpgStoreTest, FindProgramInfoAtToleranceEdges) {
  WriteDay(dir, {11, 2026, 12, 20,
                 {{20, 0, 0, 21, 0, 0, 1, "A"},
                  {21, 0, 0, 22, 0, 0, 0x80000000ull, Sj("\t字番組<!-x-!>B"), "CD", 2, 2, 0x123456789ABCull},
                  {22, 0, 0, 23, 0, 0, 1, "C"}},
                 {{0x80000000ull, Sj("長い説明\tR")}, {1, "shared"}}});
  const DATE none = 0.0;
  struct Case {
    DATE from;
    DATE to;  // 0.0: no recording
    ULONGLONG id;  // 0: nothing found
  } cases[] = {
      {At(2026, 12, 20, 21, 0, 0), none, 0},  // no recording: needs start < T1 < end, so neither
      {At(2026, 12, 20, 21, 0, 1), none, 0x80000000ull},
      {At(2026, 12, 20, 20, 59, 59), none, 1},
      {At(2026, 12, 20, 20, 58, 0), At(2026, 12, 20, 22, 4, 0), 0x80000000ull},
      {At(2026, 12, 20, 20, 56, 59), At(2026, 12, 20, 22, 6, 1), 0x80000000ull},  // both edges exactly
      {At(2026, 12, 20, 20, 56, 58), At(2026, 12, 20, 22, 4, 0), 0},             // 182 s early
      {At(2026, 12, 20, 20, 58, 0), At(2026, 12, 20, 22, 6, 2), 0},              // 362 s late
      {At(2026, 12, 20, 20, 56, 0), At(2026, 12, 20, 22, 4, 0), 0},
  };
  for (const Case& c : cases) {
    CProgramInfo info;
    info.stationCode = 99;
    access.FindProgramInfoAt(11, info, &c.from, c.to == 0.0 ? nullptr : &c.to);
    EXPECT_EQ(info.programId1, c.id) << c.from << " " << c.to;
    if (c.id == 0) {
      EXPECT_EQ(info.stationCode, 0);
      EXPECT_EQ(info.start.GetStatus(), COleDateTime::null);
    }
  }
  // The 21:00 programme: 20:00 A and 22:00 C share id 1, so both carry "shared".
  CProgramInfo info;
  const DATE from = At(2026, 12, 20, 21, 30, 0);
  access.FindProgramInfoAt(11, info, &from, &none);
  EXPECT_TRUE(info.scrambled);
  EXPECT_TRUE(info.extended);
  EXPECT_EQ(info.programId2, 0x123456789ABCull);
  EXPECT_EQ(info.genreCode, "CD");
  EXPECT_EQ(info.stationCode, 11);
  EXPECT_EQ(info.text, Sj("\t字番組<!-x-!>B"));  // raw
  EXPECT_EQ(info.GetText(), "\t字番組B");       // TAB + 0x8E9A is no mark
  EXPECT_EQ(info.GetExtText(), "長い説明[再]");
  EXPECT_EQ(info.start, COleDateTime(2026, 12, 20, 21, 0, 0));
  EXPECT_EQ(info.end, COleDateTime(2026, 12, 20, 22, 0, 0));
  EXPECT_EQ(info.editTime, COleDateTime(2026, 12, 20, 9, 30, 0));
  for (DATE t : {At(2026, 12, 20, 20, 30, 0), At(2026, 12, 20, 22, 30, 0)}) {
    access.FindProgramInfoAt(11, info, &t, nullptr);
    EXPECT_EQ(info.extText, "shared");
  }
}

TEST_F(EpgStoreTest, FindProgramInfoAtNeedsTheLongTextFile) {
  WriteDay(dir, {12, 2026, 12, 20, {{20, 0, 0, 21, 0, 0, 1, "A"}}});
  CProgramInfo info;
  const DATE t = At(2026, 12, 20, 20, 30, 0);
  access.FindProgramInfoAt(12, info, &t, nullptr);
  EXPECT_EQ(info.programId1, 0u);
  std::string title;
  DATE s = 0, e = 0;
  access.FindProgramAt(12, t, title, s, e);
  EXPECT_EQ(title, "A");
}

TEST(EpgSettings, CacheRootAndDescrambleKey) {
  std::string root;
  GetCacheRoot(root);
  EXPECT_EQ(root, pel::PathJoin(pel::FolderPath(pel::Folder::CommonAppData).string(), "VELMORA\\pelorin\\1.0\\cache"));
  EXPECT_TRUE(fs::is_directory(pel::FolderPath(pel::Folder::CommonAppData)));
  EpgSettings s = ReadEpgSettings();
  EXPECT_EQ(s.key.reset, EpgScrambleKey{}.reset);
  EXPECT_EQ(s.key.increment, EpgScrambleKey{}.increment);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char path[] = "/srv/epg-cache";
  ASSERT_EQ(RegSetValueExA(key, kCachePathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
            ERROR_SUCCESS);
  DWORD reset = 0x1111, increment = 0x70000;  // not a 16-bit value: the defaults stay
  RegSetValueExA(key, kDescrambleResetValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&reset), 4);
  RegSetValueExA(key, kDescrambleIncrementValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&increment), 4);
  s = ReadEpgSettings();
  EXPECT_EQ(s.key.reset, EpgScrambleKey{}.reset);
  increment = 0x2222;
  RegSetValueExA(key, kDescrambleIncrementValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&increment), 4);
  s = ReadEpgSettings();
  EXPECT_EQ(s.key.reset, 0x1111);
  EXPECT_EQ(s.key.increment, 0x2222);
  GetCacheRoot(root);
  EXPECT_EQ(root, path);
  EXPECT_EQ(GetEpgFolder(), "/srv/epg-cache/RUVUREPG");
  const char* folder = nullptr;
  CEPGStoreAccess::GetCacheFolder(&folder);
  EXPECT_STREQ(folder, path);  // the cache root, not the EPG folder
  EXPECT_EQ(GetEPGStore()->Store().Folder(), "/srv/epg-cache/RUVUREPG");
  EXPECT_EQ(GetEPGStore(), GetEPGStore());
  const char* keyPath = nullptr;
  CEPGStoreAccess::GetRegistryKey(&keyPath);
  EXPECT_STREQ(keyPath, pel::reg::kProductKey);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
  RegCloseKey(key);
}

// The cache folder is bounded like the 260-character buffers of the guide interface: in
// CP932 bytes, so a Japanese path of 205 such bytes (305 in UTF-8) is kept whole.
TEST(EpgSettings, CacheFolderIsBoundedInCp932Bytes) {
  std::string kana100, kana200;
  for (int i = 0; i < 100; ++i) kana100 += "あ";
  kana200 = kana100 + kana100;
  std::string kana127;
  for (int i = 0; i < 127; ++i) kana127 += "あ";
  struct Case {
    std::string path, kept;
  } cases[] = {
      {"/srv/" + kana100, "/srv/" + kana100},
      {"/srv/" + kana200, "/srv/" + kana127},  // 5 + 254 bytes; one more would be 261
      {"/" + std::string(300, 'a'), "/" + std::string(258, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(CutToAnsiPathBuffer(c.path), c.kept) << c.path.size();
}

// CachePath values the logged key does not hand back as text leave the default root:
// longer than the seven reads from 260 bytes reach, or of another type. The longest that fits is used as it stands.
TEST(EpgSettings, CachePathThatCannotBeReadGivesTheDefaultRoot) {
  const std::string fallback =
      pel::PathJoin(pel::FolderPath(pel::Folder::CommonAppData).string(), "VELMORA\\pelorin\\1.0\\cache");
  const std::string longest = "/srv/" + std::string(260 * 64 - 1 - 5, 'a');  // 16640 bytes with its NUL
  const std::string tooLong = longest + "b";
  struct Case {
    const char* what;
    DWORD type;
    std::string bytes;
    std::string root;
  };
  const Case cases[] = {
      {"longest readable", REG_SZ, longest + '\0', longest},
      {"one byte too long", REG_SZ, tooLong + '\0', fallback},
      {"expand string, not expanded", REG_EXPAND_SZ, std::string("%TEMP%\\c") + '\0', "%TEMP%\\c"},
      {"binary", REG_BINARY, std::string("/srv/y") + '\0', fallback},
      {"empty", REG_SZ, std::string(1, '\0'), fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, kCachePathValue, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                             static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::string root = "stale";
    GetCacheRoot(root);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(ReadEpgSettings().cachePath, c.root == fallback ? "" : c.root);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
  }
}

// A caller that passes a sink hears of the missing value; the store passes none.
TEST(EpgSettings, MissingCachePathIsReportedToAGivenSink) {
  struct Sink : Utlo::ILogSink {
    std::vector<std::string> lines;
    void Print(const char* format, ...) override {
      char text[512];
      va_list args;
      va_start(args, format);
      std::vsnprintf(text, sizeof text, format, args);
      va_end(args);
      lines.emplace_back(text);
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } sink;
  std::string root;
  GetCacheRoot(root, &sink);  // no product key at all
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].rfind("regerr open.", 0), 0u) << sink.lines[0];
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  sink.lines.clear();
  GetCacheRoot(root, &sink);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].rfind("regerr qcstr.", 0), 0u) << sink.lines[0];
  EXPECT_NE(sink.lines[0].find("CachePath"), std::string::npos);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
}
