// The file-level analysis on small built streams: the version test, the backward search,
// the block-wise parser's rules for units it cannot finish, the packs of a byte range,
// the offset index and the dump's elementary-stream files.
#include "muxlab/analysis/mpeg_index.h"
#include "muxlab/analysis/pack_analysis.h"
#include "muxlab/analysis/system_dump.h"
#include "muxlab/tests/bits_builder.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace MPEG;
using muxlab_test::Bits;
using Bytes = std::vector<std::uint8_t>;

std::string Put(const std::string& name, const Bytes& bytes) {
  const std::string path = pel::testkit::RootPath(name);
  EXPECT_TRUE(pel::testkit::WriteFile(path, std::string(bytes.begin(), bytes.end())));
  return path;
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes PackHeader2(std::uint64_t scrBase) {
  Bits b;
  b.bytes({0, 0, 1, 0xBA}).scr(scrBase, 0).fields({{22, 25200}, {2, 3}, {5, 0x1F}, {3, 0}});
  return b.data();
}

// A system header listing the stream ids (buffer bound 232 KiB each).
Bytes SystemHeader2(std::initializer_list<std::uint8_t> ids) {
  Bits b;
  b.bytes({0, 0, 1, 0xBB}).put(16, 6 + 3 * ids.size());
  b.fields({{1, 1}, {22, 25200}, {1, 1}, {6, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {5, 1}, {1, 0}, {7, 0x7F}});
  for (auto id : ids) b.put(8, id).fields({{2, 3}, {1, 1}, {13, 232}});
  return b.data();
}

// A PES packet without time stamps carrying n payload bytes of value fill.
Bytes Pes(std::uint8_t id, size_t n, std::uint8_t fill) {
  Bits b;
  b.bytes({0, 0, 1, id}).put(16, n + 3).fields({{2, 2}, {6, 0}, {8, 0}, {8, 0}}).repeat(static_cast<int>(n), fill);
  return b.data();
}

Bytes PaddingPacket(size_t n) {
  Bits b;
  b.bytes({0, 0, 1, 0xBE}).put(16, n).repeat(static_cast<int>(n), 0xFF);
  return b.data();
}

// count packs of varied size (so that block ends cut packs anywhere), each with a video
// and an audio packet; the offsets of the packs and packets come back.
struct Built {
  Bytes bytes;
  std::vector<ULONGLONG> packs, packets;
};
Built BuildStream(int count, bool systemHeader = true) {
  Built s;
  for (int i = 0; i < count; ++i) {
    s.packs.push_back(s.bytes.size());
    Append(s.bytes, PackHeader2(static_cast<std::uint64_t>(i) * 3600));
    if (i == 0 && systemHeader) Append(s.bytes, SystemHeader2({0xE0, 0xC0}));
    s.packets.push_back(s.bytes.size());
    Append(s.bytes, Pes(0xE0, 1500 + (i * 37) % 700, static_cast<std::uint8_t>(i)));
    s.packets.push_back(s.bytes.size());
    Append(s.bytes, Pes(0xC0, 300 + (i * 11) % 200, static_cast<std::uint8_t>(0x80 | i)));
  }
  return s;
}

TEST(MpegVersion, IsTakenFromTheFirstPackHeader) {
  Bytes junk(5000, 0x55);
  Bytes late((1 << 20) + 10, 0x55);
  Append(late, {0, 0, 1, 0xBA, 0x44});
  Bytes early = junk;
  Append(early, {0, 0, 1, 0xBA, 0x21, 0, 0});
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT hr;
    int version;  // 0: untouched
  } cases[] = {
      {"v2.mpg", {0, 0, 1, 0xBA, 0x44, 0}, S_OK, 2},
      {"v1.mpg", {0, 0, 1, 0xBA, 0x21, 0}, S_OK, 1},
      {"short.mpg", {0, 0, 1, 0xBA}, S_FALSE, 0},
      {"early.mpg", early, S_OK, 1},
      {"late.mpg", late, S_FALSE, 0},
      {"none.mpg", junk, S_FALSE, 0},
  };
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(DetectMpegVersion(Put(c.name, c.bytes), &v), c.hr) << c.name;
    EXPECT_EQ(v, c.version) << c.name;
  }
  int v = 7;
  EXPECT_EQ(DetectMpegVersion(pel::testkit::RootPath("missing.mpg"), &v), E_FAIL);
  EXPECT_EQ(v, 7);
}

