// Small streams written bit by bit for what no encoder at hand writes: dequantisation at
// the extremes, and macroblock escapes and stuffing in the address increments.
//
// With the largest weights (matrices of 255, quantiser scale 112) even the short
// coefficient codes reach past -2048..2047 and must be saturated; smaller products must
// come through unchanged. One 16 x 32 intra picture and one predicted picture after it
// are decoded, and their first macroblock is compared with the plain inverse DCT of the
// coefficients the rules give. The second macroblock row is long (escapes) so that the
// first one is decoded as the blocks of real pictures are, well before the end of the
// picture's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mpegcodec/idct.h"
#include "stream_support.h"

namespace {

using namespace m2vtest;

// One coefficient after the DC (or the only one, for predicted blocks) per block.
struct BlockCase {
  const char* code;  // its code with the sign bit
  int raster;        // its position
  int value;         // what it dequantises to
};

// Intra blocks (B-14 codes of the intra form), weights 255 x 112: 2 x level x 28560 / 32.
const BlockCase kIntra[4] = {
    {"0100" "0", 1, 2047},   // run 0, level 2: 3570, saturated
    {"0100" "1", 1, -2048},  // level -2: -3570, saturated
    {"11" "0", 1, 1785},     // level 1: 1785 as it is
    {"11" "1", 1, -1785},    // level -1
};
// Predicted blocks (first-coefficient codes): (2 x level + sign) x 28560 / 32, each
// saturated. Away from the DC, so that the samples show the coefficient unclipped.
const BlockCase kPredicted[4] = {
    {"011" "0", 1, 2047},    // run 1, level 1: 2677
    {"011" "1", 1, -2048},   // level -1
    {"0101" "0", 8, 2047},   // run 2, level 1
    {"0101" "1", 8, -2048},  // level -1
};

// A frame picture header and its coding extension (intra or forward predicted, frame
// prediction and frame DCT only); nonLinear: q_scale_type 1.
void WritePictureStart(CBitWriter& bw, int temporalReference, int type, bool nonLinear) {
  bw.StartCode(0x00);
  bw.Put(static_cast<uint32_t>(temporalReference), 10);
  bw.Put(static_cast<uint32_t>(type), 3);
  bw.Put(0xFFFF, 16);
  if (type == 2) bw.Put(0x7, 4);  // full_pel 0, forward_f_code 7
  bw.Put(0, 1);
  bw.StartCode(0xB5);
  bw.Put(8, 4);  // picture coding extension
  bw.Put(type == 2 ? 1 : 15, 4);
  bw.Put(type == 2 ? 1 : 15, 4);
  bw.Put(15, 4);
  bw.Put(15, 4);
  bw.Put(0, 2);  // intra_dc_precision 8 bits
  bw.Put(3, 2);  // frame picture
  bw.Put(0, 1);  // top_field_first
  bw.Put(1, 1);  // frame_pred_frame_dct
  bw.Put(0, 1);  // no concealment vectors
  bw.Put(nonLinear ? 1 : 0, 1);  // q_scale_type
  bw.Put(0, 1);  // intra_vlc_format
  bw.Put(0, 1);  // alternate_scan
  bw.Put(0, 1);  // repeat_first_field
  bw.Put(1, 1);  // chroma_420_type
  bw.Put(1, 1);  // progressive_frame
  bw.Put(0, 1);  // composite_display
}

// beyondNarrowRange: the luma blocks of the first row hold four saturated coefficients
// along their top row instead (escapes of level 2), which take the transforms past the
// range of their 16-bit row pass onto the wide one.
class CExtremeStream {
 public:
  explicit CExtremeStream(bool beyondNarrowRange = false) : m_wide(beyondNarrowRange) {}
  std::vector<uint8_t> Write() {
    WriteSequenceStart(m_bw, 16, 32, true, 1, true);
    Picture(0, 1);
    Picture(1, 2);
    m_bw.StartCode(0xB7);
    return m_bw.Bytes();
  }

