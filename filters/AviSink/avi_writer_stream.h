// The AVI writer's working records, shared by its two source files (avi_writer.cpp:
// streams, settings, opening parts and the thread; avi_flush.cpp: writing, the
// interleaving flush, splitting and finishing parts).
#pragma once

#include "filters/AviSink/avi_writer.h"

#include <cstdio>
#include <cstring>

namespace avisink {

struct CAviWriter::Stream {
  int number = 0;
  StreamKind kind = StreamKind::Video;
  bool vbr = false;
  AviStreamHeader strh{};
  std::vector<BYTE> strf;
  std::vector<BYTE> strn;
  LONGLONG strhPos = 0;
  LONGLONG strfPos = 0;
  DWORD length = 0;
  DWORD largest = 0;
  std::deque<Chunk> queue;
  // A stream read from a stream chunk file.
  std::unique_ptr<CStreamChunkReader> file;
  REFERENCE_TIME fileClock = 0;
  REFERENCE_TIME fileFrame = 0;
  // Subtitles: the largest picture seen.
  LONG maxWidth = 0;
  LONG maxHeight = 0;
  bool IsSubtitle() const { return kind == StreamKind::Extra && (strf.size() >= 20) && Compression() == Fourcc("DXSB"); }
  DWORD Compression() const {
    DWORD c = 0;
    std::memcpy(&c, strf.data() + 16, 4);
    return c;
  }
  WAVEFORMATEX* Wave() { return strf.size() >= sizeof(WAVEFORMATEX) ? reinterpret_cast<WAVEFORMATEX*>(strf.data()) : nullptr; }
};

namespace detail {

inline bool LowSamplingRate(DWORD rate) { return rate == 16000 || rate == 22050 || rate == 24000; }

// The start of a subtitle packet: "[hh:mm:ss.mmm-hh:mm:ss.mmm]".
inline REFERENCE_TIME SubtitleStart(const Chunk& c, REFERENCE_TIME fallback) {
  if (c.data.size() < 27) return fallback;
  char text[28];
  std::memcpy(text, c.data.data(), 27);
  text[27] = 0;
  int h, m, s, ms, h2, m2, s2, ms2;
  if (std::sscanf(text, "[%02d:%02d:%02d.%03d-%02d:%02d:%02d.%03d]", &h, &m, &s, &ms, &h2, &m2, &s2, &ms2) != 8)
    return fallback;
  return ((static_cast<REFERENCE_TIME>(h) * 60 + m) * 60 + s) * 10'000'000 + static_cast<REFERENCE_TIME>(ms) * 10'000;
}

}  // namespace detail

}  // namespace avisink
