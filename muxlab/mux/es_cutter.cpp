#include "muxlab/mux/es_cutter.h"

#include <cstring>

namespace mpg2mux {

namespace {

// 90 kHz ticks of frame n at the frame rate code, or 0 for a reserved code.
bool FrameRate(DWORD code, ULONGLONG* num, ULONGLONG* den) {
  static const ULONGLONG kNum[] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static const ULONGLONG kDen[] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  if (code < 1 || code > 8) return false;
  *num = kNum[code];
  *den = kDen[code];
  return true;
}

// The bytes of a stream.
struct Bytes {
  const BYTE* p;
  size_t n;
  BYTE operator[](size_t i) const { return p[i]; }
  size_t size() const { return n; }
  const BYTE* data() const { return p; }
};

}  // namespace

HRESULT CutVideo(const BYTE* data, size_t size, EsCut* out) {
  const Bytes b{data, size};
  if (!out) return E_POINTER;
  *out = EsCut{};
  out->video = true;
  ULONGLONG num = 0, den = 1;
  // Start codes of the stream in order.
  struct Code {
    size_t at;
    BYTE id;
  };
  std::vector<Code> codes;
  // The 0x01 of each prefix found with memchr; most of the stream is slice data.
  const BYTE* base = b.data();
  size_t i = 2;
  while (i + 1 < b.size()) {
    const void* hit = std::memchr(base + i, 1, b.size() - 1 - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const BYTE*>(hit) - base);
    if (b[i - 1] == 0 && b[i - 2] == 0) {
      codes.push_back({i - 2, b[i + 1]});
      i += 2;
    } else {
      ++i;
    }
  }
  // A picture's access unit begins at the sequence header, GOP header or picture
  // start code that comes first before it, and ends where the next one begins.
  size_t unitStart = SIZE_MAX;
  bool pictureOpen = false;
  ULONGLONG gopBase = 0, pictures = 0;
  DWORD temporalRef = 0, codingType = 0;
  auto close = [&](size_t end) {
    if (!pictureOpen) return;
    EsUnit u;
    u.offset = unitStart;
    u.length = static_cast<ULONG>(end - unitStart);
    const ULONGLONG index = gopBase + temporalRef;
    u.pts = kEsStartPts + (num ? index * 90000ull * den / num : 0);
    u.decodesEarly = codingType == 1 || codingType == 2;
    out->units.push_back(u);
    ++pictures;
    pictureOpen = false;
    unitStart = SIZE_MAX;
  };
  for (const Code& c : codes) {
    const size_t p = c.at + 4;
    if (c.id == 0xB3 || c.id == 0xB8 || c.id == 0x00 || c.id == 0xB7) {
      if (pictureOpen) close(c.at);
      if (unitStart == SIZE_MAX) unitStart = c.at;
    }
    if (c.id == 0xB3 && p + 8 <= b.size()) {
      if (!FrameRate(b[p + 3] & 0x0F, &num, &den)) return E_INVALIDARG;
      const DWORD rate = (DWORD(b[p + 4]) << 10) | (DWORD(b[p + 5]) << 2) | (b[p + 6] >> 6);
      out->byteRate = static_cast<ULONGLONG>(rate) * 400 / 8;
    } else if (c.id == 0xB5 && p < b.size() && (b[p] >> 4) == 1) {
      out->mpeg2 = true;
    } else if (c.id == 0xB8) {
      gopBase = pictures;
    } else if (c.id == 0x00 && p + 2 <= b.size()) {
      temporalRef = (DWORD(b[p]) << 2) | (b[p + 1] >> 6);
      codingType = (b[p + 1] >> 3) & 7;
      pictureOpen = true;
    } else if (c.id == 0xB7) {
      // The sequence end code travels with the last picture.
      if (pictureOpen) close(c.at + 4);
      else if (!out->units.empty()) out->units.back().length += 4;
      unitStart = SIZE_MAX;
    }
  }
  if (pictureOpen) close(b.size());
  if (out->units.empty() || num == 0) return E_INVALIDARG;
  // Bytes before the first unit (none in a well-formed stream) stay with it.
  out->units.front().length += static_cast<ULONG>(out->units.front().offset);
  out->units.front().offset = 0;
  // Bytes between units (a stray end code) go with the unit before them.
  for (size_t i = 0; i + 1 < out->units.size(); ++i)
    out->units[i].length = static_cast<ULONG>(out->units[i + 1].offset - out->units[i].offset);
  out->units.back().length = static_cast<ULONG>(b.size() - out->units.back().offset);
  return S_OK;
}

HRESULT CutAudio(const BYTE* data, size_t size, EsCut* out) {
  const Bytes b{data, size};
  if (!out) return E_POINTER;
  *out = EsCut{};
  static const ULONG kRates[3] = {44100, 48000, 32000};
  static const ULONG kBitrate[2][3][16] = {
      // MPEG-1: layer I, II, III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      // MPEG-2 (lower sampling frequencies)
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  size_t i = 0;
  ULONGLONG samples = 0;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) break;
    const int version = (b[i + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2
    const int layer = 4 - ((b[i + 1] >> 1) & 3);
    const int bitIndex = b[i + 2] >> 4;
    const int rateIndex = (b[i + 2] >> 2) & 3;
    const int padding = (b[i + 2] >> 1) & 1;
    if ((version != 3 && version != 2) || layer < 1 || layer > 3 || rateIndex == 3 || bitIndex == 0 ||
        bitIndex == 15)
      break;
    const bool lsf = version == 2;
    const ULONG rate = kRates[rateIndex] / (lsf ? 2 : 1);
    const ULONG kbps = kBitrate[lsf ? 1 : 0][layer - 1][bitIndex];
    ULONG length, perFrame;
    if (layer == 1) {
      length = (12 * kbps * 1000 / rate + padding) * 4;
      perFrame = 384;
    } else {
      perFrame = (layer == 3 && lsf) ? 576 : 1152;
      length = perFrame / 8 * kbps * 1000 / rate + padding;
    }
    if (length < 4 || i + length > b.size()) break;
    EsUnit u;
    u.offset = i;
    u.length = length;
    u.pts = kEsStartPts + samples * 90000ull / rate;
    out->units.push_back(u);
    if (out->units.size() == 1) {
      out->sampleRate = rate;
      out->mpeg2 = lsf;
      out->channels = ((b[i + 3] >> 6) == 3) ? 1 : 2;
      out->byteRate = kbps * 1000ull / 8;
    }
    samples += perFrame;
    i += length;
  }
  if (out->units.empty()) return E_INVALIDARG;
  // Trailing bytes that are no frame (a tag) stay with the last frame.
  out->units.back().length += static_cast<ULONG>(b.size() - i);
  return S_OK;
}

}  // namespace mpg2mux
