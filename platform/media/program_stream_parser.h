// The MPEG-2 demultiplexer's engine: MPEG-2 program streams and MPEG-1 system streams
// pushed in pieces of any size; each PES packet of a stream found is handed on with its
// payload and presentation time. Every length read from the stream is checked against
// the bytes at hand; bytes that do not parse are skipped up to the next start code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pel::media {

struct PesPacket {
  uint8_t streamId = 0;
  std::span<const uint8_t> whole;    // from the start code to the packet's end
  std::span<const uint8_t> payload;  // after the PES header
  bool hasPts = false;
  int64_t pts = 0;  // 90 kHz
};

class CProgramStreamParser {
 public:
  using Sink = std::function<void(const PesPacket&)>;
  explicit CProgramStreamParser(Sink sink) : sink_(std::move(sink)) {}

  void Push(std::span<const uint8_t> bytes);
  // Forgets any partial packet (after a flush or a seek).
  void Reset() { pending_.clear(); }
  // Bytes skipped because they did not parse (tests, traces).
  size_t SkippedBytes() const { return skipped_; }

  // A PES packet is at most 6 + 65535 bytes; pack headers are shorter.
  static constexpr size_t kMaxPending = 6 + 65535 + 16;

 private:
  // Parses what starts at p (a start code); the bytes it took, 0 when it needs more.
  size_t ParseAt(const uint8_t* p, size_t n);
  void ParsePes(std::span<const uint8_t> packet);

  Sink sink_;
  std::vector<uint8_t> pending_;
  size_t skipped_ = 0;
};

}  // namespace pel::media
