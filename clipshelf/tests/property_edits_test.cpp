// Applying the property dialog's edits with real files and a real database: the checks of
// the moves, replacing a file of another content (asked first, nothing lost either way),
// failed moves that put everything back, and the display formats of the dialog.
#include "clipshelf/content_db.h"
#include "clipshelf/property_edits.h"
#include "clipshelf/property_formats.h"
#include "platform/db/database.h"
#include "platform/win/paths.h"
#include "platform/win/win_time.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace clipshelf;
using pel::testkit::ReadFile;
using pel::testkit::Sql;
using pel::testkit::WriteFile;

namespace {

// Stands in for the dialog: it records each call it gets and answers the replace question from a
// preset field, so a test can check what was said and asked, and in what order.
class FakeHost : public IEditHost {
 public:
  void Message(const std::string& text, bool exclamation) override {
    // The flag is folded into the text as a leading "!", so one string comparison checks both.
    // "!ファイルの移動に失敗しました。" means that text with exclamation set.
    messages.push_back((exclamation ? "!" : "") + text);
  }
  bool ConfirmReplace(const std::vector<std::string>& paths) override {
    // Recorded before the answer is given, so a refused question is counted as well.
    asked.push_back(paths);
    return answer;
  }
  // Stores a copy of the content, which stays readable after its edit has left the pending list.
  void UpdateRow(const ContentInfo& content, DWORD mask) override { rows.emplace_back(content, mask); }

  // Replacements are accepted unless a test says otherwise; AFailedMovePutsEverythingBack relies
  // on this to get past the question.
  bool answer = true;
  std::vector<std::string> messages;
  std::vector<std::vector<std::string>> asked;
  std::vector<std::pair<ContentInfo, DWORD>> rows;
};

class PropertyEdits : public ::testing::Test {
 protected:
  // Gives a test an empty database and empty folders. It leaves host_ and flags_ alone, so a test
  // that calls it again must reset those itself.
  void SetUp() override {
    // Must come first: the lines below delete the database and the videos folder, and the
    // assertion returns before they run without an instance root.
    ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
    const std::string db = pel::db::DatabasePath().string();
    // The SQLite side files have to go with the database, or a leftover log would sit beside a new
    // file. Removing a file that does not exist is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    ASSERT_TRUE(pel::db::EnsureDatabaseService());
    ASSERT_EQ(db_.Initialize(), S_OK);
    dir_ = pel::testkit::RootPath("videos");
    fs::remove_all(dir_);
    // Only a and b are created. A move into "missing/" therefore has no folder to land in, which
    // is how the tests make a move fail.
    fs::create_directories(dir_ + "/a");
    fs::create_directories(dir_ + "/b");
  }
  void TearDown() override { db_.Release(); }

  // Builds the full path used both on disk and in file_uri, so rows, map keys and files can be
  // compared as plain strings.
  std::string P(const std::string& rel) { return dir_ + "/" + rel; }

  // A content with files (each written with its own bytes); its id.
  std::int32_t Add(const std::string& title, std::vector<std::string> rels) {
    ContentInfo c;
    c.content_title = title;
    ContentFileInfo f;
    f.codec_video = "MPEG-2";
    f.codec_audio = "MP2";
    // The first file goes in through CreateContent, so rels must hold at least one entry.
    f.file_uri = P(rels[0]);
    std::int32_t id = 0;
    EXPECT_EQ(db_.CreateContent(c, f, &id), S_OK);
    // Further files are inserted directly, starting at 1 because rels[0] is already stored. The
    // second file gets file_index 2, which keeps Paths in the order of rels.
    for (std::size_t i = 1; i < rels.size(); ++i)
      EXPECT_EQ(Sql("INSERT INTO file_data (content_id, file_uri, file_index, codec_video, codec_audio) VALUES (" +
                    std::to_string(id) + ", '" + P(rels[i]) + "', " + std::to_string(i + 1) + ", 'v', 'a')"),
                "");
    // The bytes name the original place, so after a move the content shows which file it was:
    // "bytes of a/mine.mpg" found at b/theirs.mpg proves the replacement.
    for (const std::string& r : rels) EXPECT_TRUE(WriteFile(P(r), "bytes of " + r));
    return id;
  }

