// The write operations of the content database on a real database file.
#include "clipshelf/content_db.h"
#include "foundation/content/content_service.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "platform/win/win_time.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using pel::testkit::Sql;

class ContentUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is removed: only ever inside the test's own instance root.
  ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
  const std::string db = pel::db::DatabasePath().string();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    ASSERT_TRUE(pel::db::EnsureDatabaseService());
    ASSERT_EQ(db_.Initialize(), S_OK);
  }
  void TearDown() override { db_.Release(); }

  // A recorded content with files at the given paths; its id.
  std::int32_t Add(const std::string& title, std::initializer_list<const char*> paths) {
    ContentInfo c;
    c.content_title = title;
    ContentFileInfo f;
    f.codec_audio = "MP2";
    f.codec_video = "MPEG-2";
    auto it = paths.begin();
    f.file_uri = *it++;
    std::int32_t id = 0;
    EXPECT_EQ(db_.CreateContent(c, f, &id), S_OK);
    for (; it != paths.end(); ++it)
      EXPECT_EQ(Sql("INSERT INTO file_data (content_id, file_uri, file_index) VALUES (" + std::to_string(id) + ", '" +
                    *it + "', 2)"),
                "");
    return id;
  }

  CContentDB db_;
};

TEST_F(ContentUpdates, CreateContentFilesUnderTheImportGenreWithItsThumbnail) {
  ContentInfo c;
  c.content_title = "取り込み";
  c.content_subtitle = "副題";
  c.import_form = 1;
  c.thumbnail_uri = "/somewhere/else.bmp";
  c.file_format = "AVI";
  ASSERT_TRUE(pel::SystemTimeToDate(pel::MakeSystemTime(2026, 12, 1, 12, 30, 15), c.created_date));
  ContentFileInfo f;
  f.genre_no = 5;  // ignored
  f.subgenre_no = 50;
  f.codec_video = "MPEG-4";
  f.codec_audio = "MP3";
  f.video_width = 640;
  f.video_height = 480;
  f.aspect_rate = 1;
  f.channel_count = 2;
  f.file_uri = "/home/v/in.avi";
  f.file_size = 5'000'000'000LL;
  std::int32_t id = 0;
  ASSERT_EQ(db_.CreateContent(c, f, &id), S_OK);
  ASSERT_GT(id, 0);
  const std::string where = " WHERE content_id = " + std::to_string(id);
  EXPECT_EQ(Sql("SELECT genre_no || '/' || subgenre_no || '/' || import_form || '/' || created_date FROM content_data" +
                where),
            "18/151/1/2026-12-01 12:30:15.000");
  EXPECT_EQ(Sql("SELECT thumbnail_uri FROM content_data" + where), ThumbnailPath(static_cast<DWORD>(id)));
  EXPECT_EQ(Sql("SELECT file_index || '/' || file_format || '/' || video_width || 'x' || video_height || '/' || "
                "file_size || '/' || file_uri FROM file_data" + where),
            "1/AVI/640x480/5000000000//home/v/in.avi");
  // The imported content is listed under the import genre with its one file.
  std::list<ContentInfo> list;
  const auto cond = ContentCondition::ById(id);
  ASSERT_EQ(db_.GetContent(&list, nullptr, &cond), S_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().genre_name, "その他");
}

TEST_F(ContentUpdates, CreateContentWritesBothRowsOrNeither) {
  // The file row is refused: the content row must not stay behind.
  ASSERT_EQ(Sql("CREATE TRIGGER refuse BEFORE INSERT ON file_data BEGIN SELECT RAISE(ABORT, 'full'); END"), "");
  ContentInfo c;
  c.content_title = "x";
  ContentFileInfo f;
  f.file_uri = "/home/v/x.mpg";
  EXPECT_TRUE(FAILED(db_.CreateContent(c, f)));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data"), "0");
  EXPECT_FALSE(db_.IsConnectionOpen());
}

