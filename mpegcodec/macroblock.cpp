// Slices, macroblocks, coefficient blocks and motion-compensated prediction.
//
// This file is compiled twice: on its own for every x86-64 processor, and included by
// macroblock_avx2.cpp for processors with AVX2 and BMI2 (shifts by a register count
// without the count register, wider stores). PEL_SLICE_DECODER names the slice decoder
// of each copy; DecodeSlice picks one.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "mpegcodec/decoder.h"
#include "mpegcodec/idct.h"
#include "mpegcodec/motion.h"
#include "mpegcodec/tables.h"
#include "mpegcodec/vlc.h"

// The transforms of the coded blocks: the AVX2 copy calls those of its level straight.
#ifndef PEL_IDCT_ADD
#define PEL_IDCT_ADD InverseDctAdd
#define PEL_IDCT_PUT InverseDctPut
#endif
// Whether the blocks' extents are tracked for the transforms (1) or every block is
// handed on as unbounded (0): the AVX2 transforms look at the extent only in their rare
// fallback, so the AVX2 copy saves the work on every coefficient.
#ifndef PEL_TRACK_EXTENT
#define PEL_TRACK_EXTENT 1
#endif
// Whether the blocks may be decoded transposed for the transforms that take them so
// (IdctTakesTransposed); the AVX2 transforms take raster blocks.
#ifndef PEL_TRANSPOSED_BLOCKS
#define PEL_TRANSPOSED_BLOCKS 1
#endif
// Whether the AVX2 transform is expanded where the blocks are decoded when the core runs
// at the AVX2 level (1; the AVX2 copy): its call and the saving of the decoding state
// around it cost a tenth of a block. The expanded transform takes the usual one's rare
// fallback by calling it.
#ifndef PEL_EXPAND_AVX2_TRANSFORM
#define PEL_EXPAND_AVX2_TRANSFORM 0
#endif

namespace mpegcodec {

namespace {

inline int32_t Saturate2048(int32_t v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }

// Motion of the macroblock being decoded.
struct Motion {
  PredictionRecord rec;
  int32_t vector[2][2][2] = {};  // [r][s][t], half samples (field units for field vectors)
  int32_t dmvector[2] = {0, 0};  // dual prime differential vector
};

// The weights of a matrix times the quantiser scale of the macroblock (at most
// 255 x 112, so 16 bits hold them), in scan order: entry i holds the position of the
// i-th coefficient of the scan in its upper half (in raster order, or transposed: 8 x
// column + row) and that position's weight in its lower half, so that a coefficient
// takes both with one load. The tables live in the context (ScaledWeightTable), one per
// kind and quantiser scale code, made when a picture first needs them: rate control
// moves the scale between a few values, and every slice starts again with one.
struct ScaledWeights {
  static constexpr int kPositionShift = 16;
  static int32_t Weight(uint32_t entry) { return static_cast<int32_t>(entry & 0xFFFF); }
  static int Position(uint32_t entry) { return static_cast<int>(entry >> kPositionShift); }
  // The same from an entry in the table, as two 16-bit loads where the byte order puts
  // the halves at fixed places (one load and two extractions otherwise).
  static int32_t WeightAt(const uint32_t* entry) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t w;
    std::memcpy(&w, entry, sizeof w);
    return w;
#else
    return Weight(*entry);
#endif
  }
  static int PositionAt(const uint32_t* entry) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t p;
    std::memcpy(&p, reinterpret_cast<const unsigned char*>(entry) + 2, sizeof p);
    return p;
#else
    return Position(*entry);
#endif
  }
  static void Set(ScaledWeightTable& t, const uint8_t* lumaMatrix, const uint8_t* chromaMatrix, int32_t qscale,
                  const uint8_t* scan, bool transposed) {
    int32_t largest = 0;
    for (int i = 0; i < 64; ++i) {
      const uint32_t raster = scan[i];
      const uint32_t pos = transposed ? ((raster & 7) << 3) | (raster >> 3) : raster;
      const int32_t l = lumaMatrix[raster] * qscale, c = chromaMatrix[raster] * qscale;
      t.luma[i] = (pos << kPositionShift) | static_cast<uint32_t>(l);
      t.chroma[i] = (pos << kPositionShift) | static_cast<uint32_t>(c);
      largest = std::max(largest, std::max(l, c));
    }
    t.largest = largest;
    t.scale = qscale;
    t.transposed = transposed;
  }
  // The table of one kind (0 intra, 1 non-intra) for the macroblock's quantiser scale
  // code, made first when the picture has none for it yet.
  static const ScaledWeightTable& For(DecoderContext* ctx, int kind, bool transposed) {
    const DecoderContext::Picture& pic = ctx->pic;
    const int32_t code = ctx->quantiser_scale_code;
    const int32_t qs = kQuantiserScale[pic.q_scale_type][code];
    ScaledWeightTable& t = ctx->scaledWeights[kind][code];
    if (t.generation != ctx->weightGeneration || t.scale != qs || t.transposed != transposed) {
      if (kind == 0)
        Set(t, ctx->intraMatrix, ctx->chromaIntraMatrix, qs, kZigZag[pic.alternate_scan], transposed);
      else
        Set(t, ctx->nonIntraMatrix, ctx->chromaNonIntraMatrix, qs, kZigZag[pic.alternate_scan], transposed);
      t.generation = ctx->weightGeneration;
    }
    return t;
  }
  // False when no multiplier up to bound times any weight can leave -2048..2047 after
  // the division by 32, so that the codes of the lookup need no saturation.
  static bool MaySaturate(const ScaledWeightTable& t, int32_t bound) { return bound * t.largest > 65535; }
};

// Per-slice working state.
struct SliceState {
  int32_t fieldRows = 0;    // macroblock rows of the picture being decoded
  bool transposed = false;  // blocks decoded transposed (IdctTakesTransposed)
  bool expanded = false;    // the AVX2 transform expanded (PEL_EXPAND_AVX2_TRANSFORM, at the AVX2 level)
  int32_t parity = 0;       // 1 when the picture is a bottom field
  bool firstInSlice = true;
  int32_t qscale = 2;
  // The weights of the last intra and non-intra macroblock and the quantiser scale
  // code they were taken for (0: none yet).
  const ScaledWeightTable* intraWeights = nullptr;
  const ScaledWeightTable* nonIntraWeights = nullptr;
  int32_t intraWeightsCode = 0, nonIntraWeightsCode = 0;
  // Column and row of a macroblock address. Up to 2^16 macroblocks a multiplication by
  // 2^32 / mb_width, rounded up, gives the exact row: the rounding adds at most
  // address / 2^32 < 1 / mb_width to the quotient.
  int32_t mbWidth = 1;
  uint64_t rowFactor = 0;  // 0: divide
  void SetWidth(int32_t width, int32_t rows) {
    mbWidth = width;
    rowFactor = static_cast<int64_t>(width) * rows <= 65536 ? (uint64_t{1} << 32) / static_cast<uint32_t>(width) + 1 : 0;
  }
  void Locate(int32_t address, int32_t& col, int32_t& row) const {
    row = rowFactor ? static_cast<int32_t>((static_cast<uint64_t>(address) * rowFactor) >> 32) : address / mbWidth;
    col = address - row * mbWidth;
  }
};

// ---------------------------------------------------------------------------------
// Coefficient blocks.

// The most bits one block can take from the stream: 64 coefficients and the end of
// block, each within one 24-bit look (an escape is the longest).
constexpr uint32_t kBlockBitsBound = 65 * 24;