  // The pending edit of a content as the dialog stores it: every file, the new places.
  PropertyEdit Edit(std::int32_t id, const std::map<std::string, std::string>& newPlaces = {}) {
    PropertyEdit e;
    std::list<ContentInfo> list;
    const auto cond = ContentCondition::ById(id);
    EXPECT_EQ(db_.GetContent(&list, nullptr, &cond), S_OK);
    // The id must belong to a stored content, since front() on an empty list is undefined.
    e.content = list.front();
    std::vector<ContentFileInfo> files;
    EXPECT_EQ(db_.GetContentDetail(&files, cond), S_OK);
    e.file = files.front();
    for (const ContentFileInfo& f : files) {
      // A file starts with its present path as its destination, which means it stays. Files that
      // do not move are thus still listed for CheckMoves.
      FileMove m{f.file_uri, f.file_no};
      // Keys must be full paths exactly as stored. A key that matches no file is ignored, and
      // files_moved then stays unset.
      auto it = newPlaces.find(f.file_uri);
      if (it != newPlaces.end()) {
        m.new_path = it->second;
        e.files_moved = true;
      }
      e.moves[f.file_uri] = m;
    }
    return e;
  }

  // Several rows come back joined by "|", in file_index order, so one string checks both the paths
  // and their order.
  std::string Paths(std::int32_t id) {
    return Sql("SELECT file_uri FROM file_data WHERE content_id = " + std::to_string(id) + " ORDER BY file_index");
  }

  CContentDB db_;
  std::string dir_;
  FakeHost host_;
  DWORD flags_ = 0;
  GenreMap genres_{{1, "未設定"}, {18, "その他"}};
  // Genre 1 has a name above but no entry here, so a sub-genre under it cannot be resolved; the
  // genre test depends on that.
  SubgenreMap subgenres_{{18, {{151, "その他"}}}};
};

TEST_F(PropertyEdits, CheckMovesAcrossEdits) {
  // Fills in only the moves, from present path to destination; CheckMoves is tried here on paths
  // the fixture never creates.
  auto edit = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
    PropertyEdit e;
    for (auto [from, to] : pairs) e.moves[from] = FileMove{to, 0};
    return e;
  };
  struct Case {
    const char* name;
    std::list<PropertyEdit> edits;
    bool ok;
  };
  // A destination must be unique and must not be a path listed for another file, even one that is
  // itself moving away: /v/a to /v/b is refused although /v/b goes to /w/b. Case is significant,
  // so /w/X and /w/x are two places.
  const std::vector<Case> cases = {
      {"nothing moved", {edit({{"/v/a", "/v/a"}}), edit({{"/v/b", "/v/b"}})}, true},
      {"distinct new places", {edit({{"/v/a", "/w/a"}}), edit({{"/v/b", "/w/b"}, {"/v/c", "/v/c"}})}, true},
      {"two contents to one place", {edit({{"/v/a", "/w/x"}}), edit({{"/v/b", "/w/x"}})}, false},
      {"onto a listed file that moves away", {edit({{"/v/a", "/v/b"}}), edit({{"/v/b", "/w/b"}})}, false},
      {"onto a listed file that stays", {edit({{"/v/a", "/v/b"}}), edit({{"/v/b", "/v/b"}})}, false},
      {"case counts", {edit({{"/v/a", "/w/X"}}), edit({{"/v/b", "/w/x"}})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckMoves(c.edits), c.ok);
  }
}

TEST_F(PropertyEdits, CollidingMovesWriteNothing) {
  const auto a = Add("a", {"a/1.mpg"});
  const auto b = Add("b", {"a/2.mpg"});
  std::list<PropertyEdit> pending{Edit(a, {{P("a/1.mpg"), P("b/x.mpg")}}), Edit(b, {{P("a/2.mpg"), P("b/x.mpg")}})};
  // The first edit also carries a valid title change, so the test shows that a collision stops the
  // whole list before any row is written.
  pending.front().mask = UPDATE_TITLE;
  pending.front().content.content_title = "changed";
  EXPECT_FALSE(ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_));
  ASSERT_EQ(host_.messages.size(), 1u);
  // rfind with position 0 tests only how the message begins; the rest of the text is not compared.
  EXPECT_EQ(host_.messages[0].rfind("ビデオの移動先が、", 0), 0u);
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_TRUE(fs::exists(P("a/1.mpg")));
  EXPECT_FALSE(fs::exists(P("b/x.mpg")));
  EXPECT_EQ(Sql("SELECT content_title FROM content_data WHERE content_id = " + std::to_string(a)), "a");
  EXPECT_EQ(flags_, 0u);
}

