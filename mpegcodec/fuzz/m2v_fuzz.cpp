// libFuzzer entry point: any byte stream through the start-code splitter and the
// decoding core, set up as m2vdec sets them up (the decoder's picture size limit, picture
// buffers that grow with the sequence header). Build with clang and -DPELORIN_FUZZ=ON
// (target fuzz_m2v).
#include <cstddef>
#include <cstdint>

#include "mpegcodec/decoder.h"
#include "mpegcodec/picture_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mpegcodec;
  if (size < 1) return 0;
  // The first byte picks how the stream is cut into samples.
  const size_t chunk = 1 + static_cast<size_t>(data[0]) * 17;
  ++data;
  --size;
  static DecoderContext* ctx = CreateDecoder();
  ResetDecoder(ctx);
  CStartCodeSplitter splitter(PictureBuffer::kDefaultCapacity, PictureBuffer::kLargestCapacity);
  SampleTimes t;
  for (size_t pos = 0; pos < size; pos += chunk) {
    const uint8_t* cur = data + pos;
    const uint8_t* end = data + (size - pos < chunk ? size : pos + chunk);
    while (PictureBuffer* b = splitter.SplitPicture(cur, end, t)) {
      if (FrameSlot* f = DecodePicture(ctx, *b)) {
        // Touch the picture as a consumer would, its last line included.
        const size_t last = static_cast<size_t>(f->height - 1);
        volatile uint8_t sink = f->y[0] ^ f->u[f->chromaPitch] ^ f->v[0] ^
                                f->y[last * static_cast<size_t>(f->lumaPitch) + static_cast<size_t>(f->width - 1)];
        (void)sink;
      }
    }
  }
  if (PictureBuffer* b = splitter.Finish()) DecodePicture(ctx, *b);
  FlushDecoder(ctx);
  return 0;
}
