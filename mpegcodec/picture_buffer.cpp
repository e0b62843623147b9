#include "mpegcodec/picture_buffer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpegcodec {

namespace {
bool IsSliceCode(uint32_t code) { return code >= 0x101 && code <= 0x1AF; }
bool ClosesPicture(uint32_t code) { return code == 0x100 || code == 0x1B8 || code == 0x1B3; }

// The first of two zero bytes in a row from p on, or a zero byte that is the last one
// before end; end when there is neither. Coded pictures hold many single zero bytes,
// so the bytes are looked at sixteen at a time, each with the one after it.
const uint8_t* FindZeroPair(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; end - p > 16; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const int pairs = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, zero), _mm_cmpeq_epi8(after, zero)));
    if (pairs != 0) return p + __builtin_ctz(static_cast<unsigned>(pairs));
  }
#endif
  for (; p < end; ++p)
    if (*p == 0 && (p + 1 == end || p[1] == 0)) return p;
  return end;
}
}  // namespace

PictureBuffer::PictureBuffer(int32_t capacityBytes)
    : data(static_cast<size_t>((std::max(capacityBytes, 16) + 3) / 4 + kGuardWords), 0u),
      capacity(((std::max(capacityBytes, 16) + 3) / 4) * 4) {}

void PictureBuffer::Assign(const uint8_t* bytes, size_t count) {
  std::fill(data.begin(), data.end(), 0u);
  length = 0;
  startCodeCount = 0;
  overflow = false;
  uint32_t shift = 0;
  for (size_t i = 0; i < count; ++i) {
    if (length >= capacity) {
      overflow = true;
      break;
    }
    const uint8_t b = bytes[i];
    data[static_cast<size_t>(length / 4)] |= static_cast<uint32_t>(b) << (8 * (3 - length % 4));
    shift = (shift << 8) | b;
    ++length;
    if ((shift & 0xFFFFFF00u) == 0x100u && length >= 4) {
      if (startCodeCount >= kMaxStartCodes) {
        overflow = true;
        continue;
      }
      const int32_t first = length - 4;  // byte index of the prefix's first byte
      StartCodeEntry& e = startCodes[startCodeCount++];
      e.code = shift;
      e.word = first / 4;
      e.bit = 31 - 8 * (first % 4);
    }
  }
}

int64_t CodedPictureBound(int32_t hsize, int32_t vsize, int32_t chromaFormat, int64_t vbvBytes) {
  const int64_t w = (static_cast<int64_t>(hsize) + 15) / 16 * 16;
  const int64_t h = (static_cast<int64_t>(vsize) + 31) / 32 * 32;
  const int64_t luma = w * h;
  const int64_t chroma = chromaFormat == 3 ? 2 * luma : (chromaFormat == 2 ? luma : luma / 2);
  return std::max(vbvBytes, 3 * (luma + chroma)) + 65536;
}

CStartCodeSplitter::CStartCodeSplitter(int32_t capacityBytes, int32_t maxCapacityBytes)
    : m_buffers{PictureBuffer(capacityBytes), PictureBuffer(capacityBytes), PictureBuffer(capacityBytes)},
      m_capacity(m_buffers[0].capacity),
      m_maxCapacity(maxCapacityBytes) {
  // The buffers start out zero-filled: nothing more to clear.
}

void CStartCodeSplitter::Grow(PictureBuffer& b) const {
  if (b.capacity >= m_capacity) return;
  b.data.resize(static_cast<size_t>(m_capacity / 4 + PictureBuffer::kGuardWords), 0u);
  b.capacity = m_capacity;
}

