/*
 * Drives the bit reader and writer over small byte arrays and checks the values, the error codes
 * and where the stream stands afterwards. Position and bit offset together are the state under
 * test: a refused read, seek or write must leave them alone, while a failed value check has
 * already moved past its field. Errors that are raised go through ThrownCode, so they can be
 * compared like returned results. Within a test the steps build on one another, since they share
 * one stream.
 */
#include "muxlab/bit_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using MPEG::MpegBitStream;

// Turns a raised bit stream error into its code. The return value of fn is dropped, so S_OK here
// means only that nothing was raised. Another exception type passes through and fails the test.
HRESULT ThrownCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const bank::BitStreamException& e) {
    return e.hr();
  }
  return S_OK;
}

TEST(BitStream, ReadsFieldsMostSignificantBitFirst) {
  const BYTE d[] = {0xAB, 0xCD};
  MpegBitStream s(d, 2);
  EXPECT_EQ(s.ReadBits(12), 0xABCu);
  EXPECT_EQ(s.position, 1u);
  EXPECT_EQ(s.bitOffset, 4);
  EXPECT_EQ(s.ReadBits(4), 0xDu);
  EXPECT_EQ(s.position, 2u);
  EXPECT_EQ(s.bitOffset, 0);
}

// After the first bit, 32 bits span five bytes: 7 from 0x7F, 24 from the three 0xFF and the top
// bit of 0x80. The 7 bits left are zero.
TEST(BitStream, ReadsThirtyTwoBitsAtAnOddOffset) {
  const BYTE d[] = {0x7F, 0xFF, 0xFF, 0xFF, 0x80};
  MpegBitStream s(d, 5);
  s.ReadBits(1);
  EXPECT_EQ(s.ReadBits(32), 0xFFFFFFFFu);
  EXPECT_EQ(s.PeekBits(7), 0u);
}

TEST(BitStream, AvailableCountsAPartlyReadByte) {
  const BYTE d[4] = {};
  MpegBitStream s(d, 4);
  // At byte 3, bit 7, 31 of the 32 bits are used, so one bit is available and two are not.
  s.position = 3;
  s.bitOffset = 7;
  EXPECT_EQ(s.Available(1), S_OK);
  EXPECT_EQ(s.Available(2), E_BITSTREAM_BOUNDARY);
  s.position = 4;
  s.bitOffset = 0;
  EXPECT_EQ(s.Available(0), S_OK);
  EXPECT_EQ(s.AvailableBytes(1), E_BITSTREAM_BOUNDARY);
  // A count this large would wrap if it were turned into bits or added to the position, yet it
  // must still be refused.
  EXPECT_EQ(s.AvailableBytes(~0ull), E_BITSTREAM_BOUNDARY);
}

