// Reads bits, most significant first, out of a picture buffer's 32-bit words.
#pragma once

#include <cstdint>
#include <cstring>

namespace mpegcodec {

// (word, bit): bit 31 is the word's most significant bit. The reader never moves past
// the guard word; everything from there on reads as zero bits.
struct BitReader {
  const uint32_t* word = nullptr;
  const uint32_t* guard = nullptr;  // last position; word[1] is still inside the block
  int32_t bit = 31;

  // The next n bits (1..32) without consuming them.
  uint32_t Peek(int n) const {
    const uint64_t v = (static_cast<uint64_t>(word[0]) << 32) | word[1];
    return static_cast<uint32_t>(static_cast<uint32_t>(v >> (bit + 1)) >> (32 - n));
  }
  // n is 0..32. Written without branches: whether a word boundary is crossed depends on
  // the data and cannot be predicted.
  void Skip(int n) {
    bit -= n;
    const int32_t crossed = static_cast<int32_t>(static_cast<uint32_t>(bit) >> 31);  // 1 when bit < 0
    bit += crossed << 5;
    word += crossed & static_cast<int32_t>(word < guard);
  }
  uint32_t Read(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  bool ReadBit() { return Read(1) != 0; }
  // Steps over 32 bits (a start code the reader stands on).
  void SkipWord() {
    if (word < guard) ++word;
  }
  bool AtGuard() const { return word >= guard; }
};

// A reader for the hot loops: a bit position counted from a base word, read through a
// 64-bit window, so that consuming bits is one addition. Top() shows the next 32 bits;
// a caller consumes at most 32 of them before looking again, and checks Left() before
// each look: the window then never reaches past the guard word's successor.
struct BitCursor {
  const uint32_t* base;
  uint32_t pos;    // bits consumed from base[0]'s most significant bit on
  uint32_t limit;  // pos at the guard word
  explicit BitCursor(const BitReader& r)
      : base(r.word), pos(static_cast<uint32_t>(31 - r.bit)), limit(static_cast<uint32_t>(r.guard - r.word) * 32) {}
  uint32_t Top() const {
    const uint32_t* w = base + (pos >> 5);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // One load of both words; w[0] lands in the low half, a rotation puts it on top.
    uint64_t v;
    std::memcpy(&v, w, sizeof v);
    v = (v << 32) | (v >> 32);
#else
    const uint64_t v = (static_cast<uint64_t>(w[0]) << 32) | w[1];
#endif
    return static_cast<uint32_t>((v << (pos & 31)) >> 32);
  }
  // The next 64 bits; reads one word more than Top (the guard word's successor's
  // successor is still inside every picture buffer).
  uint64_t Window() const { return WindowAt(pos); }
  // The same from position p on.
  uint64_t WindowAt(uint32_t p) const {
    const uint32_t* w = base + (p >> 5);
    const uint32_t s = p & 31;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, w, sizeof v);
    v = (v << 32) | (v >> 32);
#else
    const uint64_t v = (static_cast<uint64_t>(w[0]) << 32) | w[1];
#endif
    // The third word's top s bits: shifted up by s within 64 bits, they stand in the
    // upper half's low bits (none for s = 0).
    return (v << s) | ((static_cast<uint64_t>(w[2]) << s) >> 32);
  }
  void Skip(uint32_t n) { pos += n; }
  // False once the position has reached the guard word.
  bool Left() const { return pos < limit; }
  // Puts the position back into r (at most at the guard, as BitReader keeps it).
  void StoreTo(BitReader& r) const {
    const uint32_t at = pos < limit + 32 ? pos : limit;
    r.word = base + (at >> 5);
    r.bit = 31 - static_cast<int32_t>(at & 31);
  }
};

}  // namespace mpegcodec
