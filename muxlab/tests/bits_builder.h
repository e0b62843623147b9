// Builds byte fixtures field by field, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace muxlab_test {

class Bits {
 public:
  Bits& put(int count, std::uint64_t value) {
    for (int i = count - 1; i >= 0; --i) {
      if (bit_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
    return *this;
  }
  Bits& fields(std::initializer_list<std::pair<int, std::uint64_t>> list) {
    for (auto [n, v] : list) put(n, v);
    return *this;
  }
  Bits& bytes(std::initializer_list<std::uint8_t> list) {
    for (auto b : list) put(8, b);
    return *this;
  }
  Bits& repeat(int n, std::uint8_t b) {
    for (int i = 0; i < n; ++i) put(8, b);
    return *this;
  }
  // 33-bit time stamp with its prefix and the three marker bits.
  Bits& stamp(unsigned prefix, std::uint64_t v, unsigned m1 = 1, unsigned m2 = 1, unsigned m3 = 1) {
    return fields({{4, prefix}, {3, (v >> 30) & 7}, {1, m1}, {15, (v >> 15) & 0x7FFF}, {1, m2}, {15, v & 0x7FFF},
                   {1, m3}});
  }
  // 33-bit base, 9-bit extension, prefix 01 and four marker bits.
  Bits& scr(std::uint64_t base, unsigned ext, unsigned m1 = 1, unsigned m4 = 1) {
    return fields({{2, 1}, {3, (base >> 30) & 7}, {1, m1}, {15, (base >> 15) & 0x7FFF}, {1, 1}, {15, base & 0x7FFF},
                   {1, 1}, {9, ext}, {1, m4}});
  }
  const std::vector<std::uint8_t>& data() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  int bit_ = 0;
};

}  // namespace muxlab_test
