// Bit reader, VLC tables and the start-code splitter.
#include <gtest/gtest.h>

#include <vector>

#include "mpegcodec/bit_reader.h"
#include "mpegcodec/decoder.h"
#include "mpegcodec/picture_buffer.h"
#include "mpegcodec/vlc.h"

namespace {

using namespace mpegcodec;

TEST(BitReaderTest, ReadAcrossWordsAndStopAtGuard) {
  uint32_t words[5] = {0x0000000Bu, 0xFC000000u, 0, 0, 0};
  BitReader r;
  r.word = words;
  r.guard = words + 2;
  r.bit = 3;
  // Four bits (1011) from the first word and six (111111) from the second.
  EXPECT_EQ(r.Read(10), 0x2FFu);
  EXPECT_EQ(r.bit, 25);
  EXPECT_EQ(r.word, words + 1);
  // Far past the end the reader stays on the guard word and reads zeros.
  for (int i = 0; i < 10; ++i) r.Read(32);
  EXPECT_EQ(r.word, words + 2);
  EXPECT_EQ(r.Read(32), 0u);
}

TEST(VlcTest, EveryTableIsPrefixFreeAndDecodesItsCodes) {
  for (int id = 0; id < VLC_TABLE_COUNT; ++id)
    EXPECT_EQ(GetVlcTable(static_cast<VlcTableId>(id)).SelfCheck(), "") << "table " << id;
}

struct VlcCase {
  VlcTableId table;
  uint32_t bits;  // left-aligned in 32 bits
  bool found;
  int32_t value, level;
  int length;
};

TEST(VlcTest, SelectedCodes) {
  const VlcCase cases[] = {
      {VLC_ADDRESS_INCREMENT, 0x80000000u, true, 1, 0, 1},
      {VLC_ADDRESS_INCREMENT, 0x03000000u, true, 33, 0, 11},   // 0000 0011 000
      {VLC_ADDRESS_INCREMENT, 0x03E00000u, true, 26, 0, 11},   // 0000 0011 111
      {VLC_ADDRESS_INCREMENT, 0x01000000u, false, 0, 0, 0},    // the escape is the caller's
      {VLC_MOTION_CODE, 0x60000000u, true, -1, 0, 3},          // 011
      {VLC_MOTION_CODE, 0x03000000u, true, 16, 0, 11},         // 0000 0011 00 0
      {VLC_CODED_BLOCK_PATTERN, 0x00800000u, true, 0, 0, 9},   // 0000 0000 1
      {VLC_DCT_FIRST, 0xC0000000u, true, 0, -1, 2},            // 1 then sign 1
      {VLC_DCT_ZERO, 0x80000000u, true, kRunEndOfBlock, 0, 2}, // 10
      {VLC_DCT_ZERO, 0x04000000u, true, kRunEscape, 0, 6},     // 0000 01
      {VLC_DCT_ONE, 0x60000000u, true, kRunEndOfBlock, 0, 4},  // 0110
      {VLC_DCT_ONE, 0xFF800000u, true, 0, -15, 9},             // 1111 1111 then sign 1
      {VLC_DCT_ZERO, 0x00000000u, false, 0, 0, 0},
  };
  for (const VlcCase& c : cases) {
    uint32_t words[4] = {c.bits, 0, 0, 0};
    BitReader r;
    r.word = words;
    r.guard = words + 2;
    int32_t v = 0, l = 0;
    const bool found = GetVlcTable(c.table).Decode(r, v, l);
    EXPECT_EQ(found, c.found) << std::hex << c.bits;
    if (!found || !c.found) {
      EXPECT_EQ(r.bit, 31) << "a failed decode leaves the reader";
      continue;
    }
    EXPECT_EQ(v, c.value) << std::hex << c.bits;
    EXPECT_EQ(l, c.level) << std::hex << c.bits;
    EXPECT_EQ(31 - r.bit, c.length) << std::hex << c.bits;
  }
}

// A tiny byte stream: sequence header, picture, slice, picture, slice, picture.
std::vector<uint8_t> Codes(std::initializer_list<uint8_t> codes) {
  std::vector<uint8_t> out;
  for (uint8_t c : codes) {
    out.insert(out.end(), {0, 0, 1, c, 0xAA, 0x55});
  }
  return out;
}

TEST(SplitterTest, ClosesAPictureAtTheNextPictureAfterASlice) {
  const std::vector<uint8_t> s = Codes({0xB3, 0x00, 0x01, 0x00, 0x01, 0x00});
  CStartCodeSplitter sp;
  const uint8_t* cur = s.data();
  SampleTimes t;
  t.start = 1000;
  PictureBuffer* b = sp.SplitPicture(cur, s.data() + s.size(), t);
  ASSERT_NE(b, nullptr);
  // Sequence header, picture, slice, and the 00 00 01 of the closing code.
  EXPECT_EQ(b->length, 6 * 3 + 3);
  ASSERT_EQ(b->startCodeCount, 3);
  EXPECT_EQ(b->startCodes[0].code, 0x1B3u);
  EXPECT_EQ(b->startCodes[2].code, 0x101u);
  // The slice code at byte 12: word 3, most significant bit.
  EXPECT_EQ(b->startCodes[2].word, 3);
  EXPECT_EQ(b->startCodes[2].bit, 31);
  EXPECT_EQ(b->data[0], 0x000001B3u);
  EXPECT_EQ(cur - s.data(), 22);
  PictureBuffer* b2 = sp.SplitPicture(cur, s.data() + s.size(), t);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->data[0], 0x00000100u);
  EXPECT_EQ(b2->startCodeCount, 2);
  EXPECT_EQ(b2->startCodes[1].word, 1);
  EXPECT_EQ(b2->startCodes[1].bit, 15);
  EXPECT_EQ(sp.SplitPicture(cur, s.data() + s.size(), t), nullptr);
  EXPECT_EQ(cur, s.data() + s.size());
}