// The position in the coefficient blocks of a macroblock and, when haveWin, the 64
// bits from it on (win), carried from one block to the next: the next block's first
// codes then need no load from a position that the last codes have just given.
struct BlockBits {
  BitCursor c;
  uint64_t win = 0;
  bool haveWin = false;
  explicit BlockBits(const BitReader& r) : c(r) {
    // The window is exact only where it does not reach the words after the guard's
    // successor.
    haveWin = c.pos + 96 < c.limit;
    if (haveWin) win = c.Window();
  }
};

struct RunLevelState {
  BitCursor c;
  const BitReader* proto;  // guard and base for the long-code path
  int16_t* blk;
  const uint32_t* weights;  // ScaledWeights::luma or chroma, in scan order
  int n;
  int32_t sum;
  int orPos;
  uint64_t win;  // with haveWin, as in BlockBits, in and out
  bool haveWin;
};

// The lookups of one run-level table for one kind of block.
struct Lookups {
  const CVlcTable* table;
  const ScaledCoefficientEntry* lookup;
  const ScaledCoefficientEntry* longScaled;
  Lookups(const CVlcTable* t, bool intra)
      : table(t), lookup(t->ScaledCoefficientLookup(intra)), longScaled(t->LongScaledCoefficientLookup(intra)) {}
};

// The multiplier of a level that is not in the lookup (see ScaledCoefficientEntry).
template <bool INTRA>
inline int32_t MultiplierOf(int32_t level) {
  return INTRA ? 2 * level : 2 * level + (level < 0 ? -1 : 1);
}

// The run-level loop of one block: true at end of block, false for a bad block. Unless
// CHECKED, the caller has made sure that the whole block lies before the guard word.
template <bool INTRA, bool CHECKED, bool SATURATE>
__attribute__((always_inline)) inline bool RunLevelLoop(RunLevelState& st, const Lookups& firstLookups,
                                                        const Lookups& restLookups) {
  BitCursor c = st.c;
  // n is the scan position after the last coefficient; a code's advance moves it past
  // the next one.
  intptr_t n = st.n;  // as wide as an address: it indexes the weights without an extension
  int32_t sum = st.sum;
  int orPos = st.orPos;
  int16_t* const blk = st.blk;
  const uint32_t* const before = st.weights - 1;  // before[n]: position and weight of the coefficient before n
  // Dequantises the coefficient before n into its position: truncated toward zero,
  // then, when it can leave the range, saturated to -2048..2047.
  auto put = [&](int32_t multiplier, auto saturate) __attribute__((always_inline)) {
    const uint32_t* const entry = before + n;
    const int pos = ScaledWeights::PositionAt(entry);
    int32_t v = multiplier * ScaledWeights::WeightAt(entry);
    v /= 32;
    if (decltype(saturate)::value) {
      v = v < -2048 ? -2048 : v;
      v = v > 2047 ? 2047 : v;
    }
    blk[pos] = static_cast<int16_t>(v);
    if (PEL_TRACK_EXTENT) orPos |= pos;
    sum += v;
  };
  // One code from table t through its lookup, out of the window of the next bits that
  // win holds (at least 24 of them valid): 1 for a coefficient, 0 at end of block, -1
  // for a bad block. The common code costs one bound check: end of block, escape and
  // long codes come with an advance that takes n past every position.
  // Away from the guard word (unless CHECKED) the window after the one in use (ext) is
  // loaded while the codes of the one in use are decoded, and the next window is the
  // used one shifted with ext's first bits brought in: two shifts after the last code's
  // length, where a load from the new position would take several times as long. win
  // then holds the bits from start on, shifted by c.pos - start (1..63).
  uint64_t ext = 0;
  uint32_t start = 0;
  auto step = [&](const Lookups& t, uint64_t& win) __attribute__((always_inline)) -> int {
    // Both lookups are read at once and the one for the bits' leading zeros is kept: the
    // long codes are common enough in busy pictures that sending them down the slow path
    // costs more than the second load. (Masking the two entries instead of the compiler's
    // branch mispredicts less but lengthens the chain from one code to the next.)
    const uint32_t shortBits = std::bit_cast<uint32_t>(t.lookup[win >> (64 - kCoefficientLookupBits)]);
    const uint32_t longBits = std::bit_cast<uint32_t>(t.longScaled[(win << kLongCodeZeros) >> (64 - kLongCodeBits)]);
    const ScaledCoefficientEntry e =
        std::bit_cast<ScaledCoefficientEntry>((win >> (64 - kLongCodeZeros)) == 0 ? longBits : shortBits);
    int32_t multiplier = e.multiplier;
    intptr_t next = n + e.advance;
    c.Skip(e.length);
    win <<= e.length;
    if (__builtin_expect(next > 64, 0)) {
      if (e.advance < kAdvanceEndOfBlock) return -1;  // past the end of the block
      if (e.advance == kAdvanceEndOfBlock) return 0;
      int32_t run, level;
      if (e.advance == kAdvanceEscape) {
        run = static_cast<int32_t>(win >> 58);
        level = static_cast<int32_t>(static_cast<int64_t>(win << 6) >> 52);
        c.Skip(18);
        win <<= 18;
        if (level == 0) return -1;
      } else {
        // Bits that are no code of either lookup: the table's own decoding tells.
        BitReader r = *st.proto;
        c.StoreTo(r);
        if (!t.table->Decode(r, run, level)) return -1;
        c.pos = static_cast<uint32_t>(r.word - c.base) * 32 + static_cast<uint32_t>(31 - r.bit);
        if (CHECKED) {
          win = c.Window();
        } else {
          // The windows start a bit before the position, so that bringing in ext's
          // first bits stays one shift.
          start = c.pos - 1;
          win = c.WindowAt(start) << 1;
          ext = c.WindowAt(start + 64);
        }
        if (run >= kRunEndOfBlock) return -1;  // only the lookup knows end of block and escape
      }
      next = n + run + 1;
      if (next > 64) return -1;
      n = next;
      put(MultiplierOf<INTRA>(level), std::true_type{});
      return 1;
    }
    n = next;
    put(multiplier, std::bool_constant<SATURATE>{});
    return 1;
  };
  // The first code may come from its own table; the others all from rest. A window of
  // 64 bits holds two codes (24 bits at most each), so it is loaded once for two.
  int status = -1;
  if (!CHECKED) {
    uint64_t win = st.haveWin ? st.win : c.Window();
    ext = c.WindowAt(c.pos + 64);
    start = c.pos;
    status = step(firstLookups, win);
    if (status > 0) status = step(restLookups, win);
    while (status > 0) {
      win |= ext >> (64 - (c.pos - start));  // 1..48 bits used, all from win
      ext = c.WindowAt(c.pos + 64);
      start = c.pos;
      status = step(restLookups, win);
      if (status <= 0) break;
      status = step(restLookups, win);
    }
    // At the end of the block the window is made whole again for the next one (the end
    // of block took bits after any reload).
    st.haveWin = status == 0;
    if (st.haveWin) st.win = win | (ext >> (64 - (c.pos - start)));
    st.c = c;
    st.sum = sum;
    st.orPos = orPos;
    return status == 0;
  }
  st.haveWin = false;
  if (c.Left()) {
    uint64_t win = c.Window();
    status = step(firstLookups, win);
  }
  while (status > 0) {
    if (CHECKED && !c.Left()) {
      status = -1;
      break;
    }
    uint64_t win = c.Window();
    status = step(restLookups, win);
    if (status <= 0) break;
    status = step(restLookups, win);
  }
  st.c = c;
  st.sum = sum;
  st.orPos = orPos;
  return status == 0;
}

