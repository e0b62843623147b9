// libFuzzer entry point: any byte stream through the start-code splitter and the
// decoding core. Build with clang and -DPELORIN_FUZZ=ON (target fuzz_m2v).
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
  static DecoderContext* ctx = [] {
    DecoderContext* c = CreateDecoder();
    c->maxMacroblocks = 64 * 64;  // keeps frame-store reallocation cheap
    return c;
  }();
  static CStartCodeSplitter splitter(64 * 1024);
  ResetDecoder(ctx);
  splitter.ResetSplitter();
  SampleTimes t;
  for (size_t pos = 0; pos < size; pos += chunk) {
    const uint8_t* cur = data + pos;
    const uint8_t* end = data + (size - pos < chunk ? size : pos + chunk);
    while (PictureBuffer* b = splitter.SplitPicture(cur, end, t)) {
      if (FrameSlot* f = DecodePicture(ctx, *b)) {
        // Touch the picture as a consumer would.
        volatile uint8_t sink = f->y[0] ^ f->u[f->chromaPitch] ^ f->v[0];
        (void)sink;
      }
    }
  }
  if (PictureBuffer* b = splitter.Finish()) DecodePicture(ctx, *b);
  FlushDecoder(ctx);
  return 0;
}
