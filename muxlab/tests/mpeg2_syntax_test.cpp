/*
 * Checks the MPEG-2 pack, system header and PES readers and writers on byte strings assembled bit
 * by bit. Pack2 and System2 build the headers, while Pes, Flags and Join nest the parts of a PES
 * packet, with the declared lengths passed separately from the bytes so that the two can disagree.
 * The round trip writes a pack with a system header, a PES and a padding packet into one stream
 * and reads them back in that order. The last test exceeds what the packet length field can hold.
 */
#include "bits_builder.h"
#include "muxlab/mpeg_syntax.h"
#include "reader_outcome.h"

#include <gtest/gtest.h>

namespace {

using namespace MPEG;
using muxlab_test::Attempt;
using muxlab_test::Bits;

// Builds 14 bytes: 4 of start code, 6 of SCR, and 4 with the mux rate, two markers, reserved bits
// and the stuffing count. The count has 3 bits, so it ranges from 0 to 7. The stuffing bytes
// themselves are not added; a caller that passes 3 has to append them for a sound header.
Bits Pack2(unsigned stuffing, unsigned m1 = 1, unsigned m4 = 1) {
  Bits b;
  b.put(32, 0x1BA).scr(0x1ABCDEF01ull, 299, m1, m4).fields({{22, 25200}, {1, 1}, {1, 1}, {5, 0x1F}, {3, stuffing}});
  return b;
}

// One argument drives three marker bits together. headerLength should be 6 + 3 per entry for a
// sound header, but is written as given.
Bits System2(unsigned headerLength, int entries, unsigned reserved = 0x7F, unsigned marker = 1) {
  Bits b;
  b.fields({{32, 0x1BB}, {16, headerLength}, {1, marker}, {22, 25200}, {1, marker}, {6, 1}, {1, 0}, {1, 0}, {1, 1},
            {1, 1}, {1, marker}, {5, 1}, {1, 1}, {7, reserved}});
  for (int i = 0; i < entries; ++i) b.fields({{8, 0xE0u + i}, {2, 3}, {1, 1}, {13, 232}});
  return b;
}

TEST(Mpeg2Pack, StuffingIsSkippedWhateverItHolds) {
  Bits b = Pack2(3);
  b.bytes({0x00, 0x12, 0x00});
  MpegBitStream s(b.data().data(), b.size());
  MPEG2_PACK_HEADER pack;
  ASSERT_EQ(ReadMpeg2PackHeader(s, pack), S_OK);
  // 14 bytes of header and 3 of stuffing. The stuffing here is not 0xFF, which the reader has to
  // accept.
  EXPECT_EQ(s.position, 17u);
  EXPECT_EQ(pack.stuffing_length, 3u);
  EXPECT_EQ(Mpeg2PackHeaderSize(pack.pack_stuffing_length), 17);
  EXPECT_EQ(ScrBase(pack.SCR), 0x1ABCDEF01ull);
  EXPECT_EQ(pack.SCR.extension, 299u);
  EXPECT_EQ(pack.program_mux_rate, 25200u);
}

TEST(Mpeg2Pack, FieldChecks) {
  struct Case {
    const char* what;
    Bits bits;
    size_t cut;  // bytes given to the reader, 0 for all
    HRESULT hr;
  } cases[] = {
      {"sound", Pack2(0), 0, S_OK},
      {"SCR marker 1", Pack2(0, 0), 0, E_MPEG_SYNTAX},
      {"SCR marker 4", Pack2(0, 1, 0), 0, E_MPEG_SYNTAX},
      {"13 bytes", Pack2(0), 13, E_BITSTREAM_BOUNDARY},
      {"stuffing beyond the data", Pack2(7), 0, E_BITSTREAM_BOUNDARY},
  };
  // Pack2(7) announces seven bytes that do not follow, so its boundary error comes from the
  // stuffing, whereas the 13-byte case fails on the fixed part.
  for (auto& c : cases) {
    MpegBitStream s(c.bits.data().data(), c.cut ? c.cut : c.bits.size());
    MPEG2_PACK_HEADER pack;
    EXPECT_EQ(Attempt([&] { return ReadMpeg2PackHeader(s, pack); }).hr, c.hr) << c.what;
  }
}

TEST(Mpeg2Pack, SystemHeaderFollowsOnlyWhenNext) {
  {
    Bits b = Pack2(0);
    // The MPEG-1 system header reader rejects a cleared marker or reserved bit; this one has to
    // let them through. The length of 9 is 6 + 3 for the one entry.
    const Bits sys = System2(9, 1, 0x00, 0);  // reserved bits 0 and markers 0 pass
    for (auto x : sys.data()) b.put(8, x);
    MpegBitStream s(b.data().data(), b.size());
    MPEG2_PACK_HEADER pack;
    ASSERT_EQ(ReadMpeg2PackWithSystemHeader(s, pack), S_OK);
    ASSERT_TRUE(pack.system_header);
    EXPECT_EQ(pack.system_header->record.entries.size(), 1u);
    EXPECT_EQ(pack.system_header->record.packet_rate_restriction_flag, 1u);
    EXPECT_EQ(pack.system_header->record.reserved_bits, 0u);
  }
  {
    Bits b = Pack2(0);
    // A different start code comes next. Position 14 shows that it is left unread, ready for the
    // packet reader.
    b.bytes({0, 0, 1, 0xE0, 0, 3});
    MpegBitStream s(b.data().data(), b.size());
    MPEG2_PACK_HEADER pack;
    ASSERT_EQ(ReadMpeg2PackWithSystemHeader(s, pack), S_OK);
    EXPECT_FALSE(pack.system_header);
    EXPECT_EQ(s.position, 14u);
  }
}

// A PES: start code, length, then the rest.
Bits Pes(unsigned id, unsigned length, const Bits& rest) {
  Bits b;
  b.fields({{24, 1}, {8, id}, {16, length}});
  for (auto x : rest.data()) b.put(8, x);
  return b;
}

// The two flag bytes and the header length.
Bits Flags(unsigned ptsDts, unsigned headerLength, unsigned escr = 0, unsigned esRate = 0, unsigned trick = 0,
           unsigned copy = 0, unsigned crc = 0, unsigned ext = 0) {
  // These 3 bytes come before the optional fields, and headerLength counts only what lies between
  // them and the payload. A sound packet length is therefore 3 + headerLength + payload size.
  Bits b;
  b.fields({{2, 2}, {2, 0}, {1, 0}, {1, 1}, {1, 0}, {1, 0}, {2, ptsDts}, {1, escr}, {1, esRate}, {1, trick},
            {1, copy}, {1, crc}, {1, ext}, {8, headerLength}});
  return b;
}

// Copies byte by byte, so keep each part to a whole number of bytes.
Bits Join(std::initializer_list<Bits> parts) {
  Bits out;
  for (const auto& p : parts)
    for (auto x : p.data()) out.put(8, x);
  return out;
}

// Lengths are spelled out as 3 flag and length bytes, the optional fields, then the payload. With
// PTS and DTS that is 3 + 10 + 4 = 17. Two limits are kept apart: fields that do not fit the
// declared lengths, such as a 5-byte PTS under a header length of 4, are a syntax error, while
// data that ends too early is a boundary error. The longest case has 6 + 3 + 1 + 1 + 2 = 13 bytes
// of optional fields.
TEST(Mpeg2PesReader, Cases) {
  struct Case {
    const char* what;
    Bits bits;
    HRESULT hr;
    DWORD payload;
    DWORD stuffing;
    long headerSize;
  } cases[] = {
      {"PTS and DTS, 10 header bytes",
       Pes(0xE0, 13 + 4, Join({Flags(3, 10), Bits().stamp(3, 48600).stamp(1, 45000), Bits().bytes({1, 2, 3, 4})})),
       S_OK, 4, 0, 19},
      {"PTS with two stuffing bytes",
       Pes(0xC0, 3 + 7 + 1, Join({Flags(2, 7), Bits().stamp(2, 900000).bytes({0xFF, 0xFF, 9})})), S_OK, 1, 2, 16},
      {"length 0", Pes(0xE0, 0, Bits()), E_MPEG_SYNTAX, 0, 0, 0},
      {"padding carries its bytes as payload", Pes(0xBE, 4, Bits().repeat(4, 0xFF)), S_OK, 4, 0, 6},
      {"private stream 2 is bare data", Pes(0xBF, 3, Bits().bytes({0, 1, 2})), S_OK, 3, 0, 6},
      {"bare data cut", Pes(0xBF, 9, Bits().bytes({0, 1, 2})), E_BITSTREAM_BOUNDARY, 0, 0, 0},
      {"optional fields past the header length",
       Pes(0xE0, 3 + 5 + 1, Join({Flags(2, 4), Bits().stamp(2, 1).bytes({0})})), E_MPEG_SYNTAX, 0, 0, 0},
      {"header length past the packet", Pes(0xE0, 5, Join({Flags(0, 10), Bits().repeat(2, 0xFF)})), E_MPEG_SYNTAX,
       0, 0, 0},
      {"PTS marker", Pes(0xE0, 3 + 5, Join({Flags(2, 5), Bits().stamp(2, 1, 1, 1, 0)})), E_MPEG_SYNTAX, 0, 0, 0},
      {"PTS cut by the data", Pes(0xE0, 3 + 5, Join({Flags(2, 5), Bits().bytes({0x21, 0})})), E_BITSTREAM_BOUNDARY, 0,
       0, 0},
      {"flags cut by the data", Pes(0xE0, 3, Bits().bytes({0x80})), E_BITSTREAM_BOUNDARY, 0, 0, 0},
      {"payload cut by the data", Pes(0xE0, 3 + 10, Join({Flags(0, 0), Bits().bytes({1, 2})})), E_BITSTREAM_BOUNDARY,
       0, 0, 0},
      {"ESCR, ES rate, trick mode, copy info and CRC",
       Pes(0xE0, 3 + 13 + 1,
           Join({Flags(0, 13, 1, 1, 1, 1, 1), Bits().scr(27000, 5), Bits().fields({{1, 1}, {22, 5000}, {1, 1}}),
                 Bits().fields({{3, 1}, {5, 17}}), Bits().fields({{1, 1}, {7, 33}}), Bits().put(16, 0xBEEF),
                 Bits().bytes({7})})),
       S_OK, 1, 0, 22},
      {"ESCR marker", Pes(0xE0, 3 + 6, Join({Flags(0, 6, 1), Bits().scr(1, 0, 0)})), E_MPEG_SYNTAX, 0, 0, 0},
  };
  for (auto& c : cases) {
    MpegBitStream s(c.bits.data().data(), c.bits.size());
    MPEG2_PES p;
    EXPECT_EQ(Attempt([&] { return ReadMpeg2Pes(s, p, 0); }).hr, c.hr) << c.what;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(p.payload.GetSize(), c.payload) << c.what;
    EXPECT_EQ(p.stuffing_count, c.stuffing) << c.what;
    // The size is computed from the parsed packet: 9 plus the optional fields and stuffing for an
    // ordinary PES, so 9 + 7 = 16 with a PTS and two stuffing bytes, but 6 for 0xBE and 0xBF,
    // which have no flag bytes.
    EXPECT_EQ(Mpeg2PesHeaderSize(p), c.headerSize) << c.what;
    EXPECT_EQ(s.position, c.bits.size()) << c.what;
    EXPECT_EQ(p.padding_count, 0u);
  }
}

TEST(Mpeg2PesReader, ExtensionFields) {
  // Private data, a pack header field with a system header, sequence counter, P-STD
  // buffer and a second extension of two bytes.
  Bits field = Pack2(0);
  // The embedded field is a 14-byte pack header followed by a 12-byte system header, 26 bytes
  // together.
  const Bits sys = System2(6, 0);
  for (auto x : sys.data()) field.put(8, x);
  const unsigned fieldLength = static_cast<unsigned>(field.size());
  Bits ext;
  // The flags that announce the extension fields. The fields have to follow in the order of their
  // flags: private data, pack header, sequence counter, P-STD buffer, second extension.
  ext.fields({{1, 1}, {1, 1}, {1, 1}, {1, 1}, {3, 7}, {1, 1}});
  for (int i = 0; i < 4; ++i) ext.put(32, 0x11111111u * (i + 1));
  ext.put(8, fieldLength);
  for (auto x : field.data()) ext.put(8, x);
  ext.fields({{1, 1}, {7, 42}, {1, 1}, {1, 1}, {6, 3}});
  ext.fields({{2, 1}, {1, 1}, {13, 232}});
  ext.fields({{1, 1}, {7, 2}}).bytes({0xAA, 0xBB});
  // 1 flag byte + 16 private + 1 + 26 pack header + 2 counter + 2 buffer + 3 second extension =
  // 51. It is measured, not typed in, so it stays right when a field above changes.
  const unsigned headerLength = static_cast<unsigned>(ext.size());
  const Bits b = Pes(0xE0, 3 + headerLength + 2, Join({Flags(0, headerLength, 0, 0, 0, 0, 0, 1), ext,
                                                       Bits().bytes({5, 6})}));
  MpegBitStream s(b.data().data(), b.size());
  MPEG2_PES p;
  ASSERT_EQ(Attempt([&] { return ReadMpeg2Pes(s, p, 1); }).hr, S_OK);
  EXPECT_EQ(p.PES_private_data[3], 0x44444444u);
  ASSERT_TRUE(p.pack_header.system_header);
  EXPECT_EQ(p.pack_header.program_mux_rate, 25200u);
  EXPECT_EQ(p.sequence_counter.program_packet_sequence_counter, 42u);
  EXPECT_EQ(p.pstd.PSTD_buffer_size, 232u);
  ASSERT_EQ(p.extension_field_data.GetSize(), 2u);
  EXPECT_EQ(p.extension_field_data.GetData()[1], 0xBB);
  EXPECT_EQ(p.payload.GetSize(), 2u);
  EXPECT_EQ(Mpeg2PesHeaderSize(p), long(9 + headerLength));
}

TEST(Mpeg2RoundTrip, PackAndPes) {
  std::vector<BYTE> buf(1024, 0);
  bank::BitStream w(buf.data(), buf.size());
  MPEG2_PACK_HEADER pack;
  // The value is in ticks of 27 MHz and is split into base = ticks / 300 and extension =
  // remainder. One second gives 90000 and 0; the value set further down, 81000123, gives 270000
  // and 123, so a nonzero extension is written too.
  SetScrExt(pack.SCR, 1, 27000000);
  EXPECT_EQ(ScrBase(pack.SCR), 90000u);
  EXPECT_EQ(pack.SCR.extension, 0u);
  EXPECT_DOUBLE_EQ(ScrSeconds(pack.SCR), 1.0);
  SetScrExt(pack.SCR, 1, 27000000ull * 3 + 123);
  pack.program_mux_rate = 25200;
  pack.pack_stuffing_length = 2;
  pack.system_header = MakeRef<Mpeg2SystemHeader>();
  pack.system_header->record.header_length = 9;
  pack.system_header->record.packet_rate_restriction_flag = 1;
  pack.system_header->record.entries.push_back(MakeRef<PStdBufferInfo>(0xE0, 3, 1, 232 * 1024));
  WriteMpeg2PackHeader(w, pack);
  // 14 + 2 stuffing bytes for the pack, 12 + 3 for the system header with its one entry.
  EXPECT_EQ(w.position, 16u + 15u);

  const BYTE data[6] = {1, 2, 3, 4, 5, 6};
  MPEG2_PES out;
  out.stream_id = 0xE0;
  out.data_alignment_indicator = 1;
  out.PTS_DTS_flags = 3;
  SetTimeStamp(out.PTS, 3, 48600);
  SetTimeStamp(out.DTS, 1, 45000);
  out.ESCR_flag = 1;
  SetScrExt(out.ESCR, 1, 2700);
  out.PES_extension_flag = 1;
  out.ext.PSTD_buffer_flag = 1;
  out.pstd.PSTD_buffer_scale = 1;
  // A raw field value, counted in units of 1024 bytes because the scale is 1. The PStdBufferInfo
  // above is given bytes instead, hence its 232 * 1024.
  out.pstd.PSTD_buffer_size = 232;
  out.stuffing_count = 3;
  out.payload.Set(data, sizeof data, 0);
  ASSERT_EQ(WriteMpeg2Pes(w, out, 0, false, false), S_OK);
  // PTS and DTS, ESCR, the extension flag byte, the P-STD buffer field and the stuffing, 22 in
  // all. The writer computes both lengths; the test never sets them.
  EXPECT_EQ(out.PES_header_data_length, 10u + 6u + 1u + 2u + 3u);
  EXPECT_EQ(out.PES_packet_length, 3u + out.PES_header_data_length + 6u);

  MPEG2_PES pad;
  pad.stream_id = 0xBE;
  pad.padding_count = 10;
  ASSERT_EQ(WriteMpeg2Pes(w, pad, 0, false, false), S_OK);
  // A padding packet has no flag bytes, so its length is the padding alone.
  EXPECT_EQ(pad.PES_packet_length, 10u);
  EXPECT_EQ(w.MarkCount(), 0u);

  MpegBitStream r(buf.data(), w.position);
  MPEG2_PACK_HEADER back;
  ASSERT_EQ(ReadMpeg2PackWithSystemHeader(r, back), S_OK);
  EXPECT_EQ(ScrTicks(back.SCR), 27000000ull * 3 + 123);
  EXPECT_EQ(back.pack_stuffing_length, 2u);
  ASSERT_TRUE(back.system_header);
  EXPECT_EQ(back.system_header->record.packet_rate_restriction_flag, 1u);
  // The test sets no reserved bits, yet they come back as ones.
  EXPECT_EQ(back.system_header->record.reserved_bits, 0x7Fu);
  ASSERT_EQ(back.system_header->record.entries.size(), 1u);
  EXPECT_EQ(PStdBufferBytes(back.system_header->record.entries[0]->record.buffer_size), 232u * 1024);

  MPEG2_PES in;
  ASSERT_EQ(ReadMpeg2Pes(r, in, 0), S_OK);
  EXPECT_EQ(in.PES_packet_length, out.PES_packet_length);
  EXPECT_EQ(in.PES_header_data_length, out.PES_header_data_length);
  EXPECT_EQ(in.data_alignment_indicator, 1u);
  EXPECT_EQ(TimeStampValue(in.PTS), 48600u);
  EXPECT_EQ(TimeStampValue(in.DTS), 45000u);
  EXPECT_EQ(ScrTicks(in.ESCR), 2700u);
  EXPECT_EQ(in.pstd.PSTD_buffer_size, 232u);
  EXPECT_EQ(in.stuffing_count, 3u);
  ASSERT_EQ(in.payload.GetSize(), 6u);
  EXPECT_EQ(in.payload.GetData()[5], 6);
  EXPECT_EQ(Mpeg2PesHeaderSize(in), Mpeg2PesHeaderSize(out));

  MPEG2_PES padIn;
  ASSERT_EQ(ReadMpeg2Pes(r, padIn, 0), S_OK);
  // Padding does not come back in the field it was written from: the reader hands the ten bytes
  // over as payload and leaves padding_count at 0.
  EXPECT_EQ(padIn.payload.GetSize(), 10u);
  EXPECT_EQ(padIn.padding_count, 0u);
  EXPECT_EQ(r.position, w.position);
}

// 70000 bytes exceed the 65535 that a 16-bit length can state. The buffer is large enough for the
// whole packet, so the failure has to come from the length and not from a lack of room. No mark
// may stay on the stream after the failed write either.
TEST(Mpeg2Writer, PacketTooLongForItsLengthFieldFails) {
  std::vector<BYTE> big(70000, 0);
  std::vector<BYTE> buf(70100, 0);
  bank::BitStream w(buf.data(), buf.size());
  MPEG2_PES p;
  p.stream_id = 0xE0;
  p.payload.Set(big.data(), static_cast<DWORD>(big.size()), 0);
  EXPECT_EQ(WriteMpeg2Pes(w, p, 0, false, false), E_INVALIDARG);
  EXPECT_EQ(w.MarkCount(), 0u);
}

}  // namespace
