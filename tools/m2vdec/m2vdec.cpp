// m2vdec [--simd=LEVEL] IN.m2v OUT.yuv: decodes an MPEG-2 video elementary stream and
// writes the pictures in display order as raw planar YUV in the stream's chroma format,
// cropped to the sequence's picture size. --simd caps the instruction set the core uses
// (plain, sse2, avx2, avx512; by default the best the processor has), for comparing the
// versions; a level the processor lacks falls back to the best one below it, and the
// level in use is told on standard error.
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mpegcodec/decoder.h"
#include "mpegcodec/idct.h"
#include "mpegcodec/picture_buffer.h"
#include "platform/win/unique_fd.h"

namespace {

using namespace mpegcodec;

// Writes a picture's rows straight out of the frame store: one gathered write per
// IOV_MAX rows, no copy through a stream buffer. Short writes continue where they
// stopped.
class CPictureWriter {
 public:
  explicit CPictureWriter(int fd) : m_fd(fd) {}

  bool Write(const FrameSlot& s) {
    const int w = s.displayWidth < s.width ? s.displayWidth : s.width;
    const int h = s.displayHeight < s.height ? s.displayHeight : s.height;
    const int cw = s.chromaFormat == CHROMA_444 ? w : (w + 1) / 2;
    const int ch = s.chromaFormat == CHROMA_420 ? (h + 1) / 2 : h;
    m_rows.clear();
    AddPlane(s.y, s.lumaPitch, w, h);
    AddPlane(s.u, s.chromaPitch, cw, ch);
    AddPlane(s.v, s.chromaPitch, cw, ch);
    for (size_t at = 0; at < m_rows.size();) {
      const int count = static_cast<int>(m_rows.size() - at < IOV_MAX ? m_rows.size() - at : IOV_MAX);
      const ssize_t n = ::writev(m_fd, m_rows.data() + at, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        m_error = errno;
        return false;
      }
      // Step over what was written; a row written in part keeps its rest.
      size_t left = static_cast<size_t>(n);
      while (at < m_rows.size() && left >= m_rows[at].iov_len) left -= m_rows[at++].iov_len;
      if (left > 0) {
        m_rows[at].iov_base = static_cast<uint8_t*>(m_rows[at].iov_base) + left;
        m_rows[at].iov_len -= left;
      } else if (n == 0) {
        m_error = EIO;
        return false;
      }
    }
    return true;
  }
  // errno of the write that failed (0: none).
  int Error() const { return m_error; }

 private:
  void AddPlane(const uint8_t* plane, int pitch, int width, int height) {
    if (width <= 0) return;
    // Rows of a plane whose pitch equals its width are one run.
    if (pitch == width) {
      m_rows.push_back({const_cast<uint8_t*>(plane), static_cast<size_t>(width) * static_cast<size_t>(height)});
      return;
    }
    for (int y = 0; y < height; ++y)
      m_rows.push_back({const_cast<uint8_t*>(plane + static_cast<ptrdiff_t>(y) * pitch), static_cast<size_t>(width)});
  }

  int m_fd;
  int m_error = 0;
  std::vector<iovec> m_rows;
};

struct SimdName {
  const char* name;
  IdctSimd level;
};
constexpr SimdName kSimdNames[] = {
    {"plain", IdctSimd::None}, {"sse2", IdctSimd::Sse2}, {"avx2", IdctSimd::Avx2}, {"avx512", IdctSimd::Avx512}};

// Applies --simd=NAME; false for a name that is none of the levels.
bool ChooseSimd(const char* name) {
  for (const SimdName& n : kSimdNames)
    if (std::strcmp(name, n.name) == 0) {
      // The plain level turns the motion compensation's vector version off too.
      SetSimdEnabled(n.level != IdctSimd::None);
      const IdctSimd used = SetIdctSimd(n.level);
      for (const SimdName& u : kSimdNames)
        if (u.level == used) std::fprintf(stderr, "m2vdec: instruction set %s\n", u.name);
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kSimdOption[] = "--simd=";
  if (argc == 4 && std::strncmp(argv[1], kSimdOption, sizeof kSimdOption - 1) == 0) {
    if (!ChooseSimd(argv[1] + sizeof kSimdOption - 1)) {
      std::fprintf(stderr, "m2vdec: unknown instruction set in %s (plain, sse2, avx2 or avx512)\n", argv[1]);
      return 2;
    }
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: m2vdec [--simd=plain|sse2|avx2|avx512] IN.m2v OUT.yuv\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "m2vdec: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  pel::CUniqueFd out(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) {
    std::fprintf(stderr, "m2vdec: cannot create %s: %s\n", argv[2], std::strerror(errno));
    std::fclose(in);
    return 1;
  }
  CPictureWriter writer(out.Get());
  DecoderContext* ctx = CreateDecoder();
  if (!ctx) {
    std::fprintf(stderr, "m2vdec: out of memory\n");
    return 1;
  }
  // The picture buffers start at the filter's size and grow to what each sequence
  // header announces (an intra picture of a high-rate stream can exceed 512 KiB).
  CStartCodeSplitter splitter(PictureBuffer::kDefaultCapacity, PictureBuffer::kLargestCapacity);
  std::vector<uint8_t> chunk(1 << 16);
  long pictures = 0;
  bool ok = true;
  bool mpeg1 = false;
  auto decode = [&](const PictureBuffer& b) {
    FrameSlot* s = DecodePicture(ctx, b);
    if (ctx->mpeg1Sequence) mpeg1 = true;
    return s;
  };
  auto emit = [&](FrameSlot* s) {
    if (s && ok) {
      ok = writer.Write(*s);
      ++pictures;
    }
  };
  SampleTimes times;
  while (!mpeg1) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) break;
    const uint8_t* cur = chunk.data();
    const uint8_t* end = cur + n;
    while (!mpeg1)
      if (PictureBuffer* b = splitter.SplitPicture(cur, end, times))
        emit(decode(*b));
      else
        break;
  }
  const bool readError = std::ferror(in) != 0;
  if (!mpeg1) {
    if (PictureBuffer* b = splitter.Finish()) emit(decode(*b));
    emit(FlushDecoder(ctx));
  }
  DestroyDecoder(ctx);
  std::fclose(in);
  int writeError = writer.Error();
  if (::close(out.Release()) != 0 && ok) {
    ok = false;
    writeError = errno;
  }
  if (readError) {
    std::fprintf(stderr, "m2vdec: read error on %s\n", argv[1]);
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "m2vdec: cannot write %s: %s\n", argv[2], std::strerror(writeError ? writeError : EIO));
    return 1;
  }
  if (mpeg1) {
    std::fprintf(stderr, "m2vdec: %s is MPEG-1 video (a sequence header without sequence extension), not MPEG-2\n",
                 argv[1]);
    return 1;
  }
  if (pictures == 0) {
    std::fprintf(stderr, "m2vdec: no picture decoded from %s (not an MPEG-2 video elementary stream?)\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "m2vdec: %ld pictures\n", pictures);
  return 0;
}
