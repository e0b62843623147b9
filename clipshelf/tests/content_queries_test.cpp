// The content queries and the category list on a real database file made with the
// installer's schema, each checked against the sqlite3 program running a selection
// written here on its own (the oracle), plus the NULL rules of the readers.
#include "clipshelf/content_db.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "platform/win/win_time.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

namespace {

using pel::testkit::Sql;

// Local date and time as a DATE. It uses EXPECT because gtest's ASSERT macros only work in
// functions that return void; a date that cannot be converted therefore marks the test as failed,
// and the test goes on.
DATE At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DATE date = 0;
  EXPECT_TRUE(pel::SystemTimeToDate(pel::MakeSystemTime(y, mo, d, h, mi, s), date));
  return date;
}

// Lines of the sqlite3 program's answer to one selection on the instance's database.
std::vector<std::string> Oracle(const std::string& sql) {
  // A separate process reads the same database file, so the answer shares no code with CContentDB.
  // The '|' separator is the one that Line and the cases below put between fields; changing it
  // here means changing it there.
  const auto r = pel::testkit::RunProgram(
      {"sqlite3", "-batch", "-noheader", "-separator", "|", pel::db::DatabasePath().string(), sql});
  EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << sql;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  // One entry per output line. No rows give an empty vector, on which the .at(0) of some callers
  // would throw, while a row holding one empty text still gives one empty entry. A value with a
  // line break in it would be split in two.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// For results whose order is not under test. Both sides are then sorted by bytes, so only the set
// of lines and their number count.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The fixture: three stations, a genre with a sub-genre beside the installer's rows, and
// contents that cover the selection rules (a second file, an import, a genre without a
// row, a station without a row, a content without files, LIKE characters in a title).
void MakeFixture() {
  // Each test starts from a new database file.
  // The file is removed: only ever inside the test's own instance root.
  ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
  const std::string db = pel::db::DatabasePath().string();
  // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes. A
  // log left by an earlier test must not meet the new file, so all three go together; remove does
  // not complain about a file that is absent.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
  // This has to come before the inserts, which need the tables to exist.
  ASSERT_TRUE(pel::db::EnsureDatabaseService());
  // The dates are chosen around FakeNow: content 1 falls on that very day, 2 on the Monday of the
  // same week, 5 on the Sunday just before it and 3 more than two weeks back. No statement gives a
  // file_no, so the database numbers the files. Columns that are left out take the schema's
  // defaults, for instance the tuner of content 2. Tests below depend on these exact sizes, days
  // and conditions, so a changed row changes their expected results.
  for (const char* sql : {
           "INSERT INTO station_data (station_code, station_name, preset_number) VALUES (1, 'NHK総合', 1), "
           "(2, 'TBS', 6), (3, '使われない局', 3)",
           "INSERT INTO genre (genre_no, genre_name) VALUES (5, 'ドラマ')",
           "INSERT INTO sub_genre (subgenre_no, subgenre_name, genre_no) VALUES (50, '国内ドラマ', 5), (51, '海外ドラマ', 5)",
           // 1: Saturday morning, two files on /home, a stored condition with trailing blanks.
           "INSERT INTO content_data (content_id, content_title, content_subtitle, created_date, duration, station_code,"
           " genre_no, subgenre_no, import_form, play_times, leave_condition, view_last_date, person, synopsis_short, tuner)"
           " VALUES (1, 'ニュース', '朝', '2026-12-19 07:00:00.000', '1899-12-30 00:30:00.000', 1, 5, 50, 2, 0,"
           " 'おまかせA  ', '2026-12-18 10:00:00.000', '山田', '今日の出来事', 2)",
           "INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio, file_size, file_index)"
           " VALUES (1, '/home/v/a1.mpg', 'MPEG2-PS', 'MPEG-2', 'MPEG-1 L2', 1000, 1),"
           " (1, '/home/v/a1_2.mpg', 'MPEG2-PS', 'MPEG-2', 'MPEG-1 L2', 500, 2)",
           // 2: last Monday evening, LIKE characters in the title, played twice.
           "INSERT INTO content_data (content_id, content_title, created_date, station_code, genre_no, subgenre_no,"
           " import_form, play_times, leave_condition) VALUES (2, '100%_[特]', '2026-12-14 21:30:00.000', 2, 1, 1, 2,"
           " 2, '')",
           "INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio, file_size)"
           " VALUES (2, '/media/d/b.mpg', 'MPEG1', 'MPEG-1', 'MPEG-1 L2', 5000)",
           // 3: an imported file.
           "INSERT INTO content_data (content_id, content_title, created_date, station_code, genre_no, subgenre_no,"
           " import_form) VALUES (3, '取り込み', '2026-12-01 12:00:00.000', 0, 18, 151, 1)",
           "INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio, file_size)"
           " VALUES (3, '/home/i/c.avi', 'AVI', 'MPEG-4', 'MP3', 7000)",
           // 4: a genre without a row: never listed.
           "INSERT INTO content_data (content_id, content_title, created_date, genre_no, subgenre_no, import_form)"
           " VALUES (4, 'ジャンル不明', '2026-12-17 09:00:00.000', 7, 70, 2)",
           "INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio, file_size)"
           " VALUES (4, '/home/v/d.mpg', 'MPEG2-PS', 'MPEG-2', 'MPEG-1 L2', 300)",
           // 5: a station without a row, recorded last week's Sunday.
           "INSERT INTO content_data (content_id, content_title, created_date, station_code, genre_no, subgenre_no,"
           " import_form, leave_condition) VALUES (5, 'ドラマ再放送', '2026-12-13 23:00:00.000', 9, 5, 51, 3, 'おまかせB')",
           "INSERT INTO file_data (content_id, file_uri, file_format, codec_video, codec_audio, file_size)"
           " VALUES (5, '/srv/rec/e.mpg', 'MPEG2-PS', 'MPEG-2', 'AAC', 9000)",
           // 6: a content row without files.
           "INSERT INTO content_data (content_id, content_title, created_date, genre_no, subgenre_no, import_form)"
           " VALUES (6, 'ファイルなし', '2026-12-19 01:00:00.000', 1, 1, 2)",
       }) {
    // An INSERT selects nothing, so the answer must be empty. The first failure ends the fixture,
    // since later rows build on earlier ones.
    ASSERT_EQ(Sql(sql), "") << sql;
  }
}

// Saturday 19 December 2026, 15:00 local time.
DATE FakeNow() { return At(2026, 12, 19, 15, 0, 0); }

// Gives each test a new database with the fixture's rows, an initialised CContentDB and a clock
// that stands still. Tests may change rows freely, because the next SetUp starts again from a new
// file.
class ContentQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside MakeFixture returns only from MakeFixture. SetUp runs on, but gtest
    // then skips the test body because the failure is on record.
    MakeFixture();
    ASSERT_EQ(db_.Initialize(), S_OK);
    // Filters such as "recently viewed" and the week buckets count from the current time. With a
    // fixed clock the expected days hold whenever the tests are run.
    db_.SetClock(FakeNow);
  }
  // gtest calls this even when SetUp failed, so Release also has to cope with an object whose
  // Initialize did not succeed.
  void TearDown() override { db_.Release(); }
  CContentDB db_;
};

