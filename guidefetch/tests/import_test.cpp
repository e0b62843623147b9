// The import of programme files into program_information.
#include "common/tests/epg_test_util.h"
#include "guidefetch/program_import.h"
#include "platform/db/database.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace ruvur;
using namespace ruvur::test;

namespace {

using pel::testkit::Sql;

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = pel::testkit::RootPath(std::string("cache-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = fs::path(cache_) / "RUVUREPG";
    fs::create_directories(dir_);
    Sql("DELETE FROM program_information");
  }
  void Write(USHORT station, const EpgBodyHeader& h, const std::vector<Prog>& progs,
             const std::vector<std::pair<ULONGLONG, std::string>>& ext, const EpgBodyHeader* extHeader = nullptr) {
    const int day = h.date.wMonth * 100 + h.date.wDay;
    WriteFile(dir_ / MakeEpgFileName(station, day, kEpgKindProgram),
              BuildEpgFile(MakeInfo(h, kEpgKindProgram), ProgramBody(h, progs), 1));
    const EpgBodyHeader& eh = extHeader ? *extHeader : h;
    WriteFile(dir_ / MakeEpgFileName(station, day, kEpgKindExtText),
              BuildEpgFile(MakeInfo(h, kEpgKindExtText), ExtBody(eh, ext), 0));
  }
  bool Run() {
    gfetch::OpenEPGStore(cache_);
    return gfetch::ImportProgramInformation();
  }
  std::string cache_;
  fs::path dir_;
};

TEST_F(Import, RowsTimesGenresAndTexts) {
  WriteFile(dir_ / "KC000001.KCT",
            BuildEpgTable(4, BuildGenreTable({{{'A', '*'}, Sj("ニュース")}, {{'A', 'A'}, Sj("定時")},
                                              {{'A', 'A'}, Sj("二度目")}, {{'B', '*'}, Sj("スポーツ")}}),
                          1));
  const EpgBodyHeader h = MakeHeader(321, 2026, 3, 3);
  std::string longText(1100, 'a');
  longText[1022] = '\x88';  // a two-byte character across the 1023-byte cut
  longText[1023] = '\x9F';
  Write(321, h,
        {{25, 0, 0, 26, 0, 0, 1, Sj("深夜"), "AA"},
         {23, 0, 0, 24, 0, 0, 2, Sj("夜"), "BX"},
         {10, 0, 0, 11, 0, 0, 1, longText, "AA", 2, 2},
         {10, 70, 0, 11, 0, 0, 3, "bad minute", "AA"}},
        {{1, Sj("詳細")}});
  // A station with an .EPT but no .EP1 gives no rows.
  WriteFile(dir_ / MakeEpgFileName(322, 303, kEpgKindProgram),
            BuildEpgFile(MakeInfo(MakeHeader(322, 2026, 3, 3), kEpgKindProgram),
                         ProgramBody(MakeHeader(322, 2026, 3, 3), {{1, 0, 0, 2, 0, 0, 9, "x"}}), 1));
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM program_information"), "3") << "bad digits refused, 322 without .EP1";
  EXPECT_EQ(Sql("SELECT start_date || '>' || end_date FROM program_information WHERE program_id1 = 2"),
            "2026-03-03 23:00:00.000>2026-03-04 00:00:00.000");
  EXPECT_EQ(Sql("SELECT start_date FROM program_information WHERE program_id1 = 1 ORDER BY start_date LIMIT 1"),
            "2026-03-03 10:00:00.000");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM program_information WHERE program_id1 = 1 AND start_date = "
                "'2026-03-04 01:00:00.000'"),
            "1") << "hour 25 is one o'clock of the next day";
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM program_information WHERE program_id1 = 1 AND synopsis_long = '詳細'"), "2")
      << "both records of the id get the long text";
  EXPECT_EQ(Sql("SELECT g.genre_name || '/' || s.subgenre_name FROM program_information p JOIN genre g ON "
                "g.genre_no = p.genre_no JOIN sub_genre s ON s.subgenre_no = p.subgenre_no WHERE p.program_id1 = 1 "
                "LIMIT 1"),
            "ニュース/二度目") << "LookupGenreNames takes the last line; the map's first entry counts";
  EXPECT_EQ(Sql("SELECT genre_no || ',' || subgenre_no FROM program_information WHERE program_id1 = 2"), "0,0")
      << "BX has no line in the table";
  EXPECT_EQ(Sql("SELECT length(CAST(synopsis_short AS BLOB)) FROM program_information WHERE scramble_flag = 1"),
            "1022") << "1023 bytes cut before the two-byte character: only the 'a's stay";
  EXPECT_EQ(Sql("SELECT extension_flag FROM program_information WHERE scramble_flag = 1"), "1");
}

TEST_F(Import, AnotherEditTimeLeavesLongTextsEmptyAndEmptyFoldersKeepTheRows) {
  const EpgBodyHeader h = MakeHeader(321, 2026, 3, 3);
  EpgBodyHeader other = h;
  other.editTime.wMinute = 31;
  Write(321, h, {{10, 0, 0, 11, 0, 0, 1, "t"}}, {{1, "long"}}, &other);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sql("SELECT IFNULL(synopsis_long, '') FROM program_information"), "");
  // A later import of a folder without programme files keeps the rows.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM program_information"), "1");
}

TEST_F(Import, AFailedImportKeepsTheEarlierRows) {
  const EpgBodyHeader h = MakeHeader(321, 2026, 3, 3);
  Write(321, h, {{10, 0, 0, 11, 0, 0, 1, "t"}, {11, 0, 0, 12, 0, 0, 2, "u"}}, {});
  ASSERT_TRUE(Run());
  ASSERT_EQ(Sql("SELECT COUNT(*) FROM program_information"), "2");
  // The table refuses to be emptied: the import fails and the earlier rows stay.
  Sql("CREATE TRIGGER keep_rows BEFORE DELETE ON program_information BEGIN SELECT RAISE(FAIL, 'kept'); END");
  Write(321, h, {{10, 0, 0, 11, 0, 0, 7, "new"}}, {});
  EXPECT_FALSE(Run());
  Sql("DROP TRIGGER keep_rows");
  EXPECT_EQ(Sql("SELECT group_concat(program_id1) FROM program_information"), "1,2");
}

}  // namespace
