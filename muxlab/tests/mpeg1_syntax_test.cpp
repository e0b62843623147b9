/*
 * Checks the MPEG-1 pack header, system header and packet readers and writers against byte strings
 * built field by field. The table-driven tests compare the HRESULT of sound and broken variants,
 * and look at the parsed values when reading succeeds. The round-trip tests write structures
 * through bank::BitStream and read them back through an MpegBitStream that ends where the writing
 * stopped, so the reads have to follow the order of the writes. The last test also runs the MPEG-2
 * PES writer, since both writers treat a used-up payload alike.
 */
#include "bits_builder.h"
#include "reader_outcome.h"
#include "muxlab/mpeg_syntax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace MPEG;
using muxlab_test::Bits;

using muxlab_test::Attempt;
using muxlab_test::Outcome;

// Builds a 12-byte pack header: 4 bytes of start code, 5 of time stamp, and 3 that hold the 22-bit
// mux rate between two marker bits. The parameters replace the stamp prefix or one marker, so a
// case can break a single field. The mask limits the SCR to 33 bits; 0x123456789 already fits and
// stays as it is.
Bits Pack1(unsigned prefix = 2, unsigned m1 = 1, unsigned m4 = 1, unsigned m5 = 1) {
  Bits b;
  b.put(32, 0x1BA).stamp(prefix, 0x123456789ull & 0x1FFFFFFFF, m1).fields({{1, m4}, {22, 0x2A5A5}, {1, m5}});
  return b;
}

TEST(Mpeg1Pack, FieldChecks) {
  struct Case {
    const char* what;
    Bits bits;
    HRESULT hr;
  } cases[] = {
      {"sound", Pack1(), S_OK},
      {"SCR prefix 0011 is not checked", Pack1(3), S_OK},
      {"SCR marker 0", Pack1(2, 0), E_MPEG_SYNTAX},
      {"marker_bit4 0", Pack1(2, 1, 0), E_MPEG_SYNTAX},
      {"marker_bit5 0", Pack1(2, 1, 1, 0), E_MPEG_SYNTAX},
  };
  for (auto& c : cases) {
    MpegBitStream s(c.bits.data().data(), c.bits.size());
    MPEG1_PACK_HEADER pack;
    // Going through Attempt turns the call into an Outcome, so a failure that is raised and one
    // that is returned are compared in the same way.
    EXPECT_EQ(Attempt([&] { return ReadMpeg1PackHeader(s, pack); }).hr, c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_EQ(TimeStampValue(pack.SCR), 0x123456789ull & 0x1FFFFFFFF);
      EXPECT_EQ(pack.program_mux_rate, 0x2A5A5u);
      EXPECT_EQ(s.position, 12u);
    }
  }
}

