// The MPEG reader's header parse on arbitrary bytes.
#include "clipshelf/media_readers.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clipshelf::MpegFileInfo info;
  info.OpenMemory(std::vector<uint8_t>(data, data + size));
  const double d = info.ExactDuration();
  if (!(d >= 0) || !std::isfinite(d)) std::abort();
  std::string a, b;
  int i = 0;
  double x = 0;
  info.GetAudioInfo(&a, &b, &i, &x, &i);
  info.GetVideoInfo(&a, &b, &i, &x, &i, &i, &i);
  return 0;
}
