// The recording object against small fakes of the TV graph and the play graph: the file
// name, the choice of format, the information file from Begin to End, the play-list
// hand-off, the elapsed time and the file size, and the files a failed start leaves.
#include "tvengine/cap_exec.h"

#include "platform/win/registry.h"
#include "platform/win/win_time.h"
#include "testkit/testkit.h"
#include "tvengine/app_engine.h"
#include "tvengine/codec_avi.h"
#include "tvengine/codec_mpeg.h"
#include "tvengine/codec_wmv.h"
#include "tvengine/movie_info.h"
#include "tvengine/reg_key.h"
#include "tvengine/tests/fake_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <typeinfo>

namespace {

using namespace pelsetup2;
using APE::CCapExec;
using tvtest::CFakePlay;
using tvtest::CFakeTV;

// A clock the test moves.
struct CTestClock {
  DATE now = 0;
  void Set(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    ASSERT_TRUE(pel::SystemTimeToDate(pel::MakeSystemTime(y, mo, d, h, mi, s, ms), now));
  }
  void AddSeconds(double s) {
    now = pel::LinearDaysToDate(pel::DateToLinearDays(now) + s / 86400.0);
  }
  APE::LocalClock Fn() {
    return [this] { return now; };
  }
};

class CapExec : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = pel::testkit::RootPath("video");
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kSettingKey, "VideoFilePath", folder_),
              ERROR_SUCCESS);
    engine_.Links().tv = &tv_;
    engine_.Links().play = &play_;
    clock_.Set(2004, 4, 5, 9, 5, 3);
  }
  static void SetPreset(int n, const std::vector<std::pair<const char*, std::string>>& texts) {
    char sub[8];
    std::snprintf(sub, sizeof sub, "\\%02d", n);
    for (const auto& [name, text] : texts)
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE,
                                           std::string(APE::kCapturePresetKey) + sub, name, text),
                ERROR_SUCCESS);
  }
  RecordingChannelInfo Info(const char* user, const char* epg, LONG number = 3) {
    RecordingChannelInfo info;
    info.preset.presetNumber = number;
    info.preset.userStationName = user;
    info.preset.iepgStationName = epg;
    info.capturePreset = 1;
    return info;
  }
  std::string Key(const CCapExec& rec, const char* key) {
    return ReadMovieString(rec.PathBase() + ".INI", key, "<none>");
  }

  std::string folder_;
  CAppEngine engine_;
  CFakeTV tv_;
  CFakePlay play_;
  CTestClock clock_;
};

