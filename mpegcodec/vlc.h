// Variable-length code tables of ISO/IEC 13818-2 Annex B and their lookup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpegcodec/bit_reader.h"

namespace mpegcodec {

// Flags of a decoded macroblock_type.
enum : int32_t {
  MB_INTRA = 1,
  MB_PATTERN = 2,
  MB_BACKWARD = 4,
  MB_FORWARD = 8,
  MB_QUANT = 16,
};

// Run-level values returned by the coefficient tables besides ordinary (run, level).
inline constexpr int32_t kRunEndOfBlock = 254;
inline constexpr int32_t kRunEscape = 255;

enum VlcTableId : int {
  VLC_ADDRESS_INCREMENT = 0,  // B-1 (escape returns 34 - see DecodeAddressIncrement)
  VLC_MBTYPE_I = 1,           // B-2
  VLC_MBTYPE_P = 2,           // B-3
  VLC_MBTYPE_B = 3,           // B-4
  VLC_CODED_BLOCK_PATTERN = 4,// B-9
  VLC_MOTION_CODE = 5,        // B-10, signed
  VLC_DC_SIZE_LUMA = 6,       // B-12
  VLC_DC_SIZE_CHROMA = 7,     // B-13
  VLC_DCT_FIRST = 8,          // B-14 first coefficient of a non-intra block
  VLC_DCT_ZERO = 9,           // B-14 other coefficients
  VLC_DCT_ONE = 10,           // B-15
  VLC_TABLE_COUNT = 11,
};

// One code of a table: its bits as text ('0'/'1') and its value; run-level tables hold
// run and level (level positive; the sign bit follows the code in the stream unless
// the entry is end of block or escape).
struct VlcCode {
  const char* bits;
  int32_t value;
  int32_t level;
};

// Lookup entry: a code of `length` bits with `value` (and `level`), a pointer to a
// sub-table (length < 0: -length more bits index table `value`), or no code (length 0).
struct VlcEntry {
  int16_t value = 0;
  int8_t level = 0;
  int8_t length = 0;
};

// One entry of the lookup of a run-level table on its next kCoefficientLookupBits bits:
// a code and its sign bit (length counts both, level carries the sign), end of block or
// escape (run kRunEndOfBlock or kRunEscape, length of the code alone), or run
// kRunLongCode and length 0 when the bits start a longer code (or none):
// CVlcTable::Decode then decodes them. Every run above 63 is thus one of the three.
struct CoefficientEntry {
  int16_t level = 0;
  uint8_t run = 0;
  uint8_t length = 0;
};
inline constexpr int kCoefficientLookupBits = 11;
// Run of a lookup entry whose bits start a code longer than the lookup (or no code).
inline constexpr int32_t kRunLongCode = 253;

// The same lookup as the coefficient decoding loop reads it: `multiplier` is what the
// quantiser weight multiplies (2 x level for intra blocks, 2 x level + its sign for
// the others, signed), `advance` is run + 1, the steps from the scan position of the
// previous coefficient to that of this one. End of block, escape and the bits of a
// longer code have an advance of kAdvanceEndOfBlock, kAdvanceEscape or kAdvanceLongCode,
// each above every position a real run reaches, so that one bound check on the new
// position sees them along with a run past the block's end.
struct ScaledCoefficientEntry {
  int16_t multiplier = 0;
  uint8_t advance = 0;
  uint8_t length = 0;
};
inline constexpr uint8_t kAdvanceEndOfBlock = 128;
inline constexpr uint8_t kAdvanceEscape = 129;
inline constexpr uint8_t kAdvanceLongCode = 130;
// Every code longer than the coefficient lookup starts with kLongCodeZeros zero bits and
// ends, sign included, within kLongCodeBits bits after them: bits with that many leading
// zeros are looked up in a second table of their next kLongCodeBits bits, chosen without
// a branch (ScaledCoefficientEntry lengths there count from the first zero).
inline constexpr int kLongCodeZeros = 7;
inline constexpr int kLongCodeBits = 10;

// One entry of the one-step lookup of a table without levels: the value of a code of
// `length` bits, or length 0 when the bits start a longer code (or none).
struct ShortEntry {
  int16_t value = 0;
  uint8_t length = 0;
};
inline constexpr int kShortLookupMaxBits = 11;

class CVlcTable {
 public:
  // stages: bit widths of the lookup stages (their sum covers the longest code).
  CVlcTable(const std::vector<VlcCode>& codes, std::vector<int> stages, bool signedLevels);