// The blocks below take their run-level coefficients through RunLevelLoop, dequantised
// with the weights w (intra: 2 x level x w x q / 32; non-intra: (2 x level + sign) x w x
// q / 32, both rounded toward zero and saturated to -2048..2047), then mismatch control
// over all coefficients (the sum starts with what is there). A block that runs past the
// guard word leaves the position on the guard word, as the reader would be.

// Decodes the DC coefficient of an intra block of component cc into first (dequantised).
__attribute__((always_inline)) inline bool DecodeIntraDc(DecoderContext* ctx, BlockBits& bb, int cc, int32_t& first) {
  const CVlcTable& sizes = *ctx->vlc[cc == 0 ? VLC_DC_SIZE_LUMA : VLC_DC_SIZE_CHROMA];
  int32_t size, bits;
  const ShortEntry e = sizes.ShortLookup()[bb.win >> (64 - sizes.ShortLookupBits())];
  if (__builtin_expect(bb.haveWin && e.length != 0 && bb.c.pos + kBlockBitsBound + 128 < bb.c.limit, 1)) {
    // The size code and its differential (21 bits at most) out of the window; the
    // window after it is loaded meanwhile and fills the window up again.
    const uint32_t start = bb.c.pos;
    const uint64_t ext = bb.c.WindowAt(start + 64);
    size = e.value;
    // size bits of difference (none for size 0), read without a branch.
    bits = static_cast<int32_t>((static_cast<uint32_t>((bb.win << e.length) >> 32) >> 1) >> (31 - size));
    const uint32_t used = static_cast<uint32_t>(e.length + size);
    bb.c.pos = start + used;
    bb.win = (bb.win << used) | (ext >> (64 - used));
  } else {
    BitReader r = ctx->reader;
    bb.c.StoreTo(r);
    if (!sizes.DecodeShort(r, size)) return false;
    bits = static_cast<int32_t>((r.Peek(32) >> 1) >> (31 - size));
    r.Skip(size);
    bb.c = BitCursor(r);
    bb.haveWin = false;
  }
  // A leading zero bit makes the difference negative.
  const int32_t diff = bits < ((1 << size) >> 1) ? bits - (1 << size) + 1 : bits;
  const int32_t dc = ctx->dc_dct_pred[cc] + diff;
  if (dc < 0 || dc > 2047) return false;  // outside every intra_dc_precision's range
  ctx->dc_dct_pred[cc] = dc;
  first = Saturate2048(dc << ctx->intraDcShift);
  return true;
}

// A decoded block whose transform waits until the next block is decoded.
struct HeldBlock {
  int16_t* coefficients;
  int16_t* next;  // where the next block is decoded
  uint8_t* dst = nullptr;
  int32_t pitch = 0;
  int extent = 0;
  explicit HeldBlock(DecoderContext* ctx) : coefficients(ctx->block[1]), next(ctx->block[0]) {}
  // Takes the block just decoded into next; the one held before goes to its transform.
  template <typename Transform>
  void Hold(uint8_t* to, int32_t toPitch, int toExtent, Transform transform) {
    if (dst) transform(coefficients, dst, pitch, extent);
    std::swap(coefficients, next);
    dst = to;
    pitch = toPitch;
    extent = toExtent;
  }
  template <typename Transform>
  void Release(Transform transform) {
    if (dst) transform(coefficients, dst, pitch, extent);
    dst = nullptr;
  }
  // A bad block: the held one is dropped (its macroblock is covered afterwards) and its
  // coefficients cleared for the next macroblock.
  void Drop() {
    if (dst) std::memset(coefficients, 0, 64 * sizeof(int16_t));
    dst = nullptr;
  }
};

// One block's run-level codes into the held block's successor, the reader's position
// taken back, and the block handed on to be written. False for a bad block: the block is
// zero again (the next macroblock starts from zero) and the held one is dropped.
template <bool INTRA, bool CHECKED, bool SATURATE, class Transform>
__attribute__((always_inline)) inline bool RunBlock(RunLevelState& st, BlockBits& bits, HeldBlock& held,
                                                    const Lookups& first, const Lookups& rest, uint8_t* dst,
                                                    int32_t pitch, Transform transform) {
  const bool ok = RunLevelLoop<INTRA, CHECKED, SATURATE>(st, first, rest);
  bits.c.pos = !CHECKED || st.c.pos < st.c.limit + 32 ? st.c.pos : st.c.limit;
  bits.win = st.win;
  bits.haveWin = st.haveWin;
  if (!ok) {
    std::memset(held.next, 0, 64 * sizeof(int16_t));
    held.Drop();
    return false;
  }
  held.next[63] = static_cast<int16_t>(held.next[63] ^ (~st.sum & 1));  // an even sum toggles the last bit
  held.Hold(dst, pitch, PEL_TRACK_EXTENT ? st.orPos : 63, transform);
  return true;
}

// Where the coded blocks of a macroblock go, in the order they are coded.
struct CodedBlocks {
  int count = 0;
  uint8_t* dst[12];
  int32_t pitch[12];
  const uint32_t* weights[12];
  int component[12];  // 0 Y, 1 Cb, 2 Cr (intra blocks)
  bool transposed = false;  // the weights place the coefficients transposed
  bool expanded = false;    // SliceState::expanded
};

// The coded blocks of a non-intra macroblock one after the other, with one position
// and window kept through them all; each block is transformed and added to the
// prediction while the next one is decoded. Unless CHECKED, all of them lie before the
// guard word.
template <bool CHECKED, bool SATURATE>
bool DecodeNonIntraBlocksWith(DecoderContext* ctx, BlockBits& bits, const CodedBlocks& blocks) {
  // Taken out of the tables once for all the blocks (the transforms between them are
  // calls, after which the tables would be read again).
  const Lookups first(ctx->vlc[VLC_DCT_FIRST], false), rest(ctx->vlc[VLC_DCT_ZERO], false);
  HeldBlock held(ctx);
  const auto add = [transposed = PEL_TRANSPOSED_BLOCKS && blocks.transposed,
                     expanded = PEL_EXPAND_AVX2_TRANSFORM && blocks.expanded](int16_t* c, uint8_t* d, int32_t pi,
                                                                             int ex) {
    if (transposed)
      InverseDctAddTransposed(c, d, pi, ex);
#if PEL_EXPAND_AVX2_TRANSFORM
    else if (expanded && NarrowIdctAvx2<8, 8, true, IDCT_ADD>(c, d, pi))
      return;
#endif
    else
      PEL_IDCT_ADD(c, d, pi, ex);
  };
  for (int k = 0; k < blocks.count; ++k) {
    RunLevelState st{bits.c, &ctx->reader, held.next, blocks.weights[k], 0, 0, 0, bits.win, bits.haveWin};
    if (!RunBlock<false, CHECKED, SATURATE>(st, bits, held, first, rest, blocks.dst[k], blocks.pitch[k], add))
      return false;
  }
  held.Release(add);
  return true;
}

// Decodes the coded blocks of a non-intra macroblock from the reader on and adds them
// to the prediction. False for a bad block: the reader then stands where it stopped
// and the coefficient blocks are all zero again.
__attribute__((noinline)) bool DecodeNonIntraBlocks(DecoderContext* ctx, BitReader& rd, const CodedBlocks& blocks,
                                                    bool saturate) {
  BlockBits bits(rd);
  const bool roomy = bits.c.pos + static_cast<uint32_t>(blocks.count) * kBlockBitsBound < bits.c.limit;
  const bool ok = !roomy     ? DecodeNonIntraBlocksWith<true, true>(ctx, bits, blocks)
                  : saturate ? DecodeNonIntraBlocksWith<false, true>(ctx, bits, blocks)
                             : DecodeNonIntraBlocksWith<false, false>(ctx, bits, blocks);
  bits.c.StoreTo(rd);
  return ok;
}

