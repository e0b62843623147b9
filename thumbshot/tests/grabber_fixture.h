// What the tests of the thumbshot program share: running it as its callers do (a separate
// process with VIDEO PICTURE), with the splitter and decoder modules registered in the
// instance root's hive, over clips that ffmpeg makes; ffmpeg's frames, scaled to 320 x 240
// by area averaging, are the oracle of the picture and ffprobe reads the file.
#pragma once

#include "thumbshot/grabber.h"

#include "platform/com/class_table.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

namespace thumbshot_test {

namespace fs = std::filesystem;
using pel::testkit::RunProgram;

inline std::string GuardNameOf(const std::string& p) { return thumbshot::GuardName(p); }

using pel::reg::kSettingKey;
inline constexpr std::size_t kBmpBytes = 54 + 320 * 240 * 3;

struct GrabRun {
  int exitCode;
  double seconds;
  std::string out;
};

inline GrabRun Grab(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PEL_THUMBSHOT};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto t0 = std::chrono::steady_clock::now();
  pel::testkit::ProgramOptions options;
  options.timeout = std::chrono::seconds(30);
  const auto r = RunProgram(argv, options);
  return {r.exitCode, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), r.out + r.err};
}

inline bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  return RunProgram(args).exitCode == 0;
}

// The first frames of a file as ffmpeg decodes them, one after another, as BGR rows (top
// first), converted at their own size and then scaled to 320 x 240 by area averaging.
inline std::vector<std::uint8_t> DecodeAll(const std::string& file, int frames) {
  const std::string raw = file + ".all.bgr";
  if (!Ffmpeg({"-i", file, "-map", "0:v", "-vsync", "passthrough", "-frames:v", std::to_string(frames), "-vf",
               "format=bgr24,scale=320:240:flags=area", "-f", "rawvideo", "-pix_fmt", "bgr24", raw}))
    return {};
  auto bytes = pel::testkit::ReadBytes(raw);
  fs::remove(raw);
  return bytes;
}

// The picture as ffmpeg decodes it: 320 x 240 BGR rows, top first.
inline std::vector<std::uint8_t> DecodeBgr(const std::string& file, const std::string& filters = "") {
  const std::string raw = file + ".bgr";
  std::vector<std::string> a{"-i", file};
  if (!filters.empty()) a.insert(a.end(), {"-vf", filters});
  a.insert(a.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", raw});
  if (!Ffmpeg(a)) return {};
  auto bytes = pel::testkit::ReadBytes(raw);
  fs::remove(raw);
  return bytes;
}

inline double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

inline std::string Probe(const std::string& file) {
  return RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,pix_fmt", "-of",
                     "csv=p=0", file})
      .out;
}

// The first frames of a clip as ffmpeg decodes them, scaled to 320 x 240.
inline std::vector<std::vector<std::uint8_t>> AllFrames(const std::string& clip, int count) {
  const auto all = DecodeAll(clip, count);
  std::vector<std::vector<std::uint8_t>> frames;
  const std::size_t n = 320 * 240 * 3;
  for (std::size_t at = 0; at + n <= all.size(); at += n) frames.emplace_back(all.begin() + at, all.begin() + at + n);
  return frames;
}

// The frame of the clip that the picture shows (the best match) and how well it matches.
inline std::pair<int, double> MatchFrame(const std::vector<std::uint8_t>& picture,
                                  const std::vector<std::vector<std::uint8_t>>& frames) {
  int best = -1;
  double bestPsnr = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double p = Psnr(picture, frames[i]);
    if (p > bestPsnr) {
      bestPsnr = p;
      best = static_cast<int>(i);
    }
  }
  return {best, bestPsnr};
}

class Thumbshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(pel::RegisterModule(PEL_MUXLAB_MODULE), S_OK);
    ASSERT_EQ(pel::RegisterModule(PEL_MPEGCODEC_MODULE), S_OK);
    dir_ = pel::testkit::RootPath("clips");
    fs::create_directories(dir_);
  }
  void SetUp() override { SetCaptureTime(4); }
  static void SetCaptureTime(std::optional<DWORD> seconds) {
    if (seconds) {
      ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "Still Capture Time", *seconds), ERROR_SUCCESS);
    } else {
      RegDeleteKeyA(HKEY_CURRENT_USER, kSettingKey);
    }
  }
  // A clip of testsrc2 (moving, colourful, numbered frames) at 25 frames a second with a
  // key picture every second and none elsewhere, softened a little as camera pictures are
  // (two correct decoders place 4:2:0 chroma differently, which on razor-sharp colour bars
  // alone costs several dB).
  static std::string Clip(const std::string& name, const std::vector<std::string>& codec, double seconds = 8,
                          const std::string& size = "352x240") {
    const std::string path = dir_ + "/" + name;
    if (fs::exists(path)) return path;
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds) + ",gblur=sigma=1",
                               "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)};
    a.insert(a.end(), codec.begin(), codec.end());
    a.push_back(path);
    EXPECT_TRUE(Ffmpeg(a)) << name;
    return path;
  }
  static std::string Mpeg2Clip() { return Clip("m2.vob", {"-c:v", "mpeg2video", "-b:v", "3M", "-g", "25", "-sc_threshold", "1000000000", "-bf", "2", "-c:a", "mp2", "-f", "vob"}); }
  static std::string dir_;
  static const std::vector<std::string>& Mpeg1Codec() {
    static const std::vector<std::string> c{"-c:v", "mpeg1video", "-b:v", "2M", "-g", "25", "-sc_threshold", "1000000000", "-bf", "2", "-c:a", "mp2", "-f", "mpeg"};
    return c;
  }
};
inline std::string Thumbshot::dir_;

}  // namespace thumbshot_test