// Moving the only file of A onto the file of B asks first; OK replaces B (its file, its
// rows and its thumbnail go), Cancel leaves both as they were.
TEST_F(PropertyEdits, MoveOntoAnExistingFileAsksAndLosesNothingEitherWay) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "OK" : "Cancel");
    // gtest calls SetUp once per test, so the second answer needs its own call to start from a
    // fresh database and files.
    SetUp();
    host_ = FakeHost();
    host_.answer = answer;
    flags_ = 0;
    const auto a = Add("a", {"a/mine.mpg"});
    const auto b = Add("b", {"b/theirs.mpg"});
    const std::string thumb = Sql("SELECT thumbnail_uri FROM content_data WHERE content_id = " + std::to_string(b));
    // The picture is written by the test at the path stored in B's row, so its removal can be
    // observed.
    fs::create_directories(fs::path(thumb).parent_path());
    ASSERT_TRUE(WriteFile(thumb, "picture"));
    // Only A is pending. B's path is not listed in the edits, so the check across edits passes and
    // the conflict leads to the question instead.
    std::list<PropertyEdit> pending{Edit(a, {{P("a/mine.mpg"), P("b/theirs.mpg")}})};

    const bool ok = ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_);
    ASSERT_EQ(host_.asked.size(), 1u);
    EXPECT_EQ(host_.asked[0], std::vector<std::string>{P("b/theirs.mpg")});
    if (answer) {
      EXPECT_TRUE(ok);
      // An applied edit leaves the list; after Cancel it stays there.
      EXPECT_TRUE(pending.empty());
      EXPECT_EQ(ReadFile(P("b/theirs.mpg")), "bytes of a/mine.mpg");
      EXPECT_FALSE(fs::exists(P("a/mine.mpg")));
      EXPECT_EQ(Paths(a), P("b/theirs.mpg"));
      EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data WHERE content_id = " + std::to_string(b)), "0");
      EXPECT_FALSE(fs::exists(thumb));
      // Masked because other result bits may be set as well.
      EXPECT_EQ(flags_ & RESULT_FILES_REPLACED, RESULT_FILES_REPLACED);
      EXPECT_TRUE(host_.messages.empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(pending.size(), 1u);
      EXPECT_EQ(ReadFile(P("a/mine.mpg")), "bytes of a/mine.mpg");
      EXPECT_EQ(ReadFile(P("b/theirs.mpg")), "bytes of b/theirs.mpg");
      EXPECT_EQ(Paths(a), P("a/mine.mpg"));
      EXPECT_EQ(Paths(b), P("b/theirs.mpg"));
      EXPECT_TRUE(fs::exists(thumb));
      EXPECT_EQ(host_.messages, std::vector<std::string>{"設定が変更出来ませんでした。"});
    }
    // No file was left aside in either case.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      EXPECT_EQ(e.path().string().find('~'), std::string::npos) << e.path();
  }
}

// The second file's new folder does not exist: the first file (already moved) comes
// back, a file it would have replaced comes back, no row changes.
TEST_F(PropertyEdits, AFailedMovePutsEverythingBack) {
  const auto a = Add("a", {"a/p1.mpg", "a/p2.mpg"});
  const auto b = Add("b", {"b/p1.mpg"});
  // The first move lands on B's file, which the host allows, and the second fails. Undoing must
  // therefore restore both A's first file and the file it replaced.
  std::list<PropertyEdit> pending{
      Edit(a, {{P("a/p1.mpg"), P("b/p1.mpg")}, {P("a/p2.mpg"), P("missing/p2.mpg")}})};
  EXPECT_FALSE(ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_));
  // The move reports its own failure first, then the summary follows. This summary is the one for
  // when no edit succeeded.
  EXPECT_EQ(host_.messages, (std::vector<std::string>{"!ファイルの移動に失敗しました。", "設定が変更出来ませんでした。"}));
  EXPECT_EQ(ReadFile(P("a/p1.mpg")), "bytes of a/p1.mpg");
  EXPECT_EQ(ReadFile(P("a/p2.mpg")), "bytes of a/p2.mpg");
  EXPECT_EQ(ReadFile(P("b/p1.mpg")), "bytes of b/p1.mpg");
  EXPECT_EQ(Paths(a), P("a/p1.mpg") + "|" + P("a/p2.mpg"));
  EXPECT_EQ(Paths(b), P("b/p1.mpg"));
  EXPECT_EQ(pending.size(), 1u);
}

