// The AVI 1.0 records the writer lays down, the chunk it queues, and the MPEG audio
// frame header it cuts variable-bit-rate audio at.
#pragma once

#include "platform/dshow/media_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace avisink {

constexpr DWORD Fourcc(const char (&s)[5]) { return MakeFourcc(s[0], s[1], s[2], s[3]); }

// AVI index flags.
inline constexpr DWORD kAviKeyFrame = 0x10;
inline constexpr DWORD kAviNoTime = 0x100;
// Main header flag: the file has an "idx1" index.
inline constexpr DWORD kAviHasIndex = 0x10;

#pragma pack(push, 1)
struct AviStreamHeader {  // "strh"
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  struct {
    int16_t left, top, right, bottom;
  } rcFrame;
};
struct AviMainHeader {  // "avih"
  DWORD dwMicroSecPerFrame;
  DWORD dwMaxBytesPerSec;
  DWORD dwPaddingGranularity;
  DWORD dwFlags;
  DWORD dwTotalFrames;
  DWORD dwInitialFrames;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwReserved[4];
};
struct AviIndexEntry {  // one "idx1" entry
  DWORD ckid;
  DWORD dwFlags;
  DWORD dwChunkOffset;  // of the chunk header, from the "movi" FOURCC
  DWORD dwChunkLength;
};
#pragma pack(pop)
static_assert(sizeof(AviStreamHeader) == 56);
static_assert(sizeof(AviMainHeader) == 56);
static_assert(sizeof(AviIndexEntry) == 16);

enum class StreamKind { Video = 0, Audio = 1, Extra = 2 };

// One queued data chunk: its id ("00dc", "01wb", "02sb"), a copy of the data, its index
// flags and its time (100-ns units).
struct Chunk {
  DWORD id = 0;
  std::vector<BYTE> data;
  DWORD flags = 0;
  REFERENCE_TIME time = 0;
};

// The two type letters of a stream kind ("dc", "wb", "sb").
DWORD ChunkId(int streamNumber, StreamKind kind);
// The id with its two digits replaced by the stream number.
DWORD RenumberChunkId(DWORD id, int streamNumber);

// An MPEG audio frame header (11172-3 2.4.1.3, 13818-3 2.4.1.3).
struct MpegAudioHeader {
  int version = 0;          // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int layer = 0;            // 1, 2, 3
  int kilobits = 0;
  int samplingRate = 0;
  int frameLength = 0;      // bytes, header included
  REFERENCE_TIME duration = 0;  // 100-ns units
};
// The header at p[0..3]; none unless the 11 sync bits are set, version, layer, bit-rate
// index and sampling index are valid. A free-format frame (bit-rate index 0) has no
// length to cut at and is refused as well.
std::optional<MpegAudioHeader> ParseMpegAudioHeader(const BYTE* p);

}  // namespace avisink