 private:
  void Picture(int temporalReference, int type) {
    WritePictureStart(m_bw, temporalReference, type, true);  // code 31 is 112
    for (int row = 0; row < 2; ++row) {
      m_bw.StartCode(static_cast<uint8_t>(row + 1));
      m_bw.Put(31, 5);  // quantiser_scale_code
      m_bw.Put(0, 1);
      m_bw.Put("1");  // macroblock_address_increment 1
      if (type == 1) {
        m_bw.Put("1");  // intra
        for (int b = 0; b < 6; ++b) {
          m_bw.Put(b < 4 ? "100" : "00");  // dc size 0
          if (row == 0 && b < 4 && m_wide) WideRow(false);
          if (row == 0 && b < 4 && !m_wide) m_bw.Put(kIntra[b].code);
          if (row == 1) Filler();
          m_bw.Put("10");  // end of block
        }
      } else {
        m_bw.Put("01");   // coded, no motion vector (a zero vector from the intra picture)
        m_bw.Put("111");  // coded_block_pattern 60: the four luma blocks
        for (const BlockCase& c : kPredicted) {
          if (row == 0 && m_wide) WideRow(true);
          if (row == 0 && !m_wide) m_bw.Put(c.code);
          if (row == 1) Filler();
          m_bw.Put("10");
        }
      }
    }
  }

  void Escape(uint32_t run, uint32_t level) {
    m_bw.Put("000001");
    m_bw.Put(run, 6);
    m_bw.Put(level, 12);
  }
  // Twenty escapes of run 0 and level 1.
  void Filler() {
    for (int i = 0; i < 20; ++i) Escape(0, 1);
  }
  // Level 2 at the raster positions 1, 2 and 3 (scan 1, 5 and 6), and at 0 as well in
  // a predicted block: each saturates to 2047.
  void WideRow(bool predicted) {
    if (predicted) Escape(0, 2);
    Escape(0, 2);
    Escape(3, 2);
    Escape(0, 2);
  }

