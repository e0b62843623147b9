// The earlier version's per-recording INI files (CP932, made here from what they hold):
// the reader's defaults, the video path, and the rows a recording gives.
#include "mover/movie_info.h"

#include "platform/win/codepage.h"
#include "platform/win/win_time.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace mover;

std::string Cp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(pel::Utf8ToCp932(utf8, out));
  return out;
}

std::string Folder() {
  const std::string dir = pel::testkit::RootPath("old");
  std::filesystem::create_directories(dir);
  return dir;
}

std::string WriteIni(const std::string& name, const std::string& body) {
  const std::string path = Folder() + "/" + name;
  EXPECT_TRUE(pel::testkit::WriteFile(path, Cp932("[Movie Information]\r\n" + body)));
  return path;
}

TEST(MovieInfo, AMissingFileReadsAsDefaultsAndTheExtensionGivesTheVideo) {
  MovieInfo m;
  EXPECT_FALSE(m.Load(""));
  ASSERT_TRUE(m.Load(Folder() + "/none.ini"));
  EXPECT_EQ(m.title, "");
  EXPECT_EQ(m.recording, -1);
  EXPECT_EQ(m.everPlay, 0);
  EXPECT_EQ(m.retrieved, -1);
  EXPECT_EQ(m.recordedTuner, -1);
  EXPECT_EQ(m.locking, -1);
  ContentDataRow c;
  EXPECT_FALSE(FillContentRow(m, c, 0, 1, 1)) << "no video beside it";
  for (const char* ext : {"mpg", ".mpg"}) {
    MovieInfo v;
    v.path = "/d/rec.ini";
    v.ext = ext;
    EXPECT_EQ(v.VideoPath(), "/d/rec.mpg") << ext;
  }
}

TEST(MovieInfo, KeysMapOntoTheContentRow) {
  const std::string ini = WriteIni("rec1.ini",
                                   "title=ニュース７\r\ngenre=ニュース::国内\r\ndate=2004/05/12 21:00:00\r\n"
                                   "duration=1800sec\r\nchannel name=1:ＮＨＫ総合\r\nsound=主・副\r\n"
                                   "position=90\r\never play=2\r\next=mpg\r\nrecording=0\r\n");
  ASSERT_TRUE(pel::testkit::WriteFile(Folder() + "/rec1.mpg", "video"));
  MovieInfo m;
  ASSERT_TRUE(m.Load(ini));
  EXPECT_EQ(m.title, "ニュース７");
  EXPECT_EQ(m.channelName, "1:ＮＨＫ総合");
  EXPECT_EQ(m.recording, 0);
  ContentDataRow c;
  ASSERT_TRUE(FillContentRow(m, c, 5, 2, 3));
  EXPECT_EQ(c.content_title.value, "ニュース７");
  EXPECT_EQ(c.synopsis_short.value, "ニュース７");
  DATE expected = 0;
  const SYSTEMTIME st = pel::MakeSystemTime(2004, 5, 12, 21, 0, 0);
  SystemTimeToVariantTime(&st, &expected);
  EXPECT_DOUBLE_EQ(c.created_date.value.days, expected);
  EXPECT_NEAR(c.duration.value.days, 1800.0 / 86400, 1e-9);
  EXPECT_EQ(c.station_code.value, 5);
  EXPECT_EQ(c.import_form.value, 3);
  EXPECT_EQ(c.voice_multiple.value, 3);
  EXPECT_EQ(c.play_times.value, 2);
  EXPECT_FALSE(c.play_position.isSet) << "a recording played before keeps no position";
  EXPECT_FALSE(c.tuner.isSet);
  ContentDataRow noStation;
  ASSERT_TRUE(FillContentRow(m, noStation, 0, 2, 3));
  EXPECT_FALSE(noStation.station_code.isSet);
  EXPECT_EQ(noStation.import_form.value, 1);
  EXPECT_EQ(ParseMovieDate("not a date"), 0.0);
}

TEST(MovieInfo, CodecTextsGiveTheFileColumns) {
  ASSERT_TRUE(pel::testkit::WriteFile(Folder() + "/clip.mpg", std::string(1234, 'v')));
  struct Case {
    const char* name;
    std::string video, audio;
    bool ok;
    std::string codec, format;
    int bitrate, width, height, fps;
    int aBitrate, bits, frequency, channels;  // -1: unset
  };
  const std::vector<Case> cases = {
      {"mpeg-2", "MPEG-2,8mbps,720x480,29.97fps", "MPEG-1 Layer II,224kbps,16bit,48khz,stereo", true, "MPEG-2",
       "その他", 8000000, 720, 480, 29970, 224000, 16, 48000, 2},
      {"x inside the name", "DivX 5,720x480", "MP3,44.1khz,モノラル", true, "DivX 5", "DivX", -1, 720, 480, -1, -1, -1,
       44000, 1},
      {"rate in the first item", "8mbps mpeg2,640x480", "PCM,x", true, "8mbps mpeg2", "MPEG2", -1, 640, 480, -1, -1, -1,
       -1, -1},
      {"WMV", "Windows Media Video 9,1.5Mbps", "WMA,128kbps,dual channel", true, "Windows Media Video 9", "WMV9",
       1500000, -1, -1, -1, 128000, -1, -1, 2},
      {"audio without a comma", "MPEG-1,1150kbps,352x240", "MPEG audio", false, "MPEG-1", "その他", 1150000, 352, 240,
       -1, -1, -1, -1, -1},
      {"video without a comma", "MPEG-2", "MP2,224kbps", false, "", "", -1, -1, -1, -1, -1, -1, -1, -1},
  };
  auto check = [](const DbField<std::int32_t>& f, int expected) {
    if (expected < 0) return !f.isSet;
    return f.isSet && f.value == expected;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieInfo m;
    m.path = Folder() + "/clip.ini";
    m.ext = "mpg";
    m.videoCodec = c.video;
    m.audioCodec = c.audio;
    FileDataRow f;
    EXPECT_EQ(FillFileRow(9, m, f), c.ok);
    EXPECT_EQ(f.content_id.value, 9);
    EXPECT_EQ(f.file_uri.value, Folder() + "/clip.mpg");
    EXPECT_EQ(f.file_size.value, 1234);
    EXPECT_EQ(f.codec_video.value, c.codec);
    EXPECT_EQ(f.file_format.value, c.format);
    EXPECT_TRUE(check(f.video_bitrate, c.bitrate)) << f.video_bitrate.value;
    EXPECT_TRUE(check(f.video_width, c.width)) << f.video_width.value;
    EXPECT_TRUE(check(f.video_height, c.height)) << f.video_height.value;
    EXPECT_TRUE(check(f.frame_rate, c.fps)) << f.frame_rate.value;
    EXPECT_TRUE(check(f.audio_bitrate, c.aBitrate)) << f.audio_bitrate.value;
    EXPECT_TRUE(check(f.sampling_rate, c.bits)) << f.sampling_rate.value;
    EXPECT_TRUE(check(f.sample_frequency, c.frequency)) << f.sample_frequency.value;
    EXPECT_TRUE(check(f.channel_count, c.channels)) << f.channel_count.value;
  }
  MovieInfo m;
  m.path = Folder() + "/clip.ini";
  m.ext = "mpg";
  FileDataRow f;
  EXPECT_FALSE(FillFileRow(0, m, f)) << "content id 0";
  m.ext = "vob";
  EXPECT_FALSE(FillFileRow(9, m, f)) << "no such video";
}

}  // namespace
