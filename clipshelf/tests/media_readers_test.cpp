// The import's media readers against files ffmpeg made, with ffprobe as the oracle for
// durations, sizes and codecs; damaged copies of the same files give an error or a
// partial answer, never a crash.
#include "clipshelf/media_readers.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using clipshelf::MpegFileInfo;

// Ten seconds of a 352x240 picture at 29.97 fps and a 48 kHz tone.
std::string Make(const std::string& name, std::vector<std::string> args, bool withVideo = true,
                 bool withAudio = true) {
  const std::string path = pel::testkit::RootPath(name);
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (withVideo) {
    for (const char* a : {"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=10"}) argv.push_back(a);
  }
  if (withAudio) {
    for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10"}) argv.push_back(a);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  const auto r = pel::testkit::RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0 ? path : "";
}

// ffprobe's view of a file: format duration and size, and per stream kind the codec,
// the size and the sample rate.
struct Probe {
  double duration = 0;
  int64_t size = 0;
  std::map<std::string, std::map<std::string, std::string>> stream;  // "video"/"audio" -> key -> value
};

Probe RunProbe(const std::string& path) {
  Probe p;
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                                           "format=duration,size:stream=codec_type,codec_name,width,height,"
                                           "sample_rate,channels,bit_rate",
                                           "-of", "flat", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::map<int, std::map<std::string, std::string>> byIndex;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (key == "format.duration") p.duration = std::atof(value.c_str());
    else if (key == "format.size") p.size = std::atoll(value.c_str());
    else if (key.rfind("streams.stream.", 0) == 0) {
      const std::string rest = key.substr(15);
      const auto dot = rest.find('.');
      byIndex[std::atoi(rest.substr(0, dot).c_str())][rest.substr(dot + 1)] = value;
    }
  }
  for (auto& [i, s] : byIndex) {
    if (!p.stream.count(s["codec_type"])) p.stream[s["codec_type"]] = s;
  }
  return p;
}

// The pictures of the first video stream, decoded and counted by ffprobe.
int CountPictures(const std::string& path) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::atoi(r.out.c_str());
}

struct MpegCase {
  const char* name;
  std::vector<std::string> args;
  bool video, audio;
  clipshelf::MpegType type;
  const char* videoName;  // our name, "" for none
  const char* audioName;
  const char* probeVideo;  // ffprobe's codec name
  const char* probeAudio;
  bool id3;
};

const std::vector<MpegCase>& MpegCases() {
  static const std::vector<MpegCase> cases = {
      {"ps2.mpg", {"-c:v", "mpeg2video", "-b:v", "4M", "-c:a", "mp2", "-b:a", "224k", "-ac", "2", "-f", "vob"},
       true, true, clipshelf::MPEG_PROGRAM, "MPEG2 Video", "MPEG-1 Audio Layer-2", "mpeg2video", "mp2", false},
      {"ps1.mpg", {"-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2", "-b:a", "192k", "-ac", "2", "-f", "mpeg"},
       true, true, clipshelf::MPEG_PROGRAM, "MPEG1 Video", "MPEG-1 Audio Layer-2", "mpeg1video", "mp2", false},
      {"es2.m2v", {"-c:v", "mpeg2video", "-b:v", "3M", "-minrate", "3M", "-maxrate", "3M", "-bufsize", "1835k",
                   "-f", "mpeg2video"},
       true, false, clipshelf::MPEG_VIDEO_ES, "MPEG2 Video", "", "mpeg2video", "", false},
      {"es1.m1v", {"-c:v", "mpeg1video", "-b:v", "1M", "-minrate", "1M", "-maxrate", "1M", "-bufsize", "327680",
                   "-f", "mpeg1video"},
       true, false, clipshelf::MPEG_VIDEO_ES, "MPEG1 Video", "", "mpeg1video", "", false},
      {"tone.mp2", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, false, true, clipshelf::MPEG_AUDIO, "",
       "MPEG-1 Audio Layer-2", "", "mp2", false},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "3", "-metadata",
                    "title=ten seconds of a tone", "-f", "mp3"},
       false, true, clipshelf::MPEG_AUDIO, "", "MPEG-1 Audio Layer-3", "", "mp3", true},
      {"tone24.mp3", {"-c:a", "libmp3lame", "-ar", "24000", "-b:a", "64k", "-write_xing", "0", "-f", "mp3"}, false,
       true, clipshelf::MPEG_AUDIO, "", "MPEG-2 Audio Layer-3", "", "mp3", true},
  };
  return cases;
}

