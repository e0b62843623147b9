// thumbshot over clips of every kind its graph reaches: MPEG-1 and MPEG-2 program streams
// through the splitter and decoder modules, an AVI and an MP4 through the outside filters.
#include "thumbshot/tests/grabber_fixture.h"

namespace {

using namespace thumbshot_test;

struct ClipKind {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
};

const ClipKind kClips[] = {
    {"Mpeg1ProgramStream", "m1.mpg",
     {"-c:v", "mpeg1video", "-b:v", "2M", "-g", "25", "-sc_threshold", "1000000000", "-bf", "2", "-c:a", "mp2", "-f", "mpeg"}},
    {"Mpeg2ProgramStream", "m2.vob",
     {"-c:v", "mpeg2video", "-b:v", "3M", "-g", "25", "-sc_threshold", "1000000000", "-bf", "2", "-c:a", "mp2", "-f", "vob"}},
    {"Mpeg2ProgramStream720x480", "m2_720.vob",
     {"-s", "720x480", "-c:v", "mpeg2video", "-b:v", "6M", "-g", "25", "-sc_threshold", "1000000000", "-bf", "2", "-c:a", "mp2", "-f", "vob"}},
    {"Mpeg4InAvi", "m4.avi", {"-c:v", "mpeg4", "-q:v", "3", "-g", "25", "-sc_threshold", "1000000000", "-c:a", "mp2", "-f", "avi"}},
    {"H264InMp4", "h264.mp4",
     {"-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
};

class ThumbshotClips : public Thumbshot, public ::testing::WithParamInterface<ClipKind> {};

// With "Still Capture Time" 4 the picture is a 320 x 240 24-bit bitmap that ffprobe reads,
// and it is ffmpeg's frame of the key picture at 4 s (the seek goes to the key picture at
// or before the capture time, counted from the stream's first time stamp), scaled the
// same way.
TEST_P(ThumbshotClips, WritesAKeyPictureAtTheCaptureTimeAs320x240Bitmap) {
  const ClipKind& k = GetParam();
  const std::string clip = Clip(k.file, k.codec);
  const std::string picture = dir_ + "/thumbs/" + k.name + ".bmp";
  const GrabRun r = Grab({clip, picture});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(clip + " -> " + picture + "\n"), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(picture)) << r.out;
  EXPECT_EQ(fs::file_size(picture), kBmpBytes);
  EXPECT_EQ(Probe(picture), "bmp,320,240,bgr24\n");
  const auto [frame, psnr] = MatchFrame(DecodeBgr(picture), AllFrames(clip, 111));
  EXPECT_GE(psnr, 30.0);
  // The clip has a key picture at 4 s itself: every kind lands on it, a program stream at
  // most on the two pictures of its open group that are shown before it (-bf 2), never on
  // the group a second before.
  EXPECT_LE(frame, 100);
  EXPECT_GE(frame, 98) << "not the key picture at the capture time";
  Ffmpeg({"-i", picture, dir_ + "/" + k.name + ".png"});
  std::fprintf(stderr, "%s: frame %d, %.1f dB, %.2f s; %s/%s.png\n", k.name, frame, psnr, r.seconds, dir_.c_str(), k.name);
}

INSTANTIATE_TEST_SUITE_P(Clips, ThumbshotClips, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