// The buffer being filled has just recorded a start code. When the codes before it
// were a sequence header (and its extension), the stored header tells how large the
// pictures of the new sequence may be.
void CStartCodeSplitter::SizeFromSequenceHeader() {
  PictureBuffer& b = m_buffers[m_current];
  const int32_t n = b.startCodeCount - 1;  // the code just recorded
  int32_t header = -1, extension = -1;
  if (n >= 1 && b.startCodes[n - 1].code == 0x1B3 && b.startCodes[n].code != 0x1B5) header = n - 1;
  if (n >= 2 && b.startCodes[n - 2].code == 0x1B3 && b.startCodes[n - 1].code == 0x1B5) {
    header = n - 2;
    extension = n - 1;
  }
  if (header < 0) return;
  // Bits from a stored start code on (the code's 32 bits first).
  auto bits = [&](int32_t entry, int32_t from, int32_t count) {
    const StartCodeEntry& e = b.startCodes[entry];
    const int64_t first = static_cast<int64_t>(e.word) * 32 + (31 - e.bit) + 32 + from;
    uint32_t v = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t at = first + i;
      const size_t word = static_cast<size_t>(at / 32);
      const uint32_t bit = word < b.data.size() ? (b.data[word] >> (31 - at % 32)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  };
  const int32_t hsize = static_cast<int32_t>(bits(header, 0, 12));
  const int32_t vsize = static_cast<int32_t>(bits(header, 12, 12));
  int64_t vbv = bits(header, 51, 10);
  int32_t chroma = 1;
  if (extension >= 0 && bits(extension, 0, 4) == 1) {
    chroma = static_cast<int32_t>(bits(extension, 13, 2));
    vbv |= static_cast<int64_t>(bits(extension, 32, 8)) << 10;
  }
  const int64_t bound = CodedPictureBound(hsize, vsize, chroma, vbv * 16384 / 8);
  const int64_t wanted = std::min<int64_t>(bound, m_maxCapacity);
  if (wanted <= m_capacity) return;
  m_capacity = static_cast<int32_t>((wanted + 3) / 4 * 4);
  Grow(b);
}

void CStartCodeSplitter::ResetSplitter() {
  m_current = 0;
  for (PictureBuffer& b : m_buffers) {
    b.length = 0;
    b.startCodeCount = 0;
    b.overflow = false;
    b.startTime = b.stopTime = 0;
    b.mediaStart = b.mediaStop = 0;
    b.mediaTimesValid = false;
    std::fill(b.data.begin(), b.data.end(), 0u);
  }
  m_shift = 0;
  m_previousCode = 0;
  m_byteCount = 0;
}

void CStartCodeSplitter::StoreByte(uint8_t byte) {
  PictureBuffer& b = m_buffers[m_current];
  if (m_byteCount >= b.capacity) {
    b.overflow = true;  // the rest of this picture is dropped
    return;
  }
  const int32_t p = 3 - (m_byteCount % 4);
  uint32_t& w = b.data[static_cast<size_t>(m_byteCount / 4)];
  if (p == 3) w = 0;
  w |= static_cast<uint32_t>(byte) << (8 * p);
  ++m_byteCount;
}

void CStartCodeSplitter::StoreRun(const uint8_t* from, const uint8_t* to) {
  PictureBuffer& b = m_buffers[m_current];
  while (from < to && (m_byteCount & 3) != 0) StoreByte(*from++);
  // Whole words: four stream bytes, the first in the most significant byte.
  if (m_byteCount + 4 <= b.capacity && to - from >= 4) {
    const size_t words = std::min(static_cast<size_t>(to - from) / 4, static_cast<size_t>(b.capacity - m_byteCount) / 4);
    uint32_t* out = b.data.data() + m_byteCount / 4;
    size_t i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four words at a time: the halves of each word swapped, then the bytes of each half.
    for (; i + 4 <= words; i += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#endif
    for (; i < words; ++i) {
      uint32_t w;
      std::memcpy(&w, from + 4 * i, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      w = __builtin_bswap32(w);
#endif
      out[i] = w;
    }
    m_byteCount += static_cast<int32_t>(4 * words);
    from += 4 * words;
  }
  while (from < to) StoreByte(*from++);
}

void CStartCodeSplitter::Close() {
  PictureBuffer& b = m_buffers[m_current];
  b.length = std::min(m_byteCount, b.capacity);
  // Everything after the stored bytes reads as zero (the remaining bytes of the last
  // word were cleared when it was started, the guard words here).
  const size_t firstFree = static_cast<size_t>((b.length + 3) / 4);
  for (size_t i = firstFree; i < firstFree + PictureBuffer::kGuardWords && i < b.data.size(); ++i) b.data[i] = 0;
}

void CStartCodeSplitter::OpenNext(uint32_t code, const SampleTimes& times) {
  m_current = (m_current + 1) % 3;
  PictureBuffer& b = m_buffers[m_current];
  Grow(b);
  b.data[0] = code;  // the buffer starts with 00 00 01 xx
  m_byteCount = 4;
  b.length = 0;
  b.startCodeCount = 0;
  b.overflow = false;
  b.startTime = times.start;
  b.stopTime = times.stop;
  b.mediaTimesValid = times.hasMediaTimes;
  b.mediaStart = times.hasMediaTimes ? times.mediaStart : 0;
  b.mediaStop = times.hasMediaTimes ? times.mediaStop : 0;
}

PictureBuffer* CStartCodeSplitter::SplitPicture(const uint8_t*& cursor, const uint8_t* end,
                                                const SampleTimes& times) {
  while (cursor < end) {
    // While the last byte was not zero (and the last three were no start code prefix
    // waiting for its value), a start code can only begin with two zero bytes still to
    // come: copy everything up to the next two zero bytes in one go.
    if ((m_shift & 0xFF) != 0 && (m_shift & 0xFFFFFF) != 1) {
      const uint8_t* runEnd = FindZeroPair(cursor, end);
      if (runEnd > cursor) {
        StoreRun(cursor, runEnd);
        for (const uint8_t* p = runEnd - std::min<ptrdiff_t>(4, runEnd - cursor); p < runEnd; ++p)
          m_shift = (m_shift << 8) | *p;
        cursor = runEnd;
        continue;
      }
    }
    const uint8_t byte = *cursor++;
    m_shift = (m_shift << 8) | byte;
    if ((m_shift & 0xFFFFFF00u) != 0x100u) {
      StoreByte(byte);
      continue;
    }
    const uint32_t code = m_shift;
    PictureBuffer* closed = nullptr;
    if (ClosesPicture(code) && IsSliceCode(m_previousCode)) {
      // The closed buffer keeps the first three bytes of this start code; the new one
      // begins with all four.
      Close();
      closed = &m_buffers[m_current];
      OpenNext(code, times);
    } else {
      StoreByte(byte);
    }
    PictureBuffer& b = m_buffers[m_current];
    const int32_t first = m_byteCount - 4;
    if (b.startCodeCount < PictureBuffer::kMaxStartCodes && first >= 0 && !b.overflow) {
      StartCodeEntry& e = b.startCodes[b.startCodeCount++];
      e.code = code;
      e.word = first / 4;
      e.bit = 31 - 8 * (first % 4);
      if (m_maxCapacity > m_capacity) SizeFromSequenceHeader();
    } else {
      b.overflow = true;
    }
    m_previousCode = code;
    if (closed) return closed;
  }
  return nullptr;
}

PictureBuffer* CStartCodeSplitter::Finish() {
  PictureBuffer& b = m_buffers[m_current];
  bool hasSlice = false;
  for (int32_t i = 0; i < b.startCodeCount; ++i) hasSlice = hasSlice || IsSliceCode(b.startCodes[i].code);
  if (!hasSlice) return nullptr;
  Close();
  PictureBuffer* closed = &b;
  // The next bytes start a fresh buffer.
  m_current = (m_current + 1) % 3;
  Grow(m_buffers[m_current]);
  m_buffers[m_current].startCodeCount = 0;
  m_buffers[m_current].length = 0;
  m_byteCount = 0;
  m_previousCode = 0;
  m_shift = 0;
  return closed;
}

}  // namespace mpegcodec
