// mpsplit as a second process on streams made by ffmpeg.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The path and the test file names go unquoted into shell command lines, so none of them may hold
// a space or another character special to the shell.
const std::string kTool = std::string(PEL_BINARY_DIR) + "/tools/mpsplit/mpsplit";

struct Result {
  int status = -1;
  std::string out;
};

// A command line of the test's own through the shell; standard output and exit code.
Result RunTool(const std::string& cmd) {
  // Going through the shell lets a caller append a redirection: 2>&1 brings error output into the
  // captured text, 2>/dev/null drops it.
  const auto run = pel::testkit::RunProgram({"/bin/sh", "-c", cmd});
  return {run.exitCode, run.out};
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SplitterTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("splitter_tool_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    // With an error code, remove_all reports a failed deletion there instead of throwing, so
    // leftovers do not fail the suite.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path Make(const std::string& format, const std::string& codecs) {
    // The name depends on the format alone and -y overwrites, so a second call with the same
    // format and other codecs would replace the first clip.
    const fs::path out = dir_ / (format + ".mpg");
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=8 "
        "-f lavfi -i sine=frequency=440:duration=8:sample_rate=48000 "
        "-f lavfi -i sine=frequency=660:duration=8:sample_rate=48000 -map 0:v -map 1:a -map 2:a " +
        codecs + " -f " + format + " " + out.string();
    // An empty path means ffmpeg failed; callers assert on it before using the clip.
    return std::system(cmd.c_str()) == 0 ? out : fs::path();
  }
  // pin name -> stream id, from the tool's listing.
  static std::map<std::string, unsigned> Pins(const std::string& out) {
    std::map<std::string, unsigned> pins;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      // The marker is ten characters long, tab included, so tab + 10 is the first hex digit:
      // "Video\tstream 0xE0" gives "Video" -> 0xE0. Lines without the marker are skipped.
      const auto tab = line.find("\tstream 0x");
      if (tab != std::string::npos) pins[line.substr(0, tab)] = std::stoul(line.substr(tab + 10), nullptr, 16);
    }
    return pins;
  }
  static fs::path dir_;
};
fs::path SplitterTool::dir_;

TEST_F(SplitterTool, PinFilesEqualFfmpegStreamCopy) {
  struct Case {
    std::string format, codecs, video;
  };
  const Case cases[] = {
      {"vob", "-c:v mpeg2video -b:v 3M -c:a mp2 -b:a 192k", "mpeg2video"},
      {"dvd", "-c:v mpeg2video -b:v 3M -c:a mp2 -b:a 192k", "mpeg2video"},
      {"svcd", "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 224k -ar 44100", "mpeg2video"},
      {"mpeg", "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k", "mpeg1video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path in = Make(c.format, c.codecs);
    ASSERT_FALSE(in.empty());
    const fs::path out = dir_ / (c.format + "_out");
    const Result r = RunTool(kTool + " " + in.string() + " " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const auto pins = Pins(r.out);
    // One video and two audio streams were mapped in. The loop below visits only the pins listed,
    // so a missing one has to be caught here.
    ASSERT_EQ(pins.size(), 3u) << r.out;
    for (const auto& [name, id] : pins) {
      SCOPED_TRACE(name);
      std::string map, format;
      // Any other id leaves the map argument empty and fails the assertion below.
      if (id == 0xE0) map = "0:v:0", format = c.video;
      else if (id == 0xC0) map = "0:a:0", format = "mp2";
      else if (id == 0xC1) map = "0:a:1", format = "mp2";
      ASSERT_FALSE(map.empty());
      EXPECT_EQ(name.substr(0, 5), id == 0xE0 ? "Video" : "Audio");
      const fs::path ref = dir_ / (c.format + name + ".ref");
      ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + in.string() + " -map " + map +
                             " -c copy -f " + format + " " + ref.string()).c_str()),
                0);
      const std::string want = ReadAll(ref), got = ReadAll(out / name);
      ASSERT_FALSE(want.empty());
      // The sizes are compared on their own to give a readable failure; the contents go through
      // EXPECT_TRUE so that a mismatch does not print whole streams.
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
    // After a seek the pin files are the tail of the whole ones, from a group start.
    const fs::path seekOut = dir_ / (c.format + "_seek");
    // Four seconds is the middle of the eight-second clip.
    const Result s = RunTool(kTool + " --seek 4 " + in.string() + " " + seekOut.string());
    ASSERT_EQ(s.status, 0) << s.out;
    for (const auto& [name, id] : pins) {
      const std::string whole = ReadAll(out / name), tail = ReadAll(seekOut / name);
      ASSERT_GT(tail.size(), 0u);
      // The bound leaves room for a start somewhat before the middle, yet fails if the seek had no
      // effect: of 1000 bytes, fewer than 750 may remain. It also keeps the subtraction below from
      // wrapping.
      ASSERT_LT(tail.size(), whole.size() * 3 / 4);
      EXPECT_EQ(whole.compare(whole.size() - tail.size(), tail.size(), tail), 0) << name;
      if (id == 0xE0) {
        // The length 4 is needed because the literal begins with a zero byte. The group start code
        // may lie anywhere in the tail for this check to pass.
        EXPECT_NE(tail.find(std::string("\0\0\1\xB8", 4)), std::string::npos);
      }
    }
  }
}

// A VideoCD stream's system header sets CSPS_flag: such a stream set is refused.
TEST_F(SplitterTool, RefusesAConstrainedSystemStream) {
  const fs::path in = Make("vcd", "-c:v mpeg1video -b:v 1150k -c:a mp2 -b:a 224k -ar 44100");
  ASSERT_FALSE(in.empty());
  const Result r = RunTool(kTool + " " + in.string() + " " + (dir_ / "vcd_out").string() + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no usable MPEG-1/2 stream set"), std::string::npos) << r.out;
}

TEST_F(SplitterTool, RefusesBadArgumentsAndInput) {
  struct Case {
    std::string args;
    int status;
  };
  // The braces close the stream, so all 10000 bytes are written before the tool opens the file.
  const fs::path junk = dir_ / "junk.bin";
  { std::ofstream(junk) << std::string(10000, 'x'); }
  // Status 2 is for a bad command line, 1 for input that cannot be used. The file a does not exist
  // either, so a bad --seek value has to be reported ahead of a missing input.
  const Case cases[] = {
      {"", 2},
      {"--seek", 2},
      {"--seek abc a b", 2},
      {"--seek -1 a b", 2},
      {(dir_ / "missing.mpg").string() + " " + (dir_ / "o").string(), 1},
      {junk.string() + " " + (dir_ / "o").string(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(RunTool(kTool + " " + c.args + " 2>/dev/null").status, c.status);
  }
  // Both runs with unusable input name this output directory, and neither may leave it behind.
  EXPECT_FALSE(fs::exists(dir_ / "o"));
}

}  // namespace