// Start codes and stored bytes of every picture the splitter closes, bytes fed in
// pieces of `piece` bytes (0: all at once).
struct SplitResult {
  std::vector<uint32_t> codes;
  std::vector<std::vector<uint8_t>> pictures;
};

SplitResult SplitInPieces(const std::vector<uint8_t>& s, size_t piece) {
  SplitResult out;
  CStartCodeSplitter sp;
  const SampleTimes t;
  auto take = [&out](const PictureBuffer* b) {
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < b->length; ++i) bytes.push_back(static_cast<uint8_t>(b->data[static_cast<size_t>(i / 4)] >> (24 - 8 * (i % 4))));
    out.pictures.push_back(bytes);
    for (int32_t i = 0; i < b->startCodeCount; ++i) out.codes.push_back(b->startCodes[i].code);
  };
  for (size_t at = 0; at < s.size();) {
    const size_t n = piece == 0 ? s.size() - at : std::min(piece, s.size() - at);
    const uint8_t* cur = s.data() + at;
    const uint8_t* end = cur + n;
    while (const PictureBuffer* b = sp.SplitPicture(cur, end, t)) take(b);
    EXPECT_EQ(cur, end);
    at += n;
  }
  if (const PictureBuffer* b = sp.Finish()) take(b);
  return out;
}

