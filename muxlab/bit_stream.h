// Bit stream over a block of memory: fields of up to 32 bits, most significant bit
// first; range-checked positioning; numbered marks; start-code searches.
#pragma once

#include "muxlab/mpeg_errors.h"
#include "muxlab/win32_file.h"
#include "platform/win/types.h"

#include <map>
#include <string_view>

namespace bank {

class BitStream {
 public:
  struct Mark {
    ULONGLONG position;
    BYTE bitOffset;
    DWORD tag;
  };

  BitStream() = default;
  BitStream(const BYTE* data, ULONGLONG size) { SetBuffer(data, size); }
  virtual ~BitStream() = default;

  // The stream does not own the memory. Writes need writable memory.
  void SetBuffer(const BYTE* data, ULONGLONG size) {
    buffer = const_cast<BYTE*>(data);
    this->size = size;
    position = 0;
    bitOffset = 0;
  }

  // Non-throwing range checks: S_OK when n more bits (bytes) lie within size.
  HRESULT Available(ULONGLONG nBits) const;
  HRESULT AvailableBytes(ULONGLONG nBytes) const;
  // The same check raising BitStreamException(E_BITSTREAM_BOUNDARY).
  void RequireBits(ULONGLONG nBits) const;

  DWORD ReadBitsAt(int count, ULONGLONG& pos, BYTE& bit) const;
  DWORD ReadBitsRaw(int count) { return ReadBitsAt(count, position, bitOffset); }
  DWORD PeekBits(int count) const {
    ULONGLONG p = position;
    BYTE b = bitOffset;
    return ReadBitsAt(count, p, b);
  }
  void ReadBytes(DWORD count, BYTE* destination);
  // mode 0 refers to the stream's memory, mode 1 copies; other modes E_UNEXPECTED.
  HRESULT ReadPayload(DWORD count, CDataBuffer& buffer, int mode);

  void Seek(ULONGLONG index);
  void Skip(LONG count);
  LONG PushMark();
  bool PopMark(LONG id, bool erase);

  HRESULT NextStartCode(DWORD* code, ULONGLONG* offset, bool stay);
  HRESULT FindCodeForward(DWORD code, ULONGLONG* offset, int restore);
  HRESULT FindCodeBackward(DWORD code, ULONGLONG* offset, int restore);

  void WriteBits(int count, ULONGLONG value);
  void WriteBytes(DWORD count, const BYTE* source);
  void FillBytes(DWORD count, BYTE value);

  // Bytes from the position to the end (a partly read byte counts as left).
  ULONGLONG BytesLeft() const { return position < size ? size - position : 0; }
  size_t MarkCount() const { return marks.size(); }

  BYTE* buffer = nullptr;
  ULONGLONG size = 0;
  ULONGLONG position = 0;
  BYTE bitOffset = 0;
  DWORD tag = 0;

 private:
  void DropPartialByte();
  // The four bytes at pos as one big-endian word; the caller checks pos + 4 <= size.
  DWORD Word32At(ULONGLONG pos) const;
  void Restore(const Mark& m);
  std::map<LONG, Mark> marks;
};

}  // namespace bank

namespace MPEG {

// The bit stream the header readers go through: field reads and value checks.
class MpegBitStream : public bank::BitStream {
 public:
  using bank::BitStream::BitStream;
  ~MpegBitStream() override = default;

  virtual DWORD ReadBits(int count, std::string_view field = {});
  virtual DWORD ReadBits16(int count, std::string_view field = {});
  virtual DWORD Expect(DWORD value, DWORD expected);
  virtual DWORD ExpectField(DWORD value, DWORD expected);

  // A field read and checked against the value the syntax demands.
  DWORD ReadExpect(int count, DWORD expected, std::string_view field = {}) {
    return ExpectField(ReadBits(count, field), expected);
  }
};

// The short field name of a check label: after the last '.', else after the last '>'.
std::string_view FieldNameOf(std::string_view label);

}  // namespace MPEG