// The same for the blocks of an intra macroblock, each put into the picture.
template <bool CHECKED, bool SATURATE>
bool DecodeIntraBlocksWith(DecoderContext* ctx, BlockBits& bits, const CodedBlocks& blocks) {
  const Lookups table(ctx->vlc[ctx->pic.intra_vlc_format ? VLC_DCT_ONE : VLC_DCT_ZERO], true);
  HeldBlock held(ctx);
  const auto put = [transposed = PEL_TRANSPOSED_BLOCKS && blocks.transposed,
                     expanded = PEL_EXPAND_AVX2_TRANSFORM && blocks.expanded](int16_t* c, uint8_t* d, int32_t pi,
                                                                             int ex) {
    if (transposed)
      InverseDctPutTransposed(c, d, pi, ex);
#if PEL_EXPAND_AVX2_TRANSFORM
    else if (expanded && NarrowIdctAvx2<8, 8, true, IDCT_PUT>(c, d, pi))
      return;
#endif
    else
      PEL_IDCT_PUT(c, d, pi, ex);
  };
  for (int k = 0; k < blocks.count; ++k) {
    int32_t first;
    if (!DecodeIntraDc(ctx, bits, blocks.component[k], first)) {
      held.Drop();
      return false;
    }
    held.next[0] = static_cast<int16_t>(first);
    RunLevelState st{bits.c, &ctx->reader, held.next, blocks.weights[k], 1, first, 0, bits.win, bits.haveWin};
    if (!RunBlock<true, CHECKED, SATURATE>(st, bits, held, table, table, blocks.dst[k], blocks.pitch[k], put))
      return false;
  }
  held.Release(put);
  return true;
}

// Decodes the blocks of an intra macroblock from the reader on into the picture, as
// DecodeNonIntraBlocks does. Each block takes its DC size code and differential (21
// bits at most) besides its run-level codes.
__attribute__((noinline)) bool DecodeIntraBlocks(DecoderContext* ctx, BitReader& rd, const CodedBlocks& blocks,
                                                 bool saturate) {
  BlockBits bits(rd);
  const bool roomy = bits.c.pos + static_cast<uint32_t>(blocks.count) * (kBlockBitsBound + 21) < bits.c.limit;
  const bool ok = !roomy     ? DecodeIntraBlocksWith<true, true>(ctx, bits, blocks)
                  : saturate ? DecodeIntraBlocksWith<false, true>(ctx, bits, blocks)
                             : DecodeIntraBlocksWith<false, false>(ctx, bits, blocks);
  bits.c.StoreTo(rd);
  return ok;
}

// ---------------------------------------------------------------------------------
// Geometry of one macroblock in the destination frame.

template <int CF>
struct Layout {
  static constexpr int kChromaW = CF == CHROMA_444 ? 16 : 8;   // chroma samples per macroblock row
  static constexpr int kChromaH = CF == CHROMA_420 ? 8 : 16;   // chroma lines per macroblock
  static constexpr int kBlocks = CF == CHROMA_420 ? 6 : (CF == CHROMA_422 ? 8 : 12);
};

// Offsets of the macroblock at (col, row) in the current picture. In field pictures
// row counts field macroblock rows and the pitches are those of one field.
struct Place {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t pitch;        // luma pitch within the current picture (2 x plane pitch for fields)
  int32_t chromaPitch;
  int32_t x, yLine;     // luma sample column and line within the current picture
  int32_t cx, cyLine;   // the same for chroma
};

template <int CF, bool FIELD>
Place PlaceOf(const DecoderContext* ctx, const SliceState& ss, int32_t col, int32_t row) {
  const FrameSlot& d = ctx->frames[ctx->decodeSlot];
  Place p;
  const int32_t fieldMul = FIELD ? 2 : 1;
  p.pitch = d.lumaPitch * fieldMul;
  p.chromaPitch = d.chromaPitch * fieldMul;
  p.x = 16 * col;
  p.yLine = 16 * row;
  p.cx = Layout<CF>::kChromaW * col;
  p.cyLine = Layout<CF>::kChromaH * row;
  const int32_t par = FIELD ? ss.parity : 0;
  p.y = d.y + static_cast<ptrdiff_t>(p.yLine) * p.pitch + par * d.lumaPitch + p.x;
  const ptrdiff_t co = static_cast<ptrdiff_t>(p.cyLine) * p.chromaPitch + par * d.chromaPitch + p.cx;
  p.u = d.u + co;
  p.v = d.v + co;
  return p;
}

// Where block b of a macroblock goes: plane (0 Y, 1 Cb, 2 Cr), destination and pitch.
template <int CF, bool FIELD>
inline uint8_t* BlockDest(const Place& p, int b, int32_t dctType, int32_t& pitch) {
  if (b < 4) {
    const int xo = (b & 1) * 8, yb = b >> 1;
    if (!FIELD && dctType) {
      pitch = 2 * p.pitch;
      return p.y + xo + yb * p.pitch;
    }
    pitch = p.pitch;
    return p.y + xo + yb * 8 * p.pitch;
  }
  uint8_t* base = (b & 1) ? p.v : p.u;
  if (CF == CHROMA_420) {
    pitch = p.chromaPitch;
    return base;
  }
  const int k = (b - 4) >> 1;  // 4:2:2: 0 top, 1 bottom; 4:4:4: TL, BL, TR, BR
  const int xo = (k >> 1) * 8, yb = k & 1;
  if (!FIELD && dctType) {
    pitch = 2 * p.chromaPitch;
    return base + xo + yb * p.chromaPitch;
  }
  pitch = p.chromaPitch;
  return base + xo + yb * 8 * p.chromaPitch;
}

// ---------------------------------------------------------------------------------
// Motion-compensated prediction.

// Predicts a w x h block whose top-left lies at half-sample position (hx2, hy2) of a
// reference plane of planeW x planeH samples. References that reach outside the plane
// read its nearest edge samples.
__attribute__((always_inline)) inline void PredictRegion(uint8_t* dst, int dstPitch, const uint8_t* plane, int pitch, int planeW, int planeH, int hx2,
                   int hy2, int w, int h, bool average) {
  const int ix = hx2 >> 1, iy = hy2 >> 1, fx = hx2 & 1, fy = hy2 & 1;
  if (ix >= 0 && iy >= 0 && ix + w + fx <= planeW && iy + h + fy <= planeH) {
    PredictBlock(dst, dstPitch, plane + static_cast<ptrdiff_t>(iy) * pitch + ix, pitch, w, h, fx, fy, average);
    return;
  }
  uint8_t tmp[17 * 17];
  for (int y = 0; y <= h; ++y) {
    int sy = iy + y;
    sy = sy < 0 ? 0 : (sy >= planeH ? planeH - 1 : sy);
    for (int x = 0; x <= w; ++x) {
      int sx = ix + x;
      sx = sx < 0 ? 0 : (sx >= planeW ? planeW - 1 : sx);
      tmp[y * 17 + x] = plane[static_cast<ptrdiff_t>(sy) * pitch + sx];
    }
  }
  PredictBlock(dst, dstPitch, tmp, 17, w, h, fx, fy, average);
}

