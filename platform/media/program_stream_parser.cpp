#include "platform/media/program_stream_parser.h"

#include <algorithm>
#include <cstring>

namespace pel::media {

namespace {

int64_t ReadTimestamp(const uint8_t* p) {
  return (static_cast<int64_t>((p[0] >> 1) & 0x07) << 30) | (static_cast<int64_t>(p[1]) << 22) |
         (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

// The offset of the next 00 00 01 at or after from, or n.
size_t FindStartCode(const uint8_t* p, size_t n, size_t from) {
  for (size_t i = from; i + 3 <= n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  return n;
}

}  // namespace

void CProgramStreamParser::ParsePes(std::span<const uint8_t> packet) {
  PesPacket pes;
  pes.streamId = packet[3];
  pes.whole = packet;
  const uint8_t* p = packet.data();
  const size_t n = packet.size();
  // Padding and private stream 2 carry no PES header.
  if (pes.streamId == 0xBE) return;
  if (pes.streamId == 0xBF || pes.streamId == 0xBC) {
    pes.payload = packet.subspan(6);
    sink_(pes);
    return;
  }
  size_t at = 6;
  if (n >= 9 && (p[6] & 0xC0) == 0x80) {
    // MPEG-2 PES header: flags, header length, then the optional fields.
    const size_t headerLength = p[8];
    if (9 + headerLength > n) return;
    if ((p[7] & 0x80) && headerLength >= 5 && (p[9] & 0x21) == 0x21) {
      pes.hasPts = true;
      pes.pts = ReadTimestamp(p + 9);
    }
    at = 9 + headerLength;
  } else {
    // MPEG-1 packet header: stuffing, an optional buffer size, then the time stamps.
    while (at < n && p[at] == 0xFF && at < 6 + 16) ++at;
    if (at < n && (p[at] & 0xC0) == 0x40) at += 2;
    if (at >= n) return;
    if ((p[at] & 0xF0) == 0x20) {
      if (at + 5 > n) return;
      pes.hasPts = true;
      pes.pts = ReadTimestamp(p + at);
      at += 5;
    } else if ((p[at] & 0xF0) == 0x30) {
      if (at + 10 > n) return;
      pes.hasPts = true;
      pes.pts = ReadTimestamp(p + at);
      at += 10;
    } else if (p[at] == 0x0F) {
      ++at;
    } else {
      return;  // not a header this parser knows
    }
  }
  if (at > n) return;
  pes.payload = packet.subspan(at);
  sink_(pes);
}

size_t CProgramStreamParser::ParseAt(const uint8_t* p, size_t n) {
  if (n < 4) return 0;
  const uint8_t code = p[3];
  if (code == 0xBA) {
    if (n < 5) return 0;
    if ((p[4] & 0xC0) == 0x40) {  // MPEG-2 pack header: 14 bytes and its stuffing
      if (n < 14) return 0;
      const size_t size = 14 + (p[13] & 0x07);
      return n >= size ? size : 0;
    }
    if ((p[4] & 0xF0) == 0x20) return n >= 12 ? 12 : 0;  // MPEG-1 pack header
    return 4;  // not a pack header: skip the start code
  }
  if (code == 0xB9) return 4;  // end of the stream
  if (code >= 0xBB) {
    // System header, stream map, PES packets: a 16-bit length follows.
    if (n < 6) return 0;
    const size_t size = 6 + ((static_cast<size_t>(p[4]) << 8) | p[5]);
    if (n < size) return 0;
    if (code != 0xBB && code != 0xBC) ParsePes(std::span<const uint8_t>(p, size));
    return size;
  }
  // A start code of the elementary streams outside a packet: not ours.
  return 3;
}

void CProgramStreamParser::Push(std::span<const uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  const uint8_t* p = pending_.data();
  const size_t n = pending_.size();
  size_t at = 0;
  while (at < n) {
    const size_t start = FindStartCode(p, n, at);
    if (start > at) {
      // Keep the last two bytes: they may begin a start code the next piece completes.
      const size_t keep = start == n ? std::min<size_t>(2, n - at) : 0;
      skipped_ += start - at - keep;
      at = start - keep;
      if (start == n) break;
    }
    const size_t used = ParseAt(p + at, n - at);
    if (used == 0) break;  // needs more bytes
    at += used;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(at));
  if (pending_.size() > kMaxPending) {
    // Nothing this long can be one packet: drop it and resynchronise.
    skipped_ += pending_.size();
    pending_.clear();
  }
}

}  // namespace pel::media