TEST(SplitterTest, FindsEveryStartCodeWhereverTheSamplesAreCut) {
  // Coded data with many zero bytes, single and in pairs, and start codes right after
  // 00, 00 01 and longer zero runs.
  std::vector<uint8_t> s;
  uint32_t seed = 12345;
  const uint8_t heads[] = {0xB3, 0xB5, 0x00, 0x01, 0x02, 0x00, 0x01, 0x01, 0xB8, 0x00, 0x01, 0xAF};
  for (uint8_t head : heads) {
    s.insert(s.end(), {0, 0, 1, head});
    for (int i = 0; i < 40; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = (seed >> 16) % 6;
      s.push_back(r < 2 ? 0 : (r == 2 ? 1 : static_cast<uint8_t>(seed >> 8)));
      if (s.size() >= 3 && s[s.size() - 3] == 0 && s[s.size() - 2] == 0 && s.back() == 1) s.back() = 2;
    }
    s.insert(s.end(), {0x00, 0x01, 0x00});  // 00 01 and a lone zero before the next code
  }
  // Long runs whose zero bytes come alone, each ending in a start code at another
  // offset, so that the code's two zeros fall anywhere in the steps the scan takes.
  for (int run = 17; run < 60; run += 7) {
    for (int i = 0; i < run; ++i) s.push_back(i % 5 == 2 ? 0 : static_cast<uint8_t>(0x40 + i));
    s.insert(s.end(), {0, 0, 1, static_cast<uint8_t>(run)});
  }
  s.insert(s.end(), {0, 0, 1, 0x01, 0xAA});  // a last slice, so that Finish hands out the rest
  std::vector<uint32_t> expected;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) expected.push_back(0x100u | s[i + 3]);
  const SplitResult whole = SplitInPieces(s, 0);
  EXPECT_EQ(whole.codes, expected);
  EXPECT_GE(whole.pictures.size(), 3u);
  for (size_t piece : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 31, 64}) {
    const SplitResult cut = SplitInPieces(s, piece);
    EXPECT_EQ(cut.codes, expected) << "pieces of " << piece;
    EXPECT_EQ(cut.pictures, whole.pictures) << "pieces of " << piece;
  }
}

TEST(SplitterTest, StartCodeCutBetweenSamplesTakesTheSecondSamplesTimes) {
  std::vector<uint8_t> s = Codes({0x00, 0x01});
  s.insert(s.end(), {0, 0});
  const std::vector<uint8_t> second = {1, 0, 0x12, 0x34, 0, 0, 1, 1, 0x99, 0, 0, 1, 0};
  CStartCodeSplitter sp;
  SampleTimes t1, t2;
  t1.start = 100;
  t2.start = 200;
  t2.stop = 250;
  t2.hasMediaTimes = true;
  t2.mediaStart = 7;
  const uint8_t* cur = s.data();
  EXPECT_EQ(sp.SplitPicture(cur, s.data() + s.size(), t1), nullptr);
  const uint8_t* cur2 = second.data();
  PictureBuffer* closed = sp.SplitPicture(cur2, second.data() + second.size(), t2);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->startCodeCount, 2);
  EXPECT_EQ(cur2, second.data() + 2) << "the cursor stops after the closing code";
  // The picture that began with the split start code carries the second sample's times.
  PictureBuffer* next = sp.SplitPicture(cur2, second.data() + second.size(), t2);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->startTime, 200);
  EXPECT_EQ(next->stopTime, 250);
  EXPECT_TRUE(next->mediaTimesValid);
  EXPECT_EQ(next->mediaStart, 7);
  EXPECT_EQ(next->data[0], 0x00000100u);
}

TEST(SplitterTest, PicturesWithoutSlicesStayTogetherAndSequenceEndDoesNotClose) {
  const std::vector<uint8_t> s = Codes({0x00, 0x00, 0x01, 0xB7, 0x01, 0x00});
  CStartCodeSplitter sp;
  const uint8_t* cur = s.data();
  PictureBuffer* b = sp.SplitPicture(cur, s.data() + s.size(), SampleTimes{});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->startCodeCount, 5);  // picture, picture, slice, sequence end, slice
}

TEST(SplitterTest, OverlongPictureIsMarkedAndNeverWritesPastItsBuffer) {
  std::vector<uint8_t> s = Codes({0x00, 0x01});
  s.resize(s.size() + 5000, 0x77);
  for (int i = 0; i < 300; ++i) s.insert(s.end(), {0, 0, 1, 0x02});
  s.insert(s.end(), {0, 0, 1, 0x00});
  CStartCodeSplitter sp(1024);
  const uint8_t* cur = s.data();
  PictureBuffer* b = sp.SplitPicture(cur, s.data() + s.size(), SampleTimes{});
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->overflow);
  EXPECT_LE(b->length, b->capacity);
  EXPECT_LE(b->startCodeCount, PictureBuffer::kMaxStartCodes);
}

