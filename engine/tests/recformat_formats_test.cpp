// Ten seconds recorded by recformat on a simulated card for each AVI, DivX, MP4 and
// Windows Media kind of preset, all at once: ffprobe must find the codecs, picture size and
// frame rate the preset asks for (a Windows Media Video 9 preset is written as version 8),
// the AVI formats must count bytes as they record, and ffmpeg must decode every file
// without a complaint.
#include "engine/tests/recformat_run.h"
#include "platform/com/class_table.h"

#include <cmath>
#include <future>

namespace {

using rectest::Field;
using rectest::PresetValues;

struct Kind {
  const char* what;
  const char* codec;
  const char* size;
  const char* video;  // AVICodec
  const char* audio;  // AVIAudioCodec
  bool divxMux;
  const char* extension;
  const char* videoCodec;  // what ffprobe names, "" for a file without picture
  const char* audioCodec;
};

const Kind kKinds[] = {
    {"AVI, MPEG-4 and Layer-3", "AVI", "320x240", "MPEG-4 Video Compressor", "VELMORA MPEG Audio Layer-3 Encoder",
     false, "AVI", "mpeg4", "mp3"},
    {"AVI, MPEG-4 V3 and Layer-2", "HWMPEG4 Video", "320x240", "MPEG-4 V3 Video Compressor",
     "VELMORA MPEG Audio Layer-2 Encoder", false, "AVI", "msmpeg4v3", "mp2"},
    {"AVI, MPEG-4 V2 and AAC", "その他", "352x240", "MPEG-4 V2 Video Compressor", "AAC Encoder", false, "AVI",
     "msmpeg4v2", "aac"},
    {"AVI, uncompressed", "AVI", "160x120", "非圧縮", "非圧縮", false, "AVI", "rawvideo", "pcm_s16le"},
    {"DivX, system multiplexer", "HWDivX", "320x240", "MPEG-4 Video Compressor", "VELMORA MPEG Audio Layer-3 Encoder",
     false, "AVI", "mpeg4", "mp3"},
    {"DivX, AVI writer", "HWDivX", "320x240", "MPEG-4 V3 Video Compressor", "VELMORA MPEG Audio Layer-2 Encoder",
     true, "AVI", "msmpeg4v3", "mp2"},
    {"MP4", "H264", "320x240", "", "", false, "MP4", "h264", "aac"},
    {"Windows Media Video 9", "Windows Media Video 9", "320x240", "", "", false, "WMV", "wmv2", "wmav2"},
    {"Windows Media Video 8", "Windows Media Video 8", "352x240", "", "", false, "WMV", "wmv2", "wmav2"},
    {"Windows Media Video 7", "Windows Media Video 7", "320x240", "", "", false, "WMV", "wmv1", "wmav2"},
    {"Windows Media Audio", "Windows Media Video 8", "0x0", "", "", false, "WMA", "", "wmav2"},
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    rectest::SetUpInstance();
    // The player's filters, registered in the instance as the installer does.
    std::stringstream modules(PEL_PLAYBACK_MODULES);
    for (std::string m; std::getline(modules, m, ':');) ASSERT_EQ(pel::RegisterModule(m), S_OK) << m;
  }
};

TEST_F(Recording, EachKindRecordsTenSecondsThatPeersRead) {
  const int kSeconds = 10;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const Kind& k = kKinds[i];
    PresetValues p;
    p.texts = {{"FormatType", k.codec},        {"CaptureSize", k.size},
               {"FrameRate", "29.97"},         {"AudioBitrate", "128"},
               {"AudioFormat", "48KHz, 16bit Stereo"}};
    if (*k.video) p.texts["AVICodec"] = k.video;
    if (*k.audio) p.texts["AVIAudioCodec"] = k.audio;
    p.numbers = {{"Bitrate", 800}, {"DivXMux", k.divxMux ? 1u : 0u}};
    rectest::WritePreset(static_cast<int>(i), p);
  }
  std::vector<std::future<pel::testkit::ProgramResult>> runs;
  for (size_t i = 0; i < std::size(kKinds); ++i)
    runs.push_back(std::async(std::launch::async, [i] {
      return pel::testkit::RunProgram(rectest::RecformatCommand(
          {"--device", rectest::kCardName, "--preset", std::to_string(i), "--seconds", std::to_string(kSeconds),
           pel::testkit::RootPath("rec_" + std::to_string(i))}),
          rectest::Within(120));
    }));

  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const Kind& k = kKinds[i];
    SCOPED_TRACE(k.what);
    const auto result = runs[i].get();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto answers = rectest::Answers(result.out);
    const std::string file = pel::testkit::RootPath("rec_" + std::to_string(i)) + "." + k.extension;
    EXPECT_EQ(answers["path"], file);
    EXPECT_EQ(answers["extension"], k.extension);
    const bool avi = std::string(k.extension) == "AVI";
    if (avi) {
      // The counters' payload: most of the file, never more than it.
      const double written = std::atof(answers["writtenSize"].c_str());
      const double size = std::atof(answers["size"].c_str());
      EXPECT_GT(written, 0.5 * size) << answers["writtenSize"];
      EXPECT_LE(written, size);
    } else {
      EXPECT_EQ(answers["writtenSize"], "-");
    }

    const auto streams = rectest::ProbeStreams(file);
    const auto* video = rectest::StreamOf(streams, "video");
    const auto* audio = rectest::StreamOf(streams, "audio");
    if (*k.videoCodec) {
      ASSERT_TRUE(video);
      EXPECT_EQ(Field(video, "codec_name"), k.videoCodec);
      EXPECT_EQ(Field(video, "width") + "x" + Field(video, "height"), k.size);
      EXPECT_NEAR(rectest::Rate(Field(video, "r_frame_rate")), 29.97, 0.05) << Field(video, "r_frame_rate");
      EXPECT_NEAR(std::atof(Field(video, "duration").c_str()), kSeconds, 1.0);
    } else {
      EXPECT_FALSE(video);
    }
    ASSERT_TRUE(audio);
    EXPECT_EQ(Field(audio, "codec_name"), k.audioCodec);
    EXPECT_EQ(Field(audio, "sample_rate"), "48000");
    EXPECT_EQ(Field(audio, "channels"), "2");
    EXPECT_EQ(rectest::DecodeComplaints(file), "");
    // The suite's own player plays every file with pictures.
    if (*k.videoCodec) {
      pel::testkit::ProgramOptions o;
      o.env["QT_QPA_PLATFORM"] = "offscreen";
      const auto played = pel::testkit::RunProgram({std::string(PEL_BINARY_DIR) + "/tools/player/player", file}, o);
      EXPECT_EQ(played.exitCode, 0) << played.err;
    }
  }
}

}  // namespace