TEST_F(PropertyEdits, OnlyTheMovedFileMovesAndTwoFilesToOnePlaceAreRefused) {
  const auto a = Add("a", {"a/q1.mpg", "a/q2.mpg"});
  std::list<PropertyEdit> pending{Edit(a, {{P("a/q2.mpg"), P("b/q2.mpg")}})};
  ASSERT_TRUE(ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_));
  // b/q2.mpg was free, so there was nothing to confirm.
  EXPECT_TRUE(host_.asked.empty());
  EXPECT_EQ(Paths(a), P("a/q1.mpg") + "|" + P("b/q2.mpg"));
  EXPECT_EQ(ReadFile(P("b/q2.mpg")), "bytes of a/q2.mpg");

  // Edit reads the rows again, so the second file is now keyed by b/q2.mpg, its place after the
  // first move.
  pending = {Edit(a, {{P("a/q1.mpg"), P("b/same.mpg")}, {P("b/q2.mpg"), P("b/same.mpg")}})};
  // The check across edits already refuses two new places that are one.
  EXPECT_FALSE(ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_));
  // Inside one content, the move itself refuses it with its own message.
  host_.messages.clear();
  // Called directly to get past the check across edits, which would refuse these moves first.
  EXPECT_FALSE(MoveContentFiles(db_, pending.front().moves, host_, flags_));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].rfind("!ファイルの移動先が重複しています。", 0), 0u);
  EXPECT_TRUE(fs::exists(P("a/q1.mpg")));
}

TEST_F(PropertyEdits, TitleAndGenreEditsAndPartialFailure) {
  const auto a = Add("a", {"a/t.mpg"});
  const auto b = Add("b", {"a/u.mpg"});
  PropertyEdit first = Edit(a, {{P("a/t.mpg"), P("missing/t.mpg")}});  // cannot be written
  PropertyEdit second = Edit(b);
  // The mask names the fields to write. This edit moves no file, so the failure of the first one
  // does not hold it back.
  second.mask = UPDATE_TITLE | UPDATE_GENRE | UPDATE_SUBGENRE;
  second.content.content_title = "新題";
  second.file.genre_no = 1;
  second.file.subgenre_no = 1;
  std::list<PropertyEdit> pending{first, second};
  EXPECT_FALSE(ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_));
  // Only the last message is checked, as the failed move has reported before it. The wording
  // differs from the total failure because one edit went through.
  EXPECT_EQ(host_.messages.back(), "いくつかの設定が変更出来ませんでした。");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.front().content.content_id, a);
  EXPECT_EQ(flags_, 0x31u);
  // The host is told to refresh a row only for the edit that succeeded.
  ASSERT_EQ(host_.rows.size(), 1u);
  EXPECT_EQ(host_.rows[0].first.content_title, "新題");
  EXPECT_EQ(host_.rows[0].first.genre_name, "未設定");
  EXPECT_EQ(host_.rows[0].first.subgenre_name, "") << "a sub-genre missing from the map";
  // Title and genre number are joined into one value: "新題" and 1 give "新題1".
  EXPECT_EQ(Sql("SELECT content_title || genre_no FROM content_data WHERE content_id = " + std::to_string(b)), "新題1");
  EXPECT_EQ(ReadFile(P("a/t.mpg")), "bytes of a/t.mpg");
}

TEST_F(PropertyEdits, MoveAcrossFileSystemsCopiesChecksAndRemoves) {
  struct stat here {}, shm {};
  // A rename cannot cross file systems, so the copying path is reached only when the two device
  // numbers differ; otherwise the test is skipped.
  if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process id keeps parallel runs apart. The folder lies outside dir_, so SetUp never clears
  // it and the test removes it at the end.
  const std::string other = "/dev/shm/clipshelf-move-" + std::to_string(::getpid());
  fs::create_directories(other);
  const auto a = Add("a", {"a/far.mpg"});
  std::string big(3 << 20, 'x');
  // Replaces the short text from Add with 3 MiB, so the comparison below covers a copy of some
  // size.
  ASSERT_TRUE(WriteFile(P("a/far.mpg"), big));
  std::list<PropertyEdit> pending{Edit(a, {{P("a/far.mpg"), other + "/far.mpg"}})};
  EXPECT_TRUE(ApplyPropertyEdits(&db_, pending, genres_, subgenres_, host_, flags_));
  EXPECT_EQ(ReadFile(other + "/far.mpg"), big);
  EXPECT_FALSE(fs::exists(P("a/far.mpg")));
  EXPECT_EQ(Paths(a), other + "/far.mpg");
  fs::remove_all(other);
}