TEST(SplitterTest, GrowingBuffersTakeTheSizeTheSequenceHeaderAnnounces) {
  // 720x480, VBV buffer 112 x 16 kbit, an intra matrix; a 4:2:2 sequence extension. The
  // picture after it (1 MB of slice data) needs buffers of several times 512 KiB.
  std::vector<uint8_t> s = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x34, 0xFF, 0xFF, 0xE0 | (112 >> 5),
                            static_cast<uint8_t>(((112 & 31) << 3) | 0x02)};
  s.resize(s.size() + 64, 16);  // the matrix, then load_non_intra_quantiser_matrix = 0 in its last bit
  s.back() = 16 << 1 & 0xFE;
  s.insert(s.end(), {0, 0, 1, 0xB5, 0x14, 0x8C, 0x00, 0x01, 0x00, 0x00});  // 4:2:2
  s.insert(s.end(), {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01});
  s.resize(s.size() + (1 << 20), 0x5A);
  s.insert(s.end(), {0, 0, 1, 0x00});
  for (const int32_t maximum : {0, 8 << 20}) {
    SCOPED_TRACE(maximum);
    CStartCodeSplitter sp(1024, maximum);
    const uint8_t* cur = s.data();
    PictureBuffer* b = nullptr;
    for (size_t at = 0; at < s.size() && !b; at += 7) {
      cur = s.data() + at;
      b = sp.SplitPicture(cur, s.data() + std::min(s.size(), at + 7), SampleTimes{});
    }
    ASSERT_NE(b, nullptr);
    if (maximum == 0) {
      EXPECT_EQ(sp.Capacity(), 1024);
      EXPECT_TRUE(b->overflow);
      continue;
    }
    EXPECT_EQ(sp.Capacity(), (CodedPictureBound(720, 480, 2, 112 * 16384 / 8) + 3) / 4 * 4);
    EXPECT_FALSE(b->overflow);
    ASSERT_EQ(b->length, static_cast<int32_t>(s.size() - 1));
    for (int32_t i = 0; i < b->length; ++i)
      ASSERT_EQ(static_cast<uint8_t>(b->data[static_cast<size_t>(i / 4)] >> (24 - 8 * (i % 4))), s[static_cast<size_t>(i)])
          << i;
  }
}

TEST(StartCodeTest, NextStartCodeSkipsSystemCodes) {
  const std::vector<uint8_t> s = Codes({0x00, 0xB5, 0xE0, 0x01});
  PictureBuffer b;
  b.Assign(s.data(), s.size());
  DecoderContext* ctx = CreateDecoder();
  ASSERT_NE(ctx, nullptr);
  ctx->buffer = &b;
  ctx->startCodeIndex = 0;
  EXPECT_EQ(SeekStartCode(ctx), 0x100);
  EXPECT_EQ(NextStartCode(ctx), 0x1B5);
  EXPECT_EQ(ctx->startCodeIndex, 1);
  EXPECT_EQ(NextStartCode(ctx), 0x101);
  EXPECT_EQ(ctx->startCodeIndex, 3);
  EXPECT_EQ(NextStartCode(ctx), -1);
  ctx->buffer = nullptr;
  DestroyDecoder(ctx);
}

TEST(DecoderTest, NewContextHasAStandardDefinitionFrameStore) {
  DecoderContext* ctx = CreateDecoder();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->frames[0].width, 720);
  EXPECT_EQ(ctx->frames[0].height, 480);
  EXPECT_EQ(ctx->frames[0].chromaPitch, 360);
  EXPECT_EQ(GetFramePeriod(ctx), 0.0);
  EXPECT_EQ(ctx->forwardSlot, -1);
  EXPECT_EQ(ctx->backwardSlot, -1);
  DestroyDecoder(ctx);
}

}  // namespace
