/*
 * Reads, writes and searches big-endian bit fields in a byte buffer through one cursor: a byte
 * position and the number of bits already used in that byte, counted from the top. Bit and byte
 * transfers check the room left before touching the buffer and throw when it is too small, while
 * the searches and Available report the same condition as an HRESULT. Whole-byte transfers first
 * move past a partly used byte. Marks save the cursor together with the tag. The MPEG layer on top
 * limits field widths and throws a syntax error when a value differs from the expected one.
 */
#include "muxlab/bit_stream.h"

#include <cstdio>
#include <cstring>

namespace bank {

HRESULT BitStream::Available(ULONGLONG nBits) const {
  // Tested first because size - position is unsigned and would wrap to a huge count.
  if (position > size) return E_BITSTREAM_BOUNDARY;
  // Bits still in the buffer from the cursor on; a partly consumed byte counts its rest.
  const ULONGLONG left = (size - position) * 8 - (position < size ? bitOffset : 0);
  return nBits <= left ? S_OK : E_BITSTREAM_BOUNDARY;
}

HRESULT BitStream::AvailableBytes(ULONGLONG nBytes) const {
  // Above this limit the multiplication by 8 would wrap and a huge request could pass as a small
  // one.
  if (nBytes > (~0ull >> 3)) return E_BITSTREAM_BOUNDARY;
  return Available(nBytes * 8);
}

void BitStream::RequireBits(ULONGLONG nBits) const {
  if (FAILED(Available(nBits))) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
}

// Advances the cursor passed in, which may be a caller's copy. The count must fit from the
// stream's own cursor as well as from the given one.
DWORD BitStream::ReadBitsAt(int count, ULONGLONG& pos, BYTE& bit) const {
  RequireBits(static_cast<ULONGLONG>(count));
  {
    // The cursor given may differ from the stream's own; check it as well.
    const ULONGLONG left = pos <= size ? (size - pos) * 8 - (pos < size ? bit : 0) : 0;
    if (static_cast<ULONGLONG>(count) > left) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  }
  DWORD result = 0;
  int remaining = count;
  while (remaining > 0) {
    const int room = 8 - bit;
    const int t = room < remaining ? room : remaining;
    const unsigned byte = buffer[pos];
    // Takes the next t bits of this byte, top first. Reading 5 bits with 6 already used takes the
    // low 2 bits here, then the top 3 of the next byte, and joins them in that order.
    const unsigned bits = (byte >> (room - t)) & ((1u << t) - 1u);
    result = static_cast<DWORD>((static_cast<ULONGLONG>(result) << t) | bits);
    remaining -= t;
    bit = static_cast<BYTE>(bit + t);
    if (bit == 8) {
      ++pos;
      bit = 0;
    }
  }
  return result;
}

// Does no bounds check: the caller must make sure that pos + 4 is within size.
DWORD BitStream::Word32At(ULONGLONG pos) const {
  const BYTE* p = buffer + pos;
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}

void BitStream::Restore(const Mark& m) {
  position = m.position;
  bitOffset = m.bitOffset;
  tag = m.tag;
}

void BitStream::DropPartialByte() {
  if (bitOffset != 0) {
    ++position;
    bitOffset = 0;
  }
}

void BitStream::ReadBytes(DWORD count, BYTE* destination) {
  // The start is worked out and checked before the cursor moves, so a throw leaves the stream
  // where it was. Comparing count with size - pos avoids a sum that could wrap.
  const ULONGLONG pos = position + (bitOffset ? 1 : 0);
  if (pos > size || count > size - pos) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  DropPartialByte();
  if (count) std::memcpy(destination, buffer + position, count);
  position += count;
}

HRESULT BitStream::ReadPayload(DWORD count, CDataBuffer& out, int mode) {
  if (mode != 0 && mode != 1) return E_UNEXPECTED;
  const ULONGLONG pos = position + (bitOffset ? 1 : 0);
  if (pos > size || count > size - pos) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  DropPartialByte();
  const HRESULT hr = out.Set(buffer + position, count, mode);
  // The position has not moved past the payload yet, though a partly used byte has already been
  // dropped.
  if (FAILED(hr)) return hr;
  position += count;
  return S_OK;
}

void BitStream::Seek(ULONGLONG index) {
  // An index equal to size is allowed and puts the cursor at the end of the data.
  if (index > size) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  position = index;
  bitOffset = 0;
}

void BitStream::Skip(LONG count) {
  // Counts whole bytes from the current byte's start and may go backwards. Seek clears the bit
  // offset, so Skip(0) returns to the start of a partly read byte.
  const LONGLONG target = static_cast<LONGLONG>(position) + count;
  if (target < 0) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  Seek(static_cast<ULONGLONG>(target));
}

LONG BitStream::PushMark() {
  // One above the highest live id. With marks 1, 2 and 3, erasing 3 makes the next id 3 again,
  // while erasing 1 makes it 4.
  LONG id = marks.empty() ? 1 : marks.rbegin()->first + 1;
  if (id <= 0) return 0;  // ids ran out
  marks.emplace(id, Mark{position, bitOffset, tag});
  return id;
}

bool BitStream::PopMark(LONG id, bool erase) {
  auto it = marks.find(id);
  if (it == marks.end()) return false;
  // Copied out because erasing invalidates the iterator. A mark to be erased is gone even if the
  // position check below throws.
  const Mark m = it->second;
  if (erase) marks.erase(it);
  if (m.position > size) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  Restore(m);
  return true;
}

HRESULT BitStream::NextStartCode(DWORD* code, ULONGLONG* offset, bool stay) {
  const Mark saved{position, bitOffset, tag};
  DropPartialByte();
  HRESULT hr = E_BITSTREAM_BOUNDARY;
  ULONGLONG found = 0;
  DWORD value = 0;
  // Four bytes must lie within the data: position + 4 <= size, written so that it
  // cannot wrap for buffers shorter than four bytes.
  while (position <= size && size - position >= 4) {
    value = Word32At(position);
    // A start code is the bytes 00 00 01 and one more, so the top 24 bits must equal 1: 00 00 01
    // BA gives 0x1BA.
    if ((value >> 8) == 1) {
      hr = S_OK;
      found = position;
      break;
    }
    ++position;
  }
  // After a failed search this is the last word looked at, or 0 if there was none, so callers must
  // go by the HRESULT.
  if (code) *code = value;
  if (!stay) {
    Restore(saved);
  } else if (FAILED(hr) && position > size) {
    position = size;
  }
  if (offset) *offset = found;
  return hr;
}

// Compares all four bytes, unlike NextStartCode. When nothing matches, offset is left unwritten,
// and unless restore is 1 the cursor stays where the search ended.
HRESULT BitStream::FindCodeForward(DWORD code, ULONGLONG* offset, int restore) {
  const Mark saved{position, bitOffset, tag};
  HRESULT hr = E_BITSTREAM_BOUNDARY;
  while (position <= size && size - position >= 4) {
    if (Word32At(position) == code) {
      hr = S_OK;
      if (offset) *offset = position;
      break;
    }
    ++position;
    bitOffset = 0;
  }
  if (restore == 1) Restore(saved);
  return hr;
}

HRESULT BitStream::FindCodeBackward(DWORD code, ULONGLONG* offset, int restore) {
  if (position < 4 || position > size) return E_BITSTREAM_BOUNDARY;
  const Mark saved{position, bitOffset, tag};
  HRESULT hr = E_BITSTREAM_BOUNDARY;
  // The first candidate ends right before the cursor, so a code that straddles the cursor is not
  // found.
  ULONGLONG p = position - 4;
  for (;;) {
    if (Word32At(p) == code) {
      hr = S_OK;
      if (offset) *offset = p;
      break;
    }
    // Checked before the decrement, since p is unsigned and would wrap below 0.
    if (p == 0) break;
    --p;
  }
  position = p;
  bitOffset = 0;
  if (restore == 1) Restore(saved);
  return hr;
}

void BitStream::WriteBits(int count, ULONGLONG value) {
  // Shifting a 64-bit value by 64 is undefined, so full width has its own case. A value too wide
  // for its field is cut to its low bits after the warning.
  const ULONGLONG limit = count >= 64 ? ~0ull : ((1ull << count) - 1);
  if (value > limit) {
    std::fputs("warning: 範囲を超えているのでデータが失われている可能性があります。\n", stderr);
    value &= limit;
  }
  RequireBits(static_cast<ULONGLONG>(count));
  int remaining = count;
  while (remaining > 0) {
    const int room = 8 - bitOffset;
    const int t = room < remaining ? room : remaining;
    const unsigned bits = static_cast<unsigned>((value >> (remaining - t)) & ((1u << t) - 1u));
    // Bits are ORed in, so the target bits must be zero beforehand; writing over old data would
    // mix the two. Writing 5 in 3 bits at bit offset 6 puts 10 at the end of this byte and 1 at
    // the top of the next.
    buffer[position] = static_cast<BYTE>(buffer[position] | (bits << (room - t)));
    remaining -= t;
    bitOffset = static_cast<BYTE>(bitOffset + t);
    if (bitOffset == 8) {
      ++position;
      bitOffset = 0;
    }
  }
}

void BitStream::WriteBytes(DWORD count, const BYTE* source) {
  const ULONGLONG pos = position + (bitOffset ? 1 : 0);
  if (pos > size || count > size - pos) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  DropPartialByte();
  if (count) std::memcpy(buffer + position, source, count);
  position += count;
}

void BitStream::FillBytes(DWORD count, BYTE value) {
  const ULONGLONG pos = position + (bitOffset ? 1 : 0);
  if (pos > size || count > size - pos) ThrowBitStream(E_BITSTREAM_BOUNDARY, "bank/bits", __LINE__);
  DropPartialByte();
  if (count) std::memset(buffer + position, value, count);
  position += count;
}

}  // namespace bank

