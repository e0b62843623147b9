// The migration worker on a real database, over earlier-version folders made here: INI
// files (CP932) beside a program stream that ffmpeg makes, thumbnails taken by the real
// thumbshot, the old side files deleted, duplicates and broken entries dropped, a cancel
// rolled back, and the measuring runs of the installer.
#include "mover/migration_settings.h"
#include "mover/migration_worker.h"

#include "foundation/content/content_service.h"
#include "platform/com/class_table.h"
#include "platform/db/database.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace mover;


std::string Cp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(pel::Utf8ToCp932(utf8, out));
  return out;
}

class Worker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pel::EnsureFolderPath(pel::Folder::MachineHive);
    ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
    fs::create_directories(pel::testkit::RootPath("install"));
    fs::remove(pel::testkit::RootPath("install/thumbshot"));
    fs::create_symlink(PEL_THUMBSHOT, pel::testkit::RootPath("install/thumbshot"));
    clip_ = pel::testkit::RootPath("clip.mpg");
    const auto r = pel::testkit::RunProgram(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=352x240:rate=25:duration=2",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-f",
         "vob", clip_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void SetUp() override {
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    ASSERT_EQ(db.Execute("DELETE FROM file_data; DELETE FROM content_data; DELETE FROM station_data; "
                         "INSERT INTO station_data (station_name, channel_number, media, preset_number) "
                         "VALUES ('ＮＨＫ総合', 1, 1, 1);"),
              S_OK);
    old_ = pel::testkit::RootPath("old");
    fs::remove_all(old_);
    fs::create_directories(old_);
    ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, pel::testkit::RootPath("install")),
              ERROR_SUCCESS);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, "VideoFilePath", old_),
              ERROR_SUCCESS);
    MigrationSettings::Instance().Exchange(false);
  }
  // An earlier recording: its INI file and, unless video is empty, its video.
  void Recording(const std::string& name, const std::string& genre, const std::string& video) {
    const std::string body = "[Movie Information]\r\ntitle=" + name + "の番組\r\ngenre=" + genre +
                             "\r\ndate=2004/05/12 21:00:00\r\nduration=2\r\nchannel name=1:ＮＨＫ総合\r\n"
                             "sound=主音声\r\nvideo codec=MPEG-2,2mbps,352x240,25fps\r\n"
                             "audio codec=MPEG-1 Layer II,224kbps,16bit,48khz,stereo\r\never play=0\r\nposition=1\r\n"
                             "ext=mpg\r\n";
    ASSERT_TRUE(pel::testkit::WriteFile(old_ + "/" + name + ".ini", Cp932(body)));
    ASSERT_TRUE(pel::testkit::WriteFile(old_ + "/" + name + ".bmp", "old thumbnail"));
    if (!video.empty()) fs::copy_file(video, old_ + "/" + name + ".mpg", fs::copy_options::overwrite_existing);
  }
  std::vector<std::string> Run(MigrationWorker& w, std::uint32_t flags,
                               std::function<void(MigrationWorker&, UINT)> onMessage = {}) {
    std::vector<std::string> messages;
    w.SetFlags(flags);
    w.SetNotifySink([&](UINT m, WPARAM step, const char* text) {
      messages.push_back(std::to_string(m - WM_APP_) + " " + std::to_string(step) + (text ? " " + std::string(text) : ""));
      if (onMessage) onMessage(w, m);
    });
    EXPECT_TRUE(w.Start());
    w.Join();
    return messages;
  }
  static std::string Scalar(const std::string& sql) {
    pel::db::CConnection db;
    pel::db::OpenDatabase(db);
    pel::db::CStatement st;
    if (FAILED(db.Prepare(sql, st)) || st.Step() != S_OK) return "?";
    return st.IsNull(0) ? "NULL" : st.GetText(0);
  }
  static std::string clip_;
  std::string old_;
};
std::string Worker::clip_;