TEST(BackwardSearch, FindsThePackAtOrBeforeAByte) {
  const Built s = BuildStream(120);
  const std::string path = Put("packs.mpg", s.bytes);
  for (size_t k : {size_t{0}, size_t{1}, size_t{33}, size_t{34}, size_t{119}}) {
    ULONGLONG found = ~0ull;
    // The pack's own start code, a byte inside it, and its last byte.
    const ULONGLONG end = k + 1 < s.packs.size() ? s.packs[k + 1] - 1 : s.bytes.size() - 1;
    for (ULONGLONG x : {s.packs[k], s.packs[k] + 2, end}) {
      ASSERT_EQ(FindStartCodeBackward(path, 0x1BA, x, &found), S_OK) << x;
      EXPECT_EQ(found, s.packs[k]) << "byte " << x;
    }
  }
  ULONGLONG found = 0;
  EXPECT_EQ(FindStartCodeBackward(path, 0x1BA, s.bytes.size() + 1, &found), E_INVALIDARG);
  EXPECT_EQ(FindStartCodeBackward(path, 0x1BB, s.bytes.size() - 1, &found), S_OK);
  EXPECT_EQ(found, 14u);
  Bytes junk(200000, 0x55);
  EXPECT_EQ(FindStartCodeBackward(Put("junk.mpg", junk), 0x1BA, 150000, &found), E_FAIL);
}

// Records the offset of every packet the parser completes.
class CPacketCollector final : public CBlockFileParser {
 public:
  using CBlockFileParser::CBlockFileParser;
  HRESULT OnPacketBegin() override {
    start_ = FileOffset();
    return S_OK;
  }
  HRESULT OnPacket(SystemPack*, const Ref<CPacketBase>&) override {
    offsets.push_back(start_);
    Consume();
    return S_OK;
  }
  std::vector<ULONGLONG> offsets;

 private:
  ULONGLONG start_ = 0;
};

TEST(BlockFileParser, AUnitLongerThanABlockEndsTheParseInsteadOfLooping) {
  Bytes b = PackHeader2(0);
  Append(b, PaddingPacket(65535));  // 65541 bytes: no block can hold it
  Append(b, PackHeader2(3600));
  Append(b, Pes(0xE0, 100, 1));
  CPacketCollector p(2);
  EXPECT_EQ(p.ParseFile(Put("long.mpg", b)), CBlockFileParser::E_UNIT_TOO_LONG);
}

TEST(BlockFileParser, AProgramEndCodeEndsTheParse) {
  Built s = BuildStream(3);
  Append(s.bytes, {0, 0, 1, 0xB9});
  Append(s.bytes, Bytes(3 * 65536, 0x00));  // whatever follows is no part of the stream
  CPacketCollector p(2);
  EXPECT_EQ(p.ParseFile(Put("ended.mpg", s.bytes)), S_OK);
  EXPECT_EQ(p.offsets.size(), 6u);
}

TEST(BlockFileParser, UnitsCutByABlockEndAreParsedOnceEach) {
  const Built s = BuildStream(150);
  CPacketCollector p(2);
  ASSERT_EQ(p.ParseFile(Put("blocks.mpg", s.bytes)), S_OK);
  EXPECT_EQ(p.offsets, s.packets);
}

