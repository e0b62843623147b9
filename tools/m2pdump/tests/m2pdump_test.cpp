// m2pdump as a program: the dump text of small ffmpeg-made streams against golden files,
// and the side files of --index against an independent walk of the stream's bytes.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

using pel::testkit::ReadBytes;
using pel::testkit::ReadFile;
using pel::testkit::RunProgram;

const std::string kData = PEL_TEST_DATA_DIR;

struct GoldenCase {
  const char* stream;
  std::vector<std::string> options;
  const char* golden;
};

TEST(M2pdump, DumpTextOfSmallStreamsIsTheGoldenText) {
  const GoldenCase cases[] = {
      {"small_mpeg1.mpg", {}, "small_mpeg1.dump.txt"},
      {"small_mpeg2.mpg", {}, "small_mpeg2.dump.txt"},
      {"small_mpeg2.mpg", {"--log-level", "16"}, "small_mpeg2.level16.txt"},
  };
  for (const GoldenCase& c : cases) {
    std::vector<std::string> argv{PEL_M2PDUMP};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(kData + "/" + c.stream);
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << c.stream << ": " << r.err;
    EXPECT_EQ(r.out, ReadFile(kData + "/" + c.golden)) << c.stream << " against " << c.golden;
  }
}

TEST(M2pdump, SomethingElseThanAStreamIsRefused) {
  const std::string path = pel::testkit::RootPath("notes.txt");
  ASSERT_TRUE(pel::testkit::WriteFile(path, "no pack start code here at all"));
  const auto r = RunProgram({PEL_M2PDUMP, path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("not an MPEG-1 system stream or MPEG-2 program stream"), std::string::npos) << r.err;
  EXPECT_EQ(RunProgram({PEL_M2PDUMP, pel::testkit::RootPath("missing.mpg")}).exitCode, 2);
}

// The offsets of the packs that hold at least one packet, and of every packet, found by
// walking the bytes with the lengths the headers give.
struct Walk {
  std::vector<std::uint64_t> packs, packets;
};

Walk WalkStream(const std::vector<std::uint8_t>& d) {
  Walk w;
  auto be16 = [&](size_t i) { return static_cast<size_t>(d[i] << 8 | d[i + 1]); };
  std::int64_t pendingPack = -1;
  size_t i = 0;
  while (i + 6 <= d.size()) {
    if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)) {
      ++i;
      continue;
    }
    const std::uint8_t id = d[i + 3];
    if (id == 0xBA) {
      pendingPack = static_cast<std::int64_t>(i);
      i += (d[i + 4] >> 6) == 1 ? 14 + (d[i + 13] & 7) : 12;
    } else if (id == 0xBB) {
      i += 6 + be16(i + 4);
    } else if (id == 0xB9) {
      break;
    } else if (id >= 0xBC) {
      if (pendingPack >= 0) w.packs.push_back(static_cast<std::uint64_t>(pendingPack));
      pendingPack = -1;
      w.packets.push_back(i);
      i += 6 + be16(i + 4);
    } else {
      ++i;
    }
  }
  return w;
}

std::vector<std::uint64_t> Records(const std::string& path) {
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size() % 8, 0u) << path;
  std::vector<std::uint64_t> v;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t x = 0;
    for (int k = 7; k >= 0; --k) x = x << 8 | bytes[i + static_cast<size_t>(k)];
    v.push_back(x);
  }
  return v;
}

TEST(M2pdump, IndexSideFilesListThePacksAndPacketsOfAnIndependentWalk) {
  // Streams of several blocks, so that the scan resumes units cut by a block's end.
  struct Made {
    const char* name;
    const char* format;
    const char* video;
  } made[] = {{"walk2.mpg", "vob", "mpeg2video"}, {"walk1.mpg", "mpeg", "mpeg1video"}};
  for (const Made& m : made) {
    const std::string path = pel::testkit::RootPath(m.name);
    const auto ff = RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=176x144:rate=25:duration=3", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=3:sample_rate=48000", "-c:v", m.video, "-b:v", "1M", "-c:a",
                                "mp2", "-b:a", "128k", "-f", m.format, path});
    ASSERT_EQ(ff.exitCode, 0) << ff.err;
    const auto bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 4u * 65536) << m.name;
    const Walk walk = WalkStream(bytes);
    ASSERT_FALSE(walk.packs.empty());

    const auto r = RunProgram({PEL_M2PDUMP, "--index", path});
    ASSERT_EQ(r.exitCode, 0) << m.name << ": " << r.err;
    EXPECT_EQ(r.out, "packs=" + std::to_string(walk.packs.size()) + " packets=" + std::to_string(walk.packets.size()) + "\n");
    const std::string stem = path.substr(0, path.rfind('.'));
    EXPECT_EQ(Records(stem + ".pack"), walk.packs) << m.name;
    EXPECT_EQ(Records(stem + ".packet"), walk.packets) << m.name;
  }
}

}  // namespace
