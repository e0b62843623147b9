#include "filters/AviSink/avi_format.h"

namespace avisink {

DWORD ChunkId(int streamNumber, StreamKind kind) {
  const char* letters = kind == StreamKind::Video ? "dc" : kind == StreamKind::Audio ? "wb" : "sb";
  return MakeFourcc(static_cast<char>('0' + (streamNumber / 10) % 10), static_cast<char>('0' + streamNumber % 10),
                    letters[0], letters[1]);
}

DWORD RenumberChunkId(DWORD id, int streamNumber) {
  return (id & 0xFFFF0000u) | static_cast<DWORD>('0' + (streamNumber / 10) % 10) |
         (static_cast<DWORD>('0' + streamNumber % 10) << 8);
}

namespace {
// Kilobits per second by bit-rate index; row: MPEG-1 layer I, II, III, then the lower
// sampling frequencies' layer I and layers II/III.
constexpr int kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
constexpr int kRates[3] = {44100, 48000, 32000};
}  // namespace

std::optional<MpegAudioHeader> ParseMpegAudioHeader(const BYTE* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  const int padding = (p[2] >> 1) & 1;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || bitrateIndex == 0 || rateIndex == 3)
    return std::nullopt;
  MpegAudioHeader h;
  h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.layer = 4 - layerBits;
  const int row = h.version == 1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  h.kilobits = kBitrates[row][bitrateIndex];
  h.samplingRate = kRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
  int samples = 1152;
  if (h.layer == 1) {
    h.frameLength = (12000 * h.kilobits / h.samplingRate + padding) * 4;
    samples = 384;
  } else if (h.layer == 3 && h.version != 1) {
    h.frameLength = 72000 * h.kilobits / h.samplingRate + padding;
    samples = 576;
  } else {
    h.frameLength = 144000 * h.kilobits / h.samplingRate + padding;
  }
  h.duration = static_cast<REFERENCE_TIME>(samples) * 10'000'000 / h.samplingRate;
  return h;
}

}  // namespace avisink