// The stream is one byte short of the 12-byte header. The call is made without Attempt, so the
// boundary code has to arrive as a plain return value, and position 0 shows that nothing was
// consumed first.
TEST(Mpeg1Pack, ShortHeaderReturnsBoundaryWithoutReading) {
  const Bits b = Pack1();
  MpegBitStream s(b.data().data(), 11);
  MPEG1_PACK_HEADER pack;
  EXPECT_EQ(ReadMpeg1PackHeader(s, pack), E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(s.position, 0u);
}

// headerLength is written as given, not derived from entries, so the two can disagree on purpose.
// It counts the bytes after its own field: 6 fixed ones and 3 per entry, which makes 12 for two
// entries. Entry i gets buffer bound 46 + i, so the entries can be told apart.
Bits System1(unsigned headerLength, int entries, unsigned reserved = 0xFF, unsigned code = 0x1BB,
             unsigned m1 = 1, unsigned m3 = 1) {
  Bits b;
  b.fields({{32, code}, {16, headerLength}, {1, m1}, {22, 1000}, {1, 1}, {6, 2}, {1, 1}, {1, 0}, {1, 1}, {1, 0},
            {1, m3}, {5, 1}, {8, reserved}});
  for (int i = 0; i < entries; ++i) b.fields({{8, 0xE0u + i}, {2, 3}, {1, 1}, {13, 46u + i}});
  return b;
}

// The entry count follows from the length: (12 - 6) / 3 = 2, and a length of 13 leaves one odd
// byte that makes no third entry. A length of 5 cannot hold the fixed part and is a syntax error,
// while 6 + 3 * 1000 is a possible length that outruns the single entry present, so it ends in the
// boundary error.
TEST(Mpeg1SystemHeaderReader, FieldChecksAndEntryCounts) {
  struct Case {
    const char* what;
    Bits bits;
    HRESULT hr;
    size_t entries;
  } cases[] = {
      {"two entries", System1(12, 2), S_OK, 2},
      {"length 13 still two", System1(13, 2).bytes({0}), S_OK, 2},
      {"length 6 none", System1(6, 0), S_OK, 0},
      {"reserved bits", System1(6, 0, 0x7F), E_MPEG_SYNTAX, 0},
      {"start code", System1(6, 0, 0xFF, 0x1BC), E_MPEG_SYNTAX, 0},
      {"marker_bit1", System1(6, 0, 0xFF, 0x1BB, 0), E_MPEG_SYNTAX, 0},
      {"marker_bit3", System1(6, 0, 0xFF, 0x1BB, 1, 0), E_MPEG_SYNTAX, 0},
      {"length below the fixed part", System1(5, 0), E_MPEG_SYNTAX, 0},
      {"entries beyond the data", System1(6 + 3 * 1000, 1), E_BITSTREAM_BOUNDARY, 0},
  };
  for (auto& c : cases) {
    MpegBitStream s(c.bits.data().data(), c.bits.size());
    auto h = MakeRef<Mpeg1SystemHeader>();
    EXPECT_EQ(Attempt([&] { return ReadMpeg1SystemHeader(s, *h); }).hr, c.hr) << c.what;
    if (c.hr != S_OK) continue;
    ASSERT_EQ(h->record.entries.size(), c.entries) << c.what;
    EXPECT_EQ(h->record.rate_bound, 1000u);
    EXPECT_EQ(h->record.audio_bound, 2u);
    // The sound cases have two entries or none. A case with exactly one would pass this condition
    // and index past the end of the list.
    if (c.entries) {
      EXPECT_EQ(h->record.entries[1]->record.buffer_size.PSTD_buffer_size_bound, 47u);
    }
  }
  // A header without entries empties a list that already holds some.
  auto h = MakeRef<Mpeg1SystemHeader>();
  h->record.entries.push_back(MakeRef<PStdBufferInfo>());
  const Bits none = System1(6, 0);
  MpegBitStream s(none.data().data(), none.size());
  ASSERT_EQ(ReadMpeg1SystemHeader(s, *h), S_OK);
  EXPECT_TRUE(h->record.entries.empty());
}

// A packet: start code, length, then the body bytes given.
Bits Packet1(unsigned id, unsigned length, const Bits& body) {
  // The length field takes the value given, not the size of the body, so a case can declare more
  // or fewer bytes than follow.
  Bits b;
  b.fields({{24, 1}, {8, id}, {16, length}});
  for (auto byte : body.data()) b.put(8, byte);
  return b;
}

// The declared length covers what follows the length field: 16 stuffing bytes, the 0F byte and one
// data byte make 18. Header fields that outgrow it, such as a 5-byte PTS in a packet of length 3,
// are a syntax error; data that ends before it is a boundary error. A first byte of 0x80 starts no
// header field and stays in the payload, hence the size of 2 in that case.
TEST(Mpeg1PacketReader, BodyCases) {
  struct Case {
    const char* what;
    Bits bits;
    HRESULT hr;
    std::string message;
    DWORD stuffing;
    bool stdBuffer;
    DWORD kind;
    DWORD payload;
  } cases[] = {
      {"0F then data", Packet1(0xE0, 4, Bits().bytes({0x0F, 1, 2, 3})), S_OK, "", 0, false, 0, 3},
      {"length 0", Packet1(0xE0, 0, Bits()), E_MPEG_SYNTAX, std::string(kZeroPacketLength), 0, false, 0, 0},
      {"16 stuffing", Packet1(0xC0, 18, Bits().repeat(16, 0xFF).bytes({0x0F, 9})), S_OK, "", 16, false, 0, 1},
      {"17 stuffing", Packet1(0xC0, 19, Bits().repeat(17, 0xFF).bytes({0x0F, 9})), E_MPEG_SYNTAX,
       std::string(kTooMuchStuffing), 0, false, 0, 0},
      {"padding counts its bytes as stuffing", Packet1(0xBE, 20, Bits().repeat(20, 0xFF)), E_MPEG_SYNTAX,
       std::string(kTooMuchStuffing), 0, false, 0, 0},
      {"STD buffer and PTS", Packet1(0xE0, 9, Bits().fields({{2, 1}, {1, 1}, {13, 46}}).stamp(2, 900000).bytes({7, 8})),
       S_OK, "", 0, true, 2, 2},
      {"PTS and DTS", Packet1(0xE0, 11, Bits().stamp(3, 1000).stamp(1, 900).bytes({5})), S_OK, "", 0, false, 3, 1},
      {"PTS marker 0", Packet1(0xE0, 6, Bits().stamp(2, 1000, 1, 0).bytes({5})), E_MPEG_SYNTAX, "", 0, false, 0, 0},
      {"PTS cut by the data", Packet1(0xE0, 6, Bits().bytes({0x21, 0, 1})), E_BITSTREAM_BOUNDARY, "", 0, false, 0, 0},
      {"payload cut by the data", Packet1(0xE0, 10, Bits().bytes({0x0F, 1, 2})), E_BITSTREAM_BOUNDARY, "", 0, false, 0,
       0},
      {"header longer than packet_length", Packet1(0xE0, 3, Bits().stamp(2, 5).bytes({1})), E_MPEG_SYNTAX, "", 0,
       false, 0, 0},
      {"other prefix reads nothing", Packet1(0xE0, 2, Bits().bytes({0x80, 0x66})), S_OK, "", 0, false, 0, 2},
      {"only 5 bytes", Bits().bytes({0, 0, 1, 0xE0, 0}), E_BITSTREAM_BOUNDARY, "", 0, false, 0, 0},
  };
  for (auto& c : cases) {
    MpegBitStream s(c.bits.data().data(), c.bits.size());
    MPEG1_PACKET p;
    const Outcome o = Attempt([&] { return ReadMpeg1Packet(s, p, 0); });
    EXPECT_EQ(o.hr, c.hr) << c.what;
    // An empty message in the table means the text is not compared, not that it has to be empty.
    if (!c.message.empty()) {
      EXPECT_EQ(o.message, c.message) << c.what;
    }
    if (c.hr != S_OK) continue;
    EXPECT_EQ(p.stuffing_count, c.stuffing) << c.what;
    EXPECT_EQ(bool(p.std_buffer), c.stdBuffer) << c.what;
    EXPECT_EQ(Mpeg1PacketHeader().record.PTS.marker_bsl, 0u);
    // Folds marker_bsl values other than 2 (PTS) and 3 (PTS and DTS) into 0, so cases without a
    // time stamp do not depend on which other value the reader stores.
    EXPECT_EQ(p.PTS.marker_bsl == 2 || p.PTS.marker_bsl == 3 ? p.PTS.marker_bsl : 0u, c.kind) << c.what;
    EXPECT_EQ(p.payload.GetSize(), c.payload) << c.what;
    // Holds because each sound case ends with its packet; a case with trailing bytes would need
    // its own expected position.
    EXPECT_EQ(s.position, c.bits.size()) << c.what;
  }
}

TEST(Mpeg1PacketReader, PayloadModes) {
  const Bits b = Packet1(0xC0, 4, Bits().bytes({0x0F, 1, 2, 3}));
  // In mode 0 the payload points into the source buffer, which therefore has to outlive the
  // packet; in mode 1 it lies elsewhere. The data starts at offset 7, after 6 bytes of start code,
  // id and length and the 0F byte.
  for (int mode : {0, 1}) {
    MpegBitStream s(b.data().data(), b.size());
    MPEG1_PACKET p;
    ASSERT_EQ(ReadMpeg1Packet(s, p, mode), S_OK);
    EXPECT_EQ(p.payload.GetData() == b.data().data() + 7, mode == 0);
    EXPECT_EQ(p.payload.GetData()[2], 3);
  }
}

// An empty packet takes 6 fixed bytes and the 0F byte. Two time stamps replace that byte with 10,
// so 6 + 2 + 2 + 10 = 20. Marker 5 adds neither stamps nor the single byte, which leaves 6 + 2 + 2
// = 10.
TEST(Mpeg1Sizes, PacketHeaderSize) {
  MPEG1_PACKET p;
  EXPECT_EQ(Mpeg1PacketHeaderSize(p), 7);
  p.stuffing_count = 2;
  p.std_buffer = MakeRef<PStdBufferSize>();
  SetTimeStamp(p.PTS, 3, 0);
  EXPECT_EQ(Mpeg1PacketHeaderSize(p), 20);
  SetTimeStamp(p.PTS, 5, 0);
  EXPECT_EQ(Mpeg1PacketHeaderSize(p), 10);
  EXPECT_EQ(SystemHeaderSize(2), 18);
}

TEST(Mpeg1RoundTrip, PackSystemHeaderAndPackets) {
  std::vector<BYTE> buf(512, 0);
  bank::BitStream w(buf.data(), buf.size());
  MPEG1_PACK_HEADER pack;
  SetTimeStamp(pack.SCR, 2, 123456);
  pack.program_mux_rate = 3528;
  pack.system_header = MakeRef<Mpeg1SystemHeader>();
  auto& sh = pack.system_header->record;
  // Set by hand as 6 + 2 * 3, so it has to be kept in step with the two entries pushed below.
  sh.header_length = 12;
  sh.rate_bound = 3528;
  sh.audio_bound = 1;
  sh.video_bound = 1;
  sh.CSPS_flag = 1;
  // The last argument is a size in bytes. Scale 1 counts units of 1024 and scale 0 units of 128,
  // so the bounds are 46 and 32.
  sh.entries.push_back(MakeRef<PStdBufferInfo>(0xE0, 3, 1, 46 * 1024));
  sh.entries.push_back(MakeRef<PStdBufferInfo>(0xC0, 3, 0, 32 * 128));
  WriteMpeg1PackHeader(w, pack);
  EXPECT_EQ(w.position, 12u + 18u);

  const BYTE data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  MPEG1_PACKET out;
  out.stream_id = 0xE0;
  out.stuffing_count = 2;
  out.std_buffer = MakeRef<PStdBufferSize>();
  SetPStdBufferSize(out.std_buffer->record, 1, 1, 46 * 1024);
  // The largest 33-bit value, which would show a lost top bit.
  SetTimeStamp(out.PTS, 3, 0x1FFFFFFFFull);
  SetTimeStamp(out.DTS, 1, 45000);
  out.payload.Set(data, sizeof data, 0);
  // A count of 0 writes the whole remaining payload. The writer fills in packet_length itself, as
  // the next check shows.
  ASSERT_EQ(WriteMpeg1Packet(w, out, 0, false), S_OK);
  EXPECT_EQ(out.packet_length, 2u + 2u + 10u + 8u);

  MPEG1_PACKET pad;
  pad.stream_id = 0xE0;
  pad.payload.Set(data, sizeof data, 0);
  ASSERT_EQ(WriteMpeg1Packet(w, pad, 3, false), S_OK);  // three bytes of the payload
  EXPECT_EQ(pad.packet_length, 4u);
  EXPECT_EQ(w.MarkCount(), 0u);

  // The reader ends at the last written byte, so reading too far fails instead of returning the
  // zeros left in the buffer.
  MpegBitStream r(buf.data(), w.position);
  MPEG1_PACK_HEADER back;
  ASSERT_EQ(ReadMpeg1PackHeader(r, back), S_OK);
  EXPECT_EQ(TimeStampValue(back.SCR), 123456u);
  EXPECT_EQ(back.program_mux_rate, 3528u);
  auto sys = MakeRef<Mpeg1SystemHeader>();
  // The pack reader stops after its 12 bytes, so the system header needs its own call before the
  // packets can be read.
  ASSERT_EQ(ReadMpeg1SystemHeader(r, *sys), S_OK);
  ASSERT_EQ(sys->record.entries.size(), 2u);
  EXPECT_EQ(sys->record.entries[0]->record.stream_id, 0xE0u);
  EXPECT_EQ(PStdBufferBytes(sys->record.entries[0]->record.buffer_size), 46u * 1024);
  EXPECT_EQ(PStdBufferBytes(sys->record.entries[1]->record.buffer_size), 32u * 128);
  EXPECT_EQ(sys->record.CSPS_flag, 1u);

  MPEG1_PACKET in;
  ASSERT_EQ(ReadMpeg1Packet(r, in, 1), S_OK);
  EXPECT_EQ(in.packet_length, out.packet_length);
  EXPECT_EQ(in.stuffing_count, 2u);
  ASSERT_TRUE(in.std_buffer);
  EXPECT_EQ(in.std_buffer->record.PSTD_buffer_size_bound, 46u);
  EXPECT_EQ(TimeStampValue(in.PTS), 0x1FFFFFFFFull);
  EXPECT_EQ(TimeStampValue(in.DTS), 45000u);
  ASSERT_EQ(in.payload.GetSize(), 8u);
  EXPECT_EQ(in.payload.GetData()[7], 8);
  MPEG1_PACKET in2;
  ASSERT_EQ(ReadMpeg1Packet(r, in2, 0), S_OK);
  EXPECT_EQ(in2.payload.GetSize(), 3u);
  EXPECT_EQ(r.position, w.position);
}

TEST(Mpeg1Writer, PaddingAndShortPayload) {
  std::vector<BYTE> buf(64, 0);
  bank::BitStream w(buf.data(), buf.size());
  MPEG1_PACKET pad;
  pad.stream_id = 0xBE;
  pad.padding_count = 5;
  ASSERT_EQ(WriteMpeg1Packet(w, pad, 0, false), S_OK);
  EXPECT_EQ(pad.packet_length, 6u);  // the 0F byte and five bytes of padding
  const BYTE data[2] = {1, 2};
  MPEG1_PACKET p;
  p.stream_id = 0xC0;
  p.payload.Set(data, 2, 0);
  // A request for more bytes than the payload holds is refused, not shortened.
  EXPECT_EQ(WriteMpeg1Packet(w, p, 3, false), E_UNEXPECTED);
  // A buffer too small for the packet raises the boundary failure.
  BYTE tiny[5] = {};
  // Five bytes cannot even hold the start code and the length field, which take six.
  bank::BitStream t(tiny, sizeof tiny);
  EXPECT_EQ(Attempt([&] { return WriteMpeg1Packet(t, pad, 0, true); }).hr, E_BITSTREAM_BOUNDARY);
}

}  // namespace

