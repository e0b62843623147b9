// thumbshot as its callers run it: a separate process with VIDEO PICTURE, the modules of
// the splitter, the decoder and the outside filters registered in the instance root's
// hive, over clips that ffmpeg makes. ffmpeg's frame at the same moment, scaled to
// 320 x 240 by area averaging, is the oracle of the picture; ffprobe reads the file.
#include "platform/com/class_table.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using pel::testkit::RunProgram;

namespace {

const char* const kSettingKey = "Software\\VELMORA\\Pelorin\\1.0\\Setting";
constexpr std::size_t kBmpBytes = 54 + 320 * 240 * 3;

struct GrabRun {
  int exitCode;
  double seconds;
  std::string out;
};

GrabRun Grab(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PEL_THUMBSHOT};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = RunProgram(argv, {.timeout = std::chrono::seconds(30)});
  return {r.exitCode, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), r.out + r.err};
}

bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return RunProgram(args).exitCode == 0;
}

// The picture as ffmpeg decodes it: 320 x 240 BGR rows, top first.
std::vector<std::uint8_t> DecodeBgr(const std::string& file, const std::string& filters = "") {
  const std::string raw = file + ".bgr";
  std::vector<std::string> a{"-i", file};
  if (!filters.empty()) a.insert(a.end(), {"-vf", filters});
  a.insert(a.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", raw});
  if (!Ffmpeg(a)) return {};
  auto bytes = pel::testkit::ReadBytes(raw);
  fs::remove(raw);
  return bytes;
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

std::string Probe(const std::string& file) {
  return RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,pix_fmt", "-of",
                     "csv=p=0", file})
      .out;
}

class Thumbshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MEDIA_MODULE), S_OK);
    dir_ = pel::testkit::RootPath("clips");
    fs::create_directories(dir_);
  }
  void SetUp() override { pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "Still Capture Time", 4); }
  // A clip of testsrc2 (moving, colourful) with a key picture every second.
  static std::string Clip(const std::string& name, const std::vector<std::string>& codec, double seconds = 8,
                          const std::string& size = "352x240") {
    const std::string path = dir_ + "/" + name;
    if (fs::exists(path)) return path;
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
                               "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)};
    a.insert(a.end(), codec.begin(), codec.end());
    a.push_back(path);
    EXPECT_TRUE(Ffmpeg(a)) << name;
    return path;
  }
  static std::string dir_;
};
std::string Thumbshot::dir_;

struct ClipKind {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
};

const ClipKind kClips[] = {
    {"Mpeg1ProgramStream", "m1.mpg",
     {"-c:v", "mpeg1video", "-b:v", "2M", "-g", "25", "-bf", "2", "-c:a", "mp2", "-f", "mpeg"}},
    {"Mpeg2ProgramStream", "m2.vob",
     {"-c:v", "mpeg2video", "-b:v", "3M", "-g", "25", "-bf", "2", "-c:a", "mp2", "-f", "vob"}},
    {"Mpeg4InAvi", "m4.avi", {"-c:v", "mpeg4", "-q:v", "3", "-g", "25", "-c:a", "mp2", "-f", "avi"}},
    {"H264InMp4", "h264.mp4", {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
};

class ThumbshotClips : public Thumbshot, public ::testing::WithParamInterface<ClipKind> {};

// The picture at 4 s is a 320 x 240 24-bit bitmap and matches ffmpeg's frame at 4 s.
TEST_P(ThumbshotClips, WritesTheFrameAtTheCaptureTimeAs320x240Bitmap) {
  const ClipKind& k = GetParam();
  const std::string clip = Clip(k.file, k.codec);
  const std::string picture = dir_ + "/thumbs/" + k.name + ".bmp";
  const GrabRun r = Grab({clip, picture});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_TRUE(fs::exists(picture)) << r.out;
  EXPECT_EQ(fs::file_size(picture), kBmpBytes);
  EXPECT_EQ(Probe(picture), "bmp,320,240,bgr24\n");
  const auto got = DecodeBgr(picture);
  // ffmpeg's frame at 4 s, scaled the same way.
  const std::string ref = dir_ + "/" + k.name + "_ref.bmp";
  ASSERT_TRUE(Ffmpeg({"-ss", "4", "-i", clip, "-frames:v", "1", "-vf", "scale=320:240:flags=area", "-pix_fmt",
                      "bgr24", ref}));
  const double psnr = Psnr(got, DecodeBgr(ref));
  EXPECT_GE(psnr, 30.0);
  // Look at it.
  Ffmpeg({"-i", picture, dir_ + "/" + k.name + ".png"});
  std::fprintf(stderr, "%s: %.1f dB, %.2f s, picture %s/%s.png\n", k.name, psnr, r.seconds, dir_.c_str(), k.name);
}

INSTANTIATE_TEST_SUITE_P(Clips, ThumbshotClips, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
