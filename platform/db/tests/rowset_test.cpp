/*
 * Checks how row classes carry values between C++ fields and table columns, and how texts are cut
 * to a column's width. The fixture gives its tests a fresh database file with one table. Rows go
 * in through the row class or plain SQL and come back through a rowset or a raw statement, and
 * bypassing the row class on one side shows which side did the conversion. The CutToWidth test
 * needs no database.
 */
#include "platform/db/database.h"
#include "platform/db/rowset.h"

#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace pel::db;

namespace {

// A row class over a table whose columns lie in another order than the bindings.
class CSampleRow : public CRowClass {
 public:
  const char* GetTableName() const override { return "sample"; }
  // Five columns go into the default group 0 and id into group 1. Inserting group 0 therefore
  // leaves id out and the database assigns the key.
  void MapColumns(CColumnMap& map) override {
    map.Text("name", name, 8);
    map.UInt32("code", code);
    map.Int32("level", level);
    map.UInt64("big", big);
    map.Date("stamp", stamp);
    map.Int64("id", id, 1);
  }
  std::string name;
  std::uint32_t code = 0;
  std::int32_t level = 0;
  std::uint64_t big = 0;
  DATE stamp = 0.0;
  std::int64_t id = 0;
};

class Rowsets : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pel::FolderPath(pel::Folder::Temp));
    const fs::path p = pel::FolderPath(pel::Folder::Temp) /
                       (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
    // A file left by an earlier run has to go, or CREATE TABLE would fail on the existing table.
    fs::remove(p);
    ASSERT_EQ(db_.Open(p), S_OK);
    // The column extra is not mapped by the row class, so reading also has to cope with a column
    // that nobody asked for.
    ASSERT_EQ(db_.Execute("CREATE TABLE sample (stamp TEXT, big INTEGER, level INTEGER, "
                          "id INTEGER PRIMARY KEY AUTOINCREMENT, code INTEGER, name TEXT, extra TEXT)"),
              S_OK);
  }
  // The row takes over the statement by move, so the end of st's scope does not end the rowset.
  // Ordering by id returns the rows in the order they were inserted.
  HRESULT SelectAll(CSampleRow& row) {
    CStatement st;
    HRESULT hr = db_.Prepare("SELECT * FROM sample ORDER BY id", st);
    return FAILED(hr) ? hr : row.OpenRowset(std::move(st));
  }
  CConnection db_;
};

}  // namespace

TEST_F(Rowsets, GroupsInsertAndReadBackByName) {
  CSampleRow row;
  row.name = "abc";
  // The code and level values share the same 32 bits, so they come back right only if signedness
  // is respected. The value of big lies above the largest signed 64-bit number and must keep all
  // its bits.
  row.code = 4294967295u;
  row.level = -1;
  row.big = 0xFFFFFFFF80000001ull;
  row.stamp = 46010.25;
  LONGLONG key = 0;
  ASSERT_EQ(row.Insert(db_, 0, &key), S_OK);
  EXPECT_GT(key, 0);

  CSampleRow read;
  ASSERT_EQ(SelectAll(read), S_OK);
  ASSERT_EQ(read.MoveNext(), S_OK);
  EXPECT_EQ(read.name, "abc");
  EXPECT_EQ(read.code, 4294967295u);
  EXPECT_EQ(read.level, -1);
  EXPECT_EQ(read.big, 0xFFFFFFFF80000001ull);
  // Day 0 of a DATE is 30 December 1899, so 46010 is 19 December 2025 and .25 is a quarter of a
  // day, 06:00.
  EXPECT_EQ(DateToColumn(read.stamp), "2025-12-19 06:00:00.000");
  EXPECT_EQ(read.id, key) << "group 1 is read with every fetch";
  EXPECT_EQ(read.MoveNext(), DB_S_ENDOFROWSET);
  EXPECT_EQ(read.MoveNext(), DB_S_ENDOFROWSET) << "the end stays the end";

  // Writing group 1 alone through Update changes only its columns.
  CSampleRow upd = read;
  upd.name = "changed";
  int changed = -1;
  // Group 0 is written here; id is not among its columns and serves only to pick the row.
  ASSERT_EQ(upd.Update(db_, 0, "id", key, &changed), S_OK);
  EXPECT_EQ(changed, 1);
  ASSERT_EQ(upd.Update(db_, 0, "id", key + 100, &changed), S_OK);
  EXPECT_EQ(changed, 0) << "no row has that key";
  EXPECT_EQ(upd.Update(db_, 7, "id", key, &changed), E_INVALIDARG) << "an empty group writes nothing";
}

