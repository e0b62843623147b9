/*
 * Turns the variable-length code lists of MPEG-2 video into lookup tables. Each list pairs a code
 * written as text with a value and a level; for DCT coefficients the value is the run. The
 * CVlcTable constructor first spreads the codes over chained stages, then runs Decode on every
 * possible index to derive one-step lookups, so the stages must be complete before any lookup is
 * built. Coefficient tables also get entries prepared for dequantisation, one set for intra and
 * one for non-intra blocks. GetVlcTable builds all tables once and shares them, and SelfCheck
 * tests a table against its list and against Decode.
 */
#include "mpegcodec/vlc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mpegcodec {

namespace {

// B-1 macroblock_address_increment (the escape 0000 0001 000 is handled by the caller).
const std::vector<VlcCode> kAddressIncrement = {
    {"1", 1, 0},           {"011", 2, 0},         {"010", 3, 0},         {"0011", 4, 0},
    {"0010", 5, 0},        {"00011", 6, 0},       {"00010", 7, 0},       {"0000111", 8, 0},
    {"0000110", 9, 0},     {"00001011", 10, 0},   {"00001010", 11, 0},   {"00001001", 12, 0},
    {"00001000", 13, 0},   {"00000111", 14, 0},   {"00000110", 15, 0},   {"0000010111", 16, 0},
    {"0000010110", 17, 0}, {"0000010101", 18, 0}, {"0000010100", 19, 0}, {"0000010011", 20, 0},
    {"0000010010", 21, 0}, {"00000100011", 22, 0}, {"00000100010", 23, 0}, {"00000100001", 24, 0},
    {"00000100000", 25, 0}, {"00000011111", 26, 0}, {"00000011110", 27, 0}, {"00000011101", 28, 0},
    {"00000011100", 29, 0}, {"00000011011", 30, 0}, {"00000011010", 31, 0}, {"00000011001", 32, 0},
    {"00000011000", 33, 0},
};

// B-2, B-3, B-4 macroblock_type as flag words.
const std::vector<VlcCode> kMbTypeI = {
    {"1", MB_INTRA, 0},
    {"01", MB_QUANT | MB_INTRA, 0},
};
// Unlike the B list, this one has types with neither a direction nor intra: 01 and 00001 carry
// only a pattern, which means prediction with a zero vector. The longest code has 6 bits, the
// width of the single stage that GetVlcTable gives this table.
const std::vector<VlcCode> kMbTypeP = {
    {"1", MB_FORWARD | MB_PATTERN, 0},
    {"01", MB_PATTERN, 0},
    {"001", MB_FORWARD, 0},
    {"00011", MB_INTRA, 0},
    {"00010", MB_QUANT | MB_FORWARD | MB_PATTERN, 0},
    {"00001", MB_QUANT | MB_PATTERN, 0},
    {"000001", MB_QUANT | MB_INTRA, 0},
};
// Each entry names at least one direction or intra. As in the P list, six zero bits match no code.
const std::vector<VlcCode> kMbTypeB = {
    {"10", MB_FORWARD | MB_BACKWARD, 0},
    {"11", MB_FORWARD | MB_BACKWARD | MB_PATTERN, 0},
    {"010", MB_BACKWARD, 0},
    {"011", MB_BACKWARD | MB_PATTERN, 0},
    {"0010", MB_FORWARD, 0},
    {"0011", MB_FORWARD | MB_PATTERN, 0},
    {"00011", MB_INTRA, 0},
    {"00010", MB_QUANT | MB_FORWARD | MB_BACKWARD | MB_PATTERN, 0},
    {"000011", MB_QUANT | MB_FORWARD | MB_PATTERN, 0},
    {"000010", MB_QUANT | MB_BACKWARD | MB_PATTERN, 0},
    {"000001", MB_QUANT | MB_INTRA, 0},
};

// B-9 coded_block_pattern.
const std::vector<VlcCode> kCodedBlockPattern = {
    {"111", 60, 0},       {"1101", 4, 0},       {"1100", 8, 0},       {"1011", 16, 0},
    {"1010", 32, 0},      {"10011", 12, 0},     {"10010", 48, 0},     {"10001", 20, 0},
    {"10000", 40, 0},     {"01111", 28, 0},     {"01110", 44, 0},     {"01101", 52, 0},
    {"01100", 56, 0},     {"01011", 1, 0},      {"01010", 61, 0},     {"01001", 2, 0},
    {"01000", 62, 0},     {"001111", 24, 0},    {"001110", 36, 0},    {"001101", 3, 0},
    {"001100", 63, 0},    {"0010111", 5, 0},    {"0010110", 9, 0},    {"0010101", 17, 0},
    {"0010100", 33, 0},   {"0010011", 6, 0},    {"0010010", 10, 0},   {"0010001", 18, 0},
    {"0010000", 34, 0},   {"00011111", 7, 0},   {"00011110", 11, 0},  {"00011101", 19, 0},
    {"00011100", 35, 0},  {"00011011", 13, 0},  {"00011010", 49, 0},  {"00011001", 21, 0},
    {"00011000", 41, 0},  {"00010111", 14, 0},  {"00010110", 50, 0},  {"00010101", 22, 0},
    {"00010100", 42, 0},  {"00010011", 15, 0},  {"00010010", 51, 0},  {"00010001", 23, 0},
    {"00010000", 43, 0},  {"00001111", 25, 0},  {"00001110", 37, 0},  {"00001101", 26, 0},
    {"00001100", 38, 0},  {"00001011", 29, 0},  {"00001010", 45, 0},  {"00001001", 53, 0},
    {"00001000", 57, 0},  {"00000111", 30, 0},  {"00000110", 46, 0},  {"00000101", 54, 0},
    {"00000100", 58, 0},  {"000000111", 31, 0}, {"000000110", 47, 0}, {"000000101", 55, 0},
    {"000000100", 59, 0}, {"000000011", 27, 0}, {"000000010", 39, 0}, {"000000001", 0, 0},
};

// B-10 motion_code without its sign bit; the table below is expanded with the sign.
const char* const kMotionCodeBits[17] = {
    "1",          "01",         "001",        "0001",       "000011",     "0000101",
    "0000100",    "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101", "0000001100",
};

// B-12, B-13 dct_dc_size.
const std::vector<VlcCode> kDcSizeLuma = {
    {"100", 0, 0},    {"00", 1, 0},      {"01", 2, 0},       {"101", 3, 0},
    {"110", 4, 0},    {"1110", 5, 0},    {"11110", 6, 0},    {"111110", 7, 0},
    {"1111110", 8, 0}, {"11111110", 9, 0}, {"111111110", 10, 0}, {"111111111", 11, 0},
};
// One bit longer at the far end than the luma list, hence a stage of 10 bits instead of 9. The
// codes use up all bit patterns, so any 10 bits decode to some size.
const std::vector<VlcCode> kDcSizeChroma = {
    {"00", 0, 0},      {"01", 1, 0},       {"10", 2, 0},        {"110", 3, 0},
    {"1110", 4, 0},    {"11110", 5, 0},    {"111110", 6, 0},    {"1111110", 7, 0},
    {"11111110", 8, 0}, {"111111110", 9, 0}, {"1111111110", 10, 0}, {"1111111111", 11, 0},
};

// The codes of 14 bits and more (without sign) that B-14 and B-15 share.
const std::vector<VlcCode> kDctLongShared = {
    {"00000000011111", 0, 16},  {"00000000011110", 0, 17},  {"00000000011101", 0, 18},
    {"00000000011100", 0, 19},  {"00000000011011", 0, 20},  {"00000000011010", 0, 21},
    {"00000000011001", 0, 22},  {"00000000011000", 0, 23},  {"00000000010111", 0, 24},
    {"00000000010110", 0, 25},  {"00000000010101", 0, 26},  {"00000000010100", 0, 27},
    {"00000000010011", 0, 28},  {"00000000010010", 0, 29},  {"00000000010001", 0, 30},
    {"00000000010000", 0, 31},  {"000000000011000", 0, 32}, {"000000000010111", 0, 33},
    {"000000000010110", 0, 34}, {"000000000010101", 0, 35}, {"000000000010100", 0, 36},
    {"000000000010011", 0, 37}, {"000000000010010", 0, 38}, {"000000000010001", 0, 39},
    {"000000000010000", 0, 40}, {"000000000011111", 1, 8},  {"000000000011110", 1, 9},
    {"000000000011101", 1, 10}, {"000000000011100", 1, 11}, {"000000000011011", 1, 12},
    {"000000000011010", 1, 13}, {"000000000011001", 1, 14}, {"0000000000010011", 1, 15},
    {"0000000000010010", 1, 16}, {"0000000000010001", 1, 17}, {"0000000000010000", 1, 18},
    {"0000000000010100", 6, 3}, {"0000000000011010", 11, 2}, {"0000000000011001", 12, 2},
    {"0000000000011000", 13, 2}, {"0000000000010111", 14, 2}, {"0000000000010110", 15, 2},
    {"0000000000010101", 16, 2}, {"0000000000011111", 27, 1}, {"0000000000011110", 28, 1},
    {"0000000000011101", 29, 1}, {"0000000000011100", 30, 1}, {"0000000000011011", 31, 1},
};

// B-14 (table zero) codes after the first coefficient, without their sign bit.
const std::vector<VlcCode> kDctZeroBody = {
    {"011", 1, 1},          {"0100", 0, 2},         {"0101", 2, 1},         {"00101", 0, 3},
    {"00111", 3, 1},        {"00110", 4, 1},        {"000110", 1, 2},       {"000111", 5, 1},
    {"000101", 6, 1},       {"000100", 7, 1},       {"0000110", 0, 4},      {"0000100", 2, 2},
    {"0000111", 8, 1},      {"0000101", 9, 1},      {"00100110", 0, 5},     {"00100001", 0, 6},
    {"00100101", 1, 3},     {"00100100", 3, 2},     {"00100111", 10, 1},    {"00100011", 11, 1},
    {"00100010", 12, 1},    {"00100000", 13, 1},    {"0000001010", 0, 7},   {"0000001100", 1, 4},
    {"0000001011", 2, 3},   {"0000001111", 4, 2},   {"0000001001", 5, 2},   {"0000001110", 14, 1},
    {"0000001101", 15, 1},  {"0000001000", 16, 1},  {"000000011101", 0, 8}, {"000000011000", 0, 9},
    {"000000010011", 0, 10}, {"000000010000", 0, 11}, {"000000011011", 1, 5}, {"000000010100", 2, 4},
    {"000000011100", 3, 3}, {"000000010010", 4, 3}, {"000000011110", 6, 2}, {"000000010101", 7, 2},
    {"000000010001", 8, 2}, {"000000011111", 17, 1}, {"000000011010", 18, 1}, {"000000011001", 19, 1},
    {"000000010111", 20, 1}, {"000000010110", 21, 1}, {"0000000011010", 0, 12}, {"0000000011001", 0, 13},
    {"0000000011000", 0, 14}, {"0000000010111", 0, 15}, {"0000000010110", 1, 6}, {"0000000010101", 1, 7},
    {"0000000010100", 2, 5}, {"0000000010011", 3, 4}, {"0000000010010", 5, 3}, {"0000000010001", 9, 2},
    {"0000000010000", 10, 2}, {"0000000011111", 22, 1}, {"0000000011110", 23, 1}, {"0000000011101", 24, 1},
    {"0000000011100", 25, 1}, {"0000000011011", 26, 1},
};

// B-15 (table one), without their sign bit.
const std::vector<VlcCode> kDctOneBody = {
    {"10", 0, 1},           {"010", 1, 1},          {"110", 0, 2},          {"00101", 2, 1},
    {"0111", 0, 3},         {"00111", 3, 1},        {"000110", 4, 1},       {"00110", 1, 2},
    {"000111", 5, 1},       {"0000110", 6, 1},      {"0000100", 7, 1},      {"11100", 0, 4},
    {"0000111", 2, 2},      {"0000101", 8, 1},      {"1111000", 9, 1},      {"11101", 0, 5},
    {"000101", 0, 6},       {"1111001", 1, 3},      {"00100110", 3, 2},     {"1111010", 10, 1},
    {"00100001", 11, 1},    {"00100101", 12, 1},    {"00100100", 13, 1},    {"000100", 0, 7},
    {"00100111", 1, 4},     {"11111100", 2, 3},     {"11111101", 4, 2},     {"000000100", 5, 2},
    {"000000101", 14, 1},   {"000000111", 15, 1},   {"0000001101", 16, 1},  {"1111011", 0, 8},
    {"1111100", 0, 9},      {"00100011", 0, 10},    {"00100010", 0, 11},    {"00100000", 1, 5},
    {"0000001100", 2, 4},   {"000000011100", 3, 3}, {"000000010010", 4, 3}, {"000000011110", 6, 2},
    {"000000010101", 7, 2}, {"000000010001", 8, 2}, {"000000011111", 17, 1}, {"000000011010", 18, 1},
    {"000000011001", 19, 1}, {"000000010111", 20, 1}, {"000000010110", 21, 1}, {"11111010", 0, 12},
    {"11111011", 0, 13},    {"11111110", 0, 14},    {"11111111", 0, 15},    {"0000000010110", 1, 6},
    {"0000000010101", 1, 7}, {"0000000010100", 2, 5}, {"0000000010011", 3, 4}, {"0000000010010", 5, 3},
    {"0000000010001", 9, 2}, {"0000000010000", 10, 2}, {"0000000011111", 22, 1}, {"0000000011110", 23, 1},
    {"0000000011101", 24, 1}, {"0000000011100", 25, 1}, {"0000000011011", 26, 1},
};

// The entries are copied, but their code texts are still the pointers of the source lists. The
// order of the parts doesn't matter as long as no code is a prefix of another, which SelfCheck
// verifies across the joined list.
std::vector<VlcCode> Join(std::initializer_list<const std::vector<VlcCode>*> parts) {
  std::vector<VlcCode> all;
  for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

// Gives each magnitude from 1 to 16 two codes, with the sign as last bit, so that a motion code
// decodes in one go without a separate sign read. Call it only once: the returned entries point
// into the static storage, and a second call clears the texts that the first result still uses.
// SelfCheck reads those texts long after construction.
std::vector<VlcCode> MotionCodes() {
  static std::vector<std::string> storage;  // keeps the expanded code texts alive
  storage.clear();
  storage.reserve(40);
  std::vector<VlcCode> out;
  storage.emplace_back(kMotionCodeBits[0]);
  for (int m = 1; m <= 16; ++m) {
    storage.push_back(std::string(kMotionCodeBits[m]) + "0");
    storage.push_back(std::string(kMotionCodeBits[m]) + "1");
  }
  // Zero has no sign and so a single code. The pointers are taken only now, when storage has
  // stopped growing and its strings no longer move.
  out.push_back({storage[0].c_str(), 0, 0});
  for (int m = 1; m <= 16; ++m) {
    // Magnitude m sits at 2m - 1 with sign bit 0 and at 2m with sign bit 1. For m = 3 these are
    // storage[5], 00010 for 3, and storage[6], 00011 for -3.
    out.push_back({storage[static_cast<size_t>(2 * m - 1)].c_str(), m, 0});
    out.push_back({storage[static_cast<size_t>(2 * m)].c_str(), -m, 0});
  }
  return out;
}

// Returns the code right-aligned. The length must travel with it, since leading zeros vanish from
// the number: 00101 gives 5 with len 5, and 101 gives 5 with len 3.
uint32_t CodeBits(const char* s, int& len) {
  len = static_cast<int>(std::strlen(s));
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) v = (v << 1) | (s[i] == '1' ? 1u : 0u);
  return v;
}

// A coefficient lookup entry as the decoding loop reads it (see ScaledCoefficientEntry).
ScaledCoefficientEntry ScaleEntry(const CoefficientEntry& e, bool intra) {
  // Entries that aren't ordinary coefficients keep the default multiplier, which SelfCheck expects
  // to be 0.
  ScaledCoefficientEntry s;
  s.length = e.length;
  if (e.run == kRunEndOfBlock) {
    // The special advance values lie at or above kAdvanceEndOfBlock, so one comparison tells them
    // from an ordinary advance.
    s.advance = kAdvanceEndOfBlock;
  } else if (e.run == kRunEscape) {
    s.advance = kAdvanceEscape;
  } else if (e.run == kRunLongCode) {
    s.advance = kAdvanceLongCode;
  } else {
    // Covers the skipped zeros and the coefficient itself: run 0 moves on by 1, and run 31, the
    // longest in the lists, by 32.
    s.advance = static_cast<uint8_t>(e.run + 1);
    const int32_t sign = e.level < 0 ? -1 : 1;
    // The factor that dequantisation multiplies by matrix weight and quantiser scale. Non-intra
    // levels are pushed half a step away from zero: level -3 becomes -6 for intra and -7 for
    // non-intra, level 1 becomes 2 and 3.
    s.multiplier = static_cast<int16_t>(2 * e.level + (intra ? 0 : sign));
  }
  return s;
}

}  // namespace