// One content as text, with the fields in the column order of OracleList. The two are compared as
// whole lines, so a field added or moved here needs the same change in that SELECT.
std::string Line(const ContentInfo& c) {
  std::ostringstream o;
  o << c.content_id << "|" << c.content_title << "|" << c.preset_number << "|" << c.station_name << "|"
    << c.genre_name << "|" << c.subgenre_name << "|" << c.file_format << "|" << c.codec_video;
  return o.str();
}

// The oracle's content list: the first file of each content and the named genre rows,
// the station by a left join, the filter's selection written as its own WHERE.
std::string OracleList(const std::string& where) {
  // The inner joins decide what can be listed at all: content 4 drops out because genre 7 has no
  // row, content 6 because it has no file. The left join keeps content 5, whose station 9 has no
  // row, with preset 0 and an empty name. With "1" as the condition the answer is therefore
  // contents 1, 2, 3 and 5. MIN(file_no) picks one file for content 1, which would otherwise
  // appear twice.
  return "SELECT c.content_id, c.content_title, COALESCE(s.preset_number, 0), COALESCE(s.station_name, ''),"
         " g.genre_name, sg.subgenre_name, f.file_format, f.codec_video FROM content_data c"
         " JOIN file_data f ON f.file_no = (SELECT MIN(x.file_no) FROM file_data x WHERE x.content_id = c.content_id)"
         " JOIN genre g ON g.genre_no = c.genre_no JOIN sub_genre sg ON sg.subgenre_no = c.subgenre_no"
         " LEFT JOIN station_data s ON s.station_code = c.station_code WHERE " +
         where + " ORDER BY c.content_id";
}

// A leaf with the given flags and default values; the caller fills in the fields that those flags
// make effective. The cases that need another kind overwrite it afterwards.
CategoryFilter Leaf(DWORD flags) {
  CategoryFilter f;
  f.id = 99;
  f.kind = CATEGORY_LEAF;
  f.flags = flags;
  return f;
}

