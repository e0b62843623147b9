// Field pictures and interlaced frame pictures in 4:2:0, 4:2:2 and 4:4:4. No encoder at
// hand writes field pictures, dual prime or 4:4:4, so this test writes its own small
// streams (intra macroblocks with DC-only blocks; predicted macroblocks with field, 16x8,
// frame and dual-prime prediction, with or without DC-only residual blocks; both field
// parities; skipped macroblocks; forward, backward and bidirectional B macroblocks) and
// compares every decoded frame with ffmpeg's decoding of the same file, sample for sample.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mpegcodec/idct.h"
#include "stream_support.h"

namespace {

using namespace m2vtest;

// Codes of ISO/IEC 13818-2 Annex B that the writer needs.
const char* const kIncrement[] = {"", "1", "011", "010", "0011", "0010"};
const char* const kMotion[] = {"1",          "01",         "001",        "0001",       "000011",     "0000101",
                               "0000100",    "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
                               "0000010000", "0000001111", "0000001110", "0000001101", "0000001100"};
const char* const kDcLuma[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
const char* const kDcChroma[] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110"};

class CFieldStreamWriter {
 public:
  // frame: frame pictures of an interlaced sequence (field, frame and dual-prime
  // prediction inside frame pictures) instead of field pictures.
  CFieldStreamWriter(int width, int height, unsigned seed, bool frame = false, int chroma = 1)
      : m_w(width), m_h(height), m_rng(seed), m_frame(frame), m_chroma(chroma) {}

  std::vector<uint8_t> Write() {
    WriteSequenceStart(m_bw, m_w, m_h, false, m_chroma, false);  // interlaced
    // Coded order I0 P3 B1 B2 P6 B4 B5; each frame as a top and a bottom field.
    const int types[] = {1, 2, 3, 3, 2, 3, 3};
    const int refs[] = {0, 3, 1, 2, 6, 4, 5};
    for (int f = 0; f < 7 && m_frame; ++f) Field(refs[f], types[f], 3);
    for (int f = 0; f < 7 && !m_frame; ++f) {
      // The first frame is an I field followed by a P field predicted from it.
      Field(refs[f], types[f], 1);
      // Its second field may only refer to the first one: no skipped macroblocks (they
      // predict from the same parity) and field selects naming the top field.
      m_onlyOppositeParity = f == 0;
      Field(refs[f], f == 0 ? 2 : types[f], 2);
      m_onlyOppositeParity = false;
    }
    m_bw.StartCode(0xB7);
    return m_bw.Bytes();
  }

 private:
  int Rand(int lo, int hi) { return lo + static_cast<int>(m_rng() % static_cast<unsigned>(hi - lo + 1)); }

  void Field(int temporalReference, int type, int structure) {
    m_type = type;
    m_parity = structure - 1;
    m_bw.StartCode(0x00);
    m_bw.Put(static_cast<uint32_t>(temporalReference), 10);
    m_bw.Put(static_cast<uint32_t>(type), 3);
    m_bw.Put(0xFFFF, 16);
    if (type >= 2) m_bw.Put(0x7, 4);  // full_pel 0, forward_f_code 7
    if (type == 3) m_bw.Put(0x7, 4);
    m_bw.Put(0, 1);
    m_bw.StartCode(0xB5);
    m_bw.Put(8, 4);
    m_bw.Put(type >= 2 || m_concealment ? 1 : 15, 4);
    m_bw.Put(type >= 2 || m_concealment ? 1 : 15, 4);
    m_bw.Put(type == 3 ? 1 : 15, 4);
    m_bw.Put(type == 3 ? 1 : 15, 4);
    m_bw.Put(0, 2);                                 // intra_dc_precision 8 bits
    m_bw.Put(static_cast<uint32_t>(structure), 2);  // top field, bottom field or frame
    m_bw.Put(structure == 3 ? 1 : 0, 1);            // top_field_first
    m_bw.Put(0, 1);  // frame_pred_frame_dct
    m_bw.Put(m_concealment ? 1 : 0, 1);
    m_bw.Put(0, 5);  // q_scale, intra_vlc, alt_scan, rff, chroma_420_type
    m_bw.Put(0, 2);  // progressive_frame, composite_display
    const int rows = m_frame ? m_h / 16 : m_h / 32, cols = m_w / 16;
    for (int r = 0; r < rows; ++r) Slice(r, cols);
  }

  void Slice(int row, int cols) {
    m_bw.StartCode(static_cast<uint8_t>(row + 1));
    m_bw.Put(8, 5);  // quantiser_scale_code
    m_bw.Put(0, 1);
    std::fill(&m_pmv[0][0][0], &m_pmv[0][0][0] + 8, 0);
    for (int& p : m_dc) p = 128;
    bool previousIntra = false;
    bool havePrevious = false;
    int increment = 1;
    for (int c = 0; c < cols; ++c) {
      const bool last = c == cols - 1;
      // Skipped macroblocks: never the first or last of a slice, never after an intra
      // macroblock in a B picture, at most four in a row.
      if (m_type != 1 && !m_onlyOppositeParity && havePrevious && !last && increment < 5 && !(m_type == 3 && previousIntra) &&
          SkipStaysInside(row, c) && Rand(0, 3) == 0) {
        ++increment;
        if (m_type == 2) std::fill(&m_pmv[0][0][0], &m_pmv[0][0][0] + 8, 0);
        previousIntra = false;
        continue;
      }
      m_bw.Put(kIncrement[increment]);
      increment = 1;
      const bool intra = m_type == 1 || Rand(0, 5) == 0;
      if (intra) {
        m_bw.Put(m_type == 1 ? "1" : "00011");
        if (m_frame) m_bw.Put(static_cast<uint32_t>(Rand(0, 1)), 1);  // dct_type
        if (!previousIntra) for (int& p : m_dc) p = 128;
        if (m_concealment) {
          // One forward vector of its own random sequence, then the marker bit: it only
          // moves the predictors.
          if (!m_frame) m_bw.Put(m_conceal() & 1, 1);
          const int want[2] = {static_cast<int>(m_conceal() % 31) - 15, static_cast<int>(m_conceal() % 31) - 15};
          for (int t = 0; t < 2; ++t) {
            int delta = want[t] - m_pmv[0][0][t];
            if (delta > 16) delta -= 32;
            if (delta < -16) delta += 32;
            m_bw.Put(kMotion[std::abs(delta)]);
            if (delta) m_bw.Put(delta < 0 ? 1 : 0, 1);
            m_pmv[0][0][t] = m_pmv[1][0][t] = want[t];
          }
          m_bw.Put(1, 1);
        } else {
          std::fill(&m_pmv[0][0][0], &m_pmv[0][0][0] + 8, 0);
        }
        for (int b = 0; b < Blocks(); ++b) IntraBlock(b < 4 ? 0 : ((b & 1) ? 2 : 1), Rand(40, 220));
        previousIntra = true;
      } else {
        Predicted(row, c);
        previousIntra = false;
      }
      havePrevious = true;
    }
  }

  // A skipped B macroblock predicts with the current predictors; they must not reach
  // outside the reference field at this position.
  bool SkipStaysInside(int row, int col) const {
    if (m_type != 3) return true;
    const int height = m_frame ? 2 * m_h : m_h;  // half lines of the picture or of one field
    for (int s = 0; s < 2; ++s) {
      const int x = 32 * col + m_pmv[0][s][0], y = 32 * row + m_pmv[0][s][1];
      if (x < 0 || y < 0 || x + 32 + 1 > 2 * m_w || y + 32 + 1 > height) return false;
    }
    return true;
  }

  void IntraBlock(int cc, int value) {
    const int diff = value - m_dc[cc];
    m_dc[cc] = value;
    int size = 0;
    while ((1 << size) <= std::abs(diff)) ++size;
    m_bw.Put(cc == 0 ? kDcLuma[size] : kDcChroma[size]);
    if (size) m_bw.Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
    m_bw.Put("10");  // end of block
  }

  void Vector(int r, int s, int lo, int hi, int loY, int hiY) {
    int want[2] = {Rand(lo, hi), Rand(loY, hiY)};
    for (int t = 0; t < 2; ++t) {
      // A predictor left outside the vector range by a field vector of a frame picture
      // (stored doubled) wraps into the range even with a zero motion_code; ffmpeg
      // keeps it unwrapped then, so the comparison avoids that one case.
      const int pred = m_pmv[r][s][t];
      if ((pred < -16 || pred > 15) && ((want[t] - pred) % 32 == 0))
        want[t] += want[t] > (t == 0 ? lo : loY) ? -1 : 1;
      int delta = want[t] - m_pmv[r][s][t];
      if (delta > 16) delta -= 32;
      if (delta < -16) delta += 32;
      m_bw.Put(kMotion[std::abs(delta)]);
      if (delta) m_bw.Put(delta < 0 ? 1 : 0, 1);
      m_pmv[r][s][t] = want[t];
    }
  }

  int Blocks() const { return 4 + (1 << m_chroma); }

  void Predicted(int row, int col) {
    int dirs;  // 1 forward, 2 backward, 3 both
    m_coded = Rand(0, 1) == 1;
    if (m_type == 2 && m_coded && !m_onlyOppositeParity && Rand(0, 2) == 0) {
      // No motion compensation: the co-located macroblock of the reference (the field of
      // the same parity in field pictures) plus the residual; the predictors restart.
      m_bw.Put("01");
      DctType();
      std::fill(&m_pmv[0][0][0], &m_pmv[0][0][0] + 8, 0);
      ++m_noMotionCount;
      Residual();
      return;
    }
    if (m_type == 2) {
      dirs = 1;
      m_bw.Put(m_coded ? "1" : "001");  // forward, coded or not
    } else {
      dirs = Rand(1, 3);
      if (m_coded)
        m_bw.Put(dirs == 1 ? "0011" : (dirs == 2 ? "011" : "11"));
      else
        m_bw.Put(dirs == 1 ? "0010" : (dirs == 2 ? "010" : "10"));
    }
    PredictedMotion(row, col, dirs);
    if (m_coded) Residual();
  }

  // coded_block_pattern and DC-only non-intra blocks (level +1 or -1).
  void Residual() {
    static const struct {
      const char* code;
      int pattern;
    } kPatterns[] = {{"111", 60}, {"01011", 1}, {"01001", 2}, {"001101", 3}, {"001100", 63}};
    const auto& p = kPatterns[Rand(0, 4)];
    m_bw.Put(p.code);
    const int extra = Blocks() - 6;
    const int more = extra ? Rand(0, (1 << extra) - 1) : 0;
    if (extra) m_bw.Put(static_cast<uint32_t>(more), extra);
    const int pattern = (p.pattern << extra) | more;
    for (int b = 0; b < Blocks(); ++b) {
      if (!(pattern & (1 << (Blocks() - 1 - b)))) continue;
      m_bw.Put(Rand(0, 1) ? "11" : "10");  // first coefficient: run 0, level -1 or +1
      m_bw.Put("10");                      // end of block
    }
  }

  // Writes dct_type for a coded macroblock of a frame picture.
  void DctType() {
    if (m_frame && m_coded) m_bw.Put(static_cast<uint32_t>(Rand(0, 1)), 1);
  }

  void PredictedMotion(int row, int col, int dirs) {
    // Keep every reference inside its field: x and y in half samples.
    const int fieldH = m_h / 2;
    const int lo = std::max(-12, -32 * col), hi = std::min(12, 2 * (m_w - 16 - 16 * col) - 1);
    if (m_frame) {
      FramePredicted(row, col, dirs, lo, hi);
      return;
    }
    if (m_type == 2 && !m_onlyOppositeParity && DualPrime(row, col)) return;
    const bool split = Rand(0, 2) == 0;  // 16x8
    m_bw.Put(split ? 2 : 1, 2);
    for (int s = 0; s < 2; ++s) {
      if (!(dirs & (1 << s))) continue;
      for (int r = 0; r < (split ? 2 : 1); ++r) {
        const int top = 16 * row + (split ? 8 * r : 0), height = split ? 8 : 16;
        const int loY = std::max(-12, -2 * top), hiY = std::min(12, 2 * (fieldH - height - top) - 1);
        const int select = m_onlyOppositeParity ? 1 - m_parity : Rand(0, 1);
        m_bw.Put(static_cast<uint32_t>(select), 1);  // motion_vertical_field_select
        Vector(r, s, lo, hi, loY, hiY);
      }
      if (!split) {
        m_pmv[1][s][0] = m_pmv[0][s][0];
        m_pmv[1][s][1] = m_pmv[0][s][1];
      }
    }
  }

  // Motion of a macroblock of a frame picture: frame, field or dual-prime prediction.
  void FramePredicted(int row, int col, int dirs, int lo, int hi) {
    const int kind = m_type == 2 ? Rand(0, 2) : Rand(0, 1);  // 0 frame, 1 field, 2 dual prime
    if (kind == 2 && FrameDualPrime(row, col)) return;
    if (kind == 0) {
      m_bw.Put(2, 2);
      DctType();
      const int loY = std::max(-12, -32 * row), hiY = std::min(12, 2 * (m_h - 16 - 16 * row) - 1);
      for (int s = 0; s < 2; ++s) {
        if (!(dirs & (1 << s))) continue;
        Vector(0, s, lo, hi, loY, hiY);
        m_pmv[1][s][0] = m_pmv[0][s][0];
        m_pmv[1][s][1] = m_pmv[0][s][1];
      }
      return;
    }
    m_bw.Put(1, 2);  // field prediction: two field vectors per direction
    DctType();
    const int loY = std::max(-12, -16 * row), hiY = std::min(12, 2 * (m_h / 2 - 8 - 8 * row) - 1);
    for (int s = 0; s < 2; ++s) {
      if (!(dirs & (1 << s))) continue;
      for (int r = 0; r < 2; ++r) {
        m_bw.Put(static_cast<uint32_t>(Rand(0, 1)), 1);
        FieldVectorInFrame(r, s, Rand(lo, hi), Rand(loY, hiY));
      }
    }
  }

  // A field vector of a frame picture: its vertical predictor is half the stored one
  // and it is stored doubled.
  void FieldVectorInFrame(int r, int s, int vx, int vy) {
    const int want[2] = {vx, vy};
    for (int t = 0; t < 2; ++t) {
      const int pred = t == 1 ? (m_pmv[r][s][t] >> 1) : m_pmv[r][s][t];
      int delta = want[t] - pred;
      if (delta > 16) delta -= 32;
      if (delta < -16) delta += 32;
      m_bw.Put(kMotion[std::abs(delta)]);
      if (delta) m_bw.Put(delta < 0 ? 1 : 0, 1);
      if (m_dmv[t] != 2) m_bw.Put(m_dmv[t] == 0 ? "0" : (m_dmv[t] > 0 ? "10" : "11"));
      m_pmv[r][s][t] = t == 1 ? want[t] * 2 : want[t];
    }
  }

  bool FrameDualPrime(int row, int col) {
    const int vx = Rand(-10, 10), vy = Rand(-10, 10), dx = Rand(-1, 1), dy = Rand(-1, 1);
    auto inside = [&](int mx, int my) {
      const int x = 32 * col + mx, y = 16 * row + my;
      return x >= 0 && y >= 0 && x + 33 <= 2 * m_w && y + 17 <= m_h;
    };
    for (int j = 0; j < 2; ++j) {
      const int m = j == 0 ? 1 : 3, e = j == 0 ? -1 : 1;
      const int ox = ((vx * m + (vx > 0)) >> 1) + dx, oy = ((vy * m + (vy > 0)) >> 1) + e + dy;
      if (!inside(vx, vy) || !inside(ox, oy)) return false;
    }
    m_bw.Put(3, 2);
    DctType();
    ++m_dualPrimeCount;
    m_dmv[0] = dx;
    m_dmv[1] = dy;
    FieldVectorInFrame(0, 0, vx, vy);
    m_dmv[0] = m_dmv[1] = 2;
    m_pmv[1][0][0] = m_pmv[0][0][0];
    m_pmv[1][0][1] = m_pmv[0][0][1];
    return true;
  }

  // A dual-prime macroblock when both of its references stay inside the fields.
  bool DualPrime(int row, int col) {
    if (Rand(0, 2) != 0) return false;
    const int vx = Rand(-10, 10), vy = Rand(-10, 10), dx = Rand(-1, 1), dy = Rand(-1, 1);
    const int e = m_parity == 0 ? -1 : 1;
    const int ox = ((vx + (vx > 0)) >> 1) + dx, oy = ((vy + (vy > 0)) >> 1) + e + dy;
    auto inside = [&](int mx, int my) {
      const int x = 32 * col + mx, y = 32 * row + my;
      return x >= 0 && y >= 0 && x + 33 <= 2 * m_w && y + 33 <= m_h;
    };
    if (!inside(vx, vy) || !inside(ox, oy)) return false;
    m_bw.Put(3, 2);  // field_motion_type: dual prime
    ++m_dualPrimeCount;
    const int want[2] = {vx, vy}, dmv[2] = {dx, dy};
    for (int t = 0; t < 2; ++t) {
      int delta = want[t] - m_pmv[0][0][t];
      if (delta > 16) delta -= 32;
      if (delta < -16) delta += 32;
      m_bw.Put(kMotion[std::abs(delta)]);
      if (delta) m_bw.Put(delta < 0 ? 1 : 0, 1);
      m_bw.Put(dmv[t] == 0 ? "0" : (dmv[t] > 0 ? "10" : "11"));
      m_pmv[0][0][t] = m_pmv[1][0][t] = want[t];
    }
    return true;
  }

  int m_w, m_h;
  std::mt19937 m_rng;

 public:
  int m_dualPrimeCount = 0;
  int m_noMotionCount = 0;

 private:
  CBitWriter m_bw;
  int m_type = 1, m_parity = 0;
  bool m_onlyOppositeParity = false;
  bool m_frame = false;
  int m_chroma = 1;
  bool m_coded = false;

 public:
  bool m_concealment = false;

 private:
  std::mt19937 m_conceal{99};
  int m_dmv[2] = {2, 2};  // dmvector of the vector being written; 2 = none
  int m_pmv[2][2][2] = {};
  int m_dc[3] = {128, 128, 128};
};

struct GeneratedCase {
  bool frame;
  int chroma;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
};

class GeneratedStreamTest : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedStreamTest, DecodesLikeFfmpeg) {
  const bool frame = GetParam().frame;
  const int chroma = GetParam().chroma;
  const char* pixFmt = chroma == 1 ? "yuv420p" : (chroma == 2 ? "yuv422p" : "yuv444p");
  const std::string dir = WorkDir();
  int noMotion = 0;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const int w = seed % 2 ? 96 : 128, h = seed % 2 ? 64 : 96;
    CFieldStreamWriter writer(w, h, seed, frame, chroma);
    const std::vector<uint8_t> stream = writer.Write();
    EXPECT_GT(writer.m_dualPrimeCount, 0) << "seed " << seed;
    noMotion += writer.m_noMotionCount;
    const std::string stem =
        dir + (frame ? "/frames" : "/fields") + std::to_string(chroma) + "_" + std::to_string(seed);
    const std::string path = stem + ".m2v", ref = stem + ".yuv";
    WriteFile(path, stream);
    ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", pixFmt, ref}));
    const std::vector<uint8_t> expected = ReadFile(ref);
    const size_t fb = static_cast<size_t>(w * h + 2 * (chroma == 3 ? w : w / 2) * (chroma == 1 ? h / 2 : h));
    ASSERT_EQ(expected.size(), 7 * fb) << "seed " << seed;
    const std::vector<Picture> pics = DecodeStream(stream, 333);
    ASSERT_EQ(pics.size(), 7u) << "seed " << seed;
    // The plain paths give the very same pictures as the vector ones.
    mpegcodec::SetSimdEnabled(false);
    const std::vector<Picture> plain = DecodeStream(stream, 333);
    mpegcodec::SetSimdEnabled(true);
    ASSERT_EQ(plain.size(), pics.size()) << "seed " << seed;
    for (size_t i = 0; i < pics.size(); ++i) EXPECT_TRUE(plain[i].bytes == pics[i].bytes) << "plain, seed " << seed;
    for (size_t i = 0; i < pics.size(); ++i) {
      ASSERT_EQ(pics[i].bytes.size(), fb);
      size_t differing = 0;
      int worst = 0;
      size_t where = 0;
      for (size_t k = 0; k < fb; ++k) {
        const int d = std::abs(pics[i].bytes[k] - expected[i * fb + k]);
        differing += d != 0;
        if (d > worst) {
          worst = d;
          where = k;
        }
      }
      EXPECT_EQ(differing, 0u) << "seed " << seed << " frame " << i << " worst " << worst << " at " << where % w
                               << "," << where / w;
    }
  }
  EXPECT_GT(noMotion, 0) << "P macroblocks without motion compensation were written";
}

