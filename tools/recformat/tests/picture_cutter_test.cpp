// The picture cutter on a small synthetic video stream: one unit per picture with the
// headers in front of it, whatever the cut points of the bytes that bring it, and each
// picture's place from its group and temporal reference.
#include "tools/recformat/picture_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Code(Bytes& b, std::uint8_t code, std::initializer_list<std::uint8_t> rest = {}) {
  b.insert(b.end(), {0, 0, 1, code});
  b.insert(b.end(), rest);
}
// A picture header with its temporal reference, then one slice of filler.
void Picture(Bytes& b, int temporalReference) {
  Code(b, 0x00, {static_cast<std::uint8_t>(temporalReference >> 2), static_cast<std::uint8_t>((temporalReference & 3) << 6), 0x08});
  Code(b, 0x01, {0x11, 0x22, 0x33});
}

TEST(PictureCutter, OnePictureAUnitTimedByGroupAndTemporalReference) {
  Bytes s;
  Code(s, 0x01, {9, 9});  // a slice of a picture before the first group: dropped
  // Group 1 (closed): I0 P3 B1 B2; group 2 (open): I2 B0 B1.
  Code(s, 0xB3, {1, 2, 3, 4});
  Code(s, 0xB5, {5});
  Code(s, 0xB8, {6, 7, 8, 9});
  for (int tr : {0, 3, 1, 2}) Picture(s, tr);
  Code(s, 0xB3, {1, 2, 3, 4});
  Code(s, 0xB8, {6, 7, 8, 9});
  for (int tr : {2, 0, 1}) Picture(s, tr);
  const std::vector<std::int64_t> frames = {0, 3, 1, 2, 6, 4, 5};

  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, s.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    CPictureCutter cutter;
    std::vector<CPictureCutter::Picture> out;
    for (size_t at = 0; at < s.size(); at += chunk) cutter.Push(s.data() + at, std::min(chunk, s.size() - at), out);
    cutter.Finish(out);
    ASSERT_EQ(out.size(), frames.size());
    Bytes joined;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].frame, frames[i]) << i;
      joined.insert(joined.end(), out[i].bytes.begin(), out[i].bytes.end());
    }
    EXPECT_EQ(out[0].bytes[3], 0xB3) << "the first picture carries its sequence and group headers";
    EXPECT_EQ(out[1].bytes[3], 0x00);
    EXPECT_EQ(out[4].bytes[3], 0xB3);
    EXPECT_EQ(joined, Bytes(s.begin() + 6, s.end())) << "every byte from the first sequence header on, once";
  }
}

}  // namespace
