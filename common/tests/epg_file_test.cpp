// RUVUR-EPG files: names, containers, body encoding, records and the genre table.
#include "common/epg_file.h"

#include "epg_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

using namespace ruvur;
using namespace ruvur::test;

namespace {

ByteArray SampleFile(int encoding) {
  const EpgBodyHeader h = MakeHeader(123, 2026, 12, 19);
  const ByteArray body = ProgramBody(h, {{20, 0, 0, 21, 0, 0, 1001, Sj("ニュース")}});
  return BuildEpgFile(MakeInfo(h, kEpgKindProgram), body, encoding);
}

ByteArray Deflate(const ByteArray& plain) {
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  ByteArray out(n);
  compress2(out.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 9);
  out.resize(n);
  return out;
}

void SetBigEndian32(ByteArray& f, std::size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

}  // namespace

TEST(EpgFileNames, BuiltAndReadBack) {
  EXPECT_EQ(MakeEpgFileName(123, 105, kEpgKindProgram), "01230105.EPT");
  EXPECT_EQ(MakeEpgFileName(123, 1231, kEpgKindExtText), "01231231.EP1");
  EXPECT_EQ(MakeEpgFileName(9, 101, kEpgKindThird), "00090101.EP2");
  EXPECT_EQ(MakeEpgFileName(9, 101, 4), "00090101.XXX");

  struct Case {
    const char* name;
    bool ok;
    USHORT station;
    USHORT date;
    BYTE kind;
  } cases[] = {
      {"01230105.EPT", true, 123, 105, kEpgKindProgram},
      {"01230105.ept", true, 123, 105, kEpgKindProgram},
      {"01230105.Ep1", true, 123, 105, kEpgKindExtText},
      {"99991231.eP2", true, 9999, 1231, kEpgKindThird},
      {"01230105.EP3", false, 0, 0, 0},
      {"01230105.TXT", false, 0, 0, 0},
      {"0123A105.EPT", false, 0, 0, 0},
      {"KC000001.KCT", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EpgFileName parsed;
    EXPECT_EQ(ParseEpgFileName(c.name, parsed), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(parsed.stationCode, c.station) << c.name;
    EXPECT_EQ(parsed.date, c.date) << c.name;
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
  }
  EXPECT_TRUE(MatchesEpgFilePattern("01230105.ep1"));
  EXPECT_FALSE(MatchesEpgFilePattern("0123010.EPT"));
  EXPECT_FALSE(MatchesEpgFilePattern("01230105.EPTX"));
}

TEST(EpgRead, BoundedWindow) {
  const auto dir = FreshFolder("read");
  WriteFile(dir / "exact", ByteArray(1000, 7));
  WriteFile(dir / "over", ByteArray(1001, 7));
  WriteFile(dir / "empty", {});
  struct Case {
    std::string path;
    HRESULT hr;
    std::size_t size;
  } cases[] = {
      {(dir / "exact").string(), S_OK, 1000},
      {(dir / "empty").string(), S_OK, 0},
      {(dir / "over").string(), E_OUTOFMEMORY, 0},
      {"/dev/zero", E_OUTOFMEMORY, 0},  // no size to go by: the window bounds it
      {(dir / "missing").string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0},
  };
  for (const Case& c : cases) {
    ByteArray data{1, 2, 3};
    EXPECT_EQ(ReadEpgFile(c.path, data, 1000), c.hr) << c.path;
    EXPECT_EQ(data.size(), c.size) << c.path;
  }
}

TEST(EpgContainer, RoundTripsBothEncodings) {
  for (int encoding : {0, 1}) {
    const ByteArray file = SampleFile(encoding);
    ByteArray body;
    EpgFileInfo info{};
    ASSERT_EQ(UnpackEpgFile(file, body, info), S_OK) << encoding;
    EXPECT_EQ(info.stationCode, 123);
    EXPECT_EQ(info.number, 7);
    EXPECT_EQ(info.month, 12);
    EXPECT_EQ(info.day, 19);
    EXPECT_EQ(info.kind, kEpgKindProgram);
    EXPECT_EQ(info.stamp.wYear, 2026);
    EXPECT_EQ(info.stamp.wHour, 10);
    EXPECT_EQ(info.stamp.wMinute, 30);
    EpgBodyHeader h;
    ASSERT_NE(ParseEpgBodyHeader(body.data(), body.size(), h), nullptr);
    EXPECT_EQ(h.stationCode, 123);
    EXPECT_STREQ(h.stationName, "TEST");
  }
}

TEST(EpgContainer, EachCheckRejects) {
  struct Case {
    const char* what;
    std::function<void(ByteArray&)> damage;
  } cases[] = {
      {"kind 1", [](ByteArray& f) { f[0] = 0x10; }},
      {"kind 9", [](ByteArray& f) { f[0] = 0x95; }},
      {"length-34 field", [](ByteArray& f) { SetBigEndian32(f, 3, static_cast<DWORD>(f.size() - 33)); }},
      {"variant nibble 2", [](ByteArray& f) { f[34] = (f[34] & 0xF0) | 2; }},
      {"body length one short", [](ByteArray& f) { SetBigEndian32(f, 35, static_cast<DWORD>(f.size() - 59)); }},
      {"encoding 2", [](ByteArray& f) { f[34] = 0x21; }},
      {"scrambled but not compressed", [](ByteArray& f) { f[34] = 0x11; }},
      {"shorter than the header", [](ByteArray& f) { f.resize(57); }},
  };
  for (const Case& c : cases) {
    ByteArray file = SampleFile(0);
    c.damage(file);
    ByteArray body;
    EpgFileInfo info{};
    EXPECT_EQ(UnpackEpgFile(file, body, info), E_FAIL) << c.what;
  }
  ByteArray body;
  EpgFileInfo info{};
  EXPECT_EQ(UnpackEpgFile(ByteSpan(), body, info), E_INVALIDARG);
  // Low nibbles 0 and 4 pass like 1.
  for (BYTE low : {0, 4}) {
    ByteArray file = SampleFile(0);
    file[34] = low;
    EXPECT_EQ(UnpackEpgFile(file, body, info), S_OK) << int(low);
  }
}

TEST(EpgTableContainer, ChecksAndKind) {
  const ByteArray table = BuildGenreTable({{{'A', '*'}, Sj("ニュース")}});
  for (int encoding : {0, 1}) {
    for (BYTE kind : {4, 5, 6}) {
      ByteArray body;
      BYTE got = 0;
      ASSERT_EQ(UnpackEpgTable(BuildEpgTable(kind, table, encoding), body, got), S_OK);
      EXPECT_EQ(got, kind);
      EXPECT_EQ(body, table);
    }
  }
  struct Case {
    const char* what;
    std::function<void(ByteArray&)> damage;
  } cases[] = {
      {"kind 3", [](ByteArray& f) { f[0] = 0x30; }},
      {"kind 7", [](ByteArray& f) { f[0] = 0x70; }},
      {"length-8 field", [](ByteArray& f) { SetBigEndian32(f, 3, static_cast<DWORD>(f.size() - 9)); }},
      {"variant nibble 4", [](ByteArray& f) { f[8] = 0x04; }},
      {"variant nibble 8", [](ByteArray& f) { f[8] = 0x08; }},
      {"body length", [](ByteArray& f) { SetBigEndian32(f, 9, static_cast<DWORD>(f.size() - 31)); }},
      {"shorter than the header", [](ByteArray& f) { f.resize(31); }},
  };
  for (const Case& c : cases) {
    ByteArray file = BuildEpgTable(4, table, 0);
    c.damage(file);
    ByteArray body;
    BYTE kind = 0xEE;
    EXPECT_EQ(UnpackEpgTable(file, body, kind), E_FAIL) << c.what;
    EXPECT_EQ(kind, 0xEE) << c.what;
  }
  ByteArray body;
  BYTE kind = 0;
  EXPECT_EQ(UnpackEpgTable(ByteSpan(), body, kind), E_INVALIDARG);
  // An unknown encoding fails after the checks (the kind is known by then).
  ByteArray file = BuildEpgTable(4, table, 0);
  file[8] = 0x35;
  EXPECT_EQ(UnpackEpgTable(file, body, kind), E_FAIL);
}

TEST(EpgDescramble, BlocksOf256RestartTheState) {
  const EpgScrambleKey key{0x1234, 0x0101};
  ByteArray in(257, 0x00);
  ByteArray out(257);
  DescrambleEpgBody(in, out, key);
  // First byte of each block: XOR with the reset state's high byte.
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[256], 0x12);
  // The state advances with the scrambled byte: 0x1234 + 0 + 0x0101 = 0x1335.
  EXPECT_EQ(out[1], 0x13);
  // Inputs of 0xFF: state after one byte is 0x1234 + 0xFF + 0x0101 = 0x1434.
  ByteArray ff(2, 0xFF), ffOut(2);
  DescrambleEpgBody(ff, ffOut, key);
  EXPECT_EQ(ffOut[0], 0xFF ^ 0x12);
  EXPECT_EQ(ffOut[1], 0xFF ^ 0x14);

  // Scrambling is its inverse for every length around the block size.
  for (std::size_t n : {1u, 255u, 256u, 257u, 600u}) {
    ByteArray plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<BYTE>(i * 7 + 3);
    ByteArray scrambled(n), back(n);
    ScrambleEpgBody(plain, scrambled, key);
    DescrambleEpgBody(scrambled, back, key);
    EXPECT_EQ(back, plain) << n;
  }
}

TEST(EpgInflate, WindowEdgesAndCap) {
  struct Case {
    std::size_t plain;
    std::size_t expected;
  } cases[] = {{0, 0}, {1000, 1000}, {1024, 1024}, {4096, 4096}, {1048576, 1048576}, {1048576 + 5000, 1048576}};
  for (const Case& c : cases) {
    ByteArray plain(c.plain);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<BYTE>((i * 31) ^ (i >> 9));
    ByteArray out{0xAA};  // inflation appends
    ASSERT_TRUE(InflateEpgBody(Deflate(plain), out)) << c.plain;
    ASSERT_EQ(out.size(), c.expected + 1) << c.plain;
    EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), plain.begin())) << c.plain;
  }
}