TEST(ConcealmentVectorTest, IntraMacroblocksWithConcealmentVectorsDecodeTheSameSamples) {
  const std::string dir = WorkDir();
  for (bool frame : {false, true}) {
    CFieldStreamWriter plain(96, 64, 11, frame), concealing(96, 64, 11, frame);
    concealing.m_concealment = true;
    const std::vector<uint8_t> a = plain.Write(), b = concealing.Write();
    ASSERT_NE(a, b);
    const std::string path = dir + "/conceal" + std::to_string(frame) + ".m2v", ref = path + ".yuv";
    WriteFile(path, b);
    ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", ref}));
    const std::vector<uint8_t> expected = ReadFile(ref);
    const std::vector<Picture> withVectors = DecodeStream(b), without = DecodeStream(a);
    ASSERT_EQ(withVectors.size(), 7u);
    ASSERT_EQ(without.size(), 7u);
    const size_t fb = 96 * 64 * 3 / 2;
    ASSERT_EQ(expected.size(), 7 * fb);
    // The intra picture at the start is the same with and without the vectors (later
    // pictures differ: the writer's choices depend on the predictors the vectors move).
    EXPECT_EQ(withVectors[0].bytes, without[0].bytes);
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_TRUE(std::equal(withVectors[i].bytes.begin(), withVectors[i].bytes.end(), expected.begin() + i * fb))
          << "frame " << i;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<GeneratedCase>& i) {
  static const char* const kFormat[] = {"", "420", "422", "444"};
  return std::string(i.param.frame ? "FramePictures" : "FieldPictures") + kFormat[i.param.chroma];
}

INSTANTIATE_TEST_SUITE_P(Structures, GeneratedStreamTest,
                         ::testing::Values(GeneratedCase{false, 1}, GeneratedCase{true, 1}, GeneratedCase{false, 2},
                                           GeneratedCase{true, 2}, GeneratedCase{false, 3}, GeneratedCase{true, 3}),
                         CaseName);

}  // namespace
