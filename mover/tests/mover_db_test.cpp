// The migration database layer on a real SQLite file: rows added with the keys and
// defaults the database gave back, selects, the rewrite of one file row, sums and
// counts, texts that travel only as parameters, and the bounded error list.
#include "mover/migration_db.h"

#include "platform/db/database.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

namespace {

using namespace mover;

class MigrationDb : public ::testing::Test {
 protected:
  void SetUp() override {
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    ASSERT_EQ(db.Execute("DELETE FROM file_data; DELETE FROM content_data; DELETE FROM station_data;"), S_OK);
    db_.SetNotifySink([this](UINT m, WPARAM w, const char* t) {
      messages_.push_back(std::to_string(m - WM_APP_) + " " + std::to_string(w) + " " + (t ? t : "-"));
    });
  }
  CMigrationDatabase db_;
  std::vector<std::string> messages_;
};

TEST_F(MigrationDb, ContentRowsComeBackWithTheirKeysDefaultsAndAMessageEach) {
  std::vector<ContentDataRow> rows(2);
  rows[0].Clear();
  rows[0].content_title.Set("番組's 100%");
  rows[0].duration.Set(DbDate{1.5 / 24, true});
  rows[1].Clear();
  rows[1].content_title.Set("second");
  rows[1].station_code.Set(7);
  ASSERT_EQ(db_.CreateContentData(rows), S_OK);
  ASSERT_TRUE(rows[0].valid && rows[1].valid);
  ASSERT_TRUE(rows[0].content_id.isSet);
  EXPECT_GT(rows[1].content_id.value, rows[0].content_id.value);
  EXPECT_TRUE(rows[0].tuner.isSet) << "defaults are read back";
  EXPECT_EQ(rows[0].tuner.value, -1);
  EXPECT_FALSE(rows[0].thumbnail_uri.isSet) << "a NULL text stays unset";
  EXPECT_NEAR(rows[0].duration.value.days, 1.5 / 24, 1e-7);
  EXPECT_EQ(messages_, (std::vector<std::string>{"4 1 番組's 100%", "4 1 second"}));

  // An empty list opens and closes and says nothing.
  std::vector<ContentDataRow> none;
  messages_.clear();
  EXPECT_EQ(db_.CreateContentData(none), S_OK);
  EXPECT_TRUE(messages_.empty());

  // A row whose add fails is marked, and still announced.
  std::vector<ContentDataRow> bad(1);
  bad[0].Clear();
  bad[0].content_id.Set(rows[0].content_id.value);  // the key exists already
  bad[0].content_title.Set("dup");
  EXPECT_EQ(db_.CreateContentData(bad), S_OK);
  EXPECT_FALSE(bad[0].valid);
  EXPECT_EQ(messages_, (std::vector<std::string>{"4 1 dup"}));
  EXPECT_EQ(db_.Errors().back().context, "CreateContentData");

  // Select by a text parameter: the same statement for any name.
  ContentDataRow one;
  EXPECT_EQ(db_.SelectContentData("SELECT * FROM content_data WHERE content_title = ?", {std::string("番組's 100%")},
                                  one),
            S_OK);
  EXPECT_TRUE(one.valid);
  EXPECT_EQ(one.content_id.value, rows[0].content_id.value);
  one.content_title.value = "kept";
  EXPECT_EQ(db_.SelectContentData("SELECT * FROM content_data WHERE content_title = ?", {std::string("none")}, one),
            S_OK);
  EXPECT_FALSE(one.valid);
  EXPECT_EQ(one.content_title.value, "kept") << "fields are left as they were";
}

TEST_F(MigrationDb, FileRowsBigSizesUpdatesSumsAndCounts) {
  std::vector<ContentDataRow> c(1);
  c[0].Clear();
  c[0].content_title.Set("x");
  ASSERT_EQ(db_.CreateContentData(c), S_OK);
  std::vector<FileDataRow> f(2);
  for (auto& r : f) r.Clear();
  f[0].content_id.Set(c[0].content_id.value);
  f[0].file_uri.Set("/v/a_b\\c%.mpg");
  f[0].file_size.Set(5000000000LL);
  f[1].content_id.Set(c[0].content_id.value);
  f[1].file_uri.Set("/v/axbyc.mpg");
  f[1].file_size.Set(7);
  f[1].codec_video.Set("");
  ASSERT_EQ(db_.CreateFileData(f), S_OK);
  EXPECT_EQ(f[0].file_size.value, 5000000000LL) << "above 2^32 exactly";
  EXPECT_TRUE(f[1].codec_video.isSet) << "an empty text reads back as set";
  EXPECT_EQ(f[1].codec_video.value, "");

  // A LIKE with the escaped name matches that name only.
  std::int32_t count = -5;
  ASSERT_EQ(db_.GetCount("SELECT COUNT(*) AS count_result FROM file_data WHERE file_uri LIKE ? ESCAPE '\\'",
                         {EscapeLikeParameter("/v/a_b\\c%.mpg")}, &count),
            S_OK);
  EXPECT_EQ(count, 1);
  std::int64_t sum = -5;
  ASSERT_EQ(db_.GetSum("SELECT SUM(file_size) AS sum_result FROM file_data", {}, &sum), S_OK);
  EXPECT_EQ(sum, 5000000007LL);
  // A NULL result gives 0; no record leaves the output alone.
  ASSERT_EQ(db_.GetCount("SELECT NULL AS count_result", {}, &count), S_OK);
  EXPECT_EQ(count, 0);
  count = 42;
  ASSERT_EQ(db_.GetCount("SELECT 1 AS count_result FROM file_data WHERE 0", {}, &count), S_OK);
  EXPECT_EQ(count, 42);

  // Rewrite one column of one row; the rest stays.
  FileDataRow change;
  change.Clear();
  change.file_size.Set(99);
  ASSERT_EQ(db_.UpdateFileData("SELECT * FROM file_data WHERE file_no = ?", {std::int64_t{f[1].file_no.value}}, change),
            S_OK);
  EXPECT_TRUE(change.valid);
  EXPECT_EQ(change.file_size.value, 99);
  EXPECT_EQ(change.file_uri.value, "/v/axbyc.mpg");
  FileDataRow nothing;
  nothing.Clear();
  nothing.file_size.Set(1);
  ASSERT_EQ(db_.UpdateFileData("SELECT * FROM file_data WHERE file_no = ?", {std::int64_t{-1}}, nothing), S_OK);
  EXPECT_FALSE(nothing.valid);
  std::vector<FileDataRow> all;
  ASSERT_EQ(db_.SelectFileData("SELECT * FROM file_data ORDER BY file_no", {}, all), S_OK);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].file_size.value, 99);
}

