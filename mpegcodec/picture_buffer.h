// Coded pictures as the start-code splitter collects them, and the splitter itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpegcodec {

using REFERENCE_TIME = int64_t;  // 100 ns units

// Where one start code sits in a picture buffer: its value (0x100..0x1FF), the word that
// holds the first bit of its 00 00 01 prefix and the index of that bit (31 = MSB).
struct StartCodeEntry {
  uint32_t code = 0;
  int32_t word = 0;  // index into PictureBuffer::data
  int32_t bit = 31;
};

// One coded picture: the stream bytes as native 32-bit words, each holding four
// consecutive bytes with the earliest in the most significant byte, and the table of
// the start codes met while the bytes were stored.
struct PictureBuffer {
  static constexpr int32_t kDefaultCapacity = 524288;
  static constexpr int32_t kMaxStartCodes = 256;
  // The most that growing buffers take in the tools (a 4096 x 4096 4:2:0 picture).
  static constexpr int32_t kLargestCapacity = 64 << 20;
  // Words after the stored bytes that are always zero, so that the bit reader may look
  // ahead past the end without leaving the block.
  static constexpr int32_t kGuardWords = 3;

  explicit PictureBuffer(int32_t capacityBytes = kDefaultCapacity);

  std::vector<uint32_t> data;  // capacity / 4 + kGuardWords words
  int32_t length = 0;          // bytes stored when the buffer was closed
  int32_t capacity = 0;        // bytes
  StartCodeEntry startCodes[kMaxStartCodes];
  int32_t startCodeCount = 0;
  // Bytes or start codes beyond the limits were dropped: the picture is incomplete.
  bool overflow = false;
  REFERENCE_TIME startTime = 0, stopTime = 0;
  int64_t mediaStart = 0, mediaStop = 0;
  bool mediaTimesValid = false;

  // Fills the buffer from a byte block as the splitter would (one picture, its start
  // codes indexed); for tests and tools that already hold one coded picture.
  void Assign(const uint8_t* bytes, size_t count);
};

// Time stamps of the sample whose bytes are being split.
struct SampleTimes {
  REFERENCE_TIME start = 0, stop = 0;
  bool hasMediaTimes = false;
  int64_t mediaStart = 0, mediaStop = 0;
};

// Cuts a byte stream into coded pictures at start codes. A picture buffer is closed when
// a picture, group-of-pictures or sequence header start code follows a slice start
// code, so it holds any sequence header and extensions, any GOP header, the picture
// header, its extensions and all its slices, plus the first three bytes of the start
// code that closed it. Three buffers rotate; a closed buffer stays valid until the
// splitter has closed two more.
//
// With a maximum above the capacity, the buffers grow to fit the pictures that each
// sequence header announces (its picture size, chroma format and VBV buffer size), up
// to that maximum; bytes already stored are kept.
class CStartCodeSplitter {
 public:
  explicit CStartCodeSplitter(int32_t capacityBytes = PictureBuffer::kDefaultCapacity, int32_t maxCapacityBytes = 0);

  void ResetSplitter();
  // Consumes bytes from cursor up to end. Returns the buffer it closed (the cursor then
  // stands after the byte that completed the closing start code) or nullptr when all
  // bytes were consumed without closing one.
  PictureBuffer* SplitPicture(const uint8_t*& cursor, const uint8_t* end, const SampleTimes& times);
  // End of stream: closes the buffer being filled when it holds a slice; else nullptr.
  PictureBuffer* Finish();
  // Bytes each buffer holds now.
  int32_t Capacity() const { return m_capacity; }

 private:
  void StoreByte(uint8_t byte);
  void StoreRun(const uint8_t* from, const uint8_t* to);
  void OpenNext(uint32_t code, const SampleTimes& times);
  void Close();
  void SizeFromSequenceHeader();
  void Grow(PictureBuffer& b) const;

  PictureBuffer m_buffers[3];
  int m_current = 0;
  uint32_t m_shift = 0;
  uint32_t m_previousCode = 0;
  int32_t m_byteCount = 0;
  int32_t m_capacity = 0;     // bytes per buffer
  int32_t m_maxCapacity = 0;  // growth limit; 0 fixed
};

// The largest coded picture a sequence can carry, in bytes: the larger of its VBV
// buffer and three times the raw picture (escape-coded coefficients take up to three
// bytes per sample). hsize and vsize are the header's 12-bit values, chromaFormat 1..3
// (4:2:0, 4:2:2, 4:4:4), vbvBytes the VBV buffer size with its extension.
int64_t CodedPictureBound(int32_t hsize, int32_t vsize, int32_t chromaFormat, int64_t vbvBytes);

}  // namespace mpegcodec