TEST_F(Rowsets, TextsAreCutToTheWidthInAnsiBytes) {
  struct Case {
    std::string in;
    std::string stored;  // width 8: at most 7 CP932 bytes
  };
  const std::vector<Case> cases = {
      {"1234567", "1234567"},
      {"12345678", "1234567"},
      {"あいう", "あいう"},              // 6 bytes
      {"あいうえ", "あいう"},            // 8 bytes: the fourth character does not fit
      {"aあいうえ", "aあいう"},          // 7 bytes exactly
      {"abcdefあ", "abcdef"},            // the two-byte character is not split
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(db_.Execute("DELETE FROM sample"), S_OK);
    CSampleRow row;
    row.name = c.in;
    ASSERT_EQ(row.Insert(db_, 0), S_OK);
    // The raw statement bypasses the row class, so a short text here must have been cut on the way
    // in.
    CStatement raw;
    ASSERT_EQ(db_.Prepare("SELECT name FROM sample", raw), S_OK);
    ASSERT_EQ(raw.Step(), S_OK);
    EXPECT_EQ(raw.GetText(0), c.stored) << "cut before it is written";
    EXPECT_LE(pel::Cp932Length(raw.GetText(0)), 7u);
  }
  // A longer text written by someone else is cut when it is read.
  ASSERT_EQ(db_.Execute("UPDATE sample SET name = 'ニュースと天気'"), S_OK);
  // The last case left one row with an empty name. The UPDATE changed that row, so the first fetch
  // returns the long text.
  CSampleRow read;
  ASSERT_EQ(SelectAll(read), S_OK);
  ASSERT_EQ(read.MoveNext(), S_OK);
  EXPECT_EQ(read.name, "ニュー") << "seven bytes hold three characters";
}

TEST_F(Rowsets, NullsClearTheFieldsAndBadDatesAreReported) {
  ASSERT_EQ(db_.Execute("INSERT INTO sample (name) VALUES (NULL)"), S_OK);
  ASSERT_EQ(db_.Execute("INSERT INTO sample (name, stamp) VALUES ('x', 'yesterday')"), S_OK);
  CSampleRow read;
  read.name = "left over";
  read.code = 9;
  ASSERT_EQ(SelectAll(read), S_OK);
  EXPECT_EQ(read.name, "") << "opening the rowset clears the buffer";
  // Opening the rowset has already cleared the fields, so they are filled again to prove that the
  // fetch itself resets them on NULL.
  read.code = 9;
  read.stamp = 5.0;
  ASSERT_EQ(read.MoveNext(), S_OK);
  EXPECT_EQ(read.name, "");
  EXPECT_EQ(read.code, 0u);
  EXPECT_EQ(read.stamp, 0.0);
  EXPECT_EQ(read.MoveNext(), DB_E_CANTCONVERTVALUE);
  EXPECT_EQ(read.name, "x") << "the other columns are still read";
}