// The stage widths must add up to at least the longest code, because Insert opens a deeper stage
// for every code that doesn't fit yet. With signedLevels a sign bit follows each run and level
// code in the stream; it is not part of the code texts.
CVlcTable::CVlcTable(const std::vector<VlcCode>& codes, std::vector<int> stages, bool signedLevels)
    : m_codes(codes), m_widths(std::move(stages)), m_signed(signedLevels) {
  // The root has to be stage 0, where Insert starts for every code.
  AddStage(0);
  for (const VlcCode& c : m_codes) Insert(c);
  if (!m_signed) {
    // Every index is decoded as bits followed by zeros, as below.
    int longest = 1;
    for (const VlcCode& c : m_codes) longest = std::max(longest, static_cast<int>(std::strlen(c.bits)));
    // Longer codes find no place in the short lookup and are left to the staged tables.
    m_shortBits = std::min(longest, kShortLookupMaxBits);
    m_short.assign(static_cast<size_t>(1) << m_shortBits, ShortEntry{});
    for (uint32_t i = 0; i < (1u << m_shortBits); ++i) {
      // The index goes to the top of the first word, where the reader starts, with zeros behind
      // it. The bits used are then 31 - r.bit, which holds because the codes end well inside this
      // word.
      uint32_t words[4] = {i << (32 - m_shortBits), 0, 0, 0};
      BitReader r;
      r.word = words;
      r.guard = words + 2;
      r.bit = 31;
      int32_t v = 0;
      if (!Decode(r, v)) continue;
      const int used = 31 - r.bit;
      // Such a code was completed by the zeros behind the index, which a real stream need not
      // contain. With an 8-bit index, 00000100 would decode as 00000100000, an increment of 25
      // that takes 11 bits. The entry keeps length 0, meaning not covered.
      if (used > m_shortBits) continue;
      m_short[i].value = static_cast<int16_t>(v);
      m_short[i].length = static_cast<uint8_t>(used);
    }
    // Tables without signs end here with empty coefficient lookups, while signed ones never fill
    // m_short. SelfCheck's loops over the empty lookups simply do nothing.
    return;
  }
  // Every index is decoded as bits followed by zeros; an entry is kept when what was
  // decoded lies wholly within the index. lookupOf(zeros, bits): the lookup of the bits
  // after `zeros` zero bits, its lengths counted from the first of those.
  auto lookupOf = [this](int zeros, int bits) {
    std::vector<CoefficientEntry> out(static_cast<size_t>(1) << bits, CoefficientEntry{});
    for (uint32_t i = 0; i < (1u << bits); ++i) {
      // Places the index behind the given number of zero bits; zeros + bits must not exceed 32.
      uint32_t words[4] = {i << (32 - zeros - bits), 0, 0, 0};
      BitReader r;
      r.word = words;
      r.guard = words + 2;
      r.bit = 31;
      CoefficientEntry& e = out[i];
      // Set before decoding, so that an index with no code, or with one that is too long, keeps
      // the long-code mark and length 0.
      e.run = static_cast<uint8_t>(kRunLongCode);
      int32_t v = 0, l = 0;
      if (!Decode(r, v, l)) continue;
      const int used = 31 - r.bit;
      // The sign bit counts as used too, so a code whose sign falls outside the index is left to
      // the longer lookup.
      if (used > zeros + bits) continue;
      e.level = static_cast<int16_t>(l);
      // Either a run or one of the marks for end of block and escape, which share this field.
      e.run = static_cast<uint8_t>(v);
      e.length = static_cast<uint8_t>(used);
    }
    return out;
  };
  // Codes that fit kCoefficientLookupBits with their sign are found here in one step.
  m_coefficients = lookupOf(0, kCoefficientLookupBits);
  // The longer codes all begin with kLongCodeZeros zeros, a rule SelfCheck enforces. Leaving those
  // zeros out of the index keeps this lookup small, yet its lengths still include them, so an
  // entry gives the full number of bits to skip.
  const std::vector<CoefficientEntry> afterZeros = lookupOf(kLongCodeZeros, kLongCodeBits);
  // Index 0 holds the non-intra entries and index 1 the intra ones.
  for (int intra = 0; intra < 2; ++intra) {
    auto scale = [&](const std::vector<CoefficientEntry>& from, std::vector<ScaledCoefficientEntry>& to) {
      to.resize(from.size());
      for (size_t i = 0; i < from.size(); ++i) {
        to[i] = ScaleEntry(from[i], intra != 0);
        // The bound is the largest magnitude over both lookups, kept per block kind; special
        // entries have no multiplier to count. Level 40, the highest in the lists, scales to 80
        // for intra and 81 for non-intra.
        if (to[i].advance < kAdvanceEndOfBlock)
          m_multiplierBound[intra] = std::max(m_multiplierBound[intra], std::abs(static_cast<int32_t>(to[i].multiplier)));
      }
    };
    scale(m_coefficients, m_scaled[intra]);
    scale(afterZeros, m_longScaled[intra]);
  }
}