TEST_F(ContentUpdates, UpdateContentWritesTheMaskedColumns) {
  const std::int32_t id = Add("元", {"/home/v/a.mpg"});
  struct Case {
    DWORD mask;
    const char* column;
    const char* value;
  };
  ContentInfo c;
  c.content_id = id;
  c.content_title = "新しい題";
  c.content_subtitle = "副";
  c.synopsis_short = "短";
  c.synopsis_long = "長い説明";
  c.status_flag = 1;
  c.delete_rating = 3;
  c.thumbnail_uri = "/t/1.bmp";
  c.import_form = 4;
  c.play_times = 9;
  ASSERT_TRUE(pel::SystemTimeToDate(pel::MakeSystemTime(2026, 1, 2, 3, 4, 5), c.created_date));
  c.duration = 1.0 / 24;  // one hour
  ContentFileInfo f;
  f.genre_no = 5;
  f.subgenre_no = 51;
  const Case cases[] = {
      {UPDATE_TITLE, "content_title", "新しい題"},
      {UPDATE_SUBTITLE, "content_subtitle", "副"},
      {UPDATE_CREATED_DATE, "created_date", "2026-01-02 03:04:05.000"},
      {UPDATE_DURATION, "duration", "1899-12-30 01:00:00.000"},
      {UPDATE_GENRE, "genre_no", "5"},
      {UPDATE_SUBGENRE, "subgenre_no", "51"},
      {UPDATE_SYNOPSIS_SHORT, "synopsis_short", "短"},
      {UPDATE_SYNOPSIS_LONG, "synopsis_long", "長い説明"},
      {UPDATE_STATUS_FLAG, "status_flag", "1"},
      {UPDATE_DELETE_RATING, "delete_rating", "3"},
      {UPDATE_THUMBNAIL, "thumbnail_uri", "/t/1.bmp"},
      {UPDATE_IMPORT_FORM, "import_form", "4"},
      {UPDATE_PLAY_TIMES, "play_times", "9"},
  };
  const std::string where = " FROM content_data WHERE content_id = " + std::to_string(id);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    const std::string before = Sql("SELECT quote(content_title) || quote(genre_no) || quote(play_times) || "
                                   "quote(synopsis_long) || quote(status_flag)" + where);
    ASSERT_EQ(db_.UpdateContent(c, f, k.mask), S_OK);
    EXPECT_EQ(Sql(std::string("SELECT ") + k.column + where), k.value);
  }
  // Mask 0 and an id without a row write nothing and succeed.
  const std::string all = Sql("SELECT quote(content_title) || quote(genre_no) || quote(play_times)" + where);
  c.content_title = "もう一度";
  EXPECT_EQ(db_.UpdateContent(c, f, 0), S_OK);
  c.content_id = 999;
  EXPECT_EQ(db_.UpdateContent(c, f, UPDATE_TITLE), S_OK);
  EXPECT_EQ(Sql("SELECT quote(content_title) || quote(genre_no) || quote(play_times)" + where), all);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data"), "1");
}

