// A minute of AVI recorded by recformat on a simulated card (MPEG-4 pictures, Layer-3
// sound, the system AVI multiplexer): the two streams must start together and last as
// long as each other, within a tenth of a second, as ffprobe reads them. Sound that drifts
// from the pictures shows only over a recording of this length.
#include "engine/tests/recformat_run.h"

namespace {

using rectest::Field;

TEST(AviRecording, AMinuteKeepsSoundAndPicturesInStep) {
  rectest::SetUpInstance();
  rectest::PresetValues p;
  p.texts = {{"FormatType", "AVI"},
             {"CaptureSize", "320x240"},
             {"FrameRate", "29.97"},
             {"AVICodec", "MPEG-4 Video Compressor"},
             {"AVIAudioCodec", "VELMORA MPEG Audio Layer-3 Encoder"},
             {"AudioBitrate", "128"},
             {"AudioFormat", "48KHz, 16bit Stereo"}};
  p.numbers = {{"Bitrate", 800}};
  rectest::WritePreset(0, p);
  const std::string base = pel::testkit::RootPath("minute");
  const auto r = pel::testkit::RunProgram(
      rectest::RecformatCommand({"--device", rectest::kCardName, "--preset", "0", "--seconds", "60", base}),
      rectest::Within(180));
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const auto streams = rectest::ProbeStreams(base + ".AVI");
  const auto* video = rectest::StreamOf(streams, "video");
  const auto* audio = rectest::StreamOf(streams, "audio");
  ASSERT_TRUE(video && audio);
  const double videoStart = std::atof(Field(video, "start_time").c_str());
  const double audioStart = std::atof(Field(audio, "start_time").c_str());
  const double videoLength = std::atof(Field(video, "duration").c_str());
  const double audioLength = std::atof(Field(audio, "duration").c_str());
  EXPECT_NEAR(videoStart, audioStart, 0.1);
  EXPECT_NEAR(videoLength, audioLength, 0.1);
  EXPECT_NEAR(videoLength, 60.0, 1.5);
  EXPECT_EQ(rectest::DecodeComplaints(base + ".AVI"), "");
}

}  // namespace