double Near(double expected) { return std::max(0.01 * expected, 1e-6); }

TEST(MediaReaders, MpegFilesAgreeWithFfprobe) {
  std::printf("%-11s %-5s %9s %9s %9s %-22s %-11s %6s %6s %7s\n", "file", "type", "ours s", "ffprobe s", "size",
              "audio", "video", "w", "h", "kHz");
  for (const auto& c : MpegCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, c.args, c.video, c.audio);
    ASSERT_FALSE(path.empty());
    const Probe probe = RunProbe(path);
    MpegFileInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(info.Type(), c.type);
    EXPECT_EQ(info.FileSize(), probe.size);
    // ffprobe guesses an elementary stream's length from its rate; its pictures tell it.
    const double length =
        c.type == clipshelf::MPEG_VIDEO_ES ? CountPictures(path) / (30000.0 / 1001) : probe.duration;
    EXPECT_NEAR(info.ExactDuration(), length, Near(length));
    EXPECT_EQ(info.GetDuration(), std::trunc(info.ExactDuration() + 0.5));
    EXPECT_EQ(info.HasId3v2(), c.id3);
    std::string aname, ashort, vname, vformat;
    int akbps = 0, channels = 0, vkbps = 0, w = 0, h = 0, aspect = -1;
    double khz = 0, fps = 0;
    const bool hasAudio = info.GetAudioInfo(&aname, &ashort, &akbps, &khz, &channels);
    const bool hasVideo = info.GetVideoInfo(&vname, &vformat, &vkbps, &fps, &w, &h, &aspect);
    ASSERT_EQ(hasAudio, c.audio);
    ASSERT_EQ(hasVideo, c.video);
    if (c.audio) {
      const auto& pa = probe.stream.at("audio");
      EXPECT_EQ(pa.at("codec_name"), c.probeAudio);
      EXPECT_EQ(aname, c.audioName);
      EXPECT_EQ(ashort, std::string("MP") + aname.back());
      EXPECT_NEAR(khz * 1000, std::atof(pa.at("sample_rate").c_str()), 0.5);
      EXPECT_EQ(channels, std::atoi(pa.at("channels").c_str()));
      if (pa.count("bit_rate") && pa.at("bit_rate") != "N/A") {
        EXPECT_EQ(akbps * 1000, std::atoi(pa.at("bit_rate").c_str()));
      }
    }
    if (c.video) {
      const auto& pv = probe.stream.at("video");
      EXPECT_EQ(pv.at("codec_name"), c.probeVideo);
      EXPECT_EQ(vname, c.videoName);
      EXPECT_EQ(w, std::atoi(pv.at("width").c_str()));
      EXPECT_EQ(h, std::atoi(pv.at("height").c_str()));
      EXPECT_NEAR(fps, 30000.0 / 1001, 1e-6);
    }
    std::printf("%-11s %-5d %9.3f %9.3f %9lld %-22s %-11s %6d %6d %7.3f\n", c.name, info.Type(),
                info.ExactDuration(), probe.duration, static_cast<long long>(info.FileSize()),
                hasAudio ? ashort.c_str() : "-", hasVideo ? vformat.c_str() : "-", w, h, khz);
  }
}