  bool m_wide;
  CBitWriter m_bw;
};

// The samples of one 8 x 8 block of coefficients (raster order) after mismatch control,
// on top of `base` (nullptr: intra).
std::vector<int> BlockSamples(std::vector<int16_t> coef, const uint8_t* base, int pitch) {
  int sum = 0;
  for (int16_t c : coef) sum += c;
  if ((sum & 1) == 0) coef[63] = static_cast<int16_t>(coef[63] ^ 1);
  mpegcodec::InverseDctPlain(coef.data());
  std::vector<int> out(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int v = coef[8 * y + x] + (base ? base[y * pitch + x] : 0);
      out[8 * y + x] = std::clamp(v, 0, 255);
    }
  return out;
}

// Luma block b of the macroblock in column mb of the first macroblock row.
std::vector<int> DecodedBlock(const Picture& p, int b, int mb = 0) {
  std::vector<int> out(64);
  const int x0 = 16 * mb + (b & 1) * 8, y0 = (b >> 1) * 8;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[8 * y + x] = p.bytes[(y0 + y) * p.width + x0 + x];
  return out;
}

TEST(DequantTest, ShortCodesSaturateWithTheLargestWeights) {
  const std::vector<Picture> pictures = DecodeStream(CExtremeStream().Write());
  ASSERT_EQ(pictures.size(), 2u);
  const Picture& intra = pictures[0];
  const Picture& predicted = pictures[1];
  ASSERT_EQ(intra.width, 16);
  for (int b = 0; b < 4; ++b) {
    std::vector<int16_t> coef(64, 0);
    coef[0] = 128 * 8;  // dc 128 at 8 bits of precision
    coef[kIntra[b].raster] = static_cast<int16_t>(kIntra[b].value);
    EXPECT_EQ(DecodedBlock(intra, b), BlockSamples(coef, nullptr, 0)) << "intra block " << b;
  }
  for (int b = 0; b < 4; ++b) {
    std::vector<int16_t> coef(64, 0);
    coef[kPredicted[b].raster] = static_cast<int16_t>(kPredicted[b].value);
    const uint8_t* base = intra.bytes.data() + (b >> 1) * 8 * intra.width + (b & 1) * 8;
    EXPECT_EQ(DecodedBlock(predicted, b), BlockSamples(coef, base, intra.width)) << "predicted block " << b;
  }
}

// The transforms leave their narrow form for the wide one where a block needs it, at
// every instruction-set level alike, in intra and in predicted blocks.
TEST(DequantTest, BlocksBeyondTheNarrowTransformDecodeAlikeAtEveryLevel) {
  std::vector<int16_t> intraCoef(64, 0), predictedCoef(64, 0);
  intraCoef[0] = 128 * 8;
  predictedCoef[0] = 2047;
  for (int raster = 1; raster < 4; ++raster) intraCoef[raster] = predictedCoef[raster] = 2047;
  std::vector<mpegcodec::IdctSimd> levels = {mpegcodec::IdctSimd::None};
  for (const auto l : {mpegcodec::IdctSimd::Sse2, mpegcodec::IdctSimd::Avx2, mpegcodec::IdctSimd::Avx512})
    if (mpegcodec::SetIdctSimd(l) == l) levels.push_back(l);
  for (const mpegcodec::IdctSimd level : levels) {
    if (level == mpegcodec::IdctSimd::None)
      mpegcodec::SetSimdEnabled(false);
    else
      mpegcodec::SetIdctSimd(level);
    const std::vector<Picture> pictures = DecodeStream(CExtremeStream(true).Write());
    mpegcodec::SetSimdEnabled(true);
    ASSERT_EQ(pictures.size(), 2u) << "level " << static_cast<int>(level);
    const Picture& intra = pictures[0];
    for (int b = 0; b < 4; ++b) {
      EXPECT_EQ(DecodedBlock(intra, b), BlockSamples(intraCoef, nullptr, 0))
          << "level " << static_cast<int>(level) << ", intra block " << b;
      const uint8_t* base = intra.bytes.data() + (b >> 1) * 8 * intra.width + (b & 1) * 8;
      EXPECT_EQ(DecodedBlock(pictures[1], b), BlockSamples(predictedCoef, base, intra.width))
          << "level " << static_cast<int>(level) << ", predicted block " << b;
    }
  }
}

// One row of 35 macroblocks: in the intra picture stuffing before two of them, in the
// predicted one stuffing before the first macroblock and an escape that takes the
// address from 0 to 34, skipping 33 macroblocks. Both coded predicted macroblocks add
// one coefficient to their first block.
TEST(MacroblockAddressTest, EscapeAndStuffingInTheIncrement) {
  constexpr int kColumns = 35;
  const char* const kStuffing = "00000001111";
  const char* const kEscape = "00000001000";
  CBitWriter bw;
  WriteSequenceStart(bw, 16 * kColumns, 16, true, 1, false);
  WritePictureStart(bw, 0, 1, false);
  bw.StartCode(0x01);
  bw.Put(8, 5);  // quantiser_scale_code: 16
  bw.Put(0, 1);
  for (int mb = 0; mb < kColumns; ++mb) {
    if (mb == 0 || mb == 5) {
      bw.Put(kStuffing);
      bw.Put(kStuffing);
    }
    bw.Put("1");  // increment 1
    bw.Put("1");  // intra
    for (int b = 0; b < 6; ++b) {
      bw.Put(b < 4 ? "100" : "00");  // dc size 0: all samples 128
      bw.Put("10");
    }
  }
  WritePictureStart(bw, 1, 2, false);
  bw.StartCode(0x01);
  bw.Put(8, 5);
  bw.Put(0, 1);
  bw.Put(kStuffing);
  for (int mb : {0, kColumns - 1}) {
    if (mb != 0) bw.Put(kEscape);  // 33, and the increment 1 after it
    bw.Put("1");
    bw.Put("01");    // coded, no motion vector
    bw.Put("1010");  // coded_block_pattern 32: the first block
    bw.Put(mb == 0 ? "10" : "11");  // the first coefficient, level 1 or -1
    bw.Put("10");
  }
  bw.StartCode(0xB7);

  const std::vector<Picture> pictures = DecodeStream(bw.Bytes());
  ASSERT_EQ(pictures.size(), 2u);
  const Picture& intra = pictures[0];
  const Picture& predicted = pictures[1];
  ASSERT_EQ(intra.width, 16 * kColumns);
  const std::vector<int> gray(64, 128);
  for (int mb = 0; mb < kColumns; ++mb)
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(DecodedBlock(intra, b, mb), gray) << "intra, macroblock " << mb << " block " << b;
      std::vector<int> want = gray;
      if (b == 0 && (mb == 0 || mb == kColumns - 1)) {
        std::vector<int16_t> coef(64, 0);
        coef[0] = mb == 0 ? 24 : -24;  // (2 x 1 + 1) x 16 x 16 / 32
        const std::vector<uint8_t> flat(64, 128);
        want = BlockSamples(coef, flat.data(), 8);
      }
      ASSERT_EQ(DecodedBlock(predicted, b, mb), want) << "predicted, macroblock " << mb << " block " << b;
    }
}

}  // namespace