TEST(PropertyFormats, DisplayTexts) {
  struct SizeCase {
    std::int64_t size;
    const char* text;
  };
  // Units step by 1024 and bytes have no decimals, so 1000 stays "1000 Byte". Decimals are cut,
  // not rounded: one byte under 1 GiB is 1023.999999 MByte, which rounding would show as 1024.000.
  for (const SizeCase& c : {SizeCase{1'610'612'736, "1.500 GByte"}, SizeCase{1000, "1000 Byte"},
                            SizeCase{1536, "1.500 KByte"}, SizeCase{(5LL << 20) + (1LL << 18), "5.250 MByte"},
                            SizeCase{0, "0 Byte"}, SizeCase{(1LL << 30) - 1, "1023.999 MByte"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatFileSize(c.size), c.text);
  }
  EXPECT_EQ(FormatFileSizeOf("/no/such/file"), "--");

  struct VideoCase {
    int bitrate, frameRate, aspect;
    const char* text;
  };
  // Bit rates step by 1000, unlike file sizes, and trailing zeros are dropped: 6500 gives 6.5Mbps,
  // while 800 stays in Kbps. Frame rates are in thousandths, so 29970 gives 29.97fps. A frame rate
  // of 0 and aspect 3 are left out together with their comma.
  for (const VideoCase& c : {VideoCase{6500, 29970, 0, "MPEG-2, 720x480, 6.5Mbps, 29.97fps, 4:3"},
                             VideoCase{6000, 30000, 1, "MPEG-2, 720x480, 6Mbps, 30fps, 16:9"},
                             VideoCase{6250, 0, 2, "MPEG-2, 720x480, 6.25Mbps, 1:1"},
                             VideoCase{6125, 23976, 3, "MPEG-2, 720x480, 6.125Mbps, 23.976fps"},
                             VideoCase{800, 0, 3, "MPEG-2, 720x480, 800Kbps"}}) {
    SCOPED_TRACE(c.text);
    ContentFileInfo f;
    f.codec_video = "MPEG-2";
    f.video_width = 720;
    f.video_height = 480;
    f.video_bitrate = c.bitrate;
    f.frame_rate = c.frameRate;
    f.aspect_rate = static_cast<std::uint8_t>(c.aspect);
    EXPECT_EQ(FormatVideoAttributes(f), c.text);
  }
  ContentFileInfo audio;
  audio.codec_audio = "MPEG-1 L2";
  audio.audio_bitrate = 224;
  audio.sample_frequency = 48000;
  // Despite its name, sampling_rate is what appears as "16bit"; the KHz figure comes from
  // sample_frequency.
  audio.sampling_rate = 16;
  audio.channel_count = 2;
  EXPECT_EQ(FormatAudioAttributes(audio), "MPEG-1 L2, 224Kbps, 48KHz, 16bit, Stereo");
  audio.sample_frequency = 44100;
  audio.channel_count = 1;
  EXPECT_EQ(FormatAudioAttributes(audio), "MPEG-1 L2, 224Kbps, 44.1KHz, 16bit, Monaural");

  const char* voices[] = {"-", "主音声", "副音声", "主・副", ""};
  // Values 0 to 3 have a text; 4 is past the end and gives an empty one.
  for (int v = 0; v < 5; ++v) EXPECT_EQ(VoiceMultipleText(v), voices[v]);

  ContentInfo c;
  c.preset_number = 3;
  c.station_name = "NHK";
  EXPECT_EQ(FormatChannel(c), "3: NHK");
  // The preset and station are still set, yet import_form 1 alone turns the channel into "-".
  c.import_form = 1;
  EXPECT_EQ(FormatChannel(c), "-");

  DATE start = 0;
  ASSERT_TRUE(pel::SystemTimeToDate(pel::MakeSystemTime(2026, 12, 19, 7, 5, 9), start));
  EXPECT_EQ(FormatRecordingStart(start), "2026/12/19(土) 07:05:09");
  // Durations are fractions of a day: 5400 / 86400 is 0.0625, shown as 1時間30分. Parts that are zero
  // are left out, so a zero duration is empty, and hours run past 24 without turning into days.
  EXPECT_EQ(FormatDuration((3600.0 + 1800) / 86400), "1時間30分");
  EXPECT_EQ(FormatDuration(45.0 / 86400), "45秒");
  EXPECT_EQ(FormatDuration(0.0), "");
  EXPECT_EQ(FormatDuration(26 * 3600.0 / 86400), "26時間");

  c.content_subtitle = "副";
  c.synopsis_long = "長い";
  // The subtitle and the long synopsis are joined by one space.
  EXPECT_EQ(LoadedDetail(c), "副 長い");
}

}  // namespace