TEST_F(Worker, IniRecordingsAreImportedWithThumbnailsAndTheirSideFilesGo) {
  Recording("rec1", "ニュース::国内", clip_);
  Recording("rec2", "ニュース", clip_);    // no sub-genre: dropped
  Recording("rec3", "ドラマ::海外", "");   // no video: dropped
  Recording("rec4", "ニュース::国内", clip_);  // already registered
  Recording("rec_5", "ニュース::国内", clip_);  // a registered "recX5.mpg" is another file
  {
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    pel::db::CStatement st;
    ASSERT_EQ(db.Prepare("INSERT INTO content_data (content_title) VALUES ('before'); ", st), S_OK);
    ASSERT_EQ(st.Step(), S_FALSE);
    const auto id = db.LastInsertKey();
    pel::db::CStatement f;
    ASSERT_EQ(db.Prepare("INSERT INTO file_data (content_id, file_uri) VALUES (?, ?)", f), S_OK);
    f.BindInt64(1, id);
    f.BindText(2, old_ + "/rec4.mpg");
    ASSERT_EQ(f.Step(), S_FALSE);
    ASSERT_EQ(f.Reset(), S_OK);
    f.BindText(2, old_ + "/recX5.mpg");
    ASSERT_EQ(f.Step(), S_FALSE);
  }
  MigrationWorker w;
  const auto messages = Run(w, kFlagIni);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "1 30");
  EXPECT_EQ(messages.back(), "10 0");
  EXPECT_FALSE(w.Aborted());
  const auto has = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
  EXPECT_TRUE(has("3 1 " + old_ + "/rec1.ini"));
  EXPECT_TRUE(has("4 10")) << "two recordings dropped before their rows";
  EXPECT_TRUE(has("4 1 rec1の番組"));
  EXPECT_TRUE(has("5 1 " + old_ + "/rec1.mpg"));
  EXPECT_TRUE(has("6 1 " + old_ + "/rec1.mpg"));
  EXPECT_TRUE(has("7 1 " + old_ + "/rec4.ini"));

  // One new recording with its genre, station and file; the already registered one added nothing.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM content_data"), "3");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM content_data WHERE content_title = 'rec_5の番組'"), "1")
      << "the duplicate check compares the path itself, not a pattern";
  const std::string id = Scalar("SELECT content_id FROM content_data WHERE content_title = 'rec1の番組'");
  ASSERT_NE(id, "?");
  EXPECT_EQ(Scalar("SELECT import_form FROM content_data WHERE content_id = " + id), "3");
  EXPECT_EQ(Scalar("SELECT genre_name FROM genre JOIN content_data USING (genre_no) WHERE content_id = " + id), "ニュース");
  EXPECT_EQ(Scalar("SELECT subgenre_name FROM sub_genre JOIN content_data USING (subgenre_no) WHERE content_id = " + id),
            "国内");
  EXPECT_EQ(Scalar("SELECT file_format || ' ' || video_width || 'x' || video_height || ' ' || channel_count || ' ' || "
                   "file_size FROM file_data WHERE content_id = " + id),
            "その他 352x240 2 " + std::to_string(fs::file_size(clip_)));
  const std::string thumb = ThumbnailPath(static_cast<DWORD>(std::stoul(id)));
  EXPECT_EQ(Scalar("SELECT thumbnail_uri FROM content_data WHERE content_id = " + id), thumb);
  // thumbshot really ran: a 320 x 240 bitmap.
  ASSERT_TRUE(fs::exists(thumb));
  EXPECT_EQ(fs::file_size(thumb), 54u + 320 * 240 * 3);
  const std::string ffprobe =
      pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", thumb})
          .out;
  EXPECT_EQ(ffprobe, "320,240\n");
  // The old side files of the imported and of the registered recordings are gone; the
  // dropped ones keep theirs.
  EXPECT_FALSE(fs::exists(old_ + "/rec1.ini"));
  EXPECT_FALSE(fs::exists(old_ + "/rec1.bmp"));
  EXPECT_FALSE(fs::exists(old_ + "/rec4.ini"));
  EXPECT_FALSE(fs::exists(old_ + "/rec4.bmp"));
  EXPECT_TRUE(fs::exists(old_ + "/rec2.ini"));
  EXPECT_TRUE(fs::exists(old_ + "/rec1.mpg")) << "the video itself stays";
  // The drive holding the recordings counts them.
  std::uint64_t video = 0;
  for (const DriveInfo& d : w.GetDrives()) video += d.videoBytes;
  // rec1's and rec_5's files; the rows registered before (no size recorded) add nothing.
  EXPECT_EQ(video, 2 * fs::file_size(clip_));
}