TEST(EpgInflate, BadOrCutStreamFails) {
  ByteArray plain(3000, 'x');
  ByteArray packed = Deflate(plain);
  ByteArray out;
  ByteArray garbage = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(InflateEpgBody(garbage, out));
  // A stream cut in the middle is not taken for a whole body.
  packed.resize(packed.size() - 6);
  out.clear();
  EXPECT_FALSE(InflateEpgBody(packed, out));
}

TEST(EpgBodyHeader, FieldsAndBoundedArea) {
  EpgBodyHeader h = MakeHeader(4567, 2027, 1, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ByteArray body = ProgramBody(h, {{20, 0, 0, 21, 0, 0, 1, "x"}});
  EpgBodyHeader parsed;
  const BYTE* area = ParseEpgBodyHeader(body.data(), body.size(), parsed);
  ASSERT_EQ(area, body.data() + 49);
  EXPECT_EQ(parsed.stationCode, 4567);
  EXPECT_EQ(parsed.date.wYear, 2027);
  EXPECT_EQ(parsed.date.wMonth, 1);
  EXPECT_EQ(parsed.date.wDay, 5);
  EXPECT_EQ(parsed.editTime.wHour, 9);
  EXPECT_EQ(parsed.editTime.wMinute, 30);
  EXPECT_STREQ(parsed.stationName, "ABCDEFGHIJKLMNOPQRST");  // at most 20 bytes
  // A stated area length beyond the body is read to the end of the body only.
  body[46] = 0xFF;
  ASSERT_NE(ParseEpgBodyHeader(body.data(), body.size(), parsed), nullptr);
  const BYTE* begin = nullptr;
  const BYTE* end = nullptr;
  EpgRecordArea(body.data(), body.size(), parsed, begin, end);
  EXPECT_EQ(end, body.data() + body.size());
  // Too short or a header length past the body: nothing is parsed.
  EXPECT_EQ(ParseEpgBodyHeader(body.data(), 45, parsed), nullptr);
  EXPECT_EQ(ParseEpgBodyHeader(nullptr, 100, parsed), nullptr);
  body[0] = 0xF0;
  EXPECT_EQ(ParseEpgBodyHeader(body.data(), 60, parsed), nullptr);
}

TEST(EpgProgramRecord, FieldsIdsAndTextLimits) {
  BYTE rec[28] = {28, '2', '5', '0', '5', '0', '9', '2', '6', '1', '0', '0', '0',
                  0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 'G', 'c', 0x0E};
  EpgProgramRecord r;
  EXPECT_EQ(ParseEpgProgramRecord(rec, rec + 28, r), rec + 28);
  EXPECT_EQ(r.startHour, 25);
  EXPECT_EQ(r.startMinute, 5);
  EXPECT_EQ(r.startSecond, 9);
  EXPECT_EQ(r.endHour, 26);
  EXPECT_EQ(r.endMinute, 10);
  EXPECT_EQ(r.programId1, 0x80000000ull);  // unsigned: the top bit of byte 4 is a value bit
  EXPECT_EQ(r.programId2, 0x060504030201ull);
  EXPECT_STREQ(r.genreCode, "Gc");
  EXPECT_EQ(r.scrambleFlag, 2);
  EXPECT_EQ(r.extensionFlag, 3);
  EXPECT_EQ(ParseEpgProgramRecord(rec, rec + 27, r), nullptr);

  struct Case {
    std::size_t length;
    bool withNewline;
    std::size_t expectedText;
    std::size_t expectedNext;
  } cases[] = {{10, true, 10, 11},
               {1023, true, 1023, 1024},
               {1024, true, 1023, 1025},     // cut text: the next record starts after its '\n'
               {1500, true, 1023, 1501},
               {1023, false, 1023, 1027},    // no '\n' left: the walk ends with the area
               {1500, false, 1023, 1504}};
  for (const Case& c : cases) {
    std::string text(c.length, 'a');
    if (c.withNewline) text += '\n';
    text += "next";
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    const BYTE* next = nullptr;
    EXPECT_EQ(TakeEpgRecordText(p, p + text.size(), kEpgMaxProgramText, next).size(), c.expectedText) << c.length;
    EXPECT_EQ(static_cast<std::size_t>(next - p), c.expectedNext) << c.length;
  }
}

TEST(EpgGenreTable, Lines) {
  const std::string name28(28, 'n');
  std::string body = "A*" + Sj("ニュース") + "\nAA" + Sj("定時") + "\nB*" + name28 + "\nC*" + name28 + "zz\n";
  const auto entries = ParseGenreTable(ByteSpan(reinterpret_cast<const BYTE*>(body.data()), body.size()));
  ASSERT_EQ(entries.size(), 4u);  // one per '\n'
  EXPECT_EQ(std::string(entries[0].code, 2), "A*");
  EXPECT_EQ(entries[0].name, Sj("ニュース"));
  EXPECT_EQ(std::string(entries[1].code, 2), "AA");
  EXPECT_EQ(entries[2].name, name28);  // 28 bytes and its '\n' are read whole
  EXPECT_EQ(std::string(entries[3].code, 2), "C*");
  EXPECT_EQ(entries[3].name, name28);  // cut after 28 bytes; the rest of its line is dropped
  EXPECT_TRUE(ParseGenreTable(ByteSpan()).empty());
}

// Each line stands alone: an over-long name or an empty line does not shift the lines after it.
TEST(EpgGenreTable, LinesStandAlone) {
  const std::string kanji = Sj("報");  // two bytes
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> entries;  // pair, name
  } cases[] = {
      {"29-byte name", "A*" + std::string(29, 'n') + "\nAAsub\n", {{"A*", std::string(28, 'n')}, {"AA", "sub"}}},
      {"empty line first", "\nA*News\n", {{std::string(2, '\0'), ""}, {"A*", "News"}}},
      {"one-byte line", "B\nA*x\n", {{std::string("B") + '\0', ""}, {"A*", "x"}}},
      {"cut inside a character", "C*" + std::string(27, 'n') + kanji + "\nCA\n",
       {{"C*", std::string(27, 'n')}, {"CA", ""}}},
      {"no '\\n' after the last line", "A*a\nB*b", {{"A*", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entries = ParseGenreTable(ByteSpan(reinterpret_cast<const BYTE*>(c.body.data()), c.body.size()));
    ASSERT_EQ(entries.size(), c.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(std::string(entries[i].code, 2), c.entries[i].first) << i;
      EXPECT_EQ(entries[i].name, c.entries[i].second) << i;
    }
  }
}

// Texts bounded in bytes are cut at a character boundary, never inside a two-byte character.
TEST(EpgProgramRecord, BoundedTextsAreCutAtACharacter) {
  const std::string kanji = Sj("報");
  const std::string text = std::string(1022, 'a') + kanji + "b\n";
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  const BYTE* next = nullptr;
  EXPECT_EQ(TakeEpgRecordText(p, p + text.size(), kEpgMaxProgramText, next), std::string(1022, 'a'));
  EXPECT_EQ(next, p + text.size());

  EpgBodyHeader h = MakeHeader(1, 2026, 12, 20);
  ByteArray body = ProgramBody(h, {});
  const std::string name = std::string(19, 'N') + kanji;  // 21 bytes, the 20th a lead byte
  body[11] = static_cast<BYTE>(name.size());
  std::memcpy(body.data() + 12, name.data(), 20);
  EpgBodyHeader parsed;
  ASSERT_NE(ParseEpgBodyHeader(body.data(), body.size(), parsed), nullptr);
  EXPECT_STREQ(parsed.stationName, std::string(19, 'N').c_str());
}