// Runs each filter through GetContent and GetContentCount and compares the list with the oracle's
// answer to a condition written by hand. The condition states what the filter means, not how
// CContentDB builds its SQL, so both must arrive at the same rows by different routes.
TEST_F(ContentQueries, ContentListPerCategoryMatchesTheOracle) {
  struct Case {
    const char* name;
    // A function rather than a finished filter, so that it is built inside the loop, under the
    // SCOPED_TRACE that names the case; a date that At cannot convert is then reported with that
    // name.
    std::function<CategoryFilter()> filter;
    // The text that goes after WHERE in OracleList, where c is the content, f its first file and s
    // its station. "1" stands for no restriction and "0" for no match.
    const char* where;
  };
  // Several rows hold values that a simpler filter would get wrong. "one day" runs from 18:00 to
  // 01:00 of the same date, yet must find content 2 at 21:30, so only the days count. "evening"
  // carries the date 2000-01-01, of which only the time counts. Weekday bit 0 is Sunday, so 0x40
  // is Saturday and 0x3 Sunday with Monday. The keyword "%_[" must match as plain characters. A
  // stored condition matches with its trailing blanks or not at all. The imported file lies under
  // /home but belongs to "import" only.
  const Case cases[] = {
      {"all", [] { CategoryFilter f; f.id = 1; f.kind = CATEGORY_ALL; return f; }, "1"},
      {"unfiltered with flags", [] { CategoryFilter f = Leaf(FILTER_PLAY_MIN | FILTER_GENRE); f.kind = CATEGORY_UNFILTERED; f.genre_no = 5; return f; }, "1"},
      {"station, recorded only", [] { auto f = Leaf(FILTER_STATION); f.station_code = 1; return f; },
       "c.station_code = 1 AND c.import_form = 2"},
      {"station 2", [] { auto f = Leaf(FILTER_STATION); f.station_code = 2; return f; },
       "c.station_code = 2 AND c.import_form = 2"},
      {"genre", [] { auto f = Leaf(FILTER_GENRE); f.genre_no = 5; return f; }, "c.genre_no = 5"},
      {"sub-genre", [] { auto f = Leaf(FILTER_GENRE | FILTER_SUBGENRE); f.genre_no = 5; f.subgenre_no = 51; return f; },
       "c.genre_no = 5 AND c.subgenre_no = 51"},
      {"Saturday", [] { auto f = Leaf(FILTER_WEEKDAY); f.weekday_mask = 0x40; return f; },
       "strftime('%w', c.created_date) = '6'"},
      {"Sunday or Monday", [] { auto f = Leaf(FILTER_WEEKDAY); f.weekday_mask = 0x3; return f; },
       "strftime('%w', c.created_date) IN ('0', '1')"},
      {"one day", [] { auto f = Leaf(FILTER_DATE_FROM | FILTER_DATE_TO); f.date_from = At(2026, 12, 14, 18); f.date_to = At(2026, 12, 14, 1); return f; },
       "date(c.created_date) = '2026-12-14'"},
      {"from a day on", [] { auto f = Leaf(FILTER_DATE_FROM); f.date_from = At(2026, 12, 17, 23); return f; },
       "date(c.created_date) >= '2026-12-17'"},
      {"evening", [] { auto f = Leaf(FILTER_TIME_OF_DAY); f.date_from = At(2000, 1, 1, 18); f.date_to = At(2000, 1, 1, 23, 59, 59); return f; },
       "time(c.created_date) >= '18:00:00'"},
      {"recently viewed", [] { auto f = Leaf(FILTER_RECENT); f.recent_days = 2.0; return f; },
       "c.view_last_date >= '2026-12-17'"},
      {"keyword with LIKE characters", [] { auto f = Leaf(FILTER_KEYWORD | FILTER_KEYWORD_FIELDS); f.keyword = "%_["; f.keyword_fields = KEYWORD_TITLE; return f; },
       "instr(c.content_title, '%_[') > 0"},
      {"keyword 0%", [] { auto f = Leaf(FILTER_KEYWORD); f.keyword = "0%"; f.keyword_fields = KEYWORD_TITLE; return f; },
       "instr(c.content_title, '0%') > 0"},
      {"keyword in the performers", [] { auto f = Leaf(FILTER_KEYWORD); f.keyword = "山"; f.keyword_fields = KEYWORD_PERSON; return f; },
       "instr(c.person, '山') > 0"},
      {"keyword in a synopsis", [] { auto f = Leaf(FILTER_KEYWORD); f.keyword = "出来"; f.keyword_fields = KEYWORD_SYNOPSIS; return f; },
       "instr(c.synopsis_short, '出来') > 0"},
      {"keyword without fields", [] { auto f = Leaf(FILTER_KEYWORD); f.keyword = "zzz"; return f; }, "1"},
      {"unplayed", [] { auto f = Leaf(FILTER_PLAY_RANGE); return f; }, "c.play_times = 0"},
      {"stored condition with blanks", [] { auto f = Leaf(FILTER_LEAVE_CONDITION); f.leave_condition = "おまかせA  "; return f; },
       "c.leave_condition = 'おまかせA  '"},
      {"stored condition cut", [] { auto f = Leaf(FILTER_LEAVE_CONDITION); f.leave_condition = "おまかせA"; return f; }, "0"},
      {"drive /home", [] { auto f = Leaf(FILTER_LOCATION); f.location = "/home"; return f; },
       "f.file_uri LIKE '/home/%' AND c.import_form <> 1"},
      {"drive /media", [] { auto f = Leaf(FILTER_LOCATION); f.location = "/media"; return f; },
       "f.file_uri LIKE '/media/%' AND c.import_form <> 1"},
      {"imported", [] { auto f = Leaf(FILTER_LOCATION); f.location = "import"; return f; }, "c.import_form = 1"},
      {"search ignores the location", [] { auto f = Leaf(FILTER_LOCATION | FILTER_GENRE); f.kind = CATEGORY_SEARCH; f.genre_no = 18; f.location = "/media"; return f; },
       "c.genre_no = 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CategoryFilter filter = c.filter();
    std::list<ContentInfo> list;
    // ASSERT ends the whole test at the first case that fails to run, while a wrong result below
    // is only noted and the next case follows.
    ASSERT_EQ(db_.GetContent(&list, &filter), S_OK);
    std::vector<std::string> got;
    for (const ContentInfo& info : list) got.push_back(Line(info));
    // The oracle orders by the number content_id, got is sorted as text. The two agree while the
    // ids have one digit; an id of 10 would sort before 2 as text.
    EXPECT_EQ(Sorted(got), Oracle(OracleList(c.where)));
    // No count can be -1, so a call that succeeds without writing its result is noticed.
    std::int32_t count = -1;
    // The count takes the same filter by a call of its own and must agree with the length of the
    // list.
    ASSERT_EQ(db_.GetContentCount(&count, &filter), S_OK);
    EXPECT_EQ(count, static_cast<std::int32_t>(got.size()));
    // Each operation opens and closes the connection itself; one left open would show up here,
    // with the case that caused it.
    EXPECT_FALSE(db_.IsConnectionOpen());
  }
}

// The other thirteen read operations, each beside the oracle's selection.
TEST_F(ContentQueries, ReadOperationsMatchTheOracle) {
  struct Case {
    const char* name;
    // Runs one operation and appends its result as text lines in the column order of the oracle's
    // SELECT. The returned HRESULT must be S_OK; where a case makes several calls, a failed one is
    // kept and the later calls are skipped.
    std::function<HRESULT(CContentDB&, std::vector<std::string>&)> run;
    std::string oracle;
    // True where the order of the lines is not checked, as for the weekdays and the stored
    // conditions. Elsewhere the order is part of the expected result.
    bool sort;
  };
  const std::vector<Case> cases = {
      {"GetContent by file path",
       [](CContentDB& db, std::vector<std::string>& out) {
         std::list<ContentInfo> l;
         // The path is that of content 1's second file. The condition must still find the content,
         // and the file columns then come from the file with that path.
         const auto cond = ContentCondition::ByFile("/home/v/a1_2.mpg");
         HRESULT hr = db.GetContent(&l, nullptr, &cond);
         // The id is added a second time to match the extra last column of the oracle's SELECT.
         for (auto& c : l) out.push_back(Line(c) + "|" + std::to_string(c.content_id));
         return hr;
       },
       // Its first file among those of that path: the second file, same format.
       "SELECT c.content_id, c.content_title, 1, 'NHK総合', 'ドラマ', '国内ドラマ', f.file_format, f.codec_video,"
       " c.content_id FROM content_data c JOIN file_data f ON f.content_id = c.content_id WHERE f.file_uri ="
       " '/home/v/a1_2.mpg'",
       false},
      {"GetStationInfo",
       [](CContentDB& db, std::vector<std::string>& out) {
         // These starting values would show up in the first line if station 2 were not found.
         std::int32_t preset = -1;
         std::string name = "unchanged";
         HRESULT hr = db.GetStationInfo(2, &preset, &name);
         out.push_back(std::to_string(preset) + "|" + name);
         // Station 42 does not exist. The call must succeed and leave both outputs alone, so the
         // second line repeats station 2, which is why the oracle selects that row twice.
         hr = SUCCEEDED(hr) ? db.GetStationInfo(42, &preset, &name) : hr;
         out.push_back(std::to_string(preset) + "|" + name);
         return hr;
       },
       "SELECT preset_number, station_name FROM station_data WHERE station_code = 2 UNION ALL"
       " SELECT preset_number, station_name FROM station_data WHERE station_code = 2",
       false},
      {"GetStorageUsage",
       [](CContentDB& db, std::vector<std::string>& out) {
         // Each folder stands for its whole drive, whether it exists or not. For "/home/v/rec/"
         // all of /home counts: 1000 + 500 + 300 = 1800, with content 4 included although it is
         // never listed and the imported 7000 left out. Then follow 5000, 9000 and 0.
         for (const char* folder : {"/home/v/rec/", "/media/d", "/srv", "/nowhere/at/all"}) {
           // Reset for each folder, so that a total left over from the folder before cannot pass
           // for a result.
           std::int64_t total = -1;
           const HRESULT hr = db.GetStorageUsage(&total, folder);
           if (FAILED(hr)) return hr;
           out.push_back(std::to_string(total));
         }
         return S_OK;
       },
       "SELECT (SELECT COALESCE(SUM(f.file_size), 0) FROM file_data f JOIN content_data c USING (content_id) WHERE"
       " c.import_form <> 1 AND f.file_uri LIKE p || '/%') FROM (SELECT '/home' AS p, 1 AS o UNION ALL"
       " SELECT '/media', 2 UNION ALL SELECT '/srv', 3 UNION ALL SELECT '/nowhere', 4) ORDER BY o",
       false},
      {"GetContentTuner",
       [](CContentDB& db, std::vector<std::string>& out) {
         // 77 marks an output that was not written. Content 1 must replace it with its tuner.
         std::int32_t tuner = 77;
         HRESULT hr = db.GetContentTuner(&tuner, ContentCondition::ById(1));
         out.push_back(std::to_string(tuner));
         tuner = 77;
         // No content has the id 1000: the call must succeed and leave 77 in place, which the
         // oracle states as a constant row.
         if (SUCCEEDED(hr)) hr = db.GetContentTuner(&tuner, ContentCondition::ById(1000));
         out.push_back(std::to_string(tuner));
         if (SUCCEEDED(hr)) hr = db.GetContentTuner(&tuner, ContentCondition::ByFile("/media/d/b.mpg"));
         out.push_back(std::to_string(tuner));
         return hr;
       },
       "SELECT tuner FROM content_data WHERE content_id = 1 UNION ALL SELECT 77 UNION ALL"
       " SELECT tuner FROM content_data WHERE content_id = 2",
       false},
      {"GetContentCount by title",
       [](CContentDB& db, std::vector<std::string>& out) {
         // The first title contains '%' and '_' and must be found by exact comparison, giving 1.
         // In the second, "100__[特]", each '_' would match a character of the stored title if it
         // worked as a wildcard; the count of 0 proves that it does not.
         std::int32_t n = -1;
         ContentCondition c;
         c.flags = COND_TITLE;
         c.content_title = "100%_[特]";
         HRESULT hr = db.GetContentCount(&n, nullptr, &c);
         out.push_back(std::to_string(n));
         c.content_title = "100__[特]";  // '_' is no wildcard
         if (SUCCEEDED(hr)) hr = db.GetContentCount(&n, nullptr, &c);
         out.push_back(std::to_string(n));
         return hr;
       },
       "SELECT COUNT(*) FROM content_data WHERE content_title = '100%_[特]' UNION ALL SELECT 0", false},
      {"GetContentFilePath",
       [](CContentDB& db, std::vector<std::string>& out) {
         // The paths are appended straight to out, in the order of file_index: a1.mpg, then
         // a1_2.mpg.
         return db.GetContentFilePath(&out, ContentCondition::ById(1));
       },
       "SELECT file_uri FROM file_data WHERE content_id = 1 ORDER BY file_index", false},
      {"GetContentDetail",
       [](CContentDB& db, std::vector<std::string>& out) {
         std::vector<ContentFileInfo> files;
         const HRESULT hr = db.GetContentDetail(&files, ContentCondition::ById(1));
         // One line per file. voice_multiple, genre_no and subgenre_no belong to the content, so
         // they repeat on both lines of content 1.
         for (auto& f : files)
           out.push_back(std::to_string(f.file_no) + "|" + f.codec_video + "|" + f.codec_audio + "|" +
                         std::to_string(f.voice_multiple) + "|" + std::to_string(f.aspect_rate) + "|" + f.file_uri +
                         "|" + std::to_string(f.file_size) + "|" + std::to_string(f.genre_no) + "|" +
                         std::to_string(f.subgenre_no));
         return hr;
       },
       "SELECT f.file_no, f.codec_video, f.codec_audio, c.voice_multiple, f.aspect_rate, f.file_uri, f.file_size,"
       " c.genre_no, c.subgenre_no FROM file_data f JOIN content_data c USING (content_id) WHERE c.content_id = 1"
       " ORDER BY f.file_index",
       false},
      {"GetTitleList of all",
       [](CContentDB& db, std::vector<std::string>& out) {
         // The list opens with the entry for all titles, followed by the distinct titles in order.
         // Genre rows play no part here: the title of content 4 is included although the content
         // list leaves it out, while content 6 is missing for want of a file.
         CategoryFilter all;
         all.id = 1;
         all.kind = CATEGORY_ALL;
         return db.GetTitleList(&out, all);
       },
       "SELECT '  すべて' UNION ALL SELECT * FROM (SELECT DISTINCT c.content_title FROM content_data c JOIN file_data f"
       " USING (content_id) ORDER BY 1)",
       false},
      {"GetTitleList of a genre",
       [](CContentDB& db, std::vector<std::string>& out) {
         // Genre 5 holds contents 1 and 5, so two titles follow the fixed first entry.
         auto f = Leaf(FILTER_GENRE);
         f.genre_no = 5;
         return db.GetTitleList(&out, f);
       },
       "SELECT '  すべて' UNION ALL SELECT * FROM (SELECT DISTINCT c.content_title FROM content_data c JOIN file_data f"
       " USING (content_id) WHERE c.genre_no = 5 ORDER BY 1)",
       false},
      {"GetGenreList",
       [](CContentDB& db, std::vector<std::string>& out) {
         // Only genres that have a row and are used by some content count. Genre 7 is used but has
         // no row. Content 6 counts as a user even without a file.
         GenreMap m;
         const HRESULT hr = db.GetGenreList(&m);
         for (auto& [no, name] : m) out.push_back(std::to_string(no) + "|" + name);
         return hr;
       },
       "SELECT genre_no, genre_name FROM genre WHERE genre_no IN (SELECT genre_no FROM content_data) ORDER BY 1",
       false},
      {"GetGenreSet",
       [](CContentDB& db, std::vector<std::string>& out) {
         GenreMap g;
         SubgenreMap s;
         const HRESULT hr = db.GetGenreSet(&g, &s);
         // Each genre is followed by its own sub-genres. The oracle gets the same order by giving
         // the genre's line -1 as its second sort key, ahead of the sub-genre numbers.
         for (auto& [no, name] : g) {
           out.push_back(std::to_string(no) + "|" + name);
           // operator[] gives an empty map for a genre without sub-genres, so such a genre yields
           // just its own line.
           for (auto& [sno, sname] : s[no]) out.push_back(std::to_string(no) + "|" + std::to_string(sno) + "|" + sname);
         }
         return hr;
       },
       "SELECT line FROM (SELECT genre_no AS a, -1 AS b, genre_no || '|' || genre_name AS line FROM genre UNION ALL"
       " SELECT genre_no, subgenre_no, genre_no || '|' || subgenre_no || '|' || subgenre_name FROM sub_genre"
       " WHERE genre_no IN (SELECT genre_no FROM genre)) ORDER BY a, b",
       false},
      {"GetDayOfWeekList",
       [](CContentDB& db, std::vector<std::string>& out) {
         // These numbers start at Saturday, unlike weekday_mask, whose bit 0 is Sunday. The
         // fixture gives 0 for Saturday, 1 for Sunday, 2 for Monday, 3 for Tuesday and 5 for
         // Thursday. The oracle adds 1 to SQLite's Sunday-based number and turns 6 into 0.
         std::vector<std::int32_t> days;
         const HRESULT hr = db.GetDayOfWeekList(&days);
         for (auto d : days) out.push_back(std::to_string(d));
         return hr;
       },
       // Saturday 0, Sunday 1 ... Friday 6.
       "SELECT DISTINCT CASE strftime('%w', created_date) WHEN '6' THEN 0 ELSE strftime('%w', created_date) + 1 END"
       " FROM content_data",
       true},
      {"GetStationList",
       [](CContentDB& db, std::vector<std::string>& out) {
         // The label is the preset in two digits, a blank and the name, as in "01 NHK総合". Station
         // 3 has no content and station 9 has no row, so neither is listed.
         std::map<std::int32_t, std::string> m;
         const HRESULT hr = db.GetStationList(&m);
         for (auto& [code, label] : m) out.push_back(std::to_string(code) + "|" + label);
         return hr;
       },
       "SELECT station_code, printf('%02d ', preset_number) || station_name FROM station_data WHERE station_code IN"
       " (SELECT station_code FROM content_data WHERE import_form <> 1) ORDER BY 1",
       false},
      {"GetOmakaseList",
       [](CContentDB& db, std::vector<std::string>& out) { return db.GetOmakaseList(&out); },
       "SELECT COALESCE(leave_condition, '') FROM (SELECT DISTINCT leave_condition FROM content_data)", true},
      {"GetDriveList",
       [](CContentDB& db, std::vector<std::string>& out) { return db.GetDriveList(&out); },
       "SELECT * FROM (SELECT DISTINCT '/' || substr(f.file_uri, 2, instr(substr(f.file_uri, 2), '/') - 1) FROM"
       " file_data f JOIN content_data c USING (content_id) WHERE c.import_form <> 1 ORDER BY 1) UNION ALL"
       " SELECT 'import' WHERE EXISTS (SELECT 1 FROM content_data c JOIN file_data f USING (content_id) JOIN genre g"
       " ON g.genre_no = c.genre_no JOIN sub_genre s ON s.subgenre_no = c.subgenre_no WHERE c.import_form = 1)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    ASSERT_EQ(c.run(db_, got), S_OK);
    auto want = Oracle(c.oracle);
    // Both sides are sorted or neither is; sorting only one would report a difference in order as
    // a wrong result.
    EXPECT_EQ(c.sort ? Sorted(got) : got, c.sort ? Sorted(want) : want);
    // The result set is checked apart from the connection, because an operation could close one
    // and leave the other.
    EXPECT_FALSE(db_.IsConnectionOpen());
    EXPECT_FALSE(db_.IsRecordsetOpen());
  }
}

// One category as a line: id, parent, kind, name and flags, then only the values whose flag is
// set. A value that has no effect therefore does not show up in the comparison.
std::string TreeLine(const CategoryFilter& f) {
  std::ostringstream o;
  // The flags are printed in hexadecimal, and the stream is set back to decimal at once because
  // the setting lasts: the weekday mask after it must read 64, not 40.
  o << f.id << "<" << f.parent_id << " " << f.kind << " " << f.name << " " << std::hex << f.flags << std::dec;
  // The start flag alone decides, but both ends are printed. DayText with an empty second argument
  // leaves a blank after the day, which explains the blanks in the expected lines.
  if (f.flags & FILTER_DATE_FROM) o << " " << DayText(f.date_from, "") << "~" << DayText(f.date_to, "");
  if (f.flags & FILTER_WEEKDAY) o << " mask " << f.weekday_mask;
  if (f.flags & FILTER_LEAVE_CONDITION) o << " [" << f.leave_condition << "]";
  if (f.flags & FILTER_LOCATION) o << " @" << f.location;
  return o.str();
}

// Checks the category tree twice: first the exact list of records, then, leaf by leaf, that the
// filter in each record counts what the oracle finds. The first catches wrong names, numbering or
// order, the second a record that looks right but selects the wrong contents.
TEST_F(ContentQueries, CategoryListOnTheFixture) {
  std::vector<CategoryFilter> list;
  ASSERT_EQ(db_.GetCategoryList(&list), S_OK);
  std::vector<std::string> got;
  for (const auto& f : list) got.push_back(TreeLine(f));
  // The fake clock says Saturday 19 December 2026: this week runs from Monday the 14th.
  const std::vector<std::string> want = {
      "1<0 1 すべて 0",
      "2<1 3 最近視聴したコンテンツ 40",
      "3<1 3 未再生コンテンツ 400",
      "4<1 2 おまかせ条件 0",
      "11<4 3 おまかせA 800 [おまかせA  ]",
      "12<4 3 おまかせB 800 [おまかせB]",
      "5<1 2 ジャンル 0",
      "13<5 3 未設定 2",
      "14<5 3 ドラマ 2",
      "15<5 3 その他 2",
      "6<1 2 録画日 0",
      "16<6 3 今日 30 2026-12-19 ~2026-12-19 ",
      "17<6 3 今週 30 2026-12-14 ~2026-12-20 ",
      "18<6 3 先週 30 2026-12-07 ~2026-12-13 ",
      "19<6 3 先々週 30 2026-11-30 ~2026-12-06 ",
      "7<1 2 曜日 0",
      "20<7 3 土 8 mask 64",
      "21<7 3 月 8 mask 2",
      "22<7 3 火 8 mask 4",
      "23<7 3 木 8 mask 16",
      "24<7 3 日 8 mask 1",
      "8<1 2 放送局 0",
      "25<8 3 01 NHK総合 1",
      "26<8 3 06 TBS 1",
      "9<1 2 保存場所 0",
      "27<9 3 /home 2000 @/home",
      "28<9 3 /media 2000 @/media",
      "29<9 3 /srv 2000 @/srv",
      "30<9 3 インポート 2000 @import",
  };
  // The fixed records have the ids 1 to 9 and the generated leaves count on from 11 through the
  // groups. A leaf for a stored condition shows its name without the trailing blanks but keeps
  // them in the condition itself, since the filter compares the full text. The weekday leaves
  // stand in the order of contents 1 to 5, not in that of the week.
  EXPECT_EQ(got, want);
  // Every leaf lists what the oracle's selection for its kind gives.
  auto quoted = [](const std::string& t) { return "'" + t + "'"; };
  for (const CategoryFilter& f : list) {
    // The root and the groups are skipped: a group cannot be used as a filter, and
    // BadArgumentsAndStatementsThatCannotBeBuilt expects E_FAIL for one.
    if (f.kind != CATEGORY_LEAF) continue;
    SCOPED_TRACE(f.name);
    std::string where;
    // Switches on the whole flag value, not on single bits, so a leaf with an unexpected
    // combination ends in default and is reported.
    switch (f.flags) {
      case FILTER_RECENT: where = "c.view_last_date >= '2026-12-17'"; break;
      case FILTER_PLAY_RANGE: where = "c.play_times = 0"; break;
      // quoted only puts quotes around the text. That is enough for the fixture's conditions; one
      // that contains a quote itself would break the statement.
      case FILTER_LEAVE_CONDITION: where = "c.leave_condition = " + quoted(f.leave_condition); break;
      case FILTER_GENRE: where = "c.genre_no = " + std::to_string(f.genre_no); break;
      // The four date leaves, from today back to the week before last. substr cuts the blank that
      // DayText leaves, turning "2026-12-19 " into the ten characters SQLite's date() returns.
      // BETWEEN includes both ends.
      case FILTER_DATE_FROM | FILTER_DATE_TO:
        where = "date(c.created_date) BETWEEN '" + DayText(f.date_from, "").substr(0, 10) + "' AND '" +
                DayText(f.date_to, "").substr(0, 10) + "'";
        break;
      case FILTER_WEEKDAY: {
        // The loop looks for the lowest set bit and relies on there being one. Mask 16 gives bit
        // 4, which is '4' in strftime's count from Sunday: Thursday.
        const char* days[7] = {"0", "1", "2", "3", "4", "5", "6"};  // bit n: Sunday + n
        int bit = 0;
        while (!(f.weekday_mask & (1u << bit))) ++bit;
        where = std::string("strftime('%w', c.created_date) = '") + days[bit] + "'";
        break;
      }
      // A station leaf counts only contents with import_form 2, as the station cases of the list
      // test do.
      case FILTER_STATION: where = "c.station_code = " + std::to_string(f.station_code) + " AND c.import_form = 2"; break;
      case FILTER_LOCATION:
        where = f.location == "import" ? "c.import_form = 1"
                                       : "f.file_uri LIKE '" + f.location + "/%' AND c.import_form <> 1";
        break;
      // continue applies to the loop over the leaves: with no condition to compare, the check
      // below is left out for this leaf.
      default: ADD_FAILURE() << "a leaf of another kind: " << f.flags; continue;
    }
    std::int32_t n = -1;
    ASSERT_EQ(db_.GetContentCount(&n, &f), S_OK);
    // The list becomes a subquery, so that the joins are the same as for the listing. COUNT gives
    // one row even for an empty list, so .at(0) is there whenever the statement ran.
    EXPECT_EQ(std::to_string(n), Oracle("SELECT COUNT(*) FROM (" + OracleList(where) + ")").at(0)) << where;
    // (The weekdays come from every content row, listed or not: 木 is the day of the
    // content whose genre has no row, so its leaf lists nothing.)
  }
}

// With no contents there is nothing to make leaves from. What remains are the root, the two fixed
// leaves for recent and unplayed contents, and the six groups, now empty.
TEST_F(ContentQueries, EmptyDatabaseGivesTheNineFixedRecords) {
  // Files go before contents, so that no file row is left without its content in between.
  ASSERT_EQ(Sql("DELETE FROM file_data"), "");
  ASSERT_EQ(Sql("DELETE FROM content_data"), "");
  std::vector<CategoryFilter> list;
  ASSERT_EQ(db_.GetCategoryList(&list), S_OK);
  // ASSERT, because the loop below reads nine elements by index.
  ASSERT_EQ(list.size(), 9u);
  // Without generated leaves in between, the position in the list and the id run side by side.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list[i].id, i + 1);
  std::vector<std::string> titles;
  CategoryFilter all;
  all.id = 1;
  all.kind = CATEGORY_ALL;
  ASSERT_EQ(db_.GetTitleList(&titles, all), S_OK);
  // The entry for all titles does not depend on any row.
  EXPECT_EQ(titles, std::vector<std::string>{kAllTitles});
}

// Checks where the week begins by moving the clock across the turn from Sunday to Monday.
TEST_F(ContentQueries, WeekBucketsFollowTheClock) {
  // On a Sunday this week began six days before; on a Monday it begins that day.
  struct Case {
    DATE now;
    const char* monday;
  };
  // Two minutes apart, the first two times belong to different weeks: late on Sunday the 20th the
  // week still began on the 14th, just after midnight it begins on the 21st. The Saturday covers
  // an ordinary day within the week.
  const Case cases[] = {{At(2026, 12, 20, 23, 59), "2026-12-14"}, {At(2026, 12, 21, 0, 1), "2026-12-21"},
                        {At(2026, 12, 19, 12), "2026-12-14"}};
  // Together with the next statement this puts a content into each of the two weeks the cases ask
  // for, one at noon on the 21st, the other at the very first moment of the 14th.
  ASSERT_EQ(Sql("UPDATE content_data SET created_date = '2026-12-21 12:00:00.000' WHERE content_id = 1"), "");
  ASSERT_EQ(Sql("UPDATE content_data SET created_date = '2026-12-14 00:00:00.000' WHERE content_id = 2"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monday);
    // Replaces the clock from SetUp. The lambda refers to an element of cases, so it may only be
    // called while this test body runs.
    db_.SetClock([&] { return c.now; });
    std::vector<CategoryFilter> list;
    ASSERT_EQ(db_.GetCategoryList(&list), S_OK);
    auto it = std::find_if(list.begin(), list.end(), [](const CategoryFilter& f) { return f.name == "今週"; });
    // The iterator is used below, so a missing record has to end the test here.
    ASSERT_NE(it, list.end());
    EXPECT_EQ(DayText(it->date_from, ""), std::string(c.monday) + " ");
    // Both ends are days that belong to the week, so Monday to Sunday differ by 6, not 7.
    EXPECT_EQ(pel::DateToLinearDays(it->date_to) - pel::DateToLinearDays(it->date_from), 6.0);
  }
}

// The NULL rules: a strict column ends the operation with E_FAIL and leaves what was
// appended; a column with a default gives it.
TEST_F(ContentQueries, NullRules) {
  // A NULL title: GetContent gives nothing at all (rows reach the output only after the
  // whole list was read), and closes.
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = NULL WHERE content_id = 5"), "");
  std::list<ContentInfo> list;
  EXPECT_EQ(db_.GetContent(&list), E_FAIL);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(db_.IsConnectionOpen());
  // The title list keeps "  すべて"; the NULL title sorts first, so nothing else was read.
  std::vector<std::string> titles;
  CategoryFilter all;
  all.id = 1;
  all.kind = CATEGORY_ALL;
  EXPECT_EQ(db_.GetTitleList(&titles, all), E_FAIL);
  EXPECT_EQ(titles, std::vector<std::string>{kAllTitles});
  // The title is given back, so that the checks below fail or succeed by their own NULLs and not
  // by this one.
  ASSERT_EQ(Sql("UPDATE content_data SET content_title = 'x' WHERE content_id = 5"), "");

  // NULL texts with a default and NULL dates read as empty and 0.0.
  ASSERT_EQ(Sql("UPDATE content_data SET content_subtitle = NULL, created_date = NULL WHERE content_id = 1"), "");
  std::list<ContentInfo> one;
  const auto c1 = ContentCondition::ById(1);
  ASSERT_EQ(db_.GetContent(&one, nullptr, &c1), S_OK);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.front().content_subtitle, "");
  // 0.0 is itself a date, midnight of 30 December 1899, so a NULL date cannot be told apart from
  // that one afterwards.
  EXPECT_EQ(one.front().created_date, 0.0);
  // A NULL created_date has no weekday: the weekday list fails.
  std::vector<std::int32_t> days;
  // The NULL date set on content 1 is still in place here; a single such row makes the whole
  // weekday list fail.
  EXPECT_EQ(db_.GetDayOfWeekList(&days), E_FAIL);

  // A NULL codec of a file fails the detail read.
  ASSERT_EQ(Sql("UPDATE file_data SET codec_audio = NULL WHERE file_uri = '/home/v/a1_2.mpg'"), "");
  std::vector<ContentFileInfo> files;
  EXPECT_EQ(db_.GetContentDetail(&files, c1), E_FAIL);
  // The files are read by file_index, and the NULL is in the second one. Rows appended before the
  // failure stay in the output, unlike with GetContent, so a caller has to look at the result
  // before using the vector.
  EXPECT_EQ(files.size(), 1u) << "the first file was read before the NULL";

  // A wide value in the small-integer column gives its default.
  ASSERT_EQ(Sql("UPDATE file_data SET channel_count = 100000, codec_audio = 'x' WHERE content_id = 2"), "");
  // The failed call left a file in the vector. It is emptied so that the size below counts the new
  // read alone.
  files.clear();
  ASSERT_EQ(db_.GetContentDetail(&files, ContentCondition::ById(2)), S_OK);
  ASSERT_EQ(files.size(), 1u);
  // 100000 does not fit into 16 bits, and the default 0 must appear instead of a cut-off number.
  EXPECT_EQ(files[0].channel_count, 0);
  EXPECT_EQ(files[0].aspect_rate, 0);
}

// Covers calls that must fail: null arguments, filters and folders that give no statement, SQL the
// database rejects, a file that is no database, and an object that was not initialised. After
// several of these the connection is checked, and later calls on the same object must still work.
TEST_F(ContentQueries, BadArgumentsAndStatementsThatCannotBeBuilt) {
  EXPECT_EQ(db_.QuerySelect(nullptr), E_POINTER);
  EXPECT_EQ(db_.QueryExecute(nullptr), E_POINTER);
  EXPECT_EQ(db_.QueryCreate(nullptr), E_POINTER);
  // The table name is unknown, so the operation fails; the next line shows that it leaves no
  // connection open.
  EXPECT_EQ(db_.QueryCreate("no_such_table"), E_FAIL);
  EXPECT_FALSE(db_.IsConnectionOpen());
  EXPECT_EQ(db_.GetContent(nullptr), E_POINTER);
  EXPECT_EQ(db_.GetGenreSet(nullptr, nullptr), E_POINTER);
  CategoryFilter group;
  group.id = 5;
  // A group only holds other categories and has no selection of its own.
  group.kind = CATEGORY_GROUP;
  std::list<ContentInfo> list;
  EXPECT_EQ(db_.GetContent(&list, &group), E_FAIL);
  std::int64_t total = 5;
  // A path that does not start at a root names no drive. The next line checks that the total keeps
  // its old value after the failure.
  EXPECT_EQ(db_.GetStorageUsage(&total, "relative/folder"), E_FAIL);
  EXPECT_EQ(total, 5);
  // Nothing is open at this point; closing again must count as success.
  EXPECT_EQ(db_.Close(), S_OK);
  // A statement the database refuses gives its error and leaves nothing open.
  CSqlStatement bad("SELECT no_column FROM content_data");
  // Only failure is asked for, not a certain code, since the code comes from the database.
  EXPECT_TRUE(FAILED(db_.QuerySelect(&bad)));
  EXPECT_FALSE(db_.IsConnectionOpen());
  // A database that cannot be opened: the open error, nothing left open; once the file
  // is back, the next operation works.
  const std::string file = pel::db::DatabasePath().string();
  // The database steps aside together with its log files: a log left behind would otherwise be
  // found next to the file written below.
  for (const char* suffix : {"", "-wal", "-shm"})
    if (std::filesystem::exists(file + suffix)) std::filesystem::rename(file + suffix, file + suffix + ".saved");
  // 4096 bytes of 'x' lack the header that SQLite expects at the start of a database, so the file
  // exists but cannot be used.
  ASSERT_TRUE(pel::testkit::WriteFile(file, std::string(4096, 'x')));
  std::int32_t n = -7;
  EXPECT_TRUE(FAILED(db_.GetContentCount(&n)));
  // The output must keep its old value when the operation fails.
  EXPECT_EQ(n, -7);
  EXPECT_FALSE(db_.IsConnectionOpen());
  EXPECT_FALSE(db_.IsRecordsetOpen());
  // The failed attempt may have left log files of its own. They go before the saved ones return,
  // so that the real database meets only its own.
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file + suffix);
  // Renaming replaces the unusable file under the original name.
  for (const char* suffix : {"", "-wal", "-shm"})
    if (std::filesystem::exists(file + suffix + ".saved")) std::filesystem::rename(file + suffix + ".saved", file + suffix);
  // The same object is used again without a new Initialize, so the earlier failure must not have
  // left it in a broken state.
  EXPECT_EQ(db_.GetContentCount(&n), S_OK);
  EXPECT_GT(n, 0);
  // A status condition.
  ContentCondition status;
  status.flags = COND_STATUS_FLAG;
  status.status_flag = 0;
  EXPECT_EQ(db_.GetContentCount(&n, nullptr, &status), S_OK);
  // insert puts the opening of a COUNT around the listing and the last text closes it, so the
  // count follows the same joins as the list.
  EXPECT_EQ(std::to_string(n), Oracle(OracleList("c.status_flag = 0").insert(0, "SELECT COUNT(*) FROM (") + ")").at(0));
  // Not initialised: every operation fails and opens nothing.
  CContentDB fresh;
  // fresh never had Initialize called, which alone must be enough to make the read fail.
  EXPECT_EQ(fresh.GetContent(&list), E_FAIL);
}