// Cb and Cr of one prediction. Both planes have the same geometry, so 8-wide blocks
// inside them are formed together.
__attribute__((always_inline)) inline void PredictChroma(uint8_t* du, uint8_t* dv, int dstPitch, const uint8_t* pu,
                                                         const uint8_t* pv, int pitch, int planeW, int planeH,
                                                         int hx2, int hy2, int w, int h, bool average) {
  const int ix = hx2 >> 1, iy = hy2 >> 1, fx = hx2 & 1, fy = hy2 & 1;
  if (w == 8 && ix >= 0 && iy >= 0 && ix + w + fx <= planeW && iy + h + fy <= planeH) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(iy) * pitch + ix;
    PredictBlockPair(du, dv, dstPitch, pu + at, pv + at, pitch, h, fx, fy, average);
    return;
  }
  PredictRegion(du, dstPitch, pu, pitch, planeW, planeH, hx2, hy2, w, h, average);
  PredictRegion(dv, dstPitch, pv, pitch, planeW, planeH, hx2, hy2, w, h, average);
}

// Chroma vector component from a luma one (truncation toward zero, 13818-2 7.6.3.7).
inline int ChromaComponent(int v) { return v / 2; }

template <int CF, bool FIELD>
void Predict(DecoderContext* ctx, const SliceState& ss, const Place& p, const Motion& mo, bool isP) {
  using L = Layout<CF>;
  const FrameSlot& dest = ctx->frames[ctx->decodeSlot];
  const int32_t W = dest.width, H = dest.height, CW = dest.chromaWidth, CH = dest.chromaHeight;
  const int32_t P = dest.lumaPitch, PC = dest.chromaPitch;
  auto chromaX = [&](int v) { return CF == CHROMA_444 ? v : ChromaComponent(v); };
  auto chromaY = [&](int v) { return CF == CHROMA_420 ? ChromaComponent(v) : v; };
  if (mo.rec.predictionMode == PRED_DUAL_PRIME) {
    // Dual prime (P pictures): each field is the average of a prediction from the
    // reference field of the same parity with the coded vector and one from the field
    // of the other parity with a vector scaled to its distance and corrected by the
    // differential vector and the half-line offset between the fields.
    const int vx = mo.vector[0][0][0], vy = mo.vector[0][0][1];
    auto derived = [&](int m, int e, int& dx, int& dy) {
      dx = ((vx * m + (vx > 0 ? 1 : 0)) >> 1) + mo.dmvector[0];
      dy = ((vy * m + (vy > 0 ? 1 : 0)) >> 1) + e + mo.dmvector[1];
    };
    const int fields = FIELD ? 1 : 2;
    const int lh = FIELD ? 16 : 8, ch = FIELD ? L::kChromaH : L::kChromaH / 2;
    for (int j = 0; j < fields; ++j) {
      const int parity = FIELD ? ss.parity : j;
      uint8_t* dy = FIELD ? p.y : p.y + j * P;
      uint8_t* du = FIELD ? p.u : p.u + j * PC;
      uint8_t* dv = FIELD ? p.v : p.v + j * PC;
      const int dyPitch = FIELD ? p.pitch : 2 * P, dcPitch = FIELD ? p.chromaPitch : 2 * PC;
      const int y0 = FIELD ? 2 * p.yLine : p.yLine, cy0 = FIELD ? 2 * p.cyLine : p.cyLine;
      int ox, oy;
      derived(FIELD ? 1 : (parity == 0 ? 1 : 3), parity == 0 ? -1 : 1, ox, oy);
      const int32_t sameSrc = ctx->forwardSlot;
      const int32_t otherSrc = FIELD && ctx->secondField ? ctx->decodeSlot : ctx->forwardSlot;
      bool have = false;
      for (int k = 0; k < 2; ++k) {
        const int32_t src = k == 0 ? sameSrc : otherSrc;
        const int refField = k == 0 ? parity : 1 - parity;
        const int mx = k == 0 ? vx : ox, my = k == 0 ? vy : oy;
        if (src < 0) continue;
        const FrameSlot& ref = ctx->frames[src];
        const bool avg = have;
        PredictRegion(dy, dyPitch, ref.y + refField * P, 2 * P, W, H / 2, 2 * p.x + mx, y0 + my, 16, lh, avg);
        PredictChroma(du, dv, dcPitch, ref.u + refField * PC, ref.v + refField * PC, 2 * PC, CW, CH / 2,
                      2 * p.cx + chromaX(mx), cy0 + chromaY(my), L::kChromaW, ch, avg);
        have = true;
      }
    }
    return;
  }
  bool formed = false;
  for (int s = 0; s < 2; ++s) {
    const bool use = s == 0 ? (mo.rec.motionForward != 0) : (mo.rec.motionBackward != 0);
    if (!use) continue;
    const int32_t refIndex = s == 0 ? ctx->forwardSlot : ctx->backwardSlot;
    const bool avg = formed;
    if (!FIELD && mo.rec.predictionMode == PRED_FRAME) {
      if (refIndex < 0) continue;
      const FrameSlot& ref = ctx->frames[refIndex];
      const int vx = mo.vector[0][s][0], vy = mo.vector[0][s][1];
      PredictRegion(p.y, P, ref.y, P, W, H, 2 * p.x + vx, 2 * p.yLine + vy, 16, 16, avg);
      const int cvx = chromaX(vx), cvy = chromaY(vy);
      PredictChroma(p.u, p.v, PC, ref.u, ref.v, PC, CW, CH, 2 * p.cx + cvx, 2 * p.cyLine + cvy, L::kChromaW,
                    L::kChromaH, avg);
      formed = true;
    } else if (!FIELD) {
      // Field prediction in a frame picture: prediction j fills the lines of parity j.
      if (refIndex < 0) continue;
      const FrameSlot& ref = ctx->frames[refIndex];
      for (int j = 0; j < 2; ++j) {
        const int sel = mo.rec.fieldSelect[j][s];
        const int vx = mo.vector[j][s][0], vy = mo.vector[j][s][1];
        PredictRegion(p.y + j * P, 2 * P, ref.y + sel * P, 2 * P, W, H / 2, 2 * p.x + vx, p.yLine + vy, 16, 8, avg);
        const int cvx = chromaX(vx), cvy = chromaY(vy);
        const int ch = L::kChromaH / 2;
        PredictChroma(p.u + j * PC, p.v + j * PC, 2 * PC, ref.u + sel * PC, ref.v + sel * PC, 2 * PC, CW, CH / 2,
                      2 * p.cx + cvx, p.cyLine + cvy, L::kChromaW, ch, avg);
      }
      formed = true;
    } else {
      // Field picture: field-based (one 16 x 16) or 16x8 (two halves).
      const int parts = mo.rec.predictionMode == PRED_16X8 ? 2 : 1;
      const int lh = 16 / parts, ch = L::kChromaH / parts;
      bool any = false;
      for (int j = 0; j < parts; ++j) {
        const int sel = mo.rec.fieldSelect[j][s];
        int32_t src = refIndex;
        // The second field of a P frame predicts from the first field of its own frame
        // when the field select names the opposite parity.
        if (isP && ctx->secondField && sel != ss.parity) src = ctx->decodeSlot;
        if (src < 0) continue;
        const FrameSlot& ref = ctx->frames[src];
        const int vx = mo.vector[j][s][0], vy = mo.vector[j][s][1];
        PredictRegion(p.y + j * lh * p.pitch, p.pitch, ref.y + sel * P, 2 * P, W, H / 2, 2 * p.x + vx,
                      2 * (p.yLine + j * lh) + vy, 16, lh, avg);
        const int cvx = chromaX(vx), cvy = chromaY(vy);
        PredictChroma(p.u + j * ch * p.chromaPitch, p.v + j * ch * p.chromaPitch, p.chromaPitch, ref.u + sel * PC,
                      ref.v + sel * PC, 2 * PC, CW, CH / 2, 2 * p.cx + cvx, 2 * (p.cyLine + j * ch) + cvy,
                      L::kChromaW, ch, avg);
        any = true;
      }
      formed = formed || any;
    }
  }
}