TEST(MediaReaders, AviAndWindowsMediaAgreeWithFfprobe) {
  const std::string avi = Make("clip.avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-b:v", "800k", "-c:a", "libmp3lame",
                                            "-b:a", "128k", "-ac", "2"});
  const std::string pcm = Make("pcm.avi", {"-c:a", "pcm_s16le", "-ac", "1"}, false, true);
  const std::string wmv = Make("clip.wmv", {"-c:v", "wmv2", "-b:v", "1M", "-c:a", "wmav2", "-b:a", "128k", "-ac", "2"});
  const std::string wma = Make("tone.wma", {"-c:a", "wmav2", "-b:a", "128k"}, false, true);
  ASSERT_FALSE(avi.empty() || pcm.empty() || wmv.empty() || wma.empty());
  {
    const Probe p = RunProbe(avi);
    clipshelf::AviFileInfo info;
    ASSERT_EQ(info.Open(avi), S_OK);
    std::string an, vn;
    int akbps = 0, bits = -1, ch = 0, vkbps = 0, w = 0, h = 0;
    double khz = 0, fps = 0;
    ASSERT_TRUE(info.GetAudioInfo(&an, &akbps, &khz, &bits, &ch));
    ASSERT_TRUE(info.GetVideoInfo(&vn, &vkbps, &fps, &w, &h));
    EXPECT_EQ(an, "MPEG Layer-3");
    EXPECT_EQ(vn, "MPEG-4 Video");
    EXPECT_EQ(akbps, 128);
    EXPECT_EQ(ch, 2);
    EXPECT_DOUBLE_EQ(khz, 48.0);
    EXPECT_EQ(w, std::atoi(p.stream.at("video").at("width").c_str()));
    EXPECT_NEAR(fps, 30000.0 / 1001, 1e-3);
    EXPECT_EQ(info.Duration(), static_cast<int>(p.duration));
    std::printf("avi  %s / %s %d s (ffprobe %.3f)\n", an.c_str(), vn.c_str(), info.Duration(), p.duration);
  }
  {
    clipshelf::AviFileInfo info;
    ASSERT_EQ(info.Open(pcm), S_OK);
    std::string an;
    int kbps = 0, bits = 0, ch = 0;
    double khz = 0;
    ASSERT_TRUE(info.GetAudioInfo(&an, &kbps, &khz, &bits, &ch));
    EXPECT_FALSE(info.GetVideoInfo(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(an, "PCM");
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(kbps, 768);  // 1 x 16 x 48000
  }
  {
    const Probe p = RunProbe(wmv);
    clipshelf::CWmFileInfo info;
    ASSERT_EQ(info.Open(wmv), S_OK);
    std::string an, as, vn, vs;
    int kbps = 0, bits = 0, ch = 0, w = 0, h = 0;
    double khz = 0;
    uint32_t bps = 0;
    float fps = 0;
    ASSERT_TRUE(info.GetAudioInfo(&an, &as, &kbps, &khz, &bits, &ch));
    ASSERT_TRUE(info.GetVideoInfo(&vn, &vs, &bps, &fps, &w, &h));
    EXPECT_EQ(an, "Windows Media Audio V7");
    EXPECT_EQ(as, "WMA7");
    EXPECT_EQ(vn, "Windows Media Video 8");
    EXPECT_EQ(vs, "WMV8");
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(info.Duration(), static_cast<int>(p.duration));
    EXPECT_NEAR(info.Duration(), p.duration, 1.0);
    std::printf("wmv  %s / %s %d s (ffprobe %.3f)\n", as.c_str(), vs.c_str(), info.Duration(), p.duration);
  }
  {
    clipshelf::CWmFileInfo info;
    ASSERT_EQ(info.Open(wma), S_OK);
    EXPECT_FALSE(info.GetVideoInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    int kbps = 0;
    ASSERT_TRUE(info.GetAudioInfo(nullptr, nullptr, &kbps, nullptr, nullptr, nullptr));
    EXPECT_EQ(kbps, 128);
  }
  clipshelf::CWmFileInfo missing;
  EXPECT_TRUE(FAILED(missing.Open(pel::testkit::RootPath("no such.wmv"))));
  EXPECT_FALSE(missing.GetAudioInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(MediaReaders, WindowsMediaNamesByCodec) {
  const struct {
    const char* codec;
    const char* longName;
    const char* shortName;
  } cases[] = {{"wmav2", "Windows Media Audio V7", "WMA7"},
               {"wmv3", "Windows Media Video 9", "WMV9"},
               {"msmpeg4v3", "Microsoft MPEG4 Video Codec V3", "MS MPEG4-3"},
               {"pcm_s16le", "PCM Aduio", "PCM"},
               {"h264", "不明", "不明"}};
  for (const auto& c : cases) {
    const auto [l, s] = clipshelf::WmCodecNames(c.codec);
    EXPECT_EQ(l, c.longName) << c.codec;
    EXPECT_EQ(s, c.shortName) << c.codec;
  }
}

// Hand-made headers: the edges of the audio and video header parse.
std::vector<uint8_t> AudioFile(uint8_t b1, uint8_t b2, size_t size) {
  std::vector<uint8_t> f(size, 0);
  f[0] = 0xFF;
  f[1] = b1;
  f[2] = b2;
  f[3] = 0xC0;  // single channel
  return f;
}

TEST(MediaReaders, AudioHeaderEdges) {
  const struct {
    const char* what;
    uint8_t b1, b2;
    bool ok;
    int kbps, hz;
    double seconds;
  } cases[] = {
      {"MPEG-1 layer II 192 kbit/s 48 kHz", 0xFD, 0xA4, true, 192, 48000, (24128 - 128) * 0.008 / 192},
      {"MPEG-2 layer III 64 kbit/s 24 kHz", 0xF3, 0x84, true, 64, 24000, (24128 - 128) * 0.008 / 64},
      {"MPEG-2.5 is not taken", 0xE3, 0x84, false, 0, 0, 0},
      {"reserved version", 0xEB, 0x84, false, 0, 0, 0},
      {"reserved layer", 0xF9, 0x84, false, 0, 0, 0},
      {"bit-rate index 15", 0xFD, 0xF4, false, 0, 0, 0},
      {"sample-rate index 3", 0xFD, 0xAC, false, 0, 0, 0},
      {"free format: no rate, no duration", 0xFD, 0x04, true, 0, 48000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MpegFileInfo info;
    EXPECT_EQ(info.OpenMemory(AudioFile(c.b1, c.b2, 24128)), c.ok);
    if (!c.ok) continue;
    int kbps = -1, ch = 0;
    double khz = 0;
    ASSERT_TRUE(info.GetAudioInfo(nullptr, nullptr, &kbps, &khz, &ch));
    EXPECT_EQ(kbps, c.kbps);
    EXPECT_DOUBLE_EQ(khz * 1000, c.hz);
    EXPECT_EQ(ch, 1);
    EXPECT_NEAR(info.ExactDuration(), c.seconds, 1e-9);
  }
  // A file smaller than the 128 bytes an ID3v1 tag takes has no negative duration.
  MpegFileInfo tiny;
  ASSERT_TRUE(tiny.OpenMemory(AudioFile(0xFD, 0xA4, 64)));
  EXPECT_EQ(tiny.ExactDuration(), 0);
  // An ID3v2 tag of 4096 bytes: the frame is read at 4106.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x20, 0x00};
  tagged.resize(4106, 0);
  const auto frame = AudioFile(0xFB, 0x90, 40000);
  tagged.insert(tagged.end(), frame.begin(), frame.end());
  MpegFileInfo id3;
  ASSERT_TRUE(id3.OpenMemory(tagged));
  EXPECT_TRUE(id3.HasId3v2());
  EXPECT_EQ(id3.AudioOffset(), 4106);
  // An empty file is not recognised but opens.
  MpegFileInfo empty;
  EXPECT_TRUE(empty.OpenMemory({}));
  EXPECT_EQ(empty.Type(), clipshelf::MPEG_UNKNOWN);
  EXPECT_EQ(empty.GetDuration(), 0);
}

TEST(MediaReaders, VideoElementaryStreamDurationFromItsRate) {
  // 720x480, 4:3, 29.97, bit rate value 15000 (6 Mbit/s): 75,000,000 bytes last 100 s.
  const uint8_t seq[] = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x0E, 0xA6, 0x20, 0x00};
  MpegFileInfo info;
  std::vector<uint8_t> bytes(seq, seq + sizeof seq);
  bytes.resize(64, 0);
  ASSERT_TRUE(info.OpenMemory(bytes));
  EXPECT_EQ(info.Type(), clipshelf::MPEG_VIDEO_ES);
  int w = 0, h = 0, aspect = -1, kbps = 0;
  ASSERT_TRUE(info.GetVideoInfo(nullptr, nullptr, &kbps, nullptr, &w, &h, &aspect));
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(aspect, 0);
  EXPECT_EQ(kbps, 6000);
  EXPECT_NEAR(info.ExactDuration(), 64 * 8 / 6e6, 1e-12);
  // A zero bit rate gives no duration instead of a division by zero.
  bytes[8] = bytes[9] = 0;
  bytes[10] &= 0x3F;
  MpegFileInfo zero;
  ASSERT_TRUE(zero.OpenMemory(bytes));
  EXPECT_EQ(zero.ExactDuration(), 0);
  // Aspect information 0 and frame-rate codes above 8 are refused.
  auto bad = bytes;
  bad[7] = 0x04;  // aspect 0, rate code 4
  EXPECT_FALSE(MpegFileInfo().OpenMemory(bad));
  bad[7] = 0x2C;  // aspect 2, rate code 12
  EXPECT_FALSE(MpegFileInfo().OpenMemory(bad));
}

// A minute of video without audio, as ffmpeg writes it with a variable rate (no rate in
// the sequence header): each import reads a few blocks, not the recording, and takes its
// length from the time stamps or the pictures and its version from the stream.
TEST(MediaReaders, AMinuteOfVideoOnlyIsReadInAFewBlocks) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    clipshelf::MpegType type;
    const char* format;
  } cases[] = {
      {"ps60.mpg", {"-c:v", "mpeg2video", "-b:v", "4M", "-f", "vob"}, clipshelf::MPEG_PROGRAM, "MPEG2"},
      {"ps60_1.mpg", {"-c:v", "mpeg1video", "-b:v", "2M", "-f", "mpeg"}, clipshelf::MPEG_PROGRAM, "MPEG1"},
      {"es60.m2v", {"-c:v", "mpeg2video", "-b:v", "4M", "-f", "mpeg2video"}, clipshelf::MPEG_VIDEO_ES, "MPEG2"},
      {"es60.m1v", {"-c:v", "mpeg1video", "-b:v", "2M", "-f", "mpeg1video"}, clipshelf::MPEG_VIDEO_ES, "MPEG1"},
      {"es60_nogop.m2v", {"-c:v", "mpeg2video", "-b:v", "4M", "-flags", "+global_header", "-bsf:v",
                          "filter_units=remove_types=184", "-f", "mpeg2video"},
       clipshelf::MPEG_VIDEO_ES, "MPEG2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pel::testkit::RootPath(c.name);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=352x240:rate=30000/1001:duration=60"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(path);
    const auto r = pel::testkit::RunProgram(argv);
    if (r.exitCode != 0 && std::string(c.name) == "es60_nogop.m2v") continue;  // an ffmpeg without the filter
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Probe probe = RunProbe(path);
    MpegFileInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(info.Type(), c.type);
    EXPECT_NEAR(info.ExactDuration(), 60.0, 0.1);
    EXPECT_EQ(info.GetDuration(), 60);
    std::string name, format;
    int kbps = 0;
    ASSERT_TRUE(info.GetVideoInfo(&name, &format, &kbps, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(format, c.format);
    // The average rate of the file, not the variable-rate mark (104857).
    const double average = static_cast<double>(probe.size) * 8 / 1000 / 60;
    EXPECT_NEAR(kbps, average, average * 0.05);
    // A few blocks: the start, the end, and for a stream without time codes every picture.
    // Two blocks: the start and the end; a stream without time codes has its pictures
    // counted in one pass.
    const bool counted = std::string(c.name) == "es60_nogop.m2v";
    ASSERT_GT(probe.size, int64_t{3} << 20);
    EXPECT_LE(info.BytesRead(), counted ? probe.size : int64_t{2} << 20) << "of " << probe.size;
    std::printf("%-15s %lld of %lld bytes read, %.3f s, %d kbps\n", c.name, static_cast<long long>(info.BytesRead()),
                static_cast<long long>(probe.size), info.ExactDuration(), kbps);
  }
}

// An elementary stream whose group time codes are all zero (as some encoders write them)
// has its pictures counted instead.
TEST(MediaReaders, ElementaryStreamWithZeroTimeCodesCountsItsPictures) {
  const std::string path = pel::testkit::RootPath("es20.m2v");
  const auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=352x240:rate=30000/1001:duration=20", "-c:v", "mpeg2video",
                                           "-f", "mpeg2video", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = pel::testkit::ReadFile(path);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  int groups = 0;
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xB8) continue;
    bytes[i + 4] = 0;
    bytes[i + 5] = 0x08;  // the marker bit
    bytes[i + 6] = 0;
    bytes[i + 7] &= 0x7F;
    ++groups;
  }
  ASSERT_GT(groups, 2);
  MpegFileInfo info;
  ASSERT_TRUE(info.OpenMemory(bytes));
  EXPECT_NEAR(info.ExactDuration(), 20.0, 0.1);
}

// Start codes across block boundaries and at the ends of the file, found both ways.
TEST(MediaReaders, StartCodesAcrossBlocks) {
  constexpr int64_t kBlock = clipshelf::CBlockFile::kBlock;
  const std::string path = pel::testkit::RootPath("codes.bin");
  std::vector<uint8_t> bytes(static_cast<size_t>(3 * kBlock + 5), 0xFF);
  const std::vector<int64_t> at = {0, kBlock - 2, kBlock - 1 + 4, 2 * kBlock - 1, 2 * kBlock + 7, 3 * kBlock + 2};
  for (int64_t p : at) {
    bytes[static_cast<size_t>(p)] = 0;
    bytes[static_cast<size_t>(p + 1)] = 0;
    bytes[static_cast<size_t>(p + 2)] = 1;
  }
  ASSERT_TRUE(pel::testkit::WriteFile(path, std::string(bytes.begin(), bytes.end())));
  clipshelf::CBlockFile file;
  ASSERT_TRUE(file.Open(path));
  std::vector<int64_t> forward, backward;
  for (int64_t p = file.NextStartCode(0); p >= 0; p = file.NextStartCode(p + 1)) forward.push_back(p);
  for (int64_t p = file.PrevStartCode(file.Size()); p >= 0; p = p > 0 ? file.PrevStartCode(p - 1) : -1)
    backward.insert(backward.begin(), p);
  EXPECT_EQ(forward, at);
  EXPECT_EQ(backward, at);
  clipshelf::CBlockFile memory;
  memory.OpenMemory(bytes);
  EXPECT_EQ(memory.NextStartCode(1), at[1]);
  EXPECT_EQ(memory.PrevStartCode(at[5] - 1), at[4]);
}

// Damaged copies of every made file: cut at many points and with bytes overwritten. Each
// either fails or answers values inside its bounds; none crashes or reads past the end.
TEST(MediaReaders, DamagedCopiesFailCleanly) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int failures = 0, total = 0;
  for (const auto& c : MpegCases()) {
    const std::string path = Make(c.name, c.args, c.video, c.audio);
    ASSERT_FALSE(path.empty());
    const auto whole = pel::testkit::ReadBytes(path);
    for (const size_t cut : {size_t{0}, size_t{3}, size_t{11}, size_t{40}, whole.size() / 7, whole.size() / 2}) {
      std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(std::min(cut, whole.size())));
      MpegFileInfo info;
      const bool ok = info.OpenMemory(part);
      ++total;
      failures += ok ? 0 : 1;
      EXPECT_GE(info.ExactDuration(), 0.0);
      EXPECT_TRUE(std::isfinite(info.ExactDuration()));
    }
    for (int round = 0; round < 20; ++round) {
      auto broken = whole;
      for (int k = 0; k < 64; ++k) broken[next() % broken.size()] = static_cast<uint8_t>(next() >> 24);
      // The header area gets most of the damage.
      for (int k = 0; k < 16 && k < static_cast<int>(broken.size()); ++k) broken[next() % 64] ^= 0xFF;
      MpegFileInfo info;
      info.OpenMemory(broken);
      ++total;
      EXPECT_GE(info.ExactDuration(), 0.0);
      EXPECT_TRUE(std::isfinite(info.ExactDuration()));
    }
  }
  EXPECT_GT(failures, 0) << "short copies must fail";
  // The files on disk the same way: a cut copy of the program stream.
  const auto ps = pel::testkit::ReadBytes(Make("ps2.mpg", MpegCases()[0].args));
  const std::string cutPath = pel::testkit::RootPath("cut.mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(cutPath, std::string(ps.begin(), ps.begin() + 20)));
  EXPECT_FALSE(MpegFileInfo().Open(cutPath));
  EXPECT_FALSE(MpegFileInfo().Open(pel::testkit::RootPath("missing.mpg")));
  clipshelf::AviFileInfo avi;
  EXPECT_TRUE(FAILED(avi.Open(cutPath)));
  std::printf("%d damaged copies read, %d refused\n", total, failures);
}

}  // namespace
