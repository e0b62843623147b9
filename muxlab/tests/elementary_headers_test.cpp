/*
 * Builds video and audio headers bit by bit, reads them back and checks fields, lengths and error
 * codes. Sequence supplies the common sequence header, to which the video sequence tests append
 * extensions, user data or a group start code. Malformed fields must give a syntax error and cut
 * data a boundary error. Attempt is used where a reader may raise, so that its outcome can be
 * compared as a result code.
 */
#include "bits_builder.h"
#include "muxlab/elementary_headers.h"
#include "reader_outcome.h"

#include <gtest/gtest.h>

namespace {

using namespace MPEG;
using muxlab_test::Attempt;
using muxlab_test::Bits;

// The fields up to the second load flag add up to 96 bits, or 12 bytes. The first matrix goes
// between the two flags, so it starts at bit 95, off a byte boundary. Its values run from 8 to 71,
// which makes a shifted or cut matrix show in the last entry.
Bits Sequence(unsigned marker, unsigned loadIntra, unsigned loadNonIntra) {
  Bits b;
  b.fields({{32, 0x1B3}, {12, 720}, {12, 480}, {4, 2}, {4, 4}, {18, 2000}, {1, marker}, {10, 112}, {1, 0},
            {1, loadIntra}});
  for (unsigned i = 0; loadIntra && i < 64; ++i) b.put(8, i + 8);
  b.put(1, loadNonIntra);
  for (unsigned i = 0; loadNonIntra && i < 64; ++i) b.put(8, 16);
  return b;
}

TEST(SequenceHeader, LengthAndMatrices) {
  struct Case {
    unsigned intra, nonIntra;
    // Each loaded matrix adds 64 bytes to the 12: 76 with one, 140 with both.
    ULONGLONG bitsRead;
  } cases[] = {{0, 0, 12 * 8}, {1, 1, 140 * 8}, {1, 0, 76 * 8}};
  for (auto c : cases) {
    const Bits b = Sequence(1, c.intra, c.nonIntra);
    MpegBitStream s(b.data().data(), b.size());
    SEQUENCE_HEADER h;
    ASSERT_EQ(Attempt([&] { return ReadSequenceHeader(s, h); }).hr, S_OK);
    EXPECT_EQ(s.position * 8 + s.bitOffset, c.bitsRead) << c.intra << c.nonIntra;
    EXPECT_EQ(h.horizontal_size_value, 720u);
    EXPECT_EQ(h.frame_rate_code, 4u);
    // A matrix that is not loaded reads as zeros here; the reader fills in no default values.
    EXPECT_EQ(h.intra_quantiser_matrix[63], c.intra ? 71u : 0u);
    EXPECT_EQ(h.non_intra_quantiser_matrix[0], c.nonIntra ? 16u : 0u);
  }
  const Bits bad = Sequence(0, 0, 0);
  MpegBitStream s(bad.data().data(), bad.size());
  SEQUENCE_HEADER h;
  EXPECT_EQ(Attempt([&] { return ReadSequenceHeader(s, h); }).hr, E_MPEG_SYNTAX);
  // Seven bytes end before the wrong marker, at bit 82, is reached, so the shortage is what gets
  // reported.
  MpegBitStream cut(bad.data().data(), 7);
  EXPECT_EQ(Attempt([&] { return ReadSequenceHeader(cut, h); }).hr, E_BITSTREAM_BOUNDARY);
}

TEST(VideoSequence, Mpeg2ExtensionsAndUserDataStopAtTheGop) {
  Bits b = Sequence(1, 0, 0);
  b.fields({{32, 0x1B5}, {4, 1}, {8, 0x48}, {1, 0}, {2, 1}, {2, 0}, {2, 0}, {12, 0}, {1, 1}, {8, 0}, {1, 0}, {2, 0},
            {5, 0}});
  // The three zero bits at the end fill up the last byte, so that the next start code is byte
  // aligned.
  b.fields({{32, 0x1B5}, {4, 2}, {3, 2}, {1, 1}, {8, 1}, {8, 1}, {8, 1}, {14, 720}, {1, 1}, {14, 480}, {3, 0}});
  b.put(32, 0x1B2).bytes({'a', 'b', 'c'});
  b.put(32, 0x1B8).bytes({0, 8, 0, 0});
  const auto& d = b.data();
  // Mode 0 leaves the user data unowned and mode 1 makes the buffer own it. In both the reader
  // stops in front of the group start code without consuming it.
  for (int mode : {0, 1}) {
    MpegBitStream s(d.data(), d.size());
    VIDEO_SEQUENCE v;
    ASSERT_EQ(Attempt([&] { return ReadVideoSequence(s, v, mode); }).hr, S_OK);
    EXPECT_EQ(v.sequence_extension.profile_and_level_indication, 0x48u);
    EXPECT_EQ(v.display_extension.display_horizontal_size, 720u);
    EXPECT_EQ(v.display_extension.colour_primaries, 1);
    ASSERT_EQ(v.user_data.data.GetSize(), 3u);
    EXPECT_EQ(v.user_data.data.GetData()[2], 'c');
    EXPECT_EQ(v.user_data.data.IsOwned(), mode == 1);
    EXPECT_EQ(s.PeekBits(32), 0x1B8u);
  }
}

TEST(VideoSequence, Mpeg1IsReportedAndKeepsTheHeader) {
  Bits b = Sequence(1, 0, 0);
  b.put(32, 0x1B8);
  MpegBitStream s(b.data().data(), b.size());
  VIDEO_SEQUENCE v;
  // The missing extension comes back as a result, not an exception, and the sequence header read
  // before it stays usable.
  EXPECT_EQ(ReadVideoSequence(s, v, 0), E_MPEG_NO_SEQUENCE_EXTENSION);
  EXPECT_EQ(v.sequence_header.vertical_size_value, 480u);
}

// The fixed fields take 11 bits and the two 3-bit fields 6, which gives 17; the enable flag adds
// one bit between them. The 8 zero bits at the end are padding that the reader must leave unread.
TEST(ScalableExtension, TemporalLengths) {
  for (unsigned enable : {0u, 1u}) {
    Bits b;
    b.fields({{4, 5}, {2, 3}, {4, 1}, {1, enable}});
    if (enable) b.put(1, 1);
    b.fields({{3, 5}, {3, 6}, {8, 0}});
    MpegBitStream s(b.data().data(), b.size());
    SEQUENCE_SCALABLE_EXTENSION h;
    ASSERT_EQ(ReadSequenceScalableExtension(s, h), S_OK);
    EXPECT_EQ(s.position * 8 + s.bitOffset, enable ? 18u : 17u);
    EXPECT_EQ(h.picture_mux_order, 5u);
    EXPECT_EQ(h.picture_mux_factor, 6u);
  }
  Bits spatial;
  // The zero bit between 360 and 240 is a marker that must be 1.
  spatial.fields({{4, 5}, {2, 1}, {4, 0}, {14, 360}, {1, 0}, {14, 240}, {20, 0}, {6, 0}});
  MpegBitStream s(spatial.data().data(), spatial.size());
  SEQUENCE_SCALABLE_EXTENSION h;
  EXPECT_EQ(Attempt([&] { return ReadSequenceScalableExtension(s, h); }).hr, E_MPEG_SYNTAX);
}

TEST(UserData, NeedsAFollowingStartCodeAndItsOwnCode) {
  // User data has no length field; it ends at the next start code, so without one its end is
  // unknown.
  const BYTE noEnd[] = {0, 0, 1, 0xB2, 'x', 'y'};
  MpegBitStream s(noEnd, sizeof noEnd);
  USER_DATA u;
  EXPECT_EQ(Attempt([&] { return ReadUserData(s, u, 0); }).hr, E_BITSTREAM_BOUNDARY);
  const BYTE wrong[] = {0, 0, 1, 0xB3, 0, 0, 1, 0xB8};
  MpegBitStream w(wrong, sizeof wrong);
  EXPECT_EQ(Attempt([&] { return ReadUserData(w, u, 0); }).hr, E_MPEG_SYNTAX);
}

TEST(AudioHeader, FieldsAndSyncWord) {
  // 0xFF 0xFD splits into 11 sync bits, then 11, 10 and 1. 0xA4 starts with 1010 and 01, and 0x44
  // with mode 01.
  const BYTE mp2[] = {0xFF, 0xFD, 0xA4, 0x44};
  MpegBitStream s(mp2, 4);
  AUDIO_HEADER h;
  ASSERT_EQ(ReadAudioHeader(s, h), S_OK);
  EXPECT_EQ(h.syncword, 0x7FFu);
  EXPECT_EQ(h.ID, 3u);
  EXPECT_EQ(h.Layer, 2u);
  EXPECT_EQ(h.protection_bit, 1u);
  EXPECT_EQ(h.bitrate_index, 10u);
  EXPECT_EQ(h.sampling_frequency, 1u);
  EXPECT_EQ(h.mode, 1u);
  // 0xDD clears the last of the 11 sync bits, giving 0x7FE.
  const BYTE bad[] = {0xFF, 0xDD, 0, 0};
  MpegBitStream b(bad, 4);
  EXPECT_EQ(Attempt([&] { return ReadAudioHeader(b, h); }).hr, E_MPEG_SYNTAX);
  MpegBitStream cut(mp2, 3);
  EXPECT_EQ(Attempt([&] { return ReadAudioHeader(cut, h); }).hr, E_BITSTREAM_BOUNDARY);
}

}  // namespace