TEST(PackAnalysis, ListsThePacksOfAByteRangeWithTheirOffsets) {
  const Built s = BuildStream(150);
  const std::string path = Put("range.mpg", s.bytes);
  std::vector<AnalyzedPack> packs;
  // One pack: both bytes inside it, or the range starting at its start code.
  ASSERT_EQ(AnalyzePacks(path, 2, s.packs[40] + 5, s.packs[40] + 100, packs), S_OK);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].offset, s.packs[40]);
  // A range across several block ends: every pack, whole, in order.
  ASSERT_EQ(AnalyzePacks(path, 2, s.packs[10], s.packs[120] + 1, packs), S_OK);
  ASSERT_EQ(packs.size(), 111u);
  for (size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(packs[i].offset, s.packs[10 + i]);
    auto* pack = static_cast<Mpeg2PackHeader*>(packs[i].pack.get());
    ASSERT_EQ(pack->packets.size(), 2u) << "pack " << 10 + i;
    EXPECT_EQ(ScrBase(pack->record.SCR), (10 + i) * 3600);
    // The payload was kept past the parse.
    EXPECT_EQ(pack->packets[0]->PacketData().front(), static_cast<BYTE>(10 + i));
  }
  EXPECT_EQ(AnalyzePacks(path, 2, 0, s.bytes.size() + 5, packs), E_INVALIDARG);
  EXPECT_EQ(AnalyzePacks(path, 3, 0, 10, packs), E_INVALIDARG);
}

TEST(MpegIndex, KeepsPackAndPacketOffsetsAndReadsUnitsBack) {
  Built s = BuildStream(100);
  // A pack that holds no packet is not indexed.
  const ULONGLONG empty = s.bytes.size();
  Append(s.bytes, PackHeader2(999999));
  Append(s.bytes, SystemHeader2({0xE0}));
  Append(s.bytes, PackHeader2(1000000));
  s.packs.push_back(s.bytes.size() - 14);
  s.packets.push_back(s.bytes.size());
  Append(s.bytes, Pes(0xE0, 50, 7));
  const std::string path = Put("rec.mpg", s.bytes);

  CMpegIndex ix;
  ASSERT_EQ(ix.CreateIndexFile(path, true), S_OK);
  EXPECT_EQ(ix.Version(), 2);
  EXPECT_EQ(ix.PackOffsets(), s.packs);
  EXPECT_EQ(ix.PacketOffsets(), s.packets);
  EXPECT_EQ(ix.FileLength(), s.bytes.size());
  EXPECT_EQ(std::filesystem::file_size(pel::testkit::RootPath("rec.pack")), 8 * s.packs.size());
  EXPECT_EQ(std::filesystem::file_size(pel::testkit::RootPath("rec.packet")), 8 * s.packets.size());
  // A second scan replaces the first one's offsets.
  ASSERT_EQ(ix.CreateIndexFile(path, false), S_OK);
  EXPECT_EQ(ix.PackOffsets().size(), s.packs.size());

  ULONGLONG at = 0;
  DWORD n = 0;
  EXPECT_EQ(ix.GetPackIncludingTheByte(s.packs[5] + 100, &at, &n), S_OK);
  EXPECT_EQ(at, s.packs[5]);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(ix.GetPackIncludingTheByte(s.bytes.size() - 1, &at, &n), S_FALSE);
  EXPECT_EQ(n, s.packs.size() - 1);

  Ref<CMpegObject> pack;
  ASSERT_EQ(ix.ReadPack(7, false, pack), S_OK);
  EXPECT_EQ(ScrBase(static_cast<Mpeg2PackHeader*>(pack.get())->record.SCR), 7u * 3600);
  // The pack before the packless one spans both: refused.
  EXPECT_EQ(ix.ReadPack(99, false, pack), E_FAIL);
  EXPECT_LT(empty, s.packs.back());
  EXPECT_EQ(ix.ReadPack(static_cast<DWORD>(s.packs.size()), false, pack), E_INVALIDARG);
  Ref<CPacketBase> packet;
  ASSERT_EQ(ix.ReadPacket(3, false, packet), S_OK);
  EXPECT_EQ(packet->GetStreamId(), 0xC0u);
  EXPECT_EQ(packet->PacketData().front(), 0x81);
}