// Adds an empty stage and returns its number. m_stages and m_stageDepth grow together, so one
// number serves for both. The push may move all stages in memory, so no reference to an entry may
// be held across this call.
int CVlcTable::AddStage(int depth) {
  Stage st;
  st.bits = m_widths[static_cast<size_t>(depth)];
  st.entries.assign(static_cast<size_t>(1) << st.bits, VlcEntry{});
  m_stages.push_back(std::move(st));
  m_stageDepth.push_back(depth);
  return static_cast<int>(m_stages.size()) - 1;
}

// Walks from the root, using up one stage width of code bits at a time, until the rest fits the
// current stage. For 00000100011 with widths 8 and 3, the first 8 bits select root entry 4, which
// links to a sub-stage, and the last 3 bits fill entry 3 there.
void CVlcTable::Insert(const VlcCode& c) {
  int len = 0;
  const uint32_t code = CodeBits(c.bits, len);
  int table = 0;
  int consumed = 0;
  for (;;) {
    const int w = m_stages[static_cast<size_t>(table)].bits;
    const int rest = len - consumed;
    // Drops the bits that earlier stages have already used.
    const uint32_t restBits = code & ((1u << rest) - 1u);
    if (rest <= w) {
      // A short code owns every index that begins with it. In an 8-bit stage, 011 starts at 3 << 5
      // = 96 and fills the 32 entries from 96 to 127.
      const uint32_t first = restBits << (w - rest);
      for (uint32_t i = 0; i < (1u << (w - rest)); ++i) {
        VlcEntry& e = m_stages[static_cast<size_t>(table)].entries[first + i];
        e.value = static_cast<int16_t>(c.value);
        e.level = static_cast<int8_t>(c.level);
        // Counts only the bits used in this stage, not the whole code.
        e.length = static_cast<int8_t>(rest);
      }
      return;
    }
    const uint32_t index = restBits >> (rest - w);
    // A copy, not a reference, because AddStage below can move the entries.
    VlcEntry e = m_stages[static_cast<size_t>(table)].entries[index];
    // A length of -1 marks a link whose value is the number of the next stage. Codes with the same
    // leading bits share one link: the increments 22 to 25 all pass through root entry 4.
    if (e.length >= 0) {
      const int sub = AddStage(m_stageDepth[static_cast<size_t>(table)] + 1);
      e.length = -1;
      e.value = static_cast<int16_t>(sub);
      // Written back by index after the new stage exists, as the entry may now lie elsewhere.
      m_stages[static_cast<size_t>(table)].entries[index] = e;
    }
    table = e.value;
    consumed += w;
  }
}

