/*
 * Exercises the database layer against real SQLite files. Some tests open the instance's own
 * database through OpenDatabase and EnsureDatabaseService and so need an instance folder they may
 * fill and overwrite; others work on a scratch file that the ScratchDb fixture makes anew for each
 * test. Values are mostly checked by writing them and reading them back through the same classes,
 * while the locking test brings in a raw SQLite handle as the second party. ASSERT guards steps
 * that the rest of a test depends on, and EXPECT lets the test run on.
 */
#include "platform/db/database.h"
#include "platform/db/rowset.h"

#include "platform/win/paths.h"
#include "platform/win/win_time.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace pel::db;

namespace {

// The name filter leaves out SQLite's internal tables, such as the sqlite_sequence table it
// creates for AUTOINCREMENT keys. The checks in these helpers are EXPECTs because a GoogleTest
// ASSERT cannot be used in a function that returns a value.
std::set<std::string> TableNames(CConnection& c) {
  std::set<std::string> out;
  CStatement st;
  EXPECT_EQ(c.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'", st), S_OK);
  while (st.Step() == S_OK) out.insert(st.GetText(0));
  return out;
}

// The table name is joined into the statement text, so pass names fixed in the tests.
LONGLONG CountRows(CConnection& c, const std::string& table) {
  CStatement st;
  EXPECT_EQ(c.Prepare("SELECT COUNT(*) FROM " + table, st), S_OK);
  EXPECT_EQ(st.Step(), S_OK);
  return st.GetInt64(0);
}

// Binary mode keeps the bytes as they are, so the result can be compared with what was written.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch database of its own for each test that needs no schema.
class ScratchDb : public ::testing::Test {
 protected:
  // The file is named after the running test and removed first, so rows from an earlier run cannot
  // leak in. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    fs::create_directories(pel::FolderPath(pel::Folder::Temp));
    path_ = pel::FolderPath(pel::Folder::Temp) /
            (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
    fs::remove(path_);
    ASSERT_EQ(db_.Open(path_), S_OK);
  }
  // Kept so that a test can open a second connection to the same file.
  fs::path path_;
  CConnection db_;
};

}  // namespace

TEST(Schema, NewInstanceGetsEveryTableAndTheGenreRows) {
  // The test is about creation, so it stops at once if the instance already has a database.
  ASSERT_FALSE(fs::exists(DatabasePath()));
  ASSERT_TRUE(EnsureDatabaseService());
  ASSERT_TRUE(fs::exists(DatabasePath()));
  EXPECT_EQ(DatabasePath(), pel::FolderPath(pel::Folder::CommonAppData) / "pelorin.db");

  CConnection c;
  ASSERT_EQ(OpenDatabase(c), S_OK);
  // Compared as a whole set: a table added to the schema has to be added here too.
  const std::set<std::string> expected{"station_data", "content_data", "file_data",
                                       "genre",        "sub_genre",    "program_information"};
  EXPECT_EQ(TableNames(c), expected);
  const LONGLONG genres = CountRows(c, "genre");
  const LONGLONG subGenres = CountRows(c, "sub_genre");
  EXPECT_GT(genres, 0);
  EXPECT_GT(subGenres, 0);

  // The genre that imported contents are filed under exists, with its sub-genre.
  CStatement st;
  // A count of 1 needs three things at once: sub-genre 151 exists, it belongs to genre 18, and
  // genre 18 has a row of its own.
  ASSERT_EQ(c.Prepare("SELECT COUNT(*) FROM sub_genre WHERE subgenre_no = 151 AND genre_no = 18 "
                      "AND genre_no IN (SELECT genre_no FROM genre)",
                      st),
            S_OK);
  ASSERT_EQ(st.Step(), S_OK);
  EXPECT_EQ(st.GetInt64(0), 1);

  // WAL mode is kept in the file.
  CStatement mode;
  ASSERT_EQ(c.Prepare("PRAGMA journal_mode", mode), S_OK);
  ASSERT_EQ(mode.Step(), S_OK);
  EXPECT_EQ(mode.GetText(0), "wal");

  // Opening again neither repeats the rows nor touches what programs wrote.
  ASSERT_EQ(c.Execute("INSERT INTO genre (genre_name) VALUES ('ニュース')"), S_OK);
  // Closed first, so that the second opening goes through the schema check with a connection of
  // its own.
  c.Close();
  CConnection again;
  ASSERT_EQ(OpenDatabase(again), S_OK);
  // The one extra row is the one inserted above. Seeding again would raise the count further, and
  // rebuilding the table would lose that row.
  EXPECT_EQ(CountRows(again, "genre"), genres + 1);
  EXPECT_EQ(CountRows(again, "sub_genre"), subGenres);
}

// The table is emptied between the two inserts because that is the telling case: a plain INTEGER
// PRIMARY KEY would start at 1 again, giving the second row the key of the deleted one.
TEST(Schema, KeysAreNeverReusedAfterDeletion) {
  CConnection c;
  ASSERT_EQ(OpenDatabase(c), S_OK);
  ASSERT_EQ(c.Execute("INSERT INTO content_data (content_title) VALUES ('a')"), S_OK);
  const LONGLONG first = c.LastInsertKey();
  ASSERT_EQ(c.Execute("DELETE FROM content_data"), S_OK);
  ASSERT_EQ(c.Execute("INSERT INTO content_data (content_title) VALUES ('b')"), S_OK);
  EXPECT_GT(c.LastInsertKey(), first);
}

TEST(Service, UnusableDatabaseFileFailsAndIsLeftAsItWas) {
  fs::create_directories(pel::FolderPath(pel::Folder::CommonAppData));
  // A run of 'x' lacks the header that a SQLite file starts with, so SQLite does not accept it as
  // a database.
  const std::string garbage(5000, 'x');
  {
    // The stream lives in its own block, so the bytes are flushed and the file is closed before
    // the database layer opens it.
    std::ofstream out(DatabasePath(), std::ios::binary);
    out << garbage;
  }
  EXPECT_FALSE(EnsureDatabaseService());
  CConnection c;
  EXPECT_EQ(OpenDatabase(c), E_FAIL);
  // A failed open must not leave a half-open connection behind.
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(ReadFile(DatabasePath()), garbage) << "a file that is not a database is never overwritten";

  fs::remove(DatabasePath());
  // A directory in the file's place is the second kind of obstacle: the path exists but cannot be
  // opened as a file.
  fs::create_directory(DatabasePath());
  EXPECT_FALSE(EnsureDatabaseService());

  // fs::remove also deletes a directory, provided it is empty, so this relies on the failed
  // attempt having put nothing inside.
  fs::remove(DatabasePath());
  EXPECT_TRUE(EnsureDatabaseService()) << "works again once the file can be made";
}

// The connection is never opened. The refused Prepare leaves the statement unprepared, which is
// why Step fails too, and the refused Begin must leave the transaction inactive.
TEST(Service, ClosedConnectionFailsEveryCall) {
  CConnection c;
  CStatement st;
  EXPECT_EQ(c.Execute("SELECT 1"), E_FAIL);
  EXPECT_EQ(c.Prepare("SELECT 1", st), E_FAIL);
  EXPECT_EQ(st.Step(), E_FAIL);
  CTransaction tx(c);
  EXPECT_EQ(tx.Begin(), E_FAIL);
  EXPECT_FALSE(tx.IsActive());
}

TEST_F(ScratchDb, EveryParameterKindRoundTrips) {
  // The column has no declared type, so SQLite stores each value in the kind it was bound as. A
  // TEXT column would turn the numbers into text.
  ASSERT_EQ(db_.Execute("CREATE TABLE t (v)"), S_OK);
  // Joined into the statement text, this value would end the string early and could run the DROP
  // TABLE.
  const std::string quoted = "it's \"quoted\"; DROP TABLE t; --";
  const std::string japanese = "ニュース７　天気";
  // Zero bytes at the start, in the middle and at the end show that the length is used and not a
  // terminator.
  const std::vector<std::uint8_t> blob{0, 1, 0, 255, 0};
  struct Case {
    const char* what;
    std::function<HRESULT(CStatement&)> bind;
    std::function<void(const CStatement&)> check;
  };
  const std::vector<Case> cases = {
      {"int32 min", [](CStatement& s) { return s.BindInt32(1, INT32_MIN); },
       [](const CStatement& s) { EXPECT_EQ(s.GetInt32(0), INT32_MIN); }},
      {"uint32 max", [](CStatement& s) { return s.BindUInt32(1, 4294967295u); },
       [](const CStatement& s) {
         // The 64-bit read shows that the value was bound as a positive number; the 32-bit read
         // alone would also accept a stored -1.
         EXPECT_EQ(s.GetInt64(0), 4294967295LL);
         EXPECT_EQ(s.GetUInt32(0), 4294967295u);
       }},
      {"int64 max", [](CStatement& s) { return s.BindInt64(1, INT64_MAX); },
       [](const CStatement& s) { EXPECT_EQ(s.GetInt64(0), INT64_MAX); }},
      {"double", [](CStatement& s) { return s.BindDouble(1, -1.25e-7); },
       [](const CStatement& s) { EXPECT_DOUBLE_EQ(s.GetDouble(0), -1.25e-7); }},
      {"quoted text", [&](CStatement& s) { return s.BindText(1, quoted); },
       [&](const CStatement& s) { EXPECT_EQ(s.GetText(0), quoted); }},
      {"japanese text", [&](CStatement& s) { return s.BindText(1, japanese); },
       [&](const CStatement& s) { EXPECT_EQ(s.GetText(0), japanese); }},
      {"text with NUL", [](CStatement& s) { return s.BindText(1, std::string_view("a\0b", 3)); },
       [](const CStatement& s) { EXPECT_EQ(s.GetText(0), std::string("a\0b", 3)); }},
      {"blob", [&](CStatement& s) { return s.BindBlob(1, blob.data(), blob.size()); },
       [&](const CStatement& s) { EXPECT_EQ(s.GetBlob(0), blob); }},
      {"empty blob", [](CStatement& s) { return s.BindBlob(1, nullptr, 0); },
       [](const CStatement& s) {
         // SQLite's own blob binding turns a null pointer into NULL, so an empty blob needs
         // separate handling to stay a value of length 0.
         EXPECT_FALSE(s.IsNull(0));
         EXPECT_TRUE(s.GetBlob(0).empty());
       }},
      {"null", [](CStatement& s) { return s.BindNull(1); },
       [](const CStatement& s) { EXPECT_TRUE(s.IsNull(0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the table leaves one row per case, so the SELECT below can find no other value.
    ASSERT_EQ(db_.Execute("DELETE FROM t"), S_OK);
    CStatement ins;
    ASSERT_EQ(db_.Prepare("INSERT INTO t (v) VALUES (?)", ins), S_OK);
    ASSERT_EQ(c.bind(ins), S_OK);
    // An INSERT yields no rows, so success shows as S_FALSE, the statement being done, and not as
    // S_OK.
    ASSERT_EQ(ins.Step(), S_FALSE);
    CStatement sel;
    ASSERT_EQ(db_.Prepare("SELECT v FROM t", sel), S_OK);
    ASSERT_EQ(sel.Step(), S_OK);
    c.check(sel);
    EXPECT_EQ(sel.Step(), S_FALSE);
  }
  EXPECT_EQ(CountRows(db_, "t"), 1) << "the quoted text did not run as SQL";
}

TEST_F(ScratchDb, OneStatementAtATimeAndClearErrors) {
  // The two constraints give two ways to break integrity: a repeated value and a NULL.
  ASSERT_EQ(db_.Execute("CREATE TABLE t (v INTEGER NOT NULL UNIQUE)"), S_OK);
  CStatement st;
  // The refusal must come before anything runs; the inserts into t further down work because the
  // DROP was not executed.
  EXPECT_EQ(db_.Prepare("SELECT 1; DROP TABLE t", st), E_INVALIDARG);
  EXPECT_FALSE(st.IsPrepared());
  EXPECT_EQ(db_.Prepare("SELECT 1;  \n", st), S_OK) << "a trailing semicolon is fine";
  EXPECT_EQ(db_.Prepare("SELEKT 1", st), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(db_.Prepare("SELECT * FROM missing", st), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(db_.Prepare("   ", st), DB_E_ERRORSINCOMMAND);

  ASSERT_EQ(db_.Execute("INSERT INTO t VALUES (1)"), S_OK);
  EXPECT_EQ(db_.Execute("INSERT INTO t VALUES (1)"), DB_E_INTEGRITYVIOLATION);
  ASSERT_EQ(db_.Prepare("INSERT INTO t VALUES (?)", st), S_OK);
  EXPECT_EQ(st.BindInt32(2, 5), E_INVALIDARG) << "no such parameter";
  // The parameter was never bound, and SQLite treats an unbound parameter as NULL.
  EXPECT_EQ(st.Step(), DB_E_INTEGRITYVIOLATION) << "NULL into NOT NULL";
  // There is no Reset between the failed step and this call. SQLite refuses to bind to a statement
  // that was stepped and not reset, so the wrapper has to have reset it by itself.
  ASSERT_EQ(st.BindInt32(1, 7), S_OK);
  EXPECT_EQ(st.Step(), S_FALSE) << "the statement is usable again after a failed step";
}

TEST_F(ScratchDb, LikeHelperMatchesTextLiterally) {
  ASSERT_EQ(db_.Execute("CREATE TABLE t (v TEXT)"), S_OK);
  // Most literals have a near miss beside them: "500" would match an unescaped "50%", and "axb" an
  // unescaped "a_b".
  const std::vector<std::string> rows{"50%",  "500",    "a_b",       "axb",      R"(C:\rec\a.mpg)",
                                      "C:xrec", "100%_\\", "ニュース_1", "ニュースX1"};
  for (const auto& r : rows) {
    CStatement st;
    ASSERT_EQ(db_.Prepare("INSERT INTO t VALUES (?)", st), S_OK);
    ASSERT_EQ(st.BindText(1, r), S_OK);
    ASSERT_EQ(st.Step(), S_FALSE);
  }
  struct Case {
    std::string literal;
    std::string suffix;  // wildcard added after the escaped text
    std::vector<std::string> matches;
  };
  const std::vector<Case> cases = {
      {"50%", "", {"50%"}},
      {"a_b", "", {"a_b"}},
      {R"(C:\rec\)", "%", {R"(C:\rec\a.mpg)"}},
      {"100%_\\", "", {"100%_\\"}},
      {"ニュース_", "%", {"ニュース_1"}},
      {"5", "%", {"50%", "500"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    CStatement st;
    ASSERT_EQ(db_.Prepare(std::string("SELECT v FROM t WHERE v LIKE ?") + kLikeEscape + " ORDER BY v", st), S_OK);
    // The suffix is added after escaping and so stays a wildcard. The folder literal ends in a
    // backslash, which has to be doubled: a single one would escape the '%' behind it and the
    // pattern would look for a percent sign.
    ASSERT_EQ(st.BindText(1, EscapeLike(c.literal) + c.suffix), S_OK);
    std::vector<std::string> got;
    while (st.Step() == S_OK) got.push_back(st.GetText(0));
    std::vector<std::string> want = c.matches;
    // std::string and SQLite's default collation both compare by bytes, so the two sorted lists
    // line up for the Japanese texts as well.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(EscapeLike(R"(a%b_c\d)"), R"(a\%b\_c\\d)");
}

TEST_F(ScratchDb, TransactionsCommitOrLeaveNothing) {
  ASSERT_EQ(db_.Execute("CREATE TABLE t (v)"), S_OK);
  {
    CTransaction tx(db_);
    ASSERT_EQ(tx.Begin(), S_OK);
    // A second Begin is refused without ending the first transaction: the insert that follows is
    // still undone at the end of the block.
    EXPECT_EQ(tx.Begin(), DB_E_OBJECTOPEN);
    ASSERT_EQ(db_.Execute("INSERT INTO t VALUES (1)"), S_OK);
  }  // not committed
  EXPECT_EQ(CountRows(db_, "t"), 0);
  {
    CTransaction tx(db_);
    ASSERT_EQ(tx.Begin(), S_OK);
    ASSERT_EQ(db_.Execute("INSERT INTO t VALUES (1)"), S_OK);
    ASSERT_EQ(tx.Commit(), S_OK);
    // Commit ends the transaction, so a second one has nothing to act on and is reported as an
    // error.
    EXPECT_EQ(tx.Commit(), E_UNEXPECTED);
  }
  EXPECT_EQ(CountRows(db_, "t"), 1);

  // BEGIN IMMEDIATE takes the write lock at once: a second connection cannot begin
  // writing while the first holds it (no busy wait for this check).
  CTransaction tx(db_);
  ASSERT_EQ(tx.Begin(), S_OK);
  sqlite3* other = nullptr;
  // A raw handle has no busy time-out unless one is set, so it reports SQLITE_BUSY at once. A
  // CConnection would wait up to kBusyTimeoutMs, 30 seconds, before failing.
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  // Readers are not held up by the writer in WAL mode.
  EXPECT_EQ(sqlite3_exec(other, "SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(tx.Commit(), S_OK);
  // The same BEGIN succeeds after the commit, which shows that the lock was the reason for the
  // refusal.
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

TEST_F(ScratchDb, InsertedKeyComesFromTheSameConnection) {
  ASSERT_EQ(db_.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v)"), S_OK);
  CConnection other;
  ASSERT_EQ(other.Open(path_), S_OK);
  ASSERT_EQ(db_.Execute("INSERT INTO t (v) VALUES ('mine')"), S_OK);
  const LONGLONG mine = db_.LastInsertKey();
  // The rows now have keys 1 and 2. Taking the table's last row as the new key would give db_ the
  // 2 of the other connection.
  ASSERT_EQ(other.Execute("INSERT INTO t (v) VALUES ('theirs')"), S_OK);
  EXPECT_EQ(db_.LastInsertKey(), mine) << "another connection's insert does not change it";
  EXPECT_GT(other.LastInsertKey(), mine);
  CStatement st;
  ASSERT_EQ(db_.Prepare("SELECT v FROM t WHERE id = ?", st), S_OK);
  ASSERT_EQ(st.BindInt64(1, mine), S_OK);
  ASSERT_EQ(st.Step(), S_OK);
  EXPECT_EQ(st.GetText(0), "mine");
}

TEST_F(ScratchDb, DateColumnsKeepLocalTimeWithMilliseconds) {
  ASSERT_EQ(db_.Execute("CREATE TABLE t (d TEXT)"), S_OK);
  DATE d = 0.0;
  // The milliseconds are not zero, so a conversion that rounds to whole seconds would show.
  ASSERT_TRUE(pel::SystemTimeToDate(pel::MakeSystemTime(2026, 12, 19, 13, 4, 5, 678), d));
  EXPECT_EQ(DateToColumn(d), "2026-12-19 13:04:05.678");
  EXPECT_EQ(DateToColumn(0.0), kZeroDateText);
  // A length of 1 hour 30 minutes is the time of day on the zero date.
  EXPECT_EQ(DateToColumn(1.5 / 24.0), "1899-12-30 01:30:00.000");

  CStatement ins;
  ASSERT_EQ(db_.Prepare("INSERT INTO t VALUES (?)", ins), S_OK);
  ASSERT_EQ(ins.BindDate(1, d), S_OK);
  ASSERT_EQ(ins.Step(), S_FALSE);
  // The statement has already run, so it goes back to its start before the next bindings are
  // tried.
  EXPECT_EQ(ins.Reset(), S_OK);
  EXPECT_EQ(ins.BindDate(1, std::nan("")), DB_E_CANTCONVERTVALUE);
  // NaN is no point in time, and a thousand million days lies far beyond the year 9999, where the
  // DATE range ends.
  EXPECT_EQ(ins.BindDate(1, 1e9), DB_E_CANTCONVERTVALUE);

  CStatement sel;
  ASSERT_EQ(db_.Prepare("SELECT d FROM t", sel), S_OK);
  ASSERT_EQ(sel.Step(), S_OK);
  DATE back = 0.0;
  ASSERT_TRUE(sel.GetDate(0, back));
  EXPECT_EQ(DateToColumn(back), "2026-12-19 13:04:05.678");
  // A day has 86400000 milliseconds, so the tolerance is half a millisecond: the most that
  // rounding to the text's last digit can lose.
  EXPECT_NEAR(back, d, 0.5 / 86400000.0);

  DATE untouched = 7.0;
  // The texts have a 'T' between date and time, a day that February lacks, nothing at all, and a
  // word. A refusal must not write to the output, so 7.0 has to survive all of them.
  for (const char* bad : {"2026-12-19T13:04:05", "2026-02-30 00:00:00", "", "now"})
    EXPECT_FALSE(ColumnToDate(bad, untouched)) << bad;
  EXPECT_EQ(untouched, 7.0);

  // The text order is the time order, so date ranges work in SQL.
  EXPECT_LT(DateToColumn(d), DateToColumn(d + 1.0 / 86400.0));
  // In a negative DATE the whole part counts days back and the fraction still runs forward from
  // midnight: -1.25 is 06:00 on 1899-12-29, which sorts before the zero date.
  EXPECT_LT(DateToColumn(-1.25), DateToColumn(0.0));
}

TEST(Names, OnlyPlainNamesMayEnterStatementText) {
  for (const char* ok : {"station_data", "preset_number", "a", "_x1", "T2"}) EXPECT_TRUE(IsSqlName(ok)) << ok;
  // The refused names include text that would start an SQL comment, end a statement or open a
  // string, and also harmless forms outside the rule, such as letters beyond ASCII and a dotted
  // name.
  for (const char* bad : {"", "1a", "a b", "a;b", "a--", "x'", "名前", "a.b"}) EXPECT_FALSE(IsSqlName(bad)) << bad;
  // One character more than the 64 allowed.
  EXPECT_FALSE(IsSqlName(std::string(65, 'a')));
}

TEST_F(ScratchDb, ReusedStatementsStartAfreshAndMayOutliveTheirConnection) {
  ASSERT_EQ(db_.Execute("CREATE TABLE t (v)"), S_OK);
  ASSERT_EQ(db_.Execute("INSERT INTO t VALUES (1), (2), (3)"), S_OK);
  // The parameter is itself the first result column, so a value left bound from an earlier use
  // becomes visible in the row.
  const std::string sql = "SELECT ? , v FROM t ORDER BY v";
  {
    CStatement a, b;
    ASSERT_EQ(db_.Prepare(sql, a), S_OK);
    ASSERT_EQ(db_.Prepare(sql, b), S_OK) << "the same text twice at once: two statements";
    EXPECT_NE(a.Handle(), b.Handle());
    ASSERT_EQ(a.BindText(1, "bound"), S_OK);
    ASSERT_EQ(a.Step(), S_OK);  // left in the middle of its rows
  }
  // The block above gave both statements back to the connection, one of them bound and partly
  // read. Whichever this Prepare takes up must look newly compiled.
  CStatement again;
  ASSERT_EQ(db_.Prepare(sql, again), S_OK);
  ASSERT_EQ(again.Step(), S_OK);
  EXPECT_TRUE(again.IsNull(0)) << "no value is left bound from the earlier use";
  EXPECT_EQ(again.GetInt64(1), 1) << "and it starts at the first row";

  // A statement still held when its connection closes goes away on its own.
  CStatement held;
  {
    CConnection other;
    ASSERT_EQ(other.Open(path_), S_OK);
    ASSERT_EQ(other.Prepare(sql, held), S_OK);
    ASSERT_EQ(held.Step(), S_OK);
  }
  held.Finalize();
  EXPECT_FALSE(held.IsPrepared());
}
