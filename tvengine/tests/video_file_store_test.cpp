// The video file store: the folder setting, finding a recording's video, the tidy-up at
// Load, the recent list in the registry and its refresh.
#include "tvengine/video_file_store.h"
#include "platform/win/product_registry.h"
#include "tvengine/movie_info.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;

const std::string kSetting = kSettingKey;

std::string Value(int i) {
  return i == 0 ? "RecentPlayedVideoFileID" : "RecentPlayedVideoFileID" + std::to_string(i);
}

class VideoFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = pel::testkit::RootPath("videos");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey);
    pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "VideoFilePath", folder_);
  }
  // A recording: its video (extension ext, or none) and its information file.
  std::string Recording(const std::string& name, const char* ext, bool recording = false,
                        const std::string& codec = "MPEG2 Video, 6.00MBps") {
    const std::string base = folder_ + "/" + name;
    if (ext) {
      EXPECT_TRUE(pel::testkit::WriteFile(base + "." + ext, "video"));
    }
    WriteMovieString(base + ".INI", "title", "題名 " + name);
    WriteMovieString(base + ".INI", "ext", ext ? ext : "MPG");
    WriteMovieString(base + ".INI", "recording", recording ? "1" : "0");
    WriteMovieString(base + ".INI", "video codec", codec);
    return base;
  }
  std::vector<std::string> Paths(const std::vector<VideoFileEntry>& list) {
    std::vector<std::string> v;
    for (const VideoFileEntry& e : list) v.push_back(e.path);
    return v;
  }
  std::string folder_;
  CVideoFileStore store_;
};

TEST_F(VideoFileStore, FolderIsReadAtEveryCall) {
  EXPECT_EQ(store_.GetFolder(), folder_);
  EXPECT_EQ(store_.MakePath("a.mpg"), folder_ + "/a.mpg");
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "VideoFilePath", "");
  EXPECT_EQ(store_.GetFolder(), "C:\\VideoFile");
  EXPECT_EQ(store_.MakePath("\\a.mpg"), "C:\\VideoFile\\a.mpg");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSetting.c_str());
  EXPECT_EQ(store_.GetFolder(), "C:\\VideoFile");
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSetting, "VideoFilePath", folder_ + "/");
  EXPECT_EQ(store_.MakePath("b"), folder_ + "/b");
}

TEST_F(VideoFileStore, FindsTheVideoByItsExtensionThenTheFixedList) {
  const std::string mpg = Recording("one", "MPG");
  EXPECT_EQ(store_.FindVideoFile(mpg), mpg + ".MPG");
  // "ext" names a file that is not there: AVI, MPG, WMV, ASF, MPEG in turn.
  const std::string base = folder_ + "/two";
  ASSERT_TRUE(pel::testkit::WriteFile(base + ".ASF", "v"));
  ASSERT_TRUE(pel::testkit::WriteFile(base + ".MPEG", "v"));
  WriteMovieString(base + ".INI", "ext", "WMV");
  EXPECT_EQ(store_.FindVideoFile(base), base + ".ASF");
  EXPECT_EQ(store_.FindVideoFile(folder_ + "/none"), "");
  const VideoFileEntry e = store_.ReadInfo(mpg + ".INI");
  EXPECT_EQ(e.path, mpg);
  EXPECT_EQ(e.title, "題名 one");
  EXPECT_FALSE(e.recording);
  const VideoFileEntry bare = store_.ReadInfo(folder_ + "/nothing.INI");
  EXPECT_EQ(bare.title, folder_ + "/nothing");  // defaults: the path as title
}

TEST_F(VideoFileStore, LoadTidiesTheFolderAndReadsTheListUpToAGap) {
  const std::string a = Recording("a", "MPG", true);  // interrupted: still marked recording
  const std::string b = Recording("b", "AVI");
  const std::string orphan = Recording("orphan", nullptr);
  const std::string gone = Recording("gone", "MPG");
  std::filesystem::remove(gone + ".MPG");
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(0), a);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(1), gone);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(2), b);
  pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(4), b);  // behind the gap at 3
  store_.Load();
  EXPECT_FALSE(std::filesystem::exists(orphan + ".INI"));
  EXPECT_FALSE(std::filesystem::exists(gone + ".INI"));
  EXPECT_EQ(ReadMovieInt(a + ".INI", "recording", -1), 0);
  EXPECT_EQ(Paths(store_.Entries()), (std::vector<std::string>{a, b}));
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(1).c_str()),
            gone);  // Load writes nothing
  store_.Save();
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(0).c_str()), a);
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(1).c_str()), b);
  for (int i = 2; i < 20; ++i)
    EXPECT_FALSE(tvtest::RegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(i).c_str())) << i;
}

TEST_F(VideoFileStore, AddKeepsTwentyUniquePathsOldestFirst) {
  std::vector<std::string> bases;
  for (int i = 0; i < 21; ++i) bases.push_back(Recording("r" + std::to_string(i), "MPG"));
  for (int i = 0; i < 20; ++i) store_.Add(bases[i], false);
  EXPECT_EQ(store_.Entries().size(), 20u);
  store_.Add(bases[5], true);  // already listed: no change, nothing saved
  EXPECT_EQ(store_.Entries()[5].path, bases[5]);
  EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey));
  store_.Add(bases[20], true);
  ASSERT_EQ(store_.Entries().size(), 20u);
  EXPECT_EQ(store_.Entries().front().path, bases[1]);
  EXPECT_EQ(store_.Entries().back().path, bases[20]);
  EXPECT_EQ(store_.Entries().back().title, "題名 r20");
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey, Value(19).c_str()), bases[20]);
  store_.Add(folder_ + "/missing", true);  // no video: nothing happens
  EXPECT_EQ(store_.Entries().back().path, bases[20]);

  // A bare name is looked up in the video folder.
  CVideoFileStore fresh;
  fresh.Add("r3", false);
  ASSERT_EQ(fresh.Entries().size(), 1u);
  EXPECT_EQ(fresh.Entries()[0].path, folder_ + "/r3");
}

TEST_F(VideoFileStore, ListKeepsFinishedAndGrowingMpeg2RecordingsOnly) {
  const std::string done = Recording("done", "MPG");
  const std::string growingMpeg =
      Recording("growing", "MPG", true, "MPEG2 Video, 6.00MBps, 29.97fps");
  const std::string growingWmv = Recording("wmv", "WMV", true, "Windows Media Video 9, 1.00MBps");
  const std::string deleted = Recording("deleted", "AVI");
  for (const std::string& b : {done, growingMpeg, growingWmv, deleted}) store_.Add(b, false);
  std::filesystem::remove(deleted + ".AVI");
  WriteMovieString(done + ".INI", "title", "新しい題名");
  const std::vector<VideoFileEntry>& list = store_.GetList();
  EXPECT_EQ(Paths(list), (std::vector<std::string>{done, growingMpeg}));
  EXPECT_EQ(list[0].title, "新しい題名");
  EXPECT_TRUE(list[1].recording);
  EXPECT_FALSE(tvtest::KeyExists(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey));  // memory only

  CVideoFileStore wmvOnly;
  wmvOnly.Add(growingWmv, false);
  EXPECT_TRUE(wmvOnly.GetList().empty());
}

}  // namespace