// Returns an empty string when the table is sound, otherwise a message about the first mismatch.
std::string CVlcTable::SelfCheck() const {
  for (size_t i = 0; i < m_codes.size(); ++i) {
    int li = 0;
    const uint32_t ci = CodeBits(m_codes[i].bits, li);
    for (size_t j = 0; j < m_codes.size(); ++j) {
      if (i == j) continue;
      int lj = 0;
      const uint32_t cj = CodeBits(m_codes[j].bits, lj);
      // Cuts the longer code to the length of the shorter one. Two equal codes clash as well,
      // since the shift is then 0.
      if (lj >= li && (cj >> (lj - li)) == ci) return std::string("prefix clash: ") + m_codes[i].bits + " " + m_codes[j].bits;
    }
    // A code past the coefficient lookup must be one the second lookup holds.
    const int withSign = li + (m_signed && m_codes[i].value < kRunEndOfBlock ? 1 : 0);
    int zeros = 0;
    while (m_codes[i].bits[zeros] == '0') ++zeros;
    // A signed code that is too long for the first lookup must start with enough zeros and end,
    // sign included, within the second one. Otherwise neither would hold it.
    if (m_signed && withSign > kCoefficientLookupBits && (withSign > kLongCodeZeros + kLongCodeBits || zeros < kLongCodeZeros))
      return std::string("code outside both coefficient lookups: ") + m_codes[i].bits;
    // Decode the code followed by a zero sign bit and ones.
    uint32_t words[4] = {0, 0, 0, 0};
    // For 00101 the word holds these five bits, a 0 as the sign and then only ones, so reading too
    // far would show. The checks on li avoid shifts by 32, which are undefined.
    words[0] = (li < 32 ? (ci << (32 - li)) : ci) | (li < 31 ? ((0xFFFFFFFFu >> (li + 1))) : 0u);
    BitReader r;
    r.word = words;
    r.guard = words + 2;
    r.bit = 31;
    int32_t v = 0, l = 0;
    // With a sign bit of 0 the decoded level must equal the listed positive one.
    if (!Decode(r, v, l) || v != m_codes[i].value || l != m_codes[i].level) return std::string("decode mismatch: ") + m_codes[i].bits;
    // End of block and escape carry no sign bit; runs below kRunEndOfBlock do.
    const int expect = li + (m_signed && m_codes[i].value < kRunEndOfBlock ? 1 : 0);
    if (31 - r.bit != expect) return std::string("length mismatch: ") + m_codes[i].bits;
  }
  // The one-step lookups agree with Decode on every index they cover: an entry names
  // what Decode finds on its bits (followed by anything), or Decode needs more bits.
  auto decodeIndex = [&](uint32_t index, int bits, uint32_t tail, int32_t& v, int32_t& l, int& used) {
    // Unlike in the constructor, the bits behind the index come from tail.
    uint32_t words[4] = {(index << (32 - bits)) | (tail >> bits), 0, 0, 0};
    BitReader r;
    r.word = words;
    r.guard = words + 2;
    r.bit = 31;
    if (!Decode(r, v, l)) return false;
    used = 31 - r.bit;
    return true;
  };
  // A lookup entry must hold whatever follows its index, so each is checked with zeros, ones and a
  // mixed pattern behind it.
  for (uint32_t tail : {0u, 0xFFFFFFFFu, 0x5A5A5A5Au}) {
    for (uint32_t i = 0; i < m_short.size(); ++i) {
      int32_t v = 0, l = 0;
      int used = 0;
      // A code that needs bits from the tail counts as not found, the same rule the constructor
      // applies.
      const bool found = decodeIndex(i, m_shortBits, tail, v, l, used) && used <= m_shortBits;
      const ShortEntry& e = m_short[i];
      if (found != (e.length != 0) || (found && (e.value != v || e.length != used)))
        return "short lookup mismatch at " + std::to_string(i);
    }
    for (uint32_t i = 0; i < m_coefficients.size(); ++i) {
      int32_t v = 0, l = 0;
      int used = 0;
      const bool found = decodeIndex(i, kCoefficientLookupBits, tail, v, l, used) && used <= kCoefficientLookupBits;
      const CoefficientEntry& e = m_coefficients[i];
      if (found != (e.length != 0) || (found && (e.run != v || e.level != l || e.length != used)) ||
          (!found && e.run != kRunLongCode))
        return "coefficient lookup mismatch at " + std::to_string(i);
      for (int intra = 0; intra < 2; ++intra) {
        const ScaledCoefficientEntry& sc = m_scaled[intra][i];
        const bool ordinary = found && v < kRunEndOfBlock;
        // Works out the multiplier afresh instead of calling ScaleEntry, so an error there can't
        // hide itself.
        const int32_t expect = ordinary ? 2 * l + (intra ? 0 : (l < 0 ? -1 : 1)) : 0;
        if (sc.length != e.length || sc.multiplier != expect ||
            (ordinary ? sc.advance != v + 1 : sc.advance < kAdvanceEndOfBlock))
          return "scaled coefficient lookup mismatch at " + std::to_string(i);
      }
    }
    for (uint32_t i = 0; i < m_longScaled[0].size(); ++i) {
      int32_t v = 0, l = 0;
      int used = 0;
      const int bits = kLongCodeZeros + kLongCodeBits;
      // No extra shift is needed: i is below 2 to the power kLongCodeBits, so read as a number of
      // `bits` bits it already begins with kLongCodeZeros zeros.
      const bool found = decodeIndex(i, bits, tail, v, l, used) && used <= bits;
      for (int intra = 0; intra < 2; ++intra) {
        const ScaledCoefficientEntry& sc = m_longScaled[intra][i];
        const bool ordinary = found && v < kRunEndOfBlock;
        const int32_t expect = ordinary ? 2 * l + (intra ? 0 : (l < 0 ? -1 : 1)) : 0;
        if (sc.length != (found ? used : 0) || sc.multiplier != expect ||
            (ordinary ? sc.advance != v + 1 : sc.advance < kAdvanceEndOfBlock) ||
            (!found && sc.advance != kAdvanceLongCode) ||
            (ordinary && std::abs(expect) > m_multiplierBound[intra]))
          return "long scaled coefficient lookup mismatch at " + std::to_string(i);
      }
    }
  }
  return {};
}