TEST_F(CapExec, FileNamesInTheVideoFolder) {
  struct Case {
    const char* user;
    const char* epg;
    LONG number;
    const char* name;
  } const cases[] = {
      {"S", "E", 3, "2004年4月5日9時5分3秒 S"},
      {"", "E", 3, "2004年4月5日9時5分3秒 E"},
      {"", "", 8, "2004年4月5日9時5分3秒 8チャンネル"},
      // A separator of a station name does not lead out of the folder.
      {"BS/CS\\..", "", 1, "2004年4月5日9時5分3秒 BS_CS_.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCapExec rec(Info(c.user, c.epg, c.number), engine_, clock_.Fn());
    EXPECT_EQ(rec.FileName(), c.name);
    EXPECT_EQ(rec.Folder(), folder_);
    EXPECT_EQ(rec.PathBase(), folder_ + "/" + c.name);
  }
  // Without a folder in the registry: the default folder.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueA(key, "VideoFilePath");
  RegCloseKey(key);
  CCapExec rec(Info("S", ""), engine_, clock_.Fn());
  EXPECT_EQ(rec.Folder(), "C:\\VideoFile");
  EXPECT_EQ(rec.PathBase(), "C:\\VideoFile\\2004年4月5日9時5分3秒 S");
}

TEST_F(CapExec, FormatByCodecName) {
  struct Case {
    const char* codec;
    const std::type_info& type;
    const char* ext;
  } const cases[] = {
      {"AVI", typeid(APE::CCodecAVI), "AVI"},
      {"その他", typeid(APE::CCodecAVI), "AVI"},
      {"MPEG2 Video", typeid(APE::CCodecMPEG), "MPG"},
      {"MPEG1 Video", typeid(APE::CCodecMPEG), "MPG"},
      {"Windows Media Video 9", typeid(APE::CCodecWMV), "WMV"},
      {"Windows Media Video 8", typeid(APE::CCodecWMV), "WMV"},
      {"Windows Media Video 7", typeid(APE::CCodecWMV), "WMV"},
      {"avi", typeid(void), "NUL"},
      {"Windows Media Video 10", typeid(void), "NUL"},
      {"", typeid(void), "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    APE::CRecordingPreset p;
    p.codecName = c.codec;
    auto f = APE::CreateRecordingFormat(p, "/x/base");
    ASSERT_TRUE(f);
    if (c.type != typeid(void)) EXPECT_EQ(typeid(*f), c.type);
    EXPECT_EQ(f->GetExtension(), c.ext);
  }
  APE::CRecordingPreset none;
  auto null = APE::CreateRecordingFormat(none, "/x/base");
  EXPECT_EQ(null->Build(nullptr, nullptr, nullptr), S_OK) << "the null format adds nothing";
}

// A preset without FormatType (and a missing preset): the null format records nothing, and
// the information file says so.
TEST_F(CapExec, NullFormatFromBeginToEnd) {
  for (bool presetExists : {true, false}) {
    SCOPED_TRACE(presetExists ? "preset without FormatType" : "no preset");
    if (presetExists) SetPreset(1, {{"Title", "標準"}, {"FrameRate", "29.97"}});
    play_.lists.clear();
    tv_.lang = TVL_Sub;
    clock_.Set(2004, 4, 5, 21, 3, 0);
    RecordingChannelInfo info = Info("", "ＮＨＫ総合", 1);
    info.capturePreset = presetExists ? 1 : 9;
    info.tvAudio = TVL_Main;
    CCapExec rec(info, engine_, clock_.Fn());
    ASSERT_EQ(rec.Begin(nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Key(rec, "ext"), "NUL");
    EXPECT_EQ(Key(rec, "video codec"), "");
    EXPECT_EQ(Key(rec, "audio codec"), "");
    EXPECT_EQ(Key(rec, "title"), "4/5 21:03 ＮＨＫ総合");
    EXPECT_EQ(Key(rec, "channel name"), "1:ＮＨＫ総合");
    EXPECT_EQ(Key(rec, "quality"), presetExists ? "標準" : "");
    EXPECT_EQ(Key(rec, "sound"), "副音声") << "the TV graph's language";
    EXPECT_EQ(Key(rec, "date"), "2004/04/05 21:03:00");
    EXPECT_EQ(Key(rec, "recording"), "1");
    EXPECT_EQ(Key(rec, "duration"), "0");
    EXPECT_EQ(play_.lists, std::vector<std::string>{rec.PathBase()});

    tv_.put.clear();
    clock_.AddSeconds(2);
    rec.MarkStart(tv_);
    EXPECT_EQ(tv_.put, std::vector<LONG>{20}) << "the recording's selection, mapped";
    clock_.AddSeconds(61.5);
    EXPECT_EQ(rec.GetElapsedSeconds(), 62);
    EXPECT_EQ(rec.GetFileSizeMB(), 0);
    rec.End();
    EXPECT_EQ(Key(rec, "recording"), "0");
    EXPECT_EQ(Key(rec, "duration"), "62");
    EXPECT_EQ(Key(rec, "end date"), "2004/04/05 21:04:03");
    rec.DeleteFiles();
    EXPECT_FALSE(std::filesystem::exists(rec.PathBase() + ".INI"));
  }
}

TEST_F(CapExec, ElapsedSecondsRoundHalfAwayFromZero) {
  const std::pair<double, LONGLONG> cases[] = {{0, 0},     {59.4, 59},   {59.5, 60},     {-0.4, 0},
                                               {-0.6, -1}, {-59.5, -60}, {3600.49, 3600}};
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    clock_.Set(2004, 4, 5, 9, 5, 3);
    CCapExec rec(Info("S", ""), engine_, clock_.Fn());
    EXPECT_EQ(rec.GetElapsedSeconds(), 0) << "no start yet";
    rec.MarkStart(tv_);
    clock_.AddSeconds(seconds);
    EXPECT_EQ(rec.GetElapsedSeconds(), expected);
  }
  // The start is taken in whole seconds: 0.7 s past the second counts from the second.
  clock_.Set(2004, 4, 5, 9, 5, 3, 700);
  CCapExec rec(Info("S", ""), engine_, clock_.Fn());
  rec.MarkStart(tv_);
  clock_.AddSeconds(9.0);
  EXPECT_EQ(rec.GetElapsedSeconds(), 10);
}

// End before the graph ever ran (the start keys are there, MarkStart never came): the
// duration is 0, not the time since 1899.
TEST_F(CapExec, EndWithoutStartWritesNoDuration) {
  SetPreset(2, {{"Title", "x"}});
  RecordingChannelInfo info = Info("unstarted", "");
  info.capturePreset = 2;
  CCapExec rec(info, engine_, clock_.Fn());
  ASSERT_EQ(rec.Begin(nullptr, nullptr, nullptr), S_OK);
  clock_.AddSeconds(30);
  rec.End();
  EXPECT_EQ(Key(rec, "duration"), "0");
  EXPECT_EQ(Key(rec, "recording"), "0");
}

TEST_F(CapExec, FailedBuildWritesNothingAndHandsNothingOn) {
  SetPreset(3, {{"FormatType", "AVI"}, {"CaptureSize", "320x240"}});
  RecordingChannelInfo info = Info("failed", "");
  info.capturePreset = 3;
  CCapExec rec(info, engine_, clock_.Fn());
  // Without a graph builder the AVI format cannot build.
  EXPECT_EQ(rec.Begin(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_FALSE(std::filesystem::exists(rec.PathBase() + ".INI"));
  EXPECT_TRUE(play_.lists.empty());
  // End at the stop after the failure creates no information file either.
  rec.MarkStart(tv_);
  rec.End();
  EXPECT_FALSE(std::filesystem::exists(rec.PathBase() + ".INI"));
  // The size is the recording file's in decimal megabytes; DeleteFiles takes it away.
  ASSERT_TRUE(rec.Format());
  {
    std::ofstream file(rec.PathBase() + ".AVI", std::ios::binary);
    file << std::string(2'999'999, 'x');
  }
  EXPECT_EQ(rec.GetFileSizeMB(), 2);
  pel::testkit::WriteFile(rec.PathBase() + ".INI", "[Movie Information]\r\n");
  rec.DeleteFiles();
  EXPECT_FALSE(std::filesystem::exists(rec.PathBase() + ".AVI"));
  EXPECT_FALSE(std::filesystem::exists(rec.PathBase() + ".INI"));
  EXPECT_EQ(rec.GetFileSizeMB(), 0);
}

TEST_F(CapExec, WithoutLinksTheSoundIsMainAndNothingIsHandedOn) {
  engine_.Links().tv = nullptr;
  engine_.Links().play = nullptr;
  SetPreset(4, {{"Title", "x"}});
  RecordingChannelInfo info = Info("unlinked", "");
  info.capturePreset = 4;
  CCapExec rec(info, engine_, clock_.Fn());
  ASSERT_EQ(rec.Begin(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Key(rec, "sound"), "主音声");
}

}  // namespace