namespace {

// private_stream_2 carries data only: bytes that would read as stuffing, buffer fields or a
// time stamp in another stream are its data, and a written packet reads back whole.
TEST(Mpeg1RoundTrip, PrivateStream2KeepsItsData) {
  const std::vector<std::vector<BYTE>> payloads = {
      {0xFF, 0xFF, 0x41, 0x00, 0x21, 0x00, 0x01, 0x00, 0x01},  // stuffing, buffer fields, PTS
      {0x0F, 1, 2, 3},                                          // the no-time-stamp byte
      {0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1, 9},                  // PTS and DTS
  };
  for (const auto& data : payloads) {
    SCOPED_TRACE(data.size());
    std::vector<BYTE> buf(64, 0);
    bank::BitStream w(buf.data(), buf.size());
    MPEG1_PACKET out;
    out.stream_id = 0xBF;
    out.payload.Set(data.data(), static_cast<DWORD>(data.size()), 0);
    ASSERT_EQ(WriteMpeg1Packet(w, out, 0, false), S_OK);
    // The length equals the data size: no 0F byte is put in front for this stream, unlike for 0xC0
    // or 0xE0.
    EXPECT_EQ(out.packet_length, data.size());
    MpegBitStream r(buf.data(), w.position);
    MPEG1_PACKET in;
    ASSERT_EQ(Attempt([&] { return ReadMpeg1Packet(r, in, 1); }).hr, S_OK);
    EXPECT_EQ(in.stream_id, 0xBFu);
    EXPECT_EQ(in.stuffing_count, 0u);
    EXPECT_FALSE(in.std_buffer);
    EXPECT_EQ(in.PTS.marker_bsl, 0u);
    ASSERT_EQ(in.payload.GetSize(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), in.payload.GetData()));
    EXPECT_EQ(r.position, w.position);
  }
}

