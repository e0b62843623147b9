// mpmux as a second process for each mode: ffprobe and ffmpeg read its output, the
// inputs come back out byte for byte (through ffmpeg and through mpsplit, the suite's own
// splitter), every pack has the mode's size and the clock references rise.
#include "muxlab/mux/tests/mux_output_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using pel::testkit::ReadBytes;
using pel::testkit::RunProgram;

namespace {

// The input streams are made once for all tests, in a directory named after the process so that
// parallel runs do not collide. Each test first asserts ok_, since without the inputs its later
// failures would say nothing.
class Mpmux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("mpmux_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ok_ = mux_test::MakeInputs(dir_, false, 3) && mux_test::MakeInputs(dir_, true, 3);
  }
  static void TearDownTestSuite() {
    // The error_code form keeps a failed cleanup from throwing.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path dir_;
  static bool ok_;
};
fs::path Mpmux::dir_;
bool Mpmux::ok_ = false;

TEST_F(Mpmux, EveryModeMakesAStreamThatGivesBackItsInputs) {
  ASSERT_TRUE(ok_);
  struct Mode {
    const char* name;
    size_t pack;
    // lastShort is compared for equality, so a mode marked false fails on a short final pack and
    // one marked true fails without it.
    bool mpeg2, lastShort;
  } modes[] = {{"mpeg1", 2324, false, false},
               {"vcd", 2324, false, false},
               {"mpeg2", 2048, true, false},
               {"svcd", 2324, true, true},
               {"dvd", 2048, true, true}};
  const auto audio = ReadBytes((dir_ / "in.mp2").string());
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const fs::path in = dir_ / (m.mpeg2 ? "in.m2v" : "in.m1v");
    const auto video = ReadBytes(in.string());
    const fs::path out = dir_ / (std::string(m.name) + ".mpg");
    auto r = RunProgram({PEL_MPMUX, "-t", m.name, in.string(), (dir_ / "in.mp2").string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("input\t" + std::to_string(video.size() + audio.size())), std::string::npos) << r.out;

    const auto bytes = ReadBytes(out.string());
    auto w = mux_test::WalkPacks(bytes, m.pack, m.mpeg2);
    ASSERT_EQ(w.error, "");
    EXPECT_EQ(w.lastShort, m.lastShort);
    // Strictly greater: two packs with the same clock reference fail as well.
    for (size_t i = 1; i < w.scr.size(); ++i) ASSERT_GT(w.scr[i], w.scr[i - 1]) << "pack " << i;

    EXPECT_EQ(mux_test::ProbeStreams(out), "video,audio");
    EXPECT_EQ(mux_test::DecodeErrors(out), "");
    EXPECT_TRUE(mux_test::Extract(out, "0:v", m.mpeg2 ? "mpeg2video" : "mpeg1video", dir_ / "v.out") == video);
    EXPECT_TRUE(mux_test::Extract(out, "0:a", "mp2", dir_ / "a.out") == audio);

    // The suite's splitter reads it back to the same payloads.
    const fs::path split = dir_ / (std::string(m.name) + ".split");
    auto s = RunProgram({PEL_MPSPLIT, out.string(), split.string()});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    // Exit status 0 is not enough; any message from the splitter fails the test.
    EXPECT_EQ(s.err, "");
    // mpsplit names each file after the splitter's output pin, so a renamed pin fails here too.
    EXPECT_TRUE(ReadBytes((split / "Video2").string()) == video);
    EXPECT_TRUE(ReadBytes((split / "Audio1").string()) == audio);
  }
}

// A file that cannot be written is a failure, never a success with a short file.
TEST_F(Mpmux, AnOutputThatCannotBeWrittenFails) {
  ASSERT_TRUE(ok_);
  // The two paths fail at different points: the missing directory when the file is opened,
  // /dev/full only when bytes are written, since it opens normally and then reports a full disk.
  for (const std::string out : {(dir_ / "no" / "such" / "dir.mpg").string(), std::string("/dev/full")}) {
    auto r = RunProgram({PEL_MPMUX, "-t", "dvd", (dir_ / "in.m2v").string(), (dir_ / "in.mp2").string(), out});
    EXPECT_EQ(r.exitCode, 1) << out;
    EXPECT_NE(r.err.find("cannot write " + out), std::string::npos) << r.err;
  }
}

TEST_F(Mpmux, BadInputGetsAClearErrorAndNoOutput) {
  ASSERT_TRUE(ok_);
  const std::string m1v = (dir_ / "in.m1v").string(), m2v = (dir_ / "in.m2v").string(),
                    mp2 = (dir_ / "in.mp2").string();
  const fs::path out = dir_ / "bad.mpg";
  struct Case {
    std::vector<std::string> args;
    // Exit status 1 for a refused input or mode, 2 for a command-line error.
    int code;
    const char* message;
  } cases[] = {
      {{"-t", "dvd", mp2, mp2}, 1, "no MPEG video pictures"},
      {{"-t", "dvd", m2v, m2v}, 1, "no MPEG audio frames"},
      {{"-t", "dvd", (dir_ / "missing.m2v").string(), mp2}, 1, "cannot read"},
      {{"-t", "mpeg1", m2v, mp2}, 1, "does not fit"},
      {{"-t", "dvd", m1v, mp2}, 1, "does not fit"},
      {{"-t", "mp4", m2v, mp2}, 2, "unknown mode"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{PEL_MPMUX};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every case has four arguments, so each gets the output path and main sees the six argv
    // entries it requires; the refusal then comes from the inputs or the mode, not from the count.
    if (c.code != 2 || c.args.size() == 4) argv.push_back(out.string());
    std::error_code ec;
    // Removed first so that a file left by an earlier case is not mistaken for this one's output.
    fs::remove(out, ec);
    auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, c.code) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // An empty file is accepted; only one with bytes in it fails.
    EXPECT_FALSE(fs::exists(out) && fs::file_size(out) > 0) << c.message;
  }
}

}  // namespace
