// A stream damaged inside one slice: decoding goes on with the next slice, every picture
// is kept (as many as ffmpeg puts out), and the pictures that do not depend on the
// damaged one still match ffmpeg's decoding.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "stream_support.h"

namespace {

using namespace m2vtest;

// One coded picture of an elementary stream, in coded order.
struct CodedPicture {
  size_t offset = 0;  // of its picture start code
  int type = 0;       // 1 I, 2 P, 3 B
  int display = 0;    // index in display order
  std::vector<size_t> slices;  // offsets of its slice start codes
};

std::vector<CodedPicture> ScanPictures(const std::vector<uint8_t>& s) {
  std::vector<CodedPicture> pics;
  int gopBase = 0, count = 0;
  for (size_t i = 0; i + 5 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    if (code == 0xB8) {
      gopBase = count;
    } else if (code == 0x00) {
      CodedPicture p;
      p.offset = i;
      p.type = (s[i + 5] >> 3) & 7;
      p.display = gopBase + ((s[i + 4] << 2) | (s[i + 5] >> 6));
      pics.push_back(p);
      ++count;
    } else if (code >= 0x01 && code <= 0xAF && !pics.empty()) {
      pics.back().slices.push_back(i);
    }
  }
  return pics;
}

// Display indices of the damaged picture and of every picture predicted from it,
// directly or through others.
std::set<int> Affected(const std::vector<CodedPicture>& pics, size_t damaged) {
  std::set<int> affected;
  bool olderBad = false, newerBad = false;  // the two reference pictures in use
  for (size_t k = 0; k < pics.size(); ++k) {
    const CodedPicture& p = pics[k];
    bool bad = k == damaged;
    if (p.type == 2) bad = bad || newerBad;
    if (p.type == 3) bad = bad || olderBad || newerBad;
    if (bad) affected.insert(p.display);
    if (p.type != 3) {
      olderBad = newerBad;
      newerBad = bad;
    }
  }
  return affected;
}

struct DamageCase {
  const char* name;
  int type;        // coding type of the picture that is damaged
  int occurrence;  // which picture of that type (0 the first)
};

class DamagedSliceTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSliceTest, PictureIsKeptAndTheOthersMatchFfmpeg) {
  const DamageCase& c = GetParam();
  const std::string dir = WorkDir();
  const std::string clean = dir + "/clean.m2v", bad = dir + "/" + c.name + ".m2v", ref = dir + "/" + c.name + ".yuv";
  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25",
                          "-frames:v", "45", "-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "2M", clean}));
  std::vector<uint8_t> s = ReadFile(clean);
  const std::vector<CodedPicture> pics = ScanPictures(s);
  ASSERT_EQ(pics.size(), 45u);

  size_t target = pics.size();
  for (size_t k = 0, seen = 0; k < pics.size(); ++k)
    if (pics[k].type == c.type && seen++ == static_cast<size_t>(c.occurrence)) target = k;
  ASSERT_LT(target, pics.size());
  const CodedPicture& victim = pics[target];
  ASSERT_GT(victim.slices.size(), 6u);
  // Eight bytes of 0xFF in the middle of the picture's longest slice (not the last one).
  size_t longest = 0;
  for (size_t k = 1; k + 1 < victim.slices.size(); ++k)
    if (victim.slices[k + 1] - victim.slices[k] > victim.slices[longest + 1] - victim.slices[longest]) longest = k;
  const size_t at = victim.slices[longest] + (victim.slices[longest + 1] - victim.slices[longest]) * 3 / 8;
  ASSERT_GT(victim.slices[longest + 1] - victim.slices[longest], 40u);
  const size_t damagedRow = s[victim.slices[longest] + 3] - 1u;
  for (size_t i = 0; i < 8; ++i) s[at + i] = 0xFF;
  WriteFile(bad, s);

  ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "quiet", "-y", "-i", bad, "-f", "rawvideo", "-pix_fmt", "yuv420p", ref}));
  const std::vector<uint8_t> reference = ReadFile(ref);
  const size_t fb = 352 * 288 * 3 / 2;
  const size_t theirs = reference.size() / fb;
  EXPECT_EQ(theirs, 45u);

  const std::vector<Picture> ours = DecodeStream(s, 1500);
  ASSERT_EQ(ours.size(), theirs);
  const std::set<int> affected = Affected(pics, target);
  ASSERT_FALSE(affected.empty());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].bytes.size(), fb);
    const double psnr = Psnr(ours[i].bytes.data(), reference.data() + i * fb, fb);
    if (static_cast<int>(i) == victim.display) {
      // Both decoders cover the lost macroblocks in their own way; the luma of every
      // other macroblock row matches.
      EXPECT_GE(psnr, 30.0) << c.name << " damaged picture " << i;
      const uint8_t* a = ours[i].bytes.data();
      const uint8_t* b = reference.data() + i * fb;
      const size_t rowBytes = 352 * 16;
      for (size_t row = 0; row < 288 / 16; ++row) {
        if (row == damagedRow) continue;
        EXPECT_GE(Psnr(a + row * rowBytes, b + row * rowBytes, rowBytes), 48.0)
            << c.name << " damaged picture " << i << " macroblock row " << row;
      }
    } else if (affected.count(static_cast<int>(i)) != 0) {
      EXPECT_GE(psnr, 30.0) << c.name << " picture " << i << " predicted from the damaged one";
    } else {
      EXPECT_GE(psnr, 48.0) << c.name << " picture " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, DamagedSliceTest,
                         ::testing::Values(DamageCase{"first_p", 2, 0}, DamageCase{"second_i", 1, 1},
                                           DamageCase{"b", 3, 2}),
                         [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

}  // namespace