// id must name a table, as it is used unchecked as an index. call_once makes the first call build
// everything while other threads wait. The tables are never freed, so the returned reference stays
// valid until the process ends.
const CVlcTable& GetVlcTable(VlcTableId id) {
  static const CVlcTable* tables[VLC_TABLE_COUNT];
  static std::once_flag once;
  std::call_once(once, [] {
    static const std::vector<VlcCode> escEob = {{"10", kRunEndOfBlock, 0},
                                                {"000001", kRunEscape, 0}};
    // For the first coefficient, 1 alone means run 0, level 1. No end of block is listed, since a
    // coded block has at least one coefficient.
    static const std::vector<VlcCode> first = {{"1", 0, 1}, {"000001", kRunEscape, 0}};
    // After the first coefficient, 10 ends the block, so run 0, level 1 needs the longer 11.
    static const std::vector<VlcCode> zeroOther = {{"11", 0, 1}};
    // Table one ends a block with 0110, because there 10 already stands for run 0, level 1.
    static const std::vector<VlcCode> oneEob = {{"0110", kRunEndOfBlock, 0},
                                                {"000001", kRunEscape, 0}};
    // The longest increment has 11 bits, exactly 8 + 3.
    tables[VLC_ADDRESS_INCREMENT] = new CVlcTable(kAddressIncrement, {8, 3}, false);
    tables[VLC_MBTYPE_I] = new CVlcTable(kMbTypeI, {2}, false);
    tables[VLC_MBTYPE_P] = new CVlcTable(kMbTypeP, {6}, false);
    tables[VLC_MBTYPE_B] = new CVlcTable(kMbTypeB, {6}, false);
    tables[VLC_CODED_BLOCK_PATTERN] = new CVlcTable(kCodedBlockPattern, {9}, false);
    tables[VLC_MOTION_CODE] = new CVlcTable(MotionCodes(), {8, 3}, false);
    tables[VLC_DC_SIZE_LUMA] = new CVlcTable(kDcSizeLuma, {9}, false);
    tables[VLC_DC_SIZE_CHROMA] = new CVlcTable(kDcSizeChroma, {10}, false);
    // 9 + 5 + 3 = 17 bits hold the longest code of 16 bits; the sign is read separately and needs
    // no room in the stages.
    tables[VLC_DCT_FIRST] = new CVlcTable(Join({&first, &kDctZeroBody, &kDctLongShared}), {9, 5, 3}, true);
    tables[VLC_DCT_ZERO] = new CVlcTable(Join({&escEob, &zeroOther, &kDctZeroBody, &kDctLongShared}), {9, 5, 3}, true);
    tables[VLC_DCT_ONE] = new CVlcTable(Join({&oneEob, &kDctOneBody, &kDctLongShared}), {9, 5, 3}, true);
  });
  return *tables[id];
}

}  // namespace mpegcodec