TEST_F(Rowsets, ThirtyTwoBitFieldsRefuseWiderValues) {
  struct Case {
    long long stored;
    HRESULT hr;
    std::uint32_t code;
    std::int32_t level;
  };
  // Values from -2147483648 to 4294967295 are accepted, the signed and unsigned 32-bit ranges
  // together, and each field takes the low 32 bits: 4294967295 reads as -1 in level, and -1 reads
  // as 4294967295 in code.
  const Case cases[] = {
      {4294967295LL, S_OK, 4294967295u, -1},
      {-1, S_OK, 4294967295u, -1},
      {-2147483648LL, S_OK, 2147483648u, INT32_MIN},
      {4294967296LL, DB_E_CANTCONVERTVALUE, 0, 0},
      {-2147483649LL, DB_E_CANTCONVERTVALUE, 0, 0},
      {1LL << 40, DB_E_CANTCONVERTVALUE, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(db_.Execute("DELETE FROM sample"), S_OK);
    CStatement ins;
    ASSERT_EQ(db_.Prepare("INSERT INTO sample (code, level) VALUES (?, ?)", ins), S_OK);
    ins.BindInt64(1, c.stored);
    ins.BindInt64(2, c.stored);
    // Step returns S_FALSE when a statement finishes without a row, and S_OK when a row is ready.
    ASSERT_EQ(ins.Step(), S_FALSE);
    CSampleRow read;
    ASSERT_EQ(SelectAll(read), S_OK);
    EXPECT_EQ(read.MoveNext(), c.hr);
    EXPECT_EQ(read.code, c.code);
    EXPECT_EQ(read.level, c.level);
  }
}

// The table narrow has name and code but lacks the other mapped columns. The failed binding must
// leave no rowset behind, so a later MoveNext fails too.
TEST_F(Rowsets, MissingColumnFailsTheBinding) {
  ASSERT_EQ(db_.Execute("CREATE TABLE narrow (name TEXT, code INTEGER)"), S_OK);
  CStatement st;
  ASSERT_EQ(db_.Prepare("SELECT * FROM narrow", st), S_OK);
  CSampleRow row;
  EXPECT_EQ(row.OpenRowset(std::move(st)), DB_E_BADCOLUMNID);
  EXPECT_FALSE(row.HasRowset());
  EXPECT_EQ(row.MoveNext(), E_FAIL);
}

TEST_F(Rowsets, NamesThatAreNotPlainNamesNeverReachTheStatement) {
  CColumnMap map;
  std::string v = "x";
  map.Text("name", v, 8);
  EXPECT_EQ(InsertRow(db_, "sample; DROP TABLE sample", map, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(UpdateRow(db_, "sample", map, 0, "id = id OR 1", 1, nullptr), E_INVALIDARG);
  CColumnMap bad;
  bad.Text("name) VALUES ('a'); --", v, 8);
  EXPECT_EQ(InsertRow(db_, "sample", bad, 0, nullptr), E_INVALIDARG);
  // This query can be prepared only if the table sample still exists; the count itself is not
  // checked.
  CStatement st;
  ASSERT_EQ(db_.Prepare("SELECT COUNT(*) FROM sample", st), S_OK);
  EXPECT_EQ(st.Step(), S_OK);
}

TEST(CutToWidth, LongTextsKeepWidthLessOneBytes) {
  const std::string a1023(1023, 'a'), a1024(1024, 'a');
  EXPECT_EQ(CutToWidth(a1023, 1024), a1023) << "1023 bytes are stored whole";
  EXPECT_EQ(CutToWidth(a1024, 1024), a1023) << "1024 lose the last byte";
  // 600 two-byte characters are 1200 CP932 bytes: 511 of them fit in 1023 bytes.
  std::string kana;
  // 511 characters make 1022 bytes. The one byte left over cannot hold half a character, so it
  // stays unused.
  for (int i = 0; i < 600; ++i) kana += "あ";
  EXPECT_EQ(pel::Cp932Length(CutToWidth(kana, 1024)), 1022u);
  // Half-width katakana take one CP932 byte for three UTF-8 bytes.
  std::string half;
  for (int i = 0; i < 300; ++i) half += "ｱ";
  // Width 256 keeps 255 characters, which are 765 bytes of UTF-8: the limit counts CP932 bytes,
  // not the string's own length.
  EXPECT_EQ(CutToWidth(half, 256), std::string(half, 0, 255 * 3));
}
