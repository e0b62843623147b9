// Field pictures. No encoder at hand writes them, so this test writes its own small
// streams of field pictures (intra macroblocks with DC-only blocks, predicted macroblocks
// without residual: field, 16x8 and dual-prime prediction, both field parities, skipped macroblocks,
// forward, backward and bidirectional B macroblocks) and compares the decoded frames
// with ffmpeg's decoding of the same file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "stream_support.h"

namespace {

using namespace m2vtest;

class CBitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void Put(const char* code) {
    for (; *code; ++code) PutBit(*code == '1');
  }
  void StartCode(uint8_t code) {
    Align();
    m_out.insert(m_out.end(), {0, 0, 1, code});
  }
  void Align() {
    while (m_bits) PutBit(0);
  }
  const std::vector<uint8_t>& Bytes() const { return m_out; }

 private:
  void PutBit(bool b) {
    m_acc = static_cast<uint8_t>((m_acc << 1) | (b ? 1 : 0));
    if (++m_bits == 8) {
      m_out.push_back(m_acc);
      m_bits = 0;
      m_acc = 0;
    }
  }
  std::vector<uint8_t> m_out;
  uint8_t m_acc = 0;
  int m_bits = 0;
};

// Codes of ISO/IEC 13818-2 Annex B that the writer needs.
const char* const kIncrement[] = {"", "1", "011", "010", "0011", "0010"};
const char* const kMotion[] = {"1",          "01",         "001",        "0001",       "000011",     "0000101",
                               "0000100",    "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
                               "0000010000", "0000001111", "0000001110", "0000001101", "0000001100"};
const char* const kDcLuma[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
const char* const kDcChroma[] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110"};

class CFieldStreamWriter {
 public:
  CFieldStreamWriter(int width, int height, unsigned seed) : m_w(width), m_h(height), m_rng(seed) {}

  std::vector<uint8_t> Write() {
    m_bw.StartCode(0xB3);
    m_bw.Put(static_cast<uint32_t>(m_w), 12);
    m_bw.Put(static_cast<uint32_t>(m_h), 12);
    m_bw.Put(1, 4);     // square samples
    m_bw.Put(3, 4);     // 25 frames per second
    m_bw.Put(20000, 18);
    m_bw.Put(1, 1);     // marker
    m_bw.Put(112, 10);  // vbv_buffer_size
    m_bw.Put(0, 3);     // constrained, no matrices
    m_bw.StartCode(0xB5);
    m_bw.Put(1, 4);     // sequence extension
    m_bw.Put(0x48, 8);  // main profile, main level
    m_bw.Put(0, 1);     // interlaced sequence
    m_bw.Put(1, 2);     // 4:2:0
    m_bw.Put(0, 4);
    m_bw.Put(0, 12);
    m_bw.Put(1, 1);
    m_bw.Put(0, 16);
    m_bw.StartCode(0xB8);
    m_bw.Put(0, 13);
    m_bw.Put(1, 1);     // marker inside time_code
    m_bw.Put(0, 11);
    m_bw.Put(1, 1);     // closed_gop
    m_bw.Put(0, 1);
    // Coded order I0 P3 B1 B2 P6 B4 B5; each frame as a top and a bottom field.
    const int types[] = {1, 2, 3, 3, 2, 3, 3};
    const int refs[] = {0, 3, 1, 2, 6, 4, 5};
    for (int f = 0; f < 7; ++f) {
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
    m_bw.Put(type >= 2 ? 1 : 15, 4);
    m_bw.Put(type >= 2 ? 1 : 15, 4);
    m_bw.Put(type == 3 ? 1 : 15, 4);
    m_bw.Put(type == 3 ? 1 : 15, 4);
    m_bw.Put(0, 2);                                 // intra_dc_precision 8 bits
    m_bw.Put(static_cast<uint32_t>(structure), 2);  // top or bottom field
    m_bw.Put(0, 8);  // tff, fpfd, concealment, q_scale, intra_vlc, alt_scan, rff, chroma_420_type
    m_bw.Put(0, 2);  // progressive_frame, composite_display
    const int rows = m_h / 32, cols = m_w / 16;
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
        if (!previousIntra) for (int& p : m_dc) p = 128;
        std::fill(&m_pmv[0][0][0], &m_pmv[0][0][0] + 8, 0);
        for (int b = 0; b < 6; ++b) IntraBlock(b < 4 ? 0 : b - 3, Rand(40, 220));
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
    for (int s = 0; s < 2; ++s) {
      const int x = 32 * col + m_pmv[0][s][0], y = 32 * row + m_pmv[0][s][1];
      if (x < 0 || y < 0 || x + 32 + 1 > 2 * m_w || y + 32 + 1 > m_h) return false;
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
    const int want[2] = {Rand(lo, hi), Rand(loY, hiY)};
    for (int t = 0; t < 2; ++t) {
      int delta = want[t] - m_pmv[r][s][t];
      if (delta > 16) delta -= 32;
      if (delta < -16) delta += 32;
      m_bw.Put(kMotion[std::abs(delta)]);
      if (delta) m_bw.Put(delta < 0 ? 1 : 0, 1);
      m_pmv[r][s][t] = want[t];
    }
  }

  void Predicted(int row, int col) {
    int dirs;  // 1 forward, 2 backward, 3 both
    if (m_type == 2) {
      dirs = 1;
      m_bw.Put("001");  // forward, not coded
    } else {
      dirs = Rand(1, 3);
      m_bw.Put(dirs == 1 ? "0010" : (dirs == 2 ? "010" : "10"));
    }
    // Keep every reference inside its field: x and y in half samples.
    const int fieldH = m_h / 2;
    const int lo = std::max(-12, -32 * col), hi = std::min(12, 2 * (m_w - 16 - 16 * col) - 1);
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

 private:
  CBitWriter m_bw;
  int m_type = 1, m_parity = 0;
  bool m_onlyOppositeParity = false;
  int m_pmv[2][2][2] = {};
  int m_dc[3] = {128, 128, 128};
};

TEST(FieldPictureTest, FieldPairsDecodeLikeFfmpeg) {
  const std::string dir = WorkDir();
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const int w = seed % 2 ? 96 : 128, h = seed % 2 ? 64 : 96;
    CFieldStreamWriter writer(w, h, seed);
    const std::vector<uint8_t> stream = writer.Write();
    EXPECT_GT(writer.m_dualPrimeCount, 0) << "seed " << seed;
    const std::string path = dir + "/fields" + std::to_string(seed) + ".m2v";
    const std::string ref = dir + "/fields" + std::to_string(seed) + ".yuv";
    WriteFile(path, stream);
    ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", ref}));
    const std::vector<uint8_t> expected = ReadFile(ref);
    const size_t fb = static_cast<size_t>(w * h * 3 / 2);
    ASSERT_EQ(expected.size(), 7 * fb) << "seed " << seed;
    const std::vector<Picture> pics = DecodeStream(stream, 333);
    ASSERT_EQ(pics.size(), 7u) << "seed " << seed;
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
}

}  // namespace