TEST(BitStream, ReadsPastTheEndRaiseAndLeaveThePosition) {
  const BYTE d[] = {0x12, 0x34};
  MpegBitStream s(d, 2);
  s.ReadBits(4);
  // 12 of the 16 bits are left, so 13 are one too many.
  EXPECT_EQ(ThrownCode([&] { s.ReadBits(13); }), E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(s.position, 0u);
  EXPECT_EQ(s.bitOffset, 4);
  BYTE out[2];
  EXPECT_EQ(ThrownCode([&] { s.ReadBytes(2, out); }), E_BITSTREAM_BOUNDARY);
  CDataBuffer b;
  EXPECT_EQ(ThrownCode([&] { s.ReadPayload(2, b, 0); }), E_BITSTREAM_BOUNDARY);
  // One byte fits in the remaining bits, so it is the mode 7 that is refused here, by a returned
  // code and not an exception.
  EXPECT_EQ(s.ReadPayload(1, b, 7), E_UNEXPECTED);
}

TEST(BitStream, SeekAllowsTheEndButNotBeyond) {
  const BYTE d[3] = {};
  MpegBitStream s(d, 3);
  EXPECT_EQ(ThrownCode([&] { s.Seek(3); }), S_OK);
  EXPECT_EQ(ThrownCode([&] { s.Seek(4); }), E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(s.position, 3u);
  // From position 3, going back 4 would land before the first byte; going back 3 lands exactly on
  // it.
  EXPECT_EQ(ThrownCode([&] { s.Skip(-4); }), E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(ThrownCode([&] { s.Skip(-3); }), S_OK);
  EXPECT_EQ(s.position, 0u);
}

TEST(BitStream, MarksAreNumberedAndRestoreTheState) {
  const BYTE d[8] = {};
  MpegBitStream s(d, 8);
  s.position = 2;
  s.tag = 7;
  EXPECT_EQ(s.PushMark(), 1);
  s.position = 5;
  s.tag = 9;
  EXPECT_EQ(s.PushMark(), 2);
  EXPECT_TRUE(s.PopMark(1, true));
  EXPECT_EQ(s.position, 2u);
  EXPECT_EQ(s.tag, 7u);
  // Popping mark 1 took it off the list but left mark 2, which was pushed later.
  EXPECT_FALSE(s.PopMark(1, true));
  EXPECT_EQ(s.PushMark(), 3);  // one more than the largest id in use
  s.size = 4;                  // the data shrank below mark 2
  // Mark 2 holds position 5, which now lies beyond the 4 bytes of data, so restoring it must
  // raise.
  EXPECT_EQ(ThrownCode([&] { s.PopMark(2, true); }), E_BITSTREAM_BOUNDARY);
}

TEST(BitStream, NextStartCodeCases) {
  struct Case {
    std::vector<BYTE> data;
    ULONGLONG start;
    BYTE bit;
    bool stay;
    HRESULT hr;
    ULONGLONG offset;
    DWORD code;
    ULONGLONG positionAfter;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x01, 0xBA}, 0, 0, false, S_OK, 1, 0x1BA, 0},
      {{0x00, 0x00, 0x00, 0x01, 0xBA}, 0, 0, true, S_OK, 1, 0x1BA, 1},
      // A partly read first byte is passed over: the code at byte 0 is not seen.
      {{0x00, 0x00, 0x01, 0xE0, 0x00}, 0, 3, true, E_BITSTREAM_BOUNDARY, 0, 0x0001E000, 2},
      {{0x00, 0x00, 0x01}, 0, 0, true, E_BITSTREAM_BOUNDARY, 0, 0, 0},
      {{}, 0, 0, true, E_BITSTREAM_BOUNDARY, 0, 0, 0},
      {{0x01}, 1, 0, false, E_BITSTREAM_BOUNDARY, 0, 0, 1},
      {{0x00, 0x00, 0x01, 0xB3}, 0, 0, true, S_OK, 0, 0x1B3, 0},
  };
  for (const Case& c : cases) {
    MpegBitStream s(c.data.data(), c.data.size());
    s.position = c.start;
    s.bitOffset = c.bit;
    DWORD code = 0;
    // Preset to a value no case expects, which shows that a failed search also writes the offset,
    // as 0.
    ULONGLONG offset = 99;
    EXPECT_EQ(s.NextStartCode(&code, &offset, c.stay), c.hr) << c.data.size();
    EXPECT_EQ(offset, c.offset);
    // A zero in the table means the code is not checked, as when the data is too short to hold
    // one.
    if (c.code) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(s.position, c.positionAfter);
    // A mark left behind by the search would pile up over repeated calls.
    EXPECT_EQ(s.MarkCount(), 0u);
  }
}

TEST(BitStream, FindCodeForwardAndBackward) {
  const BYTE d[] = {0x00, 0x00, 0x01, 0xBA, 0x11, 0x00, 0x00, 0x01, 0xE0, 0x22};
  MpegBitStream s(d, sizeof d);
  ULONGLONG off = 0;
  // With a last argument of 1 the search only reports the offset; with 0 it also moves the stream
  // to the code.
  EXPECT_EQ(s.FindCodeForward(0x1E0, &off, 1), S_OK);
  EXPECT_EQ(off, 5u);
  EXPECT_EQ(s.position, 0u);
  EXPECT_EQ(s.FindCodeForward(0x1E0, &off, 0), S_OK);
  EXPECT_EQ(s.position, 5u);
  off = 77;
  EXPECT_EQ(s.FindCodeForward(0x1BB, &off, 1), E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(off, 77u);

  s.position = sizeof d;
  EXPECT_EQ(s.FindCodeBackward(0x1BA, &off, 1), S_OK);
  EXPECT_EQ(off, 0u);  // a code that starts at offset 0 is found
  EXPECT_EQ(s.position, sizeof d);
  // The code covers bytes 0 to 3, so from position 3 it is not wholly behind the stream and is not
  // found.
  s.position = 3;
  EXPECT_EQ(s.FindCodeBackward(0x1BA, &off, 1), E_BITSTREAM_BOUNDARY);
}

TEST(BitStream, WritesOrIntoClearedBytesAndWarnsOnWideValues) {
  BYTE d[6] = {};
  bank::BitStream s(d, sizeof d);
  testing::internal::CaptureStderr();
  // 9 is 1001 in binary and does not fit in 3 bits: a warning is printed and the low bits 001 are
  // written.
  s.WriteBits(3, 9);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("warning:"), std::string::npos);
  EXPECT_EQ(d[0], 0x20);  // 001 at the top
  s.bitOffset = 0;
  s.position = 1;
  testing::internal::CaptureStderr();
  s.WriteBits(32, 0x1BA);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d[1], 0x00);
  EXPECT_EQ(d[3], 0x01);
  EXPECT_EQ(d[4], 0xBA);
  EXPECT_EQ(ThrownCode([&] { s.WriteBits(9, 0); }), E_BITSTREAM_BOUNDARY);
  EXPECT_EQ(ThrownCode([&] { s.FillBytes(2, 0xFF); }), E_BITSTREAM_BOUNDARY);
  // The two refused writes left the position at 5, so this byte still lands in d[5].
  s.FillBytes(1, 0xFF);
  EXPECT_EQ(d[5], 0xFF);
}

TEST(MpegBitStream, ChecksRaiseSyntaxAfterConsumingTheField) {
  const BYTE d[] = {0x80};
  MpegBitStream s(d, 1);
  // The top two bits of 0x80 are 10, which is 2 and not the expected 1. The offset is 2
  // afterwards, so a caller that catches the error stands after the field.
  EXPECT_EQ(ThrownCode([&] { s.ReadExpect(2, 1); }), E_MPEG_SYNTAX);
  EXPECT_EQ(s.bitOffset, 2);
  EXPECT_EQ(ThrownCode([&] { s.Expect(1, 2); }), E_MPEG_SYNTAX);
  EXPECT_EQ(s.Expect(3, 3), 3u);
}

TEST(MpegBitStream, FieldNames) {
  EXPECT_EQ(MPEG::FieldNameOf("pack_header->program_mux_rate"), "program_mux_rate");
  EXPECT_EQ(MPEG::FieldNameOf("a.b->c.d"), "d");
  EXPECT_EQ(MPEG::FieldNameOf("plain"), "plain");
}

}  // namespace
