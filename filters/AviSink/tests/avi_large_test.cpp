// A recording past 2 GiB without splitting: the writer begins a new part before the
// 32-bit sizes would overflow, and every part plays to its end.
#include "avi_test_support.h"
#include "filters/AviSink/stream_input.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace avisink;
using namespace avitest;

namespace {

// Feeds raw 24-bit frames through a stream input straight into the writer, without a graph. The
// two parts together must hold each frame that went in, so nothing may be lost or doubled at the
// cut.
TEST(AviWriterLarge, UnsplitRecordingOf2_5GiBIsCutBelow2GiBAndEachPartPlays) {
  constexpr int kWidth = 1920, kHeight = 1080;
  constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3;
  // 2684354560 / 6220800 gives 431, and one more makes 432 frames, just over 2.5 GiB.
  const size_t frames = (size_t{5} << 29) / kFrameBytes + 1;  // 2.5 GiB of raw frames
  const std::string path = Root() + "/big.avi";
  {
    CAviWriter w;
    // Declared after the writer and so destroyed before it, because its destructor still calls the
    // writer.
    CStreamInput video(&w);
    StreamSetup s;
    s.kind = StreamKind::Video;
    s.strh.fccType = Fourcc("vids");
    s.strh.rcFrame.right = kWidth;
    s.strh.rcFrame.bottom = kHeight;
    BITMAPINFOHEADER bih{40, kWidth, kHeight, 1, 24, 0, static_cast<DWORD>(kFrameBytes), 0, 0, 0, 0};
    s.strf.assign(reinterpret_cast<BYTE*>(&bih), reinterpret_cast<BYTE*>(&bih) + 40);
    s.strn = {'V', 'i', 'd', 'e', 'o', 0};
    ASSERT_EQ(video.Connect(s), S_OK);
    w.SetFileName(path);
    ASSERT_EQ(w.Open(false), S_OK);
    video.BeginRun();
    std::vector<BYTE> frame(kFrameBytes);
    for (size_t i = 0; i < frames; ++i) {
      std::fill(frame.begin(), frame.end(), static_cast<BYTE>(i));
      REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(i) * 417083, t1 = t0 + 417083;
      ASSERT_EQ(video.Receive(frame.data(), static_cast<LONG>(frame.size()), &t0, &t1, true), S_OK);
      ASSERT_EQ(w.Flush(), S_OK);
    }
    ASSERT_EQ(w.Close(true, false), S_OK);
    EXPECT_EQ(w.PartCount(), 2);
  }
  const std::vector<std::string> parts = {path, Root() + "/big_1.avi"};
  long total = 0;
  for (const std::string& part : parts) {
    SCOPED_TRACE(part);
    ASSERT_TRUE(std::filesystem::exists(part));
    // The limit is 2147483648 bytes, so a signed 32-bit size can hold the whole file.
    EXPECT_LT(std::filesystem::file_size(part), uintmax_t{1} << 31);
    // With -v error ffmpeg prints nothing but errors, so empty output means the part decoded to
    // its end.
    EXPECT_EQ(avitest::Run("ffmpeg -v error -i '" + part + "' -f null -").out, "");
    const long n = Probe(part, "v:0", "nb_read_packets");
    EXPECT_GT(n, 0);
    total += n;
  }
  EXPECT_EQ(total, static_cast<long>(frames));
  // The parts take gigabytes and are removed at once.
  for (const std::string& part : parts) std::filesystem::remove(part);
}

}  // namespace
