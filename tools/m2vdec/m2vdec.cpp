// m2vdec IN.m2v OUT.yuv: decodes an MPEG-2 video elementary stream and writes the
// pictures in display order as raw planar YUV in the stream's chroma format, cropped to
// the sequence's picture size.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mpegcodec/decoder.h"
#include "mpegcodec/picture_buffer.h"

namespace {

using namespace mpegcodec;

bool WritePlane(std::FILE* out, const uint8_t* plane, int pitch, int width, int height) {
  for (int y = 0; y < height; ++y)
    if (std::fwrite(plane + static_cast<ptrdiff_t>(y) * pitch, 1, static_cast<size_t>(width), out) !=
        static_cast<size_t>(width))
      return false;
  return true;
}

bool WritePicture(std::FILE* out, const FrameSlot& s) {
  const int w = s.displayWidth < s.width ? s.displayWidth : s.width;
  const int h = s.displayHeight < s.height ? s.displayHeight : s.height;
  const int cw = s.chromaFormat == CHROMA_444 ? w : (w + 1) / 2;
  const int ch = s.chromaFormat == CHROMA_420 ? (h + 1) / 2 : h;
  return WritePlane(out, s.y, s.lumaPitch, w, h) && WritePlane(out, s.u, s.chromaPitch, cw, ch) &&
         WritePlane(out, s.v, s.chromaPitch, cw, ch);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: m2vdec IN.m2v OUT.yuv\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "m2vdec: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "m2vdec: cannot create %s: %s\n", argv[2], std::strerror(errno));
    std::fclose(in);
    return 1;
  }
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
      ok = WritePicture(out, *s);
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
  if (std::fclose(out) != 0) ok = false;
  if (readError) {
    std::fprintf(stderr, "m2vdec: read error on %s\n", argv[1]);
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "m2vdec: cannot write %s\n", argv[2]);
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
