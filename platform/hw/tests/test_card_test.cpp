// The test card's station line: a name beyond ASCII (a Japanese station) is drawn with
// the glyphs of a system font, not as boxes, and the rest of the picture stays as the
// 5x7 font draws it. A picture smaller than the full frame is the whole card scaled down,
// as a card's scaler delivers it. The pictures are written as PNGs next to the test
// program for a person to look at.
#include "platform/hw/test_card.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace pel::hw;

constexpr int kWidth = 720, kHeight = 480;
// Rows of the station line (the text at y 160 between the channel number and the clock).
constexpr int kLineTop = 140, kLineBottom = 212;

std::vector<std::uint8_t> Picture(CTestCard& card, const std::string& station) {
  CSimCard::Signal s;
  s.present = true;
  s.channel = 1;
  s.station = station;
  s.procAmp = {kProcAmpRanges[0].def, kProcAmpRanges[1].def, kProcAmpRanges[2].def, kProcAmpRanges[3].def,
               kProcAmpRanges[4].def};
  std::vector<std::uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 2);
  card.Draw(frame.data(), kWidth * 2, s, 0);
  return frame;
}

std::vector<std::uint8_t> Rows(const std::vector<std::uint8_t>& f, int top, int bottom) {
  return {f.begin() + static_cast<ptrdiff_t>(top) * kWidth * 2, f.begin() + static_cast<ptrdiff_t>(bottom) * kWidth * 2};
}

// Luma samples of the station line brighter than the black panel.
int InkOf(const std::vector<std::uint8_t>& f) {
  int ink = 0;
  for (int y = kLineTop; y < kLineBottom; ++y)
    for (int x = 24; x < kWidth - 24; ++x)
      if (f[(static_cast<size_t>(y) * kWidth + x) * 2] > 64) ++ink;
  return ink;
}

void WritePng(const std::vector<std::uint8_t>& frame, const std::string& name) {
  const std::string raw = pel::testkit::RootPath(name + ".yuv");
  ASSERT_TRUE(pel::testkit::WriteFile(raw, std::string(frame.begin(), frame.end())));
  const std::string png = std::string(PEL_BINARY_DIR) + "/platform/hw/" + name + ".png";
  auto r = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
                                     "720x480", "-i", raw, "-frames:v", "1", png});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(TestCardStation, JapaneseNamesAreDrawnWithTheirOwnGlyphs) {
  CTestCard card(kWidth, kHeight);
  const auto sougou = Picture(card, "総合テレビ");
  WritePng(sougou, "testcard_station_ja");
  const auto kyouiku = Picture(card, "教育テレビ");
  const auto digital = Picture(card, "ＢＳデジタル");

  // Names of the same length differ where their characters differ: boxes would not.
  EXPECT_TRUE(Rows(sougou, kLineTop, kLineBottom) != Rows(kyouiku, kLineTop, kLineBottom));
  EXPECT_TRUE(Rows(sougou, kLineTop, kLineBottom) != Rows(digital, kLineTop, kLineBottom));
  // Each line has ink.
  for (const auto* f : {&sougou, &kyouiku, &digital}) EXPECT_GT(InkOf(*f), 500);
  // Both end in テレビ: the right-hand part of the two lines is the same ink.
  const auto Tail = [](const std::vector<std::uint8_t>& f) {
    std::vector<std::uint8_t> luma;
    for (int y = kLineTop; y < kLineBottom; ++y)
      for (int x = 40 + 2 * 36; x < 40 + 5 * 36; ++x) luma.push_back(f[(static_cast<size_t>(y) * kWidth + x) * 2]);
    return luma;
  };
  EXPECT_TRUE(Tail(sougou) == Tail(kyouiku));

  // The name's bitmap is kept per name: drawing a name again, on this card or on a fresh
  // one, gives the same picture.
  EXPECT_TRUE(Picture(card, "総合テレビ") == sougou);
  CTestCard fresh(kWidth, kHeight);
  EXPECT_TRUE(Picture(fresh, "総合テレビ") == sougou);
}

