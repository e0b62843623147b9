// mpegprobe against ffprobe on streams that ffmpeg's muxers write.
#include "run_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using muxlab_test::RunProcess;

namespace {

// The time stamps stay text, so both tools' output compares without conversion. "-" stands for a
// stamp that was not seen, and two streams are equal only if the packet count and all four stamps
// match.
struct Stats {
  unsigned packets = 0;
  std::string firstPts = "-", lastPts = "-", firstDts = "-", lastDts = "-";
  bool operator==(const Stats&) const = default;
};

// GoogleTest prints a Stats through this operator when a comparison fails, so the message shows
// counts and stamps instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Stats& s) {
  return o << "packets=" << s.packets << " pts " << s.firstPts << ".." << s.lastPts << " dts " << s.firstDts << ".."
           << s.lastDts;
}

// Splits at sep and then at the first '=' of each item. Items without '=' are dropped, so
// "packet|stream_index=0|pts=3600" gives stream_index and pts but no entry for "packet". A
// repeated key keeps its last value.
std::map<std::string, std::string> Fields(const std::string& line, char sep) {
  std::map<std::string, std::string> f;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, sep)) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return f;
}

// Per stream id ("0x1e0" in ffprobe's words): the PES packets as the demuxer sees
// them without its parsers, and their first and last time stamps.
std::map<unsigned, Stats> FfprobeStats(const std::string& file) {
  // nofillin and noparse keep ffprobe from computing missing stamps or regrouping the payload into
  // frames. Without them its counts and stamps would not be those of the PES packets that
  // mpegprobe lists.
  const auto r = RunProcess({"ffprobe", "-v", "error", "-fflags", "+nofillin+noparse", "-show_entries",
                             "stream=index,id:packet=stream_index,pts,dts", "-of", "compact", file});
  EXPECT_EQ(r.status, 0);
  // ffprobe prints the packets before the streams: map indexes to ids afterwards.
  std::map<std::string, unsigned> idOfIndex;
  std::map<std::string, Stats> byIndex;
  std::map<unsigned, Stats> out;
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) {
    auto f = Fields(line, '|');
    if (line.rfind("stream|", 0) == 0) {
      // Base 16 accepts the "0x" prefix, and the mask keeps the stream id byte of the start code:
      // "0x1e0" becomes 0xE0, the key mpegprobe's streams are stored under.
      idOfIndex[f["index"]] = static_cast<unsigned>(std::stoul(f["id"], nullptr, 16)) & 0xFF;
    } else if (line.rfind("packet|", 0) == 0) {
      Stats& s = byIndex[f["stream_index"]];
      ++s.packets;
      if (f["pts"] != "N/A") {
        // The first stamp is set once, while the last one is overwritten by each packet that has a
        // stamp. Packets with "N/A" still count but leave the stamps alone.
        if (s.firstPts == "-") s.firstPts = f["pts"];
        s.lastPts = f["pts"];
      }
      if (f["dts"] != "N/A") {
        if (s.firstDts == "-") s.firstDts = f["dts"];
        s.lastDts = f["dts"];
      }
    }
  }
  // at() throws if a packet names an index that no stream line declared, so such output fails the
  // test instead of being filed under id 0.
  for (const auto& [index, stats] : byIndex) out[idOfIndex.at(index)] = stats;
  return out;
}

// What one run of mpegprobe gave: its exit status, the key=value items of its lines other than
// stream lines, and the statistics by stream id.
struct Probe {
  int status = -1;
  std::map<std::string, std::string> header;
  std::map<unsigned, Stats> streams;
};

const std::string kTool = PEL_BINARY_DIR "/tools/mpegprobe/mpegprobe";

Probe RunMpegprobe(const std::string& file) {
  const auto r = RunProcess({kTool, file});
  Probe p;
  p.status = r.status;
  std::stringstream ss(r.out);
  std::string line;
  while (std::getline(ss, line)) {
    if (line.rfind("stream=", 0) == 0) {
      auto f = Fields(line, ' ');
      Stats s;
      s.packets = static_cast<unsigned>(std::stoul(f["packets"]));
      s.firstPts = f["first_pts"];
      s.lastPts = f["last_pts"];
      s.firstDts = f["first_dts"];
      s.lastDts = f["last_dts"];
      // The id is read as hexadecimal, so these keys match the masked ids of FfprobeStats.
      p.streams[static_cast<unsigned>(std::stoul(f["stream"], nullptr, 16))] = s;
    } else {
      auto f = Fields(line, ' ');
      // insert keeps the value already there, so when a key turns up on several lines the first
      // one counts.
      p.header.insert(f.begin(), f.end());
    }
  }
  return p;
}

// One way of writing the test stream: ffmpeg's muxer with the video codec, audio rate and further
// options to use with it, and the format word expected back.
struct Flavour {
  const char* muxer;
  const char* video;
  const char* sampleRate;
  const char* format;  // mpegprobe's word for the stream kind
  std::vector<std::string> extra;
};