// ---------------------------------------------------------------------------------
// Motion vectors.

bool DecodeVector(DecoderContext* ctx, int r, int s, bool fieldInFrame, Motion& mo) {
  BitReader& rd = ctx->reader;
  const CVlcTable& motionCodes = *ctx->vlc[VLC_MOTION_CODE];
  const bool dualPrime = mo.rec.predictionMode == PRED_DUAL_PRIME;
#pragma GCC unroll 2
  for (int t = 0; t < 2; ++t) {
    // The code (11 bits at most, all in the one-step lookup) and the residual after it
    // out of one look at the next 32 bits.
    const uint32_t ahead = rd.Peek(32);
    const ShortEntry e = motionCodes.ShortLookup()[ahead >> (32 - motionCodes.ShortLookupBits())];
    if (e.length == 0) return false;  // no motion code
    const int32_t code = e.value;
    const int32_t rSize = ctx->pic.f_code[s][t] - 1;
    if (rSize < 0 || rSize > 8) return false;  // f_code outside 1..9 (concealment vectors of an I picture)
    // The residual's rSize bits follow a non-zero code; read without a branch (0 bits
    // read as 0). The sign and zero tests below are arithmetic too: both depend on the
    // data and cannot be predicted.
    const int32_t nonZero = -static_cast<int32_t>(static_cast<uint32_t>(code | -code) >> 31);  // all ones unless 0
    const int32_t sign = code >> 31;
    const int32_t residualBits = rSize & nonZero;
    const int32_t residual = static_cast<int32_t>(((ahead << e.length) >> 1) >> (31 - residualBits));
    rd.Skip(e.length + residualBits);
    if (dualPrime) {
      // dmvector: 0 -> 0, 10 -> +1, 11 -> -1
      mo.dmvector[t] = rd.ReadBit() ? (rd.ReadBit() ? -1 : 1) : 0;
    }
    const int32_t f = 1 << rSize;
    const int32_t magnitude = (((code ^ sign) - sign) - 1) * f + residual + 1;
    const int32_t delta = ((magnitude ^ sign) - sign) & nonZero;
    const bool halve = fieldInFrame && t == 1;
    int32_t pred = ctx->PMV[r][s][t];
    if (halve) pred >>= 1;
    // Back into -16 f .. 16 f - 1 (the sum is less than 32 f away from it), without a
    // branch: f is a power of two.
    const int32_t v = ((pred + delta + 16 * f) & (32 * f - 1)) - 16 * f;
    mo.vector[r][s][t] = v;
    ctx->PMV[r][s][t] = halve ? v * 2 : v;
  }
  return true;
}