  // Decodes one code at the reader. Returns false (reader unmoved) when the bits are
  // no code of the table. Run-level tables apply the sign bit that follows a
  // coefficient code.
  bool Decode(BitReader& r, int32_t& value, int32_t& level) const {
    uint32_t peek = r.Peek(32);
    int used = 0;
    int table = 0;
    for (;;) {
      const Stage& st = m_stages[static_cast<size_t>(table)];
      const VlcEntry& e = st.entries[(peek << used) >> (32 - st.bits)];
      if (e.length > 0) {
        used += e.length;
        value = e.value;
        level = e.level;
        if (m_signed && value < kRunEndOfBlock) {
          if ((peek << used) >> 31) level = -level;
          ++used;
        }
        r.Skip(used);
        return true;
      }
      if (e.length == 0) return false;
      used += st.bits;
      table = e.value;
    }
  }
  bool Decode(BitReader& r, int32_t& value) const {
    int32_t level;
    return Decode(r, value, level);
  }
  // The same for a table without levels, one lookup for the codes up to
  // kShortLookupMaxBits bits (every code of those tables).
  __attribute__((always_inline)) bool DecodeShort(BitReader& r, int32_t& value) const {
    const ShortEntry e = m_short[r.Peek(m_shortBits)];
    if (e.length != 0) {
      r.Skip(e.length);
      value = e.value;
      return true;
    }
    return Decode(r, value);
  }
  // The one-step lookup of a table without levels (2^ShortLookupBits() entries).
  const ShortEntry* ShortLookup() const { return m_short.data(); }
  int ShortLookupBits() const { return m_shortBits; }

  // The one-step lookup of a run-level table (2^kCoefficientLookupBits entries), built
  // from Decode; empty for the other tables.
  const CoefficientEntry* CoefficientLookup() const { return m_coefficients.data(); }
  // CoefficientLookup with the multipliers of intra (true) or non-intra blocks.
  const ScaledCoefficientEntry* ScaledCoefficientLookup(bool intra) const { return m_scaled[intra ? 1 : 0].data(); }
  // The lookup of the bits after kLongCodeZeros zero bits (2^kLongCodeBits entries) with
  // the multipliers of intra (true) or non-intra blocks; bits that start no code in it
  // have an advance of kAdvanceLongCode.
  const ScaledCoefficientEntry* LongScaledCoefficientLookup(bool intra) const { return m_longScaled[intra ? 1 : 0].data(); }
  // The largest magnitude of a multiplier in ScaledCoefficientLookup(intra) and
  // LongScaledCoefficientLookup(intra) (escapes are in neither).
  int32_t LookupMultiplierBound(bool intra) const { return m_multiplierBound[intra ? 1 : 0]; }
  // Checks that the codes form a prefix-free set and that every code is found again by
  // Decode; used by the tests.
  std::string SelfCheck() const;

 private:
  struct Stage {
    int bits = 0;
    std::vector<VlcEntry> entries;
  };
  int AddStage(int depth);
  void Insert(const VlcCode& c);

  std::vector<VlcCode> m_codes;
  std::vector<int> m_widths;
  std::vector<Stage> m_stages;
  std::vector<int> m_stageDepth;
  std::vector<CoefficientEntry> m_coefficients;
  std::vector<ScaledCoefficientEntry> m_scaled[2];
  std::vector<ScaledCoefficientEntry> m_longScaled[2];
  int32_t m_multiplierBound[2] = {0, 0};
  std::vector<ShortEntry> m_short;
  int m_shortBits = 1;
  bool m_signed;
};

// The eleven tables, built once and shared by every decoder context.
const CVlcTable& GetVlcTable(VlcTableId id);

}  // namespace mpegcodec
