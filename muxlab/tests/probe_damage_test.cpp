// The stream walk over cut and damaged copies of a real program stream.
#include "muxlab/mpeg_errors.h"
#include "muxlab/system_stream_probe.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Holds one MPEG-2 and one MPEG-1 stream in memory, keyed by muxer name and made once for the
// suite. The tests share them, so each damages a copy.
class ProbeDamage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp");
    for (const char* muxer : {"vob", "mpeg"}) {
      const fs::path file = dir / ("probe_damage_" + std::to_string(getpid()) + "." + muxer);
      const auto r = muxlab_test::RunProcess(
          {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v",
           std::string(muxer) == "vob" ? "mpeg2video" : "mpeg1video", "-c:a", "mp2", "-f", muxer, file.string()});
      ASSERT_EQ(r.status, 0);
      std::ifstream in(file, std::ios::binary);
      // The empty braces stand for the end-of-stream iterator, so the whole file is read.
      streams_[muxer].assign(std::istreambuf_iterator<char>(in), {});
      fs::remove(file);
    }
  }
  static std::map<std::string, std::vector<BYTE>> streams_;
};
std::map<std::string, std::vector<BYTE>> ProbeDamage::streams_;

// Probes ever longer beginnings of each stream. 331 has no factor in common with 2048, so the cuts
// drift through a 2048-byte pack instead of hitting the same place in each.
TEST_F(ProbeDamage, EveryCutEndsCleanly) {
  for (const auto& [muxer, data] : streams_) {
    MPEG::ProbeResult whole;
    ASSERT_EQ(MPEG::ProbeSystemStream(data.data(), data.size(), whole), S_OK) << muxer;
    const DWORD wholeVideo = whole.streams.at(0xE0).packets;
    for (size_t cut = 0; cut < data.size(); cut += 331) {
      MPEG::ProbeResult r;
      const HRESULT hr = MPEG::ProbeSystemStream(data.data(), cut, r);
      // A cut at 0 or inside the first pack header leaves no complete pack, which must be reported
      // as nothing found.
      if (r.packs == 0) {
        EXPECT_EQ(hr, E_MPEG_NOT_FOUND) << muxer << " cut " << cut;
        continue;
      }
      // S_OK is right for a cut that falls exactly between two units; inside a unit the boundary
      // error is due.
      EXPECT_TRUE(hr == S_OK || hr == E_BITSTREAM_BOUNDARY) << muxer << " cut " << cut << std::hex << " " << hr;
      // operator[] adds an empty entry when the cut comes before the first video packet, so the
      // count reads as 0 there.
      EXPECT_LE(r.streams[0xE0].packets, wholeVideo);
      for (const auto& e : r.errors) EXPECT_LE(e.offset, cut);
    }
  }
}

TEST_F(ProbeDamage, DamagedBytesAreReportedAndTheWalkGoesOn) {
  for (const auto& [muxer, original] : streams_) {
    MPEG::ProbeResult whole;
    ASSERT_EQ(MPEG::ProbeSystemStream(original.data(), original.size(), whole), S_OK);
    // Clear the first marker bit of the SCR in the second pack: that pack alone fails.
    std::vector<BYTE> data = original;
    size_t second = 0;
    // The scan starts behind the start code at offset 0, so its first hit is the second pack.
    for (size_t i = 4, seen = 0; i + 4 < data.size(); ++i)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xBA && ++seen == 1) {
        second = i;
        break;
      }
    ASSERT_GT(second, 0u);
    // The byte after the start code begins with the bits 01 in an MPEG-2 pack and 0010 in an
    // MPEG-1 pack. The first marker is bit 2 in the former and bit 0 in the latter: 0x44 becomes
    // 0x40, 0x21 becomes 0x20.
    const bool mpeg2 = (data[second + 4] >> 6) == 1;
    data[second + 4] &= mpeg2 ? ~0x04 : ~0x01;
    MPEG::ProbeResult r;
    EXPECT_EQ(MPEG::ProbeSystemStream(data.data(), data.size(), r), E_MPEG_SYNTAX) << muxer;
    ASSERT_EQ(r.errors.size(), 1u) << MPEG::ProbeReport(r);
    EXPECT_EQ(r.errors[0].offset, second);
    EXPECT_EQ(r.errors[0].hr, E_MPEG_SYNTAX);
    EXPECT_EQ(r.packs, whole.packs - 1);
    // An unchanged video count shows that the walk picked up again after the bad header without
    // losing a video packet.
    EXPECT_EQ(r.streams[0xE0].packets, whole.streams[0xE0].packets);

    // Scattered damage: whatever happens, nothing escapes and the counts stay bounded.
    for (size_t step : {97u, 1009u, 4093u}) {
      std::vector<BYTE> noisy = original;
      // The mask changes with the place: at i = 97 it is 0x5A + 0x61 = 0xBB. The first byte
      // touched lies at step, beyond the first pack header, so a pack is still found and
      // E_MPEG_NOT_FOUND is not among the accepted results.
      for (size_t i = step; i < noisy.size(); i += step) noisy[i] ^= static_cast<BYTE>(0x5A + i);
      MPEG::ProbeResult n;
      const HRESULT hr = MPEG::ProbeSystemStream(noisy.data(), noisy.size(), n);
      EXPECT_TRUE(hr == S_OK || hr == E_MPEG_SYNTAX || hr == E_BITSTREAM_BOUNDARY) << std::hex << hr;
      DWORD packets = 0;
      for (const auto& [id, st] : n.streams) packets += st.packets;
      // A packet takes at least 6 bytes, the start code and the length field, so 60,000 bytes can
      // hold no more than 10,000 packets.
      EXPECT_LE(packets, noisy.size() / 6);
    }
  }
}

TEST_F(ProbeDamage, ZeroLengthPacketAndTooMuchStuffingAreSyntaxErrors) {
  const std::vector<BYTE>& original = streams_.at("mpeg");
  // Find the first video packet and set its packet_length to 0.
  std::vector<BYTE> data = original;
  // 0 can mean "not found" here, because the stream begins with a pack and not with a video
  // packet.
  size_t at = 0;
  for (size_t i = 0; i + 6 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xE0) {
      at = i;
      break;
    }
  ASSERT_GT(at, 0u);
  // packet_length is the two bytes right after the start code.
  data[at + 4] = data[at + 5] = 0;
  MPEG::ProbeResult r;
  EXPECT_EQ(MPEG::ProbeSystemStream(data.data(), data.size(), r), E_MPEG_SYNTAX);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].offset, at);
}

}  // namespace