template <bool FIELD>
bool DecodeMotionVectors(DecoderContext* ctx, int s, Motion& mo) {
  BitReader& rd = ctx->reader;
  if (mo.rec.motionVectorCount == 1) {
    const bool dualPrime = mo.rec.predictionMode == PRED_DUAL_PRIME;
    if ((FIELD || mo.rec.mvFormat == 0) && !dualPrime) mo.rec.fieldSelect[0][s] = static_cast<int32_t>(rd.Read(1));
    if (!DecodeVector(ctx, 0, s, !FIELD && mo.rec.mvFormat == 0, mo)) return false;
    ctx->PMV[1][s][0] = ctx->PMV[0][s][0];
    ctx->PMV[1][s][1] = ctx->PMV[0][s][1];
    return true;
  }
  for (int r = 0; r < 2; ++r) {
    mo.rec.fieldSelect[r][s] = static_cast<int32_t>(rd.Read(1));
    if (!DecodeVector(ctx, r, s, !FIELD, mo)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Skipped macroblocks.

template <int CF, bool FIELD>
void ReconstructSkipped(DecoderContext* ctx, const SliceState& ss, int32_t address, bool isP) {
  int32_t col, row;
  ss.Locate(address, col, row);
  const Place p = PlaceOf<CF, FIELD>(ctx, ss, col, row);
  Motion mo;
  if (isP) {
    // Zero vector from the co-located macroblock: frame prediction, or field prediction
    // from the field of the same parity.
    mo.rec.motionForward = 1;
    mo.rec.predictionMode = FIELD ? PRED_FIELD : PRED_FRAME;
    mo.rec.fieldSelect[0][0] = FIELD ? ss.parity : 0;
  } else {
    // B: the directions of the previous macroblock, the predictors as vectors, frame
    // prediction in frame pictures and field prediction from the field of the same
    // parity in field pictures.
    mo.rec.motionForward = ctx->previous.motionForward;
    mo.rec.motionBackward = ctx->previous.motionBackward;
    mo.rec.predictionMode = FIELD ? PRED_FIELD : PRED_FRAME;
    for (int s = 0; s < 2; ++s) {
      mo.rec.fieldSelect[0][s] = FIELD ? ss.parity : 0;
      mo.vector[0][s][0] = ctx->PMV[0][s][0];
      mo.vector[0][s][1] = ctx->PMV[0][s][1];
    }
  }
  Predict<CF, FIELD>(ctx, ss, p, mo, isP);
}

// ---------------------------------------------------------------------------------
// One macroblock.

template <int CF, bool FIELD>
bool DecodeMacroblock(DecoderContext* ctx, SliceState& ss) {
  using L = Layout<CF>;
  BitReader& rd = ctx->reader;
  const int32_t type = ctx->pic.picture_coding_type;
  int32_t increment = 0;
  // The address increment, the macroblock type and the fixed-length fields after it
  // (25 bits at most) come out of one look at the next 32 bits; `used` counts what they
  // took, and the reader steps over it before the motion vectors.
  uint32_t ahead = rd.Peek(32);
  while ((ahead >> 21) <= 15) {
    if ((ahead >> 21) == 8) {
      increment += 33;  // macroblock_escape
    } else if ((ahead >> 21) != 15) {
      return false;  // no code (15 is macroblock_stuffing)
    }
    rd.Skip(11);
    ahead = rd.Peek(32);
  }
  const CVlcTable& increments = *ctx->vlc[VLC_ADDRESS_INCREMENT];
  const ShortEntry inc = increments.ShortLookup()[ahead >> (32 - increments.ShortLookupBits())];
  if (inc.length == 0) return false;
  increment += inc.value;
  uint32_t used = inc.length;
  // The next n (1..8) bits of the look.
  auto take = [&](uint32_t n) {
    const uint32_t v = (ahead << used) >> (32 - n);
    used += n;
    return static_cast<int32_t>(v);
  };
  const int32_t address = ctx->previousAddress + increment;
  const int32_t total = ctx->mb_width * ss.fieldRows;
  if (address >= total) return false;

  // Skipped macroblocks; the first macroblock of a slice skips none.
  if (!ss.firstInSlice && increment > 1) {
    if (type == PICTURE_P) {
      std::memset(ctx->PMV, 0, sizeof(ctx->PMV));
      for (int32_t a = ctx->previousAddress + 1; a < address; ++a) ReconstructSkipped<CF, FIELD>(ctx, ss, a, true);
    } else if (type == PICTURE_B) {
      for (int32_t a = ctx->previousAddress + 1; a < address; ++a) ReconstructSkipped<CF, FIELD>(ctx, ss, a, false);
    }
  }
  ss.firstInSlice = false;
  ctx->previousAddress = address;
  int32_t col, row;
  ss.Locate(address, col, row);

  const VlcTableId typeTable = type == PICTURE_I ? VLC_MBTYPE_I : (type == PICTURE_P ? VLC_MBTYPE_P : VLC_MBTYPE_B);
  const CVlcTable& types = *ctx->vlc[typeTable];
  const ShortEntry te = types.ShortLookup()[(ahead << used) >> (32 - types.ShortLookupBits())];
  if (te.length == 0) return false;
  const int32_t mbType = te.value;
  used += te.length;
  const Place p = PlaceOf<CF, FIELD>(ctx, ss, col, row);
  const DecoderContext::Picture& pic = ctx->pic;

  if (mbType & MB_INTRA) {
    int32_t dctType = 0;
    if (!FIELD && !pic.frame_pred_frame_dct) dctType = take(1);
    if (mbType & MB_QUANT) {
      ctx->quantiser_scale_code = take(5);
      if (ctx->quantiser_scale_code == 0) return false;
    }
    rd.Skip(used);
    if (address - ctx->lastIntraAddress > 1)
      ctx->dc_dct_pred[0] = ctx->dc_dct_pred[1] = ctx->dc_dct_pred[2] = ctx->intraDcReset;
    ctx->lastIntraAddress = address;
    if (pic.concealment_motion_vectors) {
      Motion mo;
      mo.rec.motionVectorCount = 1;
      mo.rec.mvFormat = FIELD ? 0 : 1;
      if (!DecodeMotionVectors<FIELD>(ctx, 0, mo)) return false;
      rd.Skip(1);  // marker bit
      ctx->previous = mo.rec;
      ctx->previous.motionForward = 1;
      ctx->previous.motionBackward = 0;
    } else {
      std::memset(ctx->PMV, 0, sizeof(ctx->PMV));
    }
    if (ss.intraWeightsCode != ctx->quantiser_scale_code) {
      ss.intraWeights = &ScaledWeights::For(ctx, 0, ss.transposed);
      ss.intraWeightsCode = ctx->quantiser_scale_code;
    }
    const ScaledWeightTable& wq = *ss.intraWeights;
    const CVlcTable& dct = *ctx->vlc[pic.intra_vlc_format ? VLC_DCT_ONE : VLC_DCT_ZERO];
    const bool saturate = ScaledWeights::MaySaturate(wq, dct.LookupMultiplierBound(true));
    CodedBlocks blocks;
    blocks.count = L::kBlocks;
    blocks.transposed = ss.transposed;
    blocks.expanded = ss.expanded;
    for (int b = 0; b < L::kBlocks; ++b) {
      const int cc = b < 4 ? 0 : ((b & 1) ? 2 : 1);
      blocks.dst[b] = BlockDest<CF, FIELD>(p, b, dctType, blocks.pitch[b]);
      blocks.weights[b] = cc == 0 ? wq.luma : wq.chroma;
      blocks.component[b] = cc;
    }
    return DecodeIntraBlocks(ctx, rd, blocks, saturate);
  }

  // Non-intra macroblock.
  Motion mo;
  mo.rec.motionForward = (mbType & MB_FORWARD) ? 1 : 0;
  mo.rec.motionBackward = (mbType & MB_BACKWARD) ? 1 : 0;
  const bool hasMotion = mo.rec.motionForward || mo.rec.motionBackward;
  if (!FIELD) {
    int32_t motionType = 2;
    if (!pic.frame_pred_frame_dct && hasMotion) motionType = take(2);
    if (motionType == 3) {
      if (type != PICTURE_P) return false;  // dual prime exists in P pictures only
      mo.rec.predictionMode = PRED_DUAL_PRIME;
      mo.rec.motionVectorCount = 1;
      mo.rec.mvFormat = 0;
    } else if (motionType == 1) {
      mo.rec.predictionMode = PRED_FIELD;
      mo.rec.motionVectorCount = 2;
      mo.rec.mvFormat = 0;
    } else if (motionType == 2) {
      mo.rec.predictionMode = PRED_FRAME;
      mo.rec.motionVectorCount = 1;
      mo.rec.mvFormat = 1;
    } else {
      return false;  // reserved
    }
  } else {
    int32_t motionType = 1;
    if (hasMotion) motionType = take(2);
    if (motionType == 3) {
      if (type != PICTURE_P) return false;  // dual prime exists in P pictures only
      mo.rec.predictionMode = PRED_DUAL_PRIME;
      mo.rec.motionVectorCount = 1;
    } else if (motionType == 2) {
      mo.rec.predictionMode = PRED_16X8;
      mo.rec.motionVectorCount = 2;
    } else if (motionType == 1) {
      mo.rec.predictionMode = PRED_FIELD;
      mo.rec.motionVectorCount = 1;
    } else {
      return false;
    }
    mo.rec.mvFormat = 0;
  }
  int32_t dctType = 0;
  if (!FIELD && !pic.frame_pred_frame_dct && (mbType & MB_PATTERN)) dctType = take(1);
  if (mbType & MB_QUANT) {
    ctx->quantiser_scale_code = take(5);
    if (ctx->quantiser_scale_code == 0) return false;
  }
  rd.Skip(used);
  for (int s = 0; s < 2; ++s) {
    const bool use = s == 0 ? mo.rec.motionForward : mo.rec.motionBackward;
    if (use && !DecodeMotionVectors<FIELD>(ctx, s, mo)) return false;
  }
  const bool isP = type == PICTURE_P;
  if (isP && !mo.rec.motionForward) {
    // No motion compensation: zero vector from the co-located macroblock; the
    // predictors restart from zero.
    std::memset(ctx->PMV, 0, sizeof(ctx->PMV));
    mo.rec.motionForward = 1;
    mo.rec.fieldSelect[0][0] = FIELD ? ss.parity : 0;
  }
  ctx->previous = mo.rec;

  int32_t cbp = 0;
  if (mbType & MB_PATTERN) {
    if (!(*ctx->vlc[VLC_CODED_BLOCK_PATTERN]).DecodeShort(rd, cbp)) return false;
    if (CF == CHROMA_422) cbp = (cbp << 2) | static_cast<int32_t>(rd.Read(2));
    if (CF == CHROMA_444) cbp = (cbp << 6) | static_cast<int32_t>(rd.Read(6));
  }
  Predict<CF, FIELD>(ctx, ss, p, mo, isP);
  if (cbp) {
    if (ss.nonIntraWeightsCode != ctx->quantiser_scale_code) {
      ss.nonIntraWeights = &ScaledWeights::For(ctx, 1, ss.transposed);
      ss.nonIntraWeightsCode = ctx->quantiser_scale_code;
    }
    const ScaledWeightTable& wq = *ss.nonIntraWeights;
    const bool saturate =
        ScaledWeights::MaySaturate(wq, std::max(ctx->vlc[VLC_DCT_FIRST]->LookupMultiplierBound(false),
                                                ctx->vlc[VLC_DCT_ZERO]->LookupMultiplierBound(false)));
    // The coded blocks, first to last: block b is bit kBlocks - 1 - b of the pattern.
    CodedBlocks blocks;
    blocks.transposed = ss.transposed;
    blocks.expanded = ss.expanded;
    for (uint32_t left = static_cast<uint32_t>(cbp) << (32 - L::kBlocks); left != 0;) {
      const int b = __builtin_clz(left);
      left &= ~(0x80000000u >> b);
      const int k = blocks.count++;
      blocks.dst[k] = BlockDest<CF, FIELD>(p, b, dctType, blocks.pitch[k]);
      blocks.weights[k] = b < 4 ? wq.luma : wq.chroma;
    }
    if (!DecodeNonIntraBlocks(ctx, rd, blocks, saturate)) return false;
  }
  return true;
}

using MacroblockFn = bool (*)(DecoderContext*, SliceState&);

// The macroblock decoders by chroma format, picture structure and picture type. The
// 4:2:0 ones are the same code instantiated for their structure; every one of them
// serves the picture type it is named after.
bool DecodeMacroblock420I(DecoderContext* c, SliceState& s) { return DecodeMacroblock<CHROMA_420, false>(c, s); }
bool DecodeMacroblock420P(DecoderContext* c, SliceState& s) { return DecodeMacroblock<CHROMA_420, false>(c, s); }
bool DecodeMacroblock420B(DecoderContext* c, SliceState& s) { return DecodeMacroblock<CHROMA_420, false>(c, s); }
bool DecodeFieldMacroblock420I(DecoderContext* c, SliceState& s) { return DecodeMacroblock<CHROMA_420, true>(c, s); }
bool DecodeFieldMacroblock420P(DecoderContext* c, SliceState& s) { return DecodeMacroblock<CHROMA_420, true>(c, s); }
bool DecodeFieldMacroblock420B(DecoderContext* c, SliceState& s) { return DecodeMacroblock<CHROMA_420, true>(c, s); }
bool DecodeMacroblock422(DecoderContext* c, SliceState& s) {
  return c->pic.picture_structure == STRUCTURE_FRAME ? DecodeMacroblock<CHROMA_422, false>(c, s)
                                                      : DecodeMacroblock<CHROMA_422, true>(c, s);
}
bool DecodeMacroblock444(DecoderContext* c, SliceState& s) {
  return c->pic.picture_structure == STRUCTURE_FRAME ? DecodeMacroblock<CHROMA_444, false>(c, s)
                                                      : DecodeMacroblock<CHROMA_444, true>(c, s);
}

// Covers the macroblocks that a bad slice left undecoded, from `from` to the end of its
// macroblock row (a slice never spans rows), with the co-located macroblocks of the
// forward reference. Without one (the first intra picture) they stay as they are.
template <int CF, bool FIELD>
void ConcealRow(DecoderContext* ctx, const SliceState& ss, int32_t from) {
  if (ctx->forwardSlot < 0 || ctx->forwardSlot == ctx->decodeSlot || from < 0) return;
  int32_t col, row;
  ss.Locate(from, col, row);
  if (row >= ss.fieldRows) return;
  const int32_t rowEnd = (row + 1) * ctx->mb_width;
  for (int32_t a = from; a < rowEnd; ++a) ReconstructSkipped<CF, FIELD>(ctx, ss, a, true);
}

using ConcealFn = void (*)(DecoderContext*, const SliceState&, int32_t);

ConcealFn PickConcealer(int32_t chroma, bool field) {
  if (chroma == CHROMA_422) return field ? ConcealRow<CHROMA_422, true> : ConcealRow<CHROMA_422, false>;
  if (chroma == CHROMA_444) return field ? ConcealRow<CHROMA_444, true> : ConcealRow<CHROMA_444, false>;
  return field ? ConcealRow<CHROMA_420, true> : ConcealRow<CHROMA_420, false>;
}

MacroblockFn PickDecoder(int32_t chroma, bool field, int32_t type) {
  if (chroma == CHROMA_422) return DecodeMacroblock422;
  if (chroma == CHROMA_444) return DecodeMacroblock444;
  switch (type) {
    case PICTURE_I: return field ? DecodeFieldMacroblock420I : DecodeMacroblock420I;
    case PICTURE_P: return field ? DecodeFieldMacroblock420P : DecodeMacroblock420P;
    default: return field ? DecodeFieldMacroblock420B : DecodeMacroblock420B;
  }
}

}  // namespace

#ifndef PEL_SLICE_DECODER
#define PEL_SLICE_DECODER DecodeSliceBaseline
#define PEL_SLICE_DISPATCH 1
#endif

bool PEL_SLICE_DECODER(DecoderContext* ctx, uint32_t sliceCode);

bool PEL_SLICE_DECODER(DecoderContext* ctx, uint32_t sliceCode) {
  BitReader& r = ctx->reader;
  const DecoderContext::Picture& pic = ctx->pic;
  const bool field = pic.picture_structure != STRUCTURE_FRAME;
  SliceState ss;
  ss.transposed = PEL_TRANSPOSED_BLOCKS && IdctTakesTransposed();
  ss.expanded = PEL_EXPAND_AVX2_TRANSFORM && IdctSimdInUse() == IdctSimd::Avx2;
  ss.fieldRows = field ? ctx->mb_height / 2 : ctx->mb_height;
  ss.parity = pic.picture_structure == STRUCTURE_BOTTOM_FIELD ? 1 : 0;
  ctx->sliceVerticalPosition = static_cast<int32_t>(sliceCode & 0xFF);
  int32_t row = ctx->sliceVerticalPosition - 1;
  if (ctx->vertical_size_value > 2800) {
    ctx->sliceVerticalPositionExtension = static_cast<int32_t>(r.Read(3));
    row += ctx->sliceVerticalPositionExtension << 7;
  }
  if (ctx->sequenceExtensionId == 5 && ctx->scalable_mode == 0) r.Skip(7);  // priority_breakpoint
  if (row >= ss.fieldRows) return false;
  if (ctx->mb_width <= 0) return false;
  ss.SetWidth(ctx->mb_width, ss.fieldRows);
  ctx->quantiser_scale_code = static_cast<int32_t>(r.Read(5));
  if (ctx->quantiser_scale_code == 0) return false;
  if (r.Peek(1)) {
    r.Skip(1);  // intra_slice_flag
    r.Skip(1);  // intra_slice
    r.Skip(7);  // reserved_bits
  }
  for (int guard = 0; r.ReadBit() && guard < 4096; ++guard) r.Skip(8);  // extra_information_slice
  ctx->dc_dct_pred[0] = ctx->dc_dct_pred[1] = ctx->dc_dct_pred[2] = ctx->intraDcReset;
  ctx->lastIntraAddress = -2;
  std::memset(ctx->PMV, 0, sizeof(ctx->PMV));
  ctx->previousAddress = row * ctx->mb_width - 1;
  ctx->previous = PredictionRecord{};
  const MacroblockFn decode = PickDecoder(ctx->chroma_format, field, pic.picture_coding_type);
  for (;;) {
    if (r.Peek(23) == 0) return true;
    const int32_t before = ctx->previousAddress;
    if (!decode(ctx, ss)) {
      // The macroblock that failed is lost with the rest of its row; when its address
      // was read, it is the one at previousAddress.
      const int32_t lost = ctx->previousAddress != before ? ctx->previousAddress : before + 1;
      PickConcealer(ctx->chroma_format, field)(ctx, ss, lost);
      return false;
    }
  }
}

#if PEL_SLICE_DISPATCH
#if defined(__x86_64__)
bool DecodeSliceAvx2(DecoderContext* ctx, uint32_t sliceCode);
namespace {
const bool kBmi2Available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}  // namespace
#endif

bool DecodeSlice(DecoderContext* ctx, uint32_t sliceCode) {
#if defined(__x86_64__)
  // The instruction set follows the one the transform was given (--simd in the tools).
  const IdctSimd level = IdctSimdInUse();
  if (kBmi2Available && (level == IdctSimd::Avx2 || level == IdctSimd::Avx512)) return DecodeSliceAvx2(ctx, sliceCode);
#endif
  return DecodeSliceBaseline(ctx, sliceCode);
}
#endif

}  // namespace mpegcodec