// The streams go to a directory made once for the suite and removed with all its contents at the
// end. The process id in its name keeps test processes that run at the same time apart.
class MpegprobeVsFfprobe : public ::testing::TestWithParam<Flavour> {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = fs::path(tmp ? tmp : "/tmp") / ("mpegprobe_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path MpegprobeVsFfprobe::dir_;

TEST_P(MpegprobeVsFfprobe, PacketCountsAndTimeStampsAgree) {
  const Flavour& f = GetParam();
  const std::string file = (dir_ / (std::string(f.muxer) + ".mpg")).string();
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                   std::string("sine=frequency=440:sample_rate=") + f.sampleRate, "-t", "2",
                                   "-c:v", f.video, "-c:a", "mp2"};
  // ffmpeg applies output options to the next output file named, so the extra options have to
  // stand before the file, which comes last.
  args.insert(args.end(), f.extra.begin(), f.extra.end());
  args.insert(args.end(), {"-f", f.muxer, file});
  ASSERT_EQ(RunProcess(args).status, 0) << "ffmpeg could not write the " << f.muxer << " stream";

  const Probe probe = RunMpegprobe(file);
  ASSERT_EQ(probe.status, 0);
  EXPECT_EQ(probe.header.at("format"), f.format);
  EXPECT_GT(std::stoul(probe.header.at("packs")), 10u);
  EXPECT_GE(std::stoul(probe.header.at("system_headers")), 1u);

  const auto expected = FfprobeStats(file);
  ASSERT_FALSE(expected.empty());
  // The loop runs over ffprobe's streams, so each of them must be in mpegprobe's list with the
  // same figures. A stream that only mpegprobe lists does not fail the test.
  for (const auto& [id, stats] : expected) {
    ASSERT_TRUE(probe.streams.count(id)) << "stream 0x" << std::hex << id << " missing";
    if (id == 0xBF) {
      // Navigation packets carry no time stamps; only their number is comparable.
      EXPECT_EQ(probe.streams.at(id).packets, stats.packets);
      continue;
    }
    EXPECT_EQ(probe.streams.at(id), stats) << "stream 0x" << std::hex << id;
  }
  // The audio and video streams are both there.
  EXPECT_TRUE(probe.streams.count(0xE0));
  EXPECT_TRUE(probe.streams.count(0xC0));

  // Cut inside a pack header: the walk reports the cut unit and exits with 1.
  const std::string cut = file + ".cut";
  fs::copy_file(file, cut, fs::copy_options::overwrite_existing);
  // Rounds half the size down to a multiple of 2048 and adds 7: a file of 1,000,000 bytes is cut
  // at 499,712 + 7 = 499,719. With packs starting at multiples of 2048, this leaves the four bytes
  // of the start code and three more, too few for a pack header in MPEG-1 (12 bytes) or MPEG-2 (14
  // bytes).
  fs::resize_file(cut, fs::file_size(file) / 2 / 2048 * 2048 + 7);
  const auto r = RunProcess({PEL_BINARY_DIR "/tools/mpegprobe/mpegprobe", cut});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error offset="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("data ends inside the unit"), std::string::npos) << r.out;
}

// The lambda names each case after its muxer. The test also builds its file name from the muxer,
// so a second case with the same muxer would clash in both.
INSTANTIATE_TEST_SUITE_P(
    Muxers, MpegprobeVsFfprobe,
    ::testing::Values(Flavour{"mpeg", "mpeg1video", "44100", "mpeg1-system", {}},
                      Flavour{"vcd", "mpeg1video", "44100", "mpeg1-system",
                              {"-s", "352x288", "-r", "25", "-b:v", "1150k", "-b:a", "224k"}},
                      Flavour{"svcd", "mpeg2video", "44100", "mpeg2-ps", {"-s", "480x576", "-r", "25"}},
                      Flavour{"vob", "mpeg2video", "48000", "mpeg2-ps", {}},
                      Flavour{"dvd", "mpeg2video", "48000", "mpeg2-ps", {}}),
    [](const auto& info) { return std::string(info.param.muxer); });

// Status 2 means that there was nothing to walk, whereas a stream that breaks off midway gives 1,
// as the test above checks.
TEST(Mpegprobe, MissingFileAndNonStreamFail) {
  EXPECT_EQ(RunMpegprobe("/nonexistent/file.mpg").status, 2);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path junk = fs::path(tmp ? tmp : "/tmp") / ("junk_" + std::to_string(getpid()));
  {
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("this is not an MPEG stream at all", f);
    // Closing writes out the buffered text; the tool must not run before this.
    std::fclose(f);
  }
  EXPECT_EQ(RunMpegprobe(junk.string()).status, 2);
  fs::remove(junk);
}

// The tool walks its input through a window of bounded size: a file far larger than the
// memory it may take is walked to its end (here: zeros, which hold no pack).
TEST(Mpegprobe, WalksAFileLargerThanItsMemory) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path zeros = fs::path(tmp ? tmp : "/tmp") / ("zeros_" + std::to_string(getpid()));
  {
    std::FILE* f = std::fopen(zeros.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address-space limit";
#endif
  fs::resize_file(zeros, 600ull << 20);  // sparse: no disk is used
  // ulimit -v counts in KiB, so the tool gets about 205 MB of address space for a file of 629 MB;
  // reading or mapping it whole would fail. The paths are passed as $0 and $1, so the shell does
  // not split or expand them, and 2>&1 is needed because RunProcess collects standard output only.
  const auto r = RunProcess({"sh", "-c", "ulimit -v 200000 && exec \"$0\" \"$1\" 2>&1", kTool, zeros.string()});
  fs::remove(zeros);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("no pack header found"), std::string::npos) << r.out;
}

// Failures are named in words, the code follows.
TEST(Mpegprobe, ErrorsAreNamedInWords) {
  const struct {
    std::string path, words;
  } cases[] = {
      {"/nonexistent/file.mpg", "no such file"},
      {"/", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The order of the redirections matters: standard error first goes to the pipe, then standard
    // output is discarded. The other way round both would be lost and r.out would be empty.
    const auto r = RunProcess({"sh", "-c", "exec \"$0\" \"$1\" 2>&1 >/dev/null", kTool, c.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(": " + c.words), std::string::npos) << r.out;
  }
}

}  // namespace
