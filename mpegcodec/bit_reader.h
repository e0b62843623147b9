// Reads bits, most significant first, out of a picture buffer's 32-bit words.
#pragma once

#include <cstdint>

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

}  // namespace mpegcodec
