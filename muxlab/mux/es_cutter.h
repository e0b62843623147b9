// Cuts an MPEG video elementary stream (.m1v/.m2v) into pictures and an MPEG audio
// elementary stream (.mp2/.mp3) into frames, each with its presentation time, as the
// multiplexer takes them as access units.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>
#include <vector>

namespace mpg2mux {

struct EsUnit {
  size_t offset = 0;       // into the stream's bytes
  ULONG length = 0;
  ULONGLONG pts = 0;       // 90 kHz
  bool hasTime = true;
  bool decodesEarly = false;  // an I or P picture: decoded before it is shown
};

struct EsCut {
  bool video = false;
  bool mpeg2 = false;        // MPEG-2 video (a sequence extension), or MPEG-2 audio (LSF)
  ULONGLONG byteRate = 0;    // from the headers, bytes per second
  ULONG channels = 2;
  ULONG sampleRate = 0;
  std::vector<EsUnit> units;
};

// The presentation time of the first picture or frame (90 kHz): decode times of the
// pictures decoded early reach back to 0 before it.
inline constexpr ULONGLONG kEsStartPts = 18000;

// S_OK with the units; E_INVALIDARG when the bytes hold no picture or frame of the kind.
HRESULT CutVideo(const BYTE* data, size_t size, EsCut* out);
HRESULT CutAudio(const BYTE* data, size_t size, EsCut* out);
inline HRESULT CutVideo(const std::vector<BYTE>& bytes, EsCut* out) { return CutVideo(bytes.data(), bytes.size(), out); }
inline HRESULT CutAudio(const std::vector<BYTE>& bytes, EsCut* out) { return CutAudio(bytes.data(), bytes.size(), out); }

}  // namespace mpg2mux
