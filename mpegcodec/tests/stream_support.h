// Test support: make streams with ffmpeg, decode them with the core, compare pictures.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpegcodec/decoder.h"
#include "mpegcodec/picture_buffer.h"

namespace m2vtest {

// The process id in the name keeps test processes that run at the same time apart. Further calls
// in one process return the same path and reuse the directory. An unset or empty variable falls
// back to /tmp.
inline std::string WorkDir() {
  const char* root = std::getenv("PELORIN_ROOT");
  std::string dir = std::string(root && *root ? root : "/tmp") + "/m2v-test-" + std::to_string(getpid());
  std::string cmd = dir;
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

// Runs a program with an argument vector; true when it exits with 0.
inline bool RunProgram(const std::vector<std::string>& args) {
  // args must hold at least the program name. No shell is involved, so arguments with spaces or
  // quotes arrive unchanged.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves without running the exit handlers or flushing
    // the stdio buffers inherited from the parent, and 127 makes the parent return false.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A program ended by a signal counts as a failure, since it has no exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that can't be opened gives an empty vector.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Writes bits most significant first, for streams a test makes itself.
class CBitWriter {
 public:
  // Takes the low `bits` bits of value, at most 32; higher bits are dropped.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
  }
  void Put(const char* code) {
    for (; *code; ++code) PutBit(*code == '1');
  }
  // The four bytes go straight into m_out, past the bit accumulator, so pending bits must be
  // flushed first or they would end up behind the start code.
  void StartCode(uint8_t code) {
    Align();
    m_out.insert(m_out.end(), {0, 0, 1, code});
  }
  // Pads with zero bits, and adds nothing on a byte boundary: pending bits 101 become 10100000.
  void Align() {
    while (m_bits) PutBit(0);
  }
  // Bits of an unfinished byte are missing here until Align or StartCode completes it.
  const std::vector<uint8_t>& Bytes() const { return m_out; }

 private:
  void PutBit(bool b) {
    m_acc = static_cast<uint8_t>((m_acc << 1) | (b ? 1 : 0));
    if (++m_bits == 8) {
      m_out.push_back(m_acc);
      m_bits = 0;
      m_acc = 0;
    }
  }
  std::vector<uint8_t> m_out;
  uint8_t m_acc = 0;
  int m_bits = 0;
};

// The sequence header, extension and group of pictures header of a stream (chroma: 1
// 4:2:0, 2 4:2:2, 3 4:4:4); largest: matrices of 255 instead of the default ones.
inline void WriteSequenceStart(CBitWriter& bw, int width, int height, bool progressive, int chroma, bool largest) {
  bw.StartCode(0xB3);
  bw.Put(static_cast<uint32_t>(width), 12);
  bw.Put(static_cast<uint32_t>(height), 12);
  bw.Put(1, 4);     // square samples
  bw.Put(3, 4);     // 25 frames per second
  // In units of 400 bits per second, so 8 Mbit/s.
  bw.Put(20000, 18);
  bw.Put(1, 1);     // marker
  bw.Put(112, 10);  // vbv_buffer_size
  bw.Put(0, 1);     // not constrained
  for (int m = 0; m < 2; ++m) {  // load_intra_quantiser_matrix, load_non_intra_quantiser_matrix
    bw.Put(largest ? 1 : 0, 1);
    for (int i = 0; i < 64 && largest; ++i) bw.Put(255, 8);
  }
  bw.StartCode(0xB5);
  bw.Put(1, 4);     // sequence extension
  bw.Put(0x48, 8);  // main profile, main level
  bw.Put(progressive ? 1 : 0, 1);
  bw.Put(static_cast<uint32_t>(chroma), 2);
  // The two high bits of width and of height. They are zero, so both sizes must fit the 12 bits of
  // the sequence header.
  bw.Put(0, 4);
  bw.Put(0, 12);
  bw.Put(1, 1);
  bw.Put(0, 16);
  bw.StartCode(0xB8);
  bw.Put(0, 13);
  bw.Put(1, 1);     // marker inside time_code
  bw.Put(0, 11);
  bw.Put(1, 1);     // closed_gop
  // The group header ends 27 bits after its start code, so the last byte stays open until the next
  // StartCode or Align.
  bw.Put(0, 1);
}

// One decoded picture, cropped to the display size, planes one after another.
struct Picture {
  int width = 0, height = 0, chromaFormat = 0;
  std::vector<uint8_t> bytes;
  int64_t start = 0;
};

// Copies the samples row by row, because the pitch may exceed the visible width. The result no
// longer depends on the slot.
inline Picture Capture(const mpegcodec::FrameSlot& s) {
  Picture p;
  p.width = s.displayWidth;
  p.height = s.displayHeight;
  p.chromaFormat = s.chromaFormat;
  p.start = s.startTime;
  // Odd sizes round up: a width of 175 gives 88 chroma samples per row in 4:2:0 and 4:2:2.
  const int cw = s.chromaFormat == mpegcodec::CHROMA_444 ? p.width : (p.width + 1) / 2;
  const int ch = s.chromaFormat == mpegcodec::CHROMA_420 ? (p.height + 1) / 2 : p.height;
  auto plane = [&](const uint8_t* base, int pitch, int w, int h) {
    for (int y = 0; y < h; ++y) p.bytes.insert(p.bytes.end(), base + y * pitch, base + y * pitch + w);
  };
  plane(s.y, s.lumaPitch, p.width, p.height);
  plane(s.u, s.chromaPitch, cw, ch);
  plane(s.v, s.chromaPitch, cw, ch);
  return p;
}

// Decodes a whole elementary stream, fed in chunks of `chunk` bytes.
inline std::vector<Picture> DecodeStream(const std::vector<uint8_t>& stream, size_t chunk = 4096,
                                         int32_t bufferBytes = 4 << 20) {
  using namespace mpegcodec;
  // Stays empty when no decoder can be created. chunk must be above 0, or the loop below would
  // never advance.
  std::vector<Picture> out;
  DecoderContext* ctx = CreateDecoder();
  if (!ctx) return out;
  CStartCodeSplitter splitter(bufferBytes);
  SampleTimes t;
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    const uint8_t* cur = stream.data() + pos;
    const uint8_t* end = stream.data() + std::min(stream.size(), pos + chunk);
    // The byte offset of the chunk serves as its start time.
    t.start = static_cast<int64_t>(pos);
    // The same chunk is offered until no picture comes back, as one chunk can complete several. A
    // null slot means this call gave nothing to show.
    while (PictureBuffer* b = splitter.SplitPicture(cur, end, t))
      if (FrameSlot* s = DecodePicture(ctx, *b)) out.push_back(Capture(*s));
  }
  // The splitter's remainder has to be decoded before the decoder is flushed; the other way round
  // the last picture would miss the flush.
  if (PictureBuffer* b = splitter.Finish())
    if (FrameSlot* s = DecodePicture(ctx, *b)) out.push_back(Capture(*s));
  if (FrameSlot* s = FlushDecoder(ctx)) out.push_back(Capture(*s));
  DestroyDecoder(ctx);
  return out;
}

// Samples that all differ by 1 give 10 * log10(65025), about 48.1 dB.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    se += d * d;
  }
  // Equal inputs would divide by zero, so they get a fixed high value; n = 0 ends here too.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

}  // namespace m2vtest