// Two records are equal when they select the same contents under the same name. The id differs
// between builds of the list, and a value whose flag is not set has no effect, so neither may make
// a difference.
TEST(CategoryFilterRecord, ComparisonLeavesOutTheIdAndUnflaggedFields) {
  CategoryFilter a;
  a.id = 11;
  a.parent_id = 5;
  a.kind = CATEGORY_LEAF;
  a.name = "ドラマ";
  a.flags = FILTER_GENRE;
  a.genre_no = 5;
  CategoryFilter b = a;
  b.id = 30;
  b.station_code = 9;  // its flag is not set
  EXPECT_EQ(a, b);
  // The same kind of change as station_code above, but this field's flag is set, so now it must
  // count.
  b.genre_no = 6;
  EXPECT_NE(a, b);
  // Starts again from an equal copy, so that the name is the only difference. A single trailing
  // blank is enough to make it unequal.
  b = a;
  b.name = "ドラマ ";
  EXPECT_NE(a, b);
}

// Checks the two text helpers the queries rely on: the escaping of characters that have a meaning
// in LIKE, and the drive of a path, which exists both as C++ and as SQL.
TEST(CategoryFilterRecord, EscapeAndDrive) {
  // The backslash is escaped as well, since it is the escape sign itself; left single, it would
  // swallow the character after it. In plain text the input ends in e\f and the result in e\\f.
  EXPECT_EQ(EscapeLikeText("a%b_c[d]e\\f"), "a\\%b\\_c\\[d\\]e\\\\f");
  // The second byte of a CP932 character is never looked at: the text is UTF-8.
  EXPECT_EQ(EscapeLikeText("表ソ"), "表ソ");
  struct Case {
    const char* path;
    const char* drive;
  };
  // The edges of the rule: "/srv" has no further slash and is its own drive, "/" stays "/", a path
  // with a drive letter ends at the colon, and a relative or empty path has no drive.
  for (const Case& c : {Case{"/home/u/a.mpg", "/home"}, Case{"/srv", "/srv"}, Case{"C:\\v\\a.mpg", "C:"},
                        Case{"rel/a.mpg", ""}, Case{"", ""}, Case{"/", "/"}}) {
    SCOPED_TRACE(c.path);
    // DriveOfPath and DriveSql must agree, because a location chosen through one is compared with
    // paths cut by the other. Backslashes need no care in the literal, as SQLite gives them no
    // meaning there.
    EXPECT_EQ(DriveOfPath(c.path), c.drive);
    // The statement's drive of the same path.
    EXPECT_EQ(Oracle("SELECT " + DriveSql("'" + std::string(c.path) + "'")).at(0), c.drive);
  }
}

}  // namespace