TEST(MpegIndex, ARunOfPacklessPacksIsScannedAndALongSpanIsRefused) {
  Built s = BuildStream(2);
  for (int i = 0; i < 6000; ++i) Append(s.bytes, PackHeader2(100000 + static_cast<std::uint64_t>(i)));  // 84 KB
  s.packs.push_back(s.bytes.size());
  Append(s.bytes, PackHeader2(999999));
  s.packets.push_back(s.bytes.size());
  Append(s.bytes, Pes(0xE0, 50, 7));
  CMpegIndex ix;
  ASSERT_EQ(ix.CreateIndexFile(Put("gap.mpg", s.bytes), false), S_OK);
  EXPECT_EQ(ix.PackOffsets(), s.packs);
  EXPECT_EQ(ix.PacketOffsets(), s.packets);
  Ref<CMpegObject> pack;
  // Pack 1 spans the whole run: longer than the block it would be read into.
  EXPECT_EQ(ix.ReadPack(1, false, pack), CBlockFileParser::E_UNIT_TOO_LONG);
  EXPECT_EQ(ix.ReadPack(2, false, pack), S_OK);
}

TEST(MpegIndex, WithoutAScannedFileAnswersEPointer) {
  CMpegIndex ix;
  ULONGLONG at;
  DWORD n;
  Ref<CMpegObject> pack;
  EXPECT_EQ(ix.GetPackIncludingTheByte(0, &at, &n), E_POINTER);
  EXPECT_EQ(ix.ReadPack(0, false, pack), E_POINTER);
}

TEST(SystemDump, WritesTheElementaryStreamsOfTheSystemHeader) {
  const Built s = BuildStream(40);
  DumpSettings d;
  d.inputFile = Put("es.mpg", s.bytes);
  d.outputES = true;
  ASSERT_EQ(DumpToFile(d), S_OK);
  EXPECT_EQ(d.outputFile, pel::testkit::RootPath("es.log"));
  Bytes video, audio;
  for (int i = 0; i < 40; ++i) {
    video.insert(video.end(), 1500 + (i * 37) % 700, static_cast<std::uint8_t>(i));
    audio.insert(audio.end(), 300 + (i * 11) % 200, static_cast<std::uint8_t>(0x80 | i));
  }
  // Complete and closed when the dump returns; a second dump writes them anew.
  EXPECT_EQ(pel::testkit::ReadBytes(pel::testkit::RootPath("es_224.mp2v")), video);
  EXPECT_EQ(pel::testkit::ReadBytes(pel::testkit::RootPath("es_192.mpa")), audio);
  ASSERT_EQ(DumpToFile(d), S_OK);
  EXPECT_EQ(pel::testkit::ReadBytes(pel::testkit::RootPath("es_224.mp2v")), video);
  const std::string log = pel::testkit::ReadFile(d.outputFile);
  EXPECT_NE(log.find("\r\n>MPG_PACK_START_CODE (No.1)\r\n"), std::string::npos);
}

TEST(SystemDump, AStreamListedTwiceEndsTheDump) {
  Bytes b = PackHeader2(0);
  Append(b, SystemHeader2({0xE0, 0xE0}));
  Append(b, Pes(0xE0, 100, 1));
  DumpSettings d;
  d.inputFile = Put("twice.mpg", b);
  d.outputES = true;
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(DumpSystemStream(d, out, false), E_UNEXPECTED);
  std::rewind(out);
  std::string text(1 << 16, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  EXPECT_NE(text.find("\t\t>ES dump failure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Return error code=0x8000FFFF\n"), std::string::npos) << text;
}

}  // namespace