TEST_F(Worker, DatabaseModeMeasuresTheFilesAndRemakesTheThumbnails) {
  const std::string video = old_ + "/registered.mpg";
  fs::copy_file(clip_, video, fs::copy_options::overwrite_existing);
  const std::string other = pel::testkit::RootPath("old/keep.txt");
  ASSERT_TRUE(pel::testkit::WriteFile(other, "not a thumbnail"));
  std::string id;
  std::string stale;
  {
    pel::db::CConnection db;
    ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
    pel::db::CStatement c;
    ASSERT_EQ(db.Prepare("INSERT INTO content_data (content_title, thumbnail_uri, import_form) VALUES ('r', ?, 3)", c),
              S_OK);
    c.BindText(1, other);
    ASSERT_EQ(c.Step(), S_FALSE);
    id = std::to_string(db.LastInsertKey());
    // A second recording whose earlier thumbnail is its own "<content_id>.bmp".
    pel::db::CStatement c2;
    ASSERT_EQ(db.Prepare("INSERT INTO content_data (content_title, import_form) VALUES ('r2', 3)", c2), S_OK);
    ASSERT_EQ(c2.Step(), S_FALSE);
    const std::string id2 = std::to_string(db.LastInsertKey());
    stale = old_ + "/" + id2 + ".bmp";
    ASSERT_TRUE(pel::testkit::WriteFile(stale, "old picture"));
    ASSERT_EQ(db.Execute("UPDATE content_data SET thumbnail_uri = '" + stale + "' WHERE content_id = " + id2), S_OK);
    ASSERT_EQ(db.Execute("INSERT INTO file_data (content_id, file_uri) VALUES (" + id2 + ", '/gone/y.mpg')"), S_OK);
    pel::db::CStatement f;
    ASSERT_EQ(db.Prepare("INSERT INTO file_data (content_id, file_uri, file_size) VALUES (?, ?, 1)", f), S_OK);
    f.BindText(2, video);
    f.BindInt64(1, std::stoll(id));
    ASSERT_EQ(f.Step(), S_FALSE);
    pel::db::CStatement g;  // a row whose file has gone is only left unmeasured
    ASSERT_EQ(db.Prepare("INSERT INTO file_data (content_id, file_uri, file_size) VALUES (?, '/gone/x.mpg', 3)", g), S_OK);
    g.BindInt64(1, std::stoll(id));
    ASSERT_EQ(g.Step(), S_FALSE);
  }
  MigrationWorker w;
  const auto messages = Run(w, kFlagDb);
  EXPECT_EQ(messages.front(), "1 3");
  EXPECT_EQ(messages.back(), "10 0");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "2 1 " + video), messages.end());
  EXPECT_EQ(Scalar("SELECT file_size FROM file_data WHERE file_uri = '" + video + "'"),
            std::to_string(fs::file_size(clip_)));
  EXPECT_EQ(Scalar("SELECT file_size FROM file_data WHERE file_uri = '/gone/x.mpg'"), "3");
  const std::string thumb = ThumbnailPath(static_cast<DWORD>(std::stoul(id)));
  EXPECT_EQ(Scalar("SELECT thumbnail_uri FROM content_data WHERE content_id = " + id), thumb);
  EXPECT_FALSE(fs::exists(stale)) << "the earlier thumbnail is deleted";
  EXPECT_TRUE(fs::exists(other)) << "a file that is no thumbnail of the content stays";
  ASSERT_TRUE(fs::exists(thumb));
  EXPECT_EQ(fs::file_size(thumb), 54u + 320 * 240 * 3);
  // The measured sizes count on the volumes that hold them.
  std::uint64_t counted = 0;
  for (const DriveInfo& d : w.GetDrives()) counted += d.videoBytes;
  EXPECT_EQ(counted, fs::file_size(clip_) + 3);
}

TEST_F(Worker, ACancelRemovesEveryRowThisRunAdded) {
  for (const char* n : {"a1", "a2", "a3"}) Recording(n, std::string("キャンセル::") + n, clip_);
  const std::string genresBefore = Scalar("SELECT COUNT(*) FROM genre");
  const std::string subBefore = Scalar("SELECT COUNT(*) FROM sub_genre");
  MigrationWorker w;
  const auto messages = Run(w, kFlagIni, [](MigrationWorker& worker, UINT m) {
    if (m == kMsgFileAdded) worker.cancelRequested = true;
  });
  EXPECT_TRUE(w.Aborted());
  EXPECT_EQ(messages.back(), "10 1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM content_data"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM file_data"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM genre"), genresBefore);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sub_genre"), subBefore);
  EXPECT_TRUE(fs::exists(old_ + "/a1.ini")) << "nothing of the earlier version is deleted";
}

TEST_F(Worker, InstallerMeasuringRunsTellTheKindOfTheEarlierInstallation) {
  Recording("m1", "ニュース::国内", clip_);
  MigrationSettings& s = MigrationSettings::Instance();
  {
    MigrationWorker w;
    Run(w, 0xC00E0000u);
    EXPECT_EQ(w.Flags() & (kFlagDb | kFlagIni), kFlagDb);
    EXPECT_TRUE(s.flag1.isSet);
    EXPECT_EQ(s.flag1.value, 0u);
  }
  // Without a database the INI files of VideoFilePath are measured.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(pel::db::DatabasePath().string() + suffix);
  {
    MigrationWorker w;
    const auto messages = Run(w, 0xC00E0000u);
    EXPECT_EQ(w.Flags() & (kFlagDb | kFlagIni), kFlagIni);
    EXPECT_EQ(s.flag1.value, 1u);
    EXPECT_EQ(s.flag2.value, 2u);
    std::uint64_t video = 0;
    for (const DriveInfo& d : w.GetDrives()) video += d.videoBytes;
    EXPECT_EQ(video, fs::file_size(clip_));
    EXPECT_TRUE(fs::exists(old_ + "/m1.ini")) << "a measuring run imports nothing";
  }
  // A normal run without the database does nothing.
  {
    MigrationWorker w;
    const auto messages = Run(w, kFlagIni);
    EXPECT_EQ(messages, (std::vector<std::string>{"10 0"}));
    EXPECT_FALSE(fs::exists(pel::db::DatabasePath()));
  }
}

}  // namespace