namespace MPEG {

DWORD MpegBitStream::ReadBits(int count, std::string_view) {
  // A width of 0 is refused too, and 32 is the most a DWORD can hold.
  if (count < 1 || count > 32) bank::ThrowBitStream(E_UNEXPECTED, "mpegbitstream", __LINE__);
  return ReadBitsRaw(count);
}

DWORD MpegBitStream::ReadBits16(int count, std::string_view field) { return ReadBits(count, field); }

DWORD MpegBitStream::Expect(DWORD value, DWORD expected) {
  // The value has already been read by now, so the cursor stands behind the offending field when
  // this throws.
  if (value != expected) bank::ThrowBitStream(E_MPEG_SYNTAX, "mpegbitstream", __LINE__);
  return value;
}

DWORD MpegBitStream::ExpectField(DWORD value, DWORD expected) {
  if (value != expected) bank::ThrowBitStream(E_MPEG_SYNTAX, "mpegbitstream", __LINE__);
  return value;
}

// Keeps what follows the last dot, or failing that the last '>': "a.b.c" gives "c" and "p->size"
// gives "size". The result points into label's text and is valid only as long as that is.
std::string_view FieldNameOf(std::string_view label) {
  auto dot = label.rfind('.');
  if (dot != std::string_view::npos) return label.substr(dot + 1);
  auto gt = label.rfind('>');
  if (gt != std::string_view::npos) return label.substr(gt + 1);
  return label;
}

}  // namespace MPEG
