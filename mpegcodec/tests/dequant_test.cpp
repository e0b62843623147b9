// Dequantisation at the extremes: with the largest weights (matrices of 255, quantiser
// scale 112) even the short coefficient codes reach past -2048..2047 and must be
// saturated; smaller products must come through unchanged. One 16 x 32 intra picture
// and one predicted picture after it, written bit by bit, are decoded, and their first
// macroblock is compared with the plain inverse DCT of the coefficients the rules give.
// The second macroblock row is long (escapes) so that the first one is decoded as the
// blocks of real pictures are, well before the end of the picture's bits.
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

class CExtremeStream {
 public:
  std::vector<uint8_t> Write() {
    m_bw.StartCode(0xB3);
    m_bw.Put(16, 12);
    m_bw.Put(32, 12);
    m_bw.Put(1, 4);      // square samples
    m_bw.Put(3, 4);      // 25 frames per second
    m_bw.Put(20000, 18);
    m_bw.Put(1, 1);      // marker
    m_bw.Put(112, 10);   // vbv_buffer_size
    m_bw.Put(0, 1);      // not constrained
    m_bw.Put(1, 1);      // load_intra_quantiser_matrix
    for (int i = 0; i < 64; ++i) m_bw.Put(255, 8);
    m_bw.Put(1, 1);      // load_non_intra_quantiser_matrix
    for (int i = 0; i < 64; ++i) m_bw.Put(255, 8);
    m_bw.StartCode(0xB5);
    m_bw.Put(1, 4);      // sequence extension
    m_bw.Put(0x48, 8);   // main profile, main level
    m_bw.Put(1, 1);      // progressive sequence
    m_bw.Put(1, 2);      // 4:2:0
    m_bw.Put(0, 4);
    m_bw.Put(0, 12);
    m_bw.Put(1, 1);
    m_bw.Put(0, 16);
    m_bw.StartCode(0xB8);
    m_bw.Put(0, 13);
    m_bw.Put(1, 1);      // marker inside time_code
    m_bw.Put(0, 11);
    m_bw.Put(1, 1);      // closed_gop
    m_bw.Put(0, 1);
    Picture(0, 1);
    Picture(1, 2);
    m_bw.StartCode(0xB7);
    return m_bw.Bytes();
  }

 private:
  void Picture(int temporalReference, int type) {
    m_bw.StartCode(0x00);
    m_bw.Put(static_cast<uint32_t>(temporalReference), 10);
    m_bw.Put(static_cast<uint32_t>(type), 3);
    m_bw.Put(0xFFFF, 16);
    if (type == 2) m_bw.Put(0x7, 4);  // full_pel 0, forward_f_code 7
    m_bw.Put(0, 1);
    m_bw.StartCode(0xB5);
    m_bw.Put(8, 4);  // picture coding extension
    m_bw.Put(type == 2 ? 1 : 15, 4);
    m_bw.Put(type == 2 ? 1 : 15, 4);
    m_bw.Put(15, 4);
    m_bw.Put(15, 4);
    m_bw.Put(0, 2);  // intra_dc_precision 8 bits
    m_bw.Put(3, 2);  // frame picture
    m_bw.Put(0, 1);  // top_field_first
    m_bw.Put(1, 1);  // frame_pred_frame_dct
    m_bw.Put(0, 1);  // no concealment vectors
    m_bw.Put(1, 1);  // q_scale_type: the non-linear scale (code 31 is 112)
    m_bw.Put(0, 1);  // intra_vlc_format
    m_bw.Put(0, 1);  // alternate_scan
    m_bw.Put(0, 1);  // repeat_first_field
    m_bw.Put(1, 1);  // chroma_420_type
    m_bw.Put(1, 1);  // progressive_frame
    m_bw.Put(0, 1);  // composite_display
    for (int row = 0; row < 2; ++row) {
      m_bw.StartCode(static_cast<uint8_t>(row + 1));
      m_bw.Put(31, 5);  // quantiser_scale_code
      m_bw.Put(0, 1);
      m_bw.Put("1");  // macroblock_address_increment 1
      if (type == 1) {
        m_bw.Put("1");  // intra
        for (int b = 0; b < 6; ++b) {
          m_bw.Put(b < 4 ? "100" : "00");  // dc size 0
          if (row == 0 && b < 4) m_bw.Put(kIntra[b].code);
          if (row == 1) Filler();
          m_bw.Put("10");  // end of block
        }
      } else {
        m_bw.Put("01");   // coded, no motion vector (a zero vector from the intra picture)
        m_bw.Put("111");  // coded_block_pattern 60: the four luma blocks
        for (const BlockCase& c : kPredicted) {
          if (row == 0) m_bw.Put(c.code);
          if (row == 1) Filler();
          m_bw.Put("10");
        }
      }
    }
  }

  // Twenty escapes of run 0 and level 1.
  void Filler() {
    for (int i = 0; i < 20; ++i) {
      m_bw.Put("000001");
      m_bw.Put(0, 6);
      m_bw.Put(1, 12);
    }
  }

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

std::vector<int> DecodedBlock(const Picture& p, int b) {
  std::vector<int> out(64);
  const int x0 = (b & 1) * 8, y0 = (b >> 1) * 8;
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

}  // namespace