TEST(TestCardStation, TheRestOfThePictureStaysAsItWas) {
  CTestCard card(kWidth, kHeight);
  const auto ascii = Picture(card, "NHK G");
  const auto japanese = Picture(card, "総合テレビ");
  // Above and below the station line the two pictures are the same.
  EXPECT_TRUE(Rows(ascii, 0, kLineTop) == Rows(japanese, 0, kLineTop));
  EXPECT_TRUE(Rows(ascii, kLineBottom, kHeight) == Rows(japanese, kLineBottom, kHeight));
  // Text is luma only: the chroma of the line is the panel's.
  for (int y = kLineTop; y < kLineBottom; ++y)
    for (int x = 24; x < kWidth - 24; ++x) {
      const size_t i = (static_cast<size_t>(y) * kWidth + x) * 2 + 1;
      ASSERT_EQ(japanese[i], 128) << x << "," << y;
    }
  // An ASCII name after a Japanese one is the 5x7 font again.
  EXPECT_TRUE(Picture(card, "NHK G") == ascii);
}

// A capture size below the full frame (the small presets) shows the whole card scaled
// down, not the top-left corner of it: the picture is close to what ffmpeg's area scaler
// makes of the full frame, in luma and in chroma.
TEST(TestCardScaling, ASmallerPictureIsTheWholeCardScaledDown) {
  CSimCard::Signal s;
  s.present = true;
  s.channel = 1;
  s.station = "総合テレビ";
  s.procAmp = {kProcAmpRanges[0].def, kProcAmpRanges[1].def, kProcAmpRanges[2].def, kProcAmpRanges[3].def,
               kProcAmpRanges[4].def};
  constexpr std::int64_t kFrame = 45;  // the square away from the left edge
  CTestCard full(kWidth, kHeight);
  std::vector<std::uint8_t> whole(static_cast<size_t>(kWidth) * kHeight * 2);
  full.Draw(whole.data(), kWidth * 2, s, kFrame);
  const std::string raw = pel::testkit::RootPath("full.yuv");
  ASSERT_TRUE(pel::testkit::WriteFile(raw, std::string(whole.begin(), whole.end())));

  struct Size {
    int width, height;
  };
  for (const Size size : {Size{320, 240}, Size{352, 240}, Size{480, 480}, Size{640, 480}}) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    CTestCard card(size.width, size.height);
    EXPECT_EQ(card.Width(), size.width);
    EXPECT_EQ(card.Height(), size.height);
    // Two rows more than the picture: the card writes nothing past its own rows.
    const size_t bytes = static_cast<size_t>(size.width) * size.height * 2;
    std::vector<std::uint8_t> small(bytes + static_cast<size_t>(size.width) * 4, 0xA5);
    card.Draw(small.data(), size.width * 2, s, kFrame);
    for (size_t i = bytes; i < small.size(); ++i) ASSERT_EQ(small[i], 0xA5) << "byte " << i - bytes << " past the end";
    small.resize(bytes);
    const std::string png = std::string(PEL_BINARY_DIR) + "/platform/hw/testcard_" + name + ".png";
    const std::string own = pel::testkit::RootPath("small_" + name + ".yuv");
    ASSERT_TRUE(pel::testkit::WriteFile(own, std::string(small.begin(), small.end())));
    auto r = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
                                       name, "-i", own, "-frames:v", "1", png});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    const std::string scaled = pel::testkit::RootPath("scaled_" + name + ".yuv");
    r = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
                                  "720x480", "-i", raw, "-vf", "scale=" + std::to_string(size.width) + ":" +
                                  std::to_string(size.height) + ":flags=area", "-pix_fmt", "yuyv422", "-f",
                                  "rawvideo", scaled});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string reference = pel::testkit::ReadFile(scaled);
    ASSERT_EQ(reference.size(), bytes);
    // Mean difference of luma (even bytes) and chroma (odd bytes), in 8-bit steps.
    double luma = 0, chroma = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const int d = std::abs(int{small[i]} - int{static_cast<std::uint8_t>(reference[i])});
      (i % 2 == 0 ? luma : chroma) += d;
    }
    luma /= static_cast<double>(bytes / 2);
    chroma /= static_cast<double>(bytes / 2);
    EXPECT_LT(luma, 4.0) << "the luma differs from the whole card scaled down";
    EXPECT_LT(chroma, 4.0) << "the chroma differs from the whole card scaled down";
  }
}

}  // namespace