// A payload that holds bytes and has given them all to earlier packets leaves nothing for
// the next one: both writers fail instead of writing a packet without its data. A packet
// that never had data is written as its header.
TEST(PacketWriters, AUsedUpPayloadIsAFailure) {
  const BYTE data[4] = {1, 2, 3, 4};
  std::vector<BYTE> buf(256, 0);
  bank::BitStream w(buf.data(), buf.size());
  MPEG1_PACKET p1;
  p1.stream_id = 0xC0;
  MPEG2_PES p2;
  p2.stream_id = 0xC0;
  // The lambdas and payload pointers refer to p1 and p2 themselves, so what one write consumes is
  // gone for the next, and the order of the calls in the loop matters.
  struct Writer {
    const char* what;
    CPacketPayload* payload;
    std::function<HRESULT(DWORD)> write;
  } writers[] = {
      {"MPEG-1 packet", &p1.payload, [&](DWORD n) { return WriteMpeg1Packet(w, p1, n, false); }},
      {"MPEG-2 PES", &p2.payload, [&](DWORD n) { return WriteMpeg2Pes(w, p2, n, false, false); }},
  };
  for (Writer& x : writers) {
    SCOPED_TRACE(x.what);
    EXPECT_EQ(x.write(0), S_OK);  // no data: the header alone
    EXPECT_EQ(x.write(1), E_UNEXPECTED);
    x.payload->Set(data, sizeof data, 0);
    EXPECT_EQ(x.write(3), S_OK);
    EXPECT_EQ(x.write(0), S_OK);  // the last byte
    EXPECT_EQ(x.payload->GetRemaining(), 0u);
    // The same call succeeded at the top of the loop. The difference is that the payload now holds
    // data of which nothing remains.
    EXPECT_EQ(x.write(0), E_UNEXPECTED);
    EXPECT_EQ(x.write(1), E_UNEXPECTED);
  }
}

}  // namespace
