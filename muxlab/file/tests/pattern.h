// The bytes the writer tests write: a function of the file offset, so that any prefix of
// the file can be checked on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace muxlab_test {

inline std::uint8_t PatternByte(std::uint64_t offset) {
  std::uint64_t x = offset * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint8_t>((x >> 29) ^ (x >> 47) ^ 0x5A);
}

inline std::vector<std::uint8_t> Pattern(std::uint64_t size) {
  std::vector<std::uint8_t> v(size);
  for (std::uint64_t i = 0; i < size; ++i) v[i] = PatternByte(i);
  return v;
}

}  // namespace muxlab_test
