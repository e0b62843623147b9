// Reads back the samples a Multiplexer2 sends: regular packs (pack header, one PES
// packet, an optional padding packet), the opening pack and the end code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace packs {

struct Pack {
  size_t size = 0;
  bool endCode = false;
  bool opening = false;  // system header + padding
  // The 33-bit base runs at 90 kHz and the 9-bit extension counts 0 to 299 within one base tick,
  // so the joined value is in 27 MHz units: a base of 90000 with extension 0 gives 27000000, one
  // second.
  uint64_t scr27 = 0;
  uint32_t muxRate = 0;
  int stuffing = 0;
  int streamId = 0;
  int pesLength = 0;
  int ptsDtsFlags = 0;
  // -1 marks an absent stamp; a decoded one has 33 bits and so cannot be negative.
  int64_t pts = -1, dts = -1;  // 90 kHz
  std::vector<uint8_t> payload;
  int padding = 0;  // bytes of the padding packet after the PES packet
  // System header fields of an opening pack.
  uint32_t rateBound = 0;
  int headerLength = 0;
  std::string error;
};

// Reads bits from the most significant end: on the byte 0xBA, Get(2) gives 2 and the following
// Get(6) gives 0x3A. Running out of data sets over_ and returns only the bits gathered so far,
// without touching memory past n_.
class Bits {
 public:
  Bits(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint64_t Get(int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ / 8 >= n_) {
        over_ = true;
        return v;
      }
      v = (v << 1) | ((d_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return v;
  }
  size_t Byte() const { return pos_ / 8; }
  bool Over() const { return over_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
  bool over_ = false;
};

// Consumes exactly five bytes: a 4-bit prefix, then 3, 15 and 15 value bits, each group followed
// by a marker bit that is skipped unchecked. For 90000 the groups hold 0, 2 and 24464, since 2 *
// 32768 + 24464 = 90000.
inline int64_t TimeStamp(Bits& b) {
  b.Get(4);
  uint64_t v = b.Get(3) << 30;
  b.Get(1);
  v |= b.Get(15) << 15;
  b.Get(1);
  v |= b.Get(15);
  b.Get(1);
  return static_cast<int64_t>(v);
}

inline Pack Read(const std::vector<uint8_t>& s) {
  Pack p;
  p.size = s.size();
  if (s.size() == 4 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xB9) {
    p.endCode = true;
    return p;
  }
  Bits b(s.data(), s.size());
  if (b.Get(32) != 0x1BA) {
    p.error = "no pack start code";
    return p;
  }
  if (b.Get(2) != 1) p.error = "pack fixed bits";
  uint64_t base = b.Get(3) << 30;
  b.Get(1);
  base |= b.Get(15) << 15;
  b.Get(1);
  base |= b.Get(15);
  b.Get(1);
  const uint64_t ext = b.Get(9);
  b.Get(1);
  p.scr27 = base * 300 + ext;
  p.muxRate = static_cast<uint32_t>(b.Get(22));
  b.Get(2);
  b.Get(5);
  p.stuffing = static_cast<int>(b.Get(3));
  for (int i = 0; i < p.stuffing; ++i)
    if (b.Get(8) != 0xFF) p.error = "stuffing byte";
  const uint64_t code = b.Get(32);
  if (code == 0x1BB) {
    p.opening = true;
    p.headerLength = static_cast<int>(b.Get(16));
    b.Get(1);
    p.rateBound = static_cast<uint32_t>(b.Get(22));
    b.Get(1);
    // The length counts from behind its own field, and the 1 + 22 + 1 bits just read are three of
    // those bytes. A length of 18 leaves 15 to skip.
    for (size_t i = 0; i < static_cast<size_t>(p.headerLength) - 3; ++i) b.Get(8);
    if (b.Get(32) != 0x1BE) p.error = "no padding after the system header";
    p.padding = static_cast<int>(b.Get(16)) + 6;
    // The reader already stands behind the six bytes of start code and length, so going back 6
    // gives the start of the padding packet.
    if (b.Byte() - 6 + static_cast<size_t>(p.padding) != s.size()) p.error = "padding does not end the pack";
    return p;
  }
  if ((code >> 8) != 1) {
    p.error = "no PES start code";
    return p;
  }
  p.streamId = static_cast<int>(code & 0xFF);
  p.pesLength = static_cast<int>(b.Get(16));
  const size_t pesEnd = b.Byte() + static_cast<size_t>(p.pesLength);
  if (b.Get(2) != 2) p.error = "PES fixed bits";
  b.Get(6);
  p.ptsDtsFlags = static_cast<int>(b.Get(2));
  b.Get(6);
  const int headerData = static_cast<int>(b.Get(8));
  // The payload is located by the header length, not by where the time stamps end, so extra header
  // bytes are skipped too.
  const size_t dataStart = b.Byte() + static_cast<size_t>(headerData);
  if (p.ptsDtsFlags & 2) p.pts = TimeStamp(b);
  if (p.ptsDtsFlags == 3) p.dts = TimeStamp(b);
  // This check must come before the copy, whose iterators would otherwise run past the sample or
  // backwards.
  if (pesEnd > s.size() || dataStart > pesEnd) {
    p.error = "PES length beyond the pack";
    return p;
  }
  p.payload.assign(s.begin() + static_cast<std::ptrdiff_t>(dataStart), s.begin() + static_cast<std::ptrdiff_t>(pesEnd));
  if (pesEnd < s.size()) {
    Bits pad(s.data() + pesEnd, s.size() - pesEnd);
    if (pad.Get(32) != 0x1BE) p.error = "bytes after the PES packet are no padding packet";
    p.padding = static_cast<int>(pad.Get(16)) + 6;
    if (pesEnd + static_cast<size_t>(p.padding) != s.size()) p.error = "padding does not end the pack";
    for (size_t i = pesEnd + 6; i < s.size(); ++i)
      if (s[i] != 0xFF) p.error = "padding byte";
  }
  return p;
}

}  // namespace packs