TEST_F(ContentUpdates, RatingFilePathAndThumbnail) {
  const std::int32_t a = Add("a", {"/home/v/a.mpg"});
  const std::int32_t b = Add("b", {"/home/v/b.mpg"});
  const std::int32_t c = Add("c", {"/home/v/c.mpg"});
  const std::int32_t d = Add("d", {"/home/v/d.mpg"});
  ASSERT_EQ(db_.UpdateContentRating(2, {ContentCondition::ById(a), ContentCondition::ById(b),
                                        ContentCondition::ByFile("/home/v/c.mpg")}),
            S_OK);
  EXPECT_EQ(Sql("SELECT content_id || ':' || delete_rating FROM content_data ORDER BY content_id"),
            std::to_string(a) + ":2|" + std::to_string(b) + ":2|" + std::to_string(c) + ":2|" + std::to_string(d) + ":0");
  EXPECT_EQ(db_.UpdateContentRating(1, {}), E_FAIL);

  const std::string fileNo = Sql("SELECT file_no FROM file_data WHERE content_id = " + std::to_string(b));
  ASSERT_EQ(db_.UpdateContentFilePath(std::stoi(fileNo), "/media/x/b.mpg"), S_OK);
  EXPECT_EQ(Sql("SELECT file_uri FROM file_data WHERE file_no = " + fileNo), "/media/x/b.mpg");
  EXPECT_EQ(db_.UpdateContentFilePath(424242, "/nowhere"), S_OK);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data WHERE file_uri = '/nowhere'"), "0");

  ASSERT_EQ(db_.UpdateContentThumbnailPath(d, "/t/d.bmp"), S_OK);
  EXPECT_EQ(Sql("SELECT thumbnail_uri FROM content_data WHERE content_id = " + std::to_string(d)), "/t/d.bmp");
}

TEST_F(ContentUpdates, DeleteTouchesOnlyTheContentsItNames) {
  const std::int32_t one = Add("one", {"/home/v/one.mpg"});
  const std::int32_t two = Add("two", {"/home/v/two.mpg", "/home/v/two_2.mpg"});
  const std::int32_t three = Add("three", {"/home/v/three.mpg"});
  // A content the recorder has just inserted: its file row is not written yet.
  ASSERT_EQ(Sql("INSERT INTO content_data (content_id, content_title) VALUES (500, 'recording')"), "");

  // The only file of "one" by path: its content goes too.
  ASSERT_EQ(db_.DeleteContent({ContentCondition::ByFile("/home/v/one.mpg")}), S_OK);
  // One of two files of "two": the content stays with the other.
  ASSERT_EQ(db_.DeleteContent({ContentCondition::ByFile("/home/v/two.mpg")}), S_OK);
  EXPECT_EQ(Sql("SELECT content_id FROM content_data ORDER BY content_id"),
            std::to_string(two) + "|" + std::to_string(three) + "|500");
  EXPECT_EQ(Sql("SELECT file_uri FROM file_data WHERE content_id = " + std::to_string(two)), "/home/v/two_2.mpg");
  // By id, two contents at once.
  ASSERT_EQ(db_.DeleteContent({ContentCondition::ById(two), ContentCondition::ById(three)}), S_OK);
  EXPECT_EQ(Sql("SELECT content_id FROM content_data"), "500") << "the content being recorded stays";
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data"), "0");
  EXPECT_EQ(db_.DeleteContent({}), E_FAIL);
  EXPECT_EQ(db_.DeleteContent({ContentCondition{}}), E_FAIL) << "a condition that names nothing";
  (void)one;
}

// A recorder in another process has written its content row but not yet its file row
// while the list deletes a content: the recorder's content stays.
TEST_F(ContentUpdates, DeleteLeavesAContentAnotherProcessIsWriting) {
  const std::int32_t old = Add("old", {"/home/v/old.mpg"});
  pel::testkit::CChildProcess recorder({std::string(PEL_HELPER_DIR) + "/slow_recorder"});
  ASSERT_TRUE(recorder.Started());
  const std::string inserted = recorder.ReadLine();
  ASSERT_EQ(inserted.rfind("content ", 0), 0u) << inserted;
  const std::string id = inserted.substr(8);
  ASSERT_EQ(db_.DeleteContent({ContentCondition::ById(old)}), S_OK);
  ASSERT_TRUE(recorder.WriteLine("go"));
  EXPECT_EQ(recorder.ReadLine(), "file " + id);
  EXPECT_EQ(recorder.Finish(), 0);
  EXPECT_EQ(Sql("SELECT content_id FROM content_data"), id);
  EXPECT_EQ(Sql("SELECT file_uri FROM file_data WHERE content_id = " + id), "/home/v/live.mpg");
}

}  // namespace