TEST_F(MigrationDb, GenresAndStationsByParameterAndABoundedErrorList) {
  GenreDataRow g;
  g.Clear();
  g.genre_name.Set("ドラマ");
  ASSERT_EQ(db_.CreateGenre(g), S_OK);
  ASSERT_TRUE(g.valid && g.genre_no.isSet);
  SubGenreDataRow s;
  s.Clear();
  s.subgenre_name.Set("国内ドラマ");
  s.genre_no.Set(g.genre_no.value);
  ASSERT_EQ(db_.CreateSubgenre(s), S_OK);
  EXPECT_TRUE(s.subgenre_no.isSet);
  GenreDataRow found;
  ASSERT_EQ(db_.SelectGenre("SELECT * FROM genre WHERE genre_no = ?", {std::int64_t{g.genre_no.value}}, found), S_OK);
  EXPECT_EQ(found.genre_name.value, "ドラマ");
  ASSERT_EQ(db_.Execute("INSERT INTO station_data (station_name, preset_number) VALUES (?, 1)",
                        {std::string("O'Brien\\TV")}),
            S_OK);
  StationDataRow st;
  ASSERT_EQ(db_.SelectStation("SELECT * FROM station_data WHERE station_name LIKE ? ESCAPE '\\'",
                              {EscapeLikeParameter("O'Brien\\TV")}, st),
            S_OK);
  EXPECT_TRUE(st.valid);
  EXPECT_EQ(st.station_name.value, "O'Brien\\TV");
  EXPECT_EQ(EscapeLikeParameter("a\\b[c]d_e%f"), "a\\\\b\\[c\\]d\\_e\\%f");

  // A statement that fails is booked; the 101st failure is not entered.
  for (int i = 0; i < 105; ++i) EXPECT_TRUE(FAILED(db_.Execute("SELECT * FROM no_such_table", {})));
  EXPECT_EQ(db_.Errors().size(), CMigrationDatabase::kMaxErrors);
  EXPECT_EQ(db_.Errors().front().context, "QueryExecute - m_pConnection->Execute()");
  db_.Release();
  EXPECT_TRUE(db_.Errors().empty());
}

}  // namespace
