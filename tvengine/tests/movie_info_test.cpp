// The recording information file: the texts of each key, the start and end writes into a
// CP932 profile file, rounding of the duration, the files of a failed start.
#include "tvengine/movie_info.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

namespace {

using namespace pelsetup2;

MovieInfoStart Preset(const char* codec) {
  MovieInfoStart s;
  s.codecName = codec;
  s.codecDescription = "Cinepak Codec";
  s.frameRate = "29.97";
  s.width = 720, s.height = 480;
  s.videoBitrate = 6000, s.audioBitrate = 224;
  s.sampleRateKHz = 48, s.bitsPerSample = 16, s.stereo = false;
  return s;
}

TEST(MovieInfo, CodecTextsByCodecName) {
  struct Case {
    MovieInfoStart s;
    const char* video;
    const char* audio;
  };
  MovieInfoStart avi = Preset("AVI");
  avi.width = 640, avi.height = 480, avi.sampleRateKHz = 44, avi.stereo = true;
  MovieInfoStart other = Preset("その他");
  other.sampleRateKHz = 11;
  MovieInfoStart mpeg1 = Preset("MPEG1 Video");
  mpeg1.videoBitrate = 1234, mpeg1.sampleRateKHz = 22;
  MovieInfoStart wmv = Preset("Windows Media Video 8");
  wmv.videoBitrate = 500, wmv.sampleRateKHz = 32, wmv.stereo = true;
  const Case cases[] = {
      {avi, "AVI, Cinepak Codec, 29.97fps, 640x480", "44.1KHz, 16bit, Stereo, PCM"},
      {other, "その他, Cinepak Codec, 29.97fps, 720x480", "11.025KHz, 16bit, Monoral, PCM"},
      {Preset("MPEG2 Video"), "MPEG2 Video, 6.00MBps, 29.97fps, 720x480",
       "MPEG-1 Audio Layer-2, 224KBps, 48KHz, 16bits, Monoral"},
      {mpeg1, "MPEG1 Video, 1.23MBps, 29.97fps, 720x480",
       "MPEG-1 Audio Layer-2, 224KBps, 22.05KHz, 16bits, Monoral"},
      {wmv, "Windows Media Video 8, 0.50MBps, 29.97fps, 720x480",
       "Windows Media Audio 8, 32KHz, 16bit, Stereo"},
      {Preset("H.264"), "H.264", ""},
      {Preset(""), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s.codecName);
    EXPECT_EQ(MovieVideoCodecText(c.s), c.video);
    EXPECT_EQ(MovieAudioCodecText(c.s), c.audio);
  }
}

TEST(MovieInfo, TitleGenreSoundAndStation) {
  MovieInfoStart s;
  s.now.wYear = 2006, s.now.wMonth = 4, s.now.wDay = 5, s.now.wHour = 21, s.now.wMinute = 3;
  s.epgStationName = "ＮＨＫ総合";
  EXPECT_EQ(MovieTitleText(s), "4/5 21:03 ＮＨＫ総合");
  s.userStationName = "総合";
  EXPECT_EQ(MovieStationName(s), "総合");
  s.title = "ニュース";
  EXPECT_EQ(MovieTitleText(s), "ニュース");
  s.genre = "ニュース/報道";
  EXPECT_EQ(MovieGenreText(s), "未設定::未設定");
  s.subGenre = "定時・総合";
  EXPECT_EQ(MovieGenreText(s), "ニュース/報道::定時・総合");
  const std::pair<int, const char*> sounds[] = {
      {0, "主音声"}, {1, "主音声"}, {2, "副音声"}, {3, "主・副"}};
  for (const auto& [mode, text] : sounds) EXPECT_EQ(MovieSoundText(mode), text);
  SYSTEMTIME t{};
  t.wYear = 2007, t.wMonth = 1, t.wDay = 2, t.wHour = 3, t.wMinute = 4, t.wSecond = 5;
  EXPECT_EQ(MovieDateText(t), "2007/01/02 03:04:05");
}

TEST(MovieInfo, StartKeysInOrderThenEndKeysInPlace) {
  const std::string base = pel::testkit::RootPath("video/rec 1");
  std::filesystem::create_directories(pel::testkit::RootPath("video"));
  // An existing file with another section: kept as it stands.
  ASSERT_TRUE(tvtest::WriteCp932(base + ".INI", "[Other]\r\nkey=値\r\n"));
  MovieInfoStart s = Preset("MPEG2 Video");
  s.presetNumber = 3;
  s.userStationName = "総合";
  s.title = "夜のニュース";
  s.audioMode = 3;
  s.extension = "MPG";
  s.presetTitle = "高画質";
  s.now.wYear = 2006, s.now.wMonth = 4, s.now.wDay = 5, s.now.wHour = 21, s.now.wMinute = 3,
  s.now.wSecond = 9;
  ASSERT_TRUE(WriteMovieInfoStart(base, s));
  const std::string text = tvtest::ReadCp932(base + ".INI");
  const char* keys[] = {"Title=夜のニュース",
                        "genre=未設定::未設定",
                        "date=2006/04/05 21:03:09",
                        "channel name=3:総合",
                        "ext=MPG",
                        "quality=高画質",
                        "sound=主・副",
                        "video codec=MPEG2 Video, 6.00MBps, 29.97fps, 720x480",
                        "audio codec=MPEG-1 Audio Layer-2, 224KBps, 48KHz, 16bits, Monoral",
                        "recording=1",
                        "duration=0",
                        "ever play=0",
                        "position=0"};
  std::size_t at = text.find("[Movie Information]");
  ASSERT_NE(at, std::string::npos);
  for (const char* k : keys) {
    const std::size_t next = text.find(k, at);
    ASSERT_NE(next, std::string::npos) << k << " in\n" << text;
    at = next;
  }
  EXPECT_NE(text.find("[Other]"), std::string::npos);
  EXPECT_EQ(ReadMovieString(base + ".INI", "title", ""), "夜のニュース");  // any letter case

  SYSTEMTIME end = s.now;
  end.wHour = 22;
  ASSERT_TRUE(WriteMovieInfoEnd(base, RoundedSeconds(35995000000LL), end));
  EXPECT_EQ(ReadMovieString(base + ".INI", "end date", ""), "2006/04/05 22:03:09");
  EXPECT_EQ(ReadMovieInt(base + ".INI", "duration", -1), 3600);
  EXPECT_EQ(ReadMovieInt(base + ".INI", "recording", -1), 0);
  EXPECT_EQ(ReadMovieString(base + ".INI", "Title", ""), "夜のニュース");

  // No information file: the stop writes nothing.
  const std::string missing = pel::testkit::RootPath("video/never");
  EXPECT_FALSE(WriteMovieInfoEnd(missing, 10, end));
  EXPECT_FALSE(std::filesystem::exists(missing + ".INI"));
}

TEST(MovieInfo, DurationRoundsToWholeSeconds) {
  const std::pair<LONGLONG, LONG> cases[] = {{595000000, 60}, {594000000, 59}, {0, 0},
                                             {4999999, 0},    {5000000, 1},    {-10, 0}};
  for (const auto& [ticks, seconds] : cases) EXPECT_EQ(RoundedSeconds(ticks), seconds) << ticks;
}

TEST(MovieInfo, AFailedStartDeletesBothFiles) {
  const std::string base = pel::testkit::RootPath("failed");
  ASSERT_TRUE(pel::testkit::WriteFile(base + ".INI", "[Movie Information]\n"));
  ASSERT_TRUE(pel::testkit::WriteFile(base + ".MPG", "x"));
  DeleteMovieFiles(base, "MPG");
  EXPECT_FALSE(std::filesystem::exists(base + ".INI"));
  EXPECT_FALSE(std::filesystem::exists(base + ".MPG"));
  DeleteMovieFiles(base, "MPG");  // nothing there: no harm
}

}  // namespace
