// Checks of a multiplexed program stream made by the tests: the pack walk (every pack of
// the mode's size, packets that fill it exactly, SCRs that never go back) and the
// ffmpeg-based oracles.
#pragma once

#include "testkit/testkit.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mux_test {

struct PackWalk {
  std::string error;            // empty when the walk found the stream well formed
  size_t packs = 0;
  bool lastShort = false;       // the last pack is 4 bytes short before the end code
  size_t systemHeaders = 0;
  std::vector<uint64_t> scr;    // per pack, 90 kHz (MPEG-1) or 27 MHz (MPEG-2)
  std::vector<unsigned> muxRate;
  std::vector<size_t> zeroBytes;  // per pack, zero bytes between packets
};

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t i) {
  return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3];
}

// Walks the stream pack by pack; packSize is what every pack must hold.
inline PackWalk WalkPacks(const std::vector<uint8_t>& b, size_t packSize, bool mpeg2) {
  PackWalk w;
  if (b.size() < 4 || Be32(b, b.size() - 4) != 0x1B9) {
    w.error = "no end code at the end";
    return w;
  }
  const size_t end = b.size() - 4;
  size_t pos = 0;
  while (pos < end) {
    if (Be32(b, pos) != 0x1BA) {
      w.error = "no pack start at " + std::to_string(pos);
      return w;
    }
    size_t size = packSize;
    if (pos + size > end) {
      if (pos + size - 4 == end) {
        size -= 4;
        w.lastShort = true;
      } else {
        w.error = "pack at " + std::to_string(pos) + " is " + std::to_string(end - pos) + " bytes";
        return w;
      }
    }
    const size_t packEnd = pos + size;
    size_t p = pos + 4;
    if (mpeg2) {
      const uint64_t base = (uint64_t(b[p] >> 3 & 7) << 30) | (uint64_t(b[p] & 3) << 28) | (uint64_t(b[p + 1]) << 20) |
                            (uint64_t(b[p + 2] >> 3) << 15) | (uint64_t(b[p + 2] & 3) << 13) |
                            (uint64_t(b[p + 3]) << 5) | (b[p + 4] >> 3);
      const uint64_t ext = (uint64_t(b[p + 4] & 3) << 7) | (b[p + 5] >> 1);
      w.scr.push_back(base * 300 + ext);
      w.muxRate.push_back((unsigned(b[p + 6]) << 14) | (unsigned(b[p + 7]) << 6) | (b[p + 8] >> 2));
      p += 10 + (b[p + 9] & 7);
    } else {
      const uint64_t v = (uint64_t(b[p] >> 1 & 7) << 30) | (uint64_t(b[p + 1]) << 22) | (uint64_t(b[p + 2] >> 1) << 15) |
                         (uint64_t(b[p + 3]) << 7) | (b[p + 4] >> 1);
      w.scr.push_back(v);
      w.muxRate.push_back(((unsigned(b[p + 5]) & 0x7F) << 15) | (unsigned(b[p + 6]) << 7) | (b[p + 7] >> 1));
      p += 8;
    }
    size_t zeros = 0;
    while (p < packEnd) {
      if (b[p] == 0 && (p + 3 >= packEnd || Be32(b, p) >> 8 != 1)) {
        ++zeros;
        ++p;
        continue;
      }
      if (p + 6 > packEnd || (Be32(b, p) >> 8) != 1) {
        w.error = "no packet start at " + std::to_string(p);
        return w;
      }
      const uint32_t id = b[p + 3];
      const size_t len = (size_t(b[p + 4]) << 8) | b[p + 5];
      if (id == 0xBB) ++w.systemHeaders;
      if (len == 0) {
        w.error = "packet of length 0 at " + std::to_string(p);
        return w;
      }
      if (p + 6 + len > packEnd) {
        w.error = "packet at " + std::to_string(p) + " runs past its pack";
        return w;
      }
      p += 6 + len;
    }
    w.zeroBytes.push_back(zeros);
    ++w.packs;
    pos = packEnd;
  }
  return w;
}

inline std::string Quote(const std::filesystem::path& p) { return p.string(); }

// ffprobe's "codec_type" list of the file's streams, e.g. "video,audio".
inline std::string ProbeStreams(const std::filesystem::path& file) {
  auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                     "default=nw=1:nk=1", file.string()});
  // One line per stream; side data adds empty lines.
  std::string s, line;
  for (char c : r.out + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty()) s += (s.empty() ? "" : ",") + line;
    line.clear();
  }
  return s;
}

// What ffmpeg says decoding the whole file (nothing, for a clean stream).
inline std::string DecodeErrors(const std::filesystem::path& file) {
  auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
  return r.err + (r.exitCode == 0 ? "" : " (exit " + std::to_string(r.exitCode) + ")");
}

// The payload of one stream copied out by ffmpeg.
inline std::vector<uint8_t> Extract(const std::filesystem::path& file, const std::string& map,
                                    const std::string& format, const std::filesystem::path& out) {
  auto r = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-map", map,
                                     "-c", "copy", "-f", format, out.string()});
  if (r.exitCode != 0) return {};
  return pel::testkit::ReadBytes(out.string());
}

// Elementary streams for a mode: MPEG-1 video for the MPEG-1 family, MPEG-2 for the rest.
inline bool MakeInputs(const std::filesystem::path& dir, bool mpeg2, double seconds) {
  const std::string d = std::to_string(seconds);
  const std::string v = (dir / (mpeg2 ? "in.m2v" : "in.m1v")).string();
  const std::string a = (dir / "in.mp2").string();
  auto rv = pel::testkit::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=352x240:rate=30000/1001:duration=" + d, "-c:v", mpeg2 ? "mpeg2video" : "mpeg1video", "-b:v",
       "1500k", "-g", "15", "-bf", "2", "-f", mpeg2 ? "mpeg2video" : "mpeg1video", v});
  auto ra = pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=" + d, "-ac", "2", "-c:a",
                                      "mp2", "-b:a", "224k", "-f", "mp2", a});
  return rv.exitCode == 0 && ra.exitCode == 0;
}

}  // namespace mux_test
