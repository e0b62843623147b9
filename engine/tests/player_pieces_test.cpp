// The player's small rules, each as a table: the kind of a file from its first bytes, the
// containers without fast play, the centred 4:3 picture, the stored stop position and the
// play list's start index.
#include "engine/player/content_rows.h"
#include "engine/player/player.h"
#include "engine/player/video_display.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(PlayerPieces, FileKindFromTheFirstBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    int kind;
  };
  // The byte strings are built with an explicit length because they start with zero bytes; a plain
  // literal would end at the first one and leave an empty string. The two MPEG cases differ only
  // in their fifth byte, 0x44 against 0x21, so that byte decides the kind.
  const Case kCases[] = {
      {"mpeg2.mpg", std::string("\x00\x00\x01\xBA\x44", 5) + "rest", FK_Mpeg2Program},
      {"mpeg1.mpg", std::string("\x00\x00\x01\xBA\x21", 5) + "rest", FK_Mpeg1System},
      {"riff.avi", "RIFF....AVI LIST", FK_Other},
      {"asf.wmv", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8), FK_Other},
      // shorter than the pack start code and the byte after it: no byte past the end is read
      {"four.mpg", std::string("\x00\x00\x01\xBA", 4), FK_Other},
      {"one.mpg", std::string("\x00", 1), FK_Other},
      {"empty.mpg", "", FK_Other},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = pel::testkit::RootPath(c.name);
    ASSERT_TRUE(pel::testkit::WriteFile(path, c.bytes));
    EXPECT_EQ(GetFileKind(path), c.kind);
  }
  // This name is never written above: a file that isn't there is told apart from an empty one,
  // which reads as FK_Other.
  EXPECT_EQ(GetFileKind(pel::testkit::RootPath("missing.mpg")), FK_Unreadable);
}

TEST(PlayerPieces, FastPlayByExtension) {
  // Case doesn't matter, a name without an extension passes, and only the last extension counts,
  // so a.avi.mpg is possible.
  const std::pair<const char*, bool> kCases[] = {
      {"a.mpg", true}, {"a.MP4", true}, {"a", true},        {"a.asf", false}, {"a.WMA", false},
      {"a.wmv", false}, {"a.Avi", false}, {"a.divx", false}, {"a.avi.mpg", true},
  };
  for (const auto& [path, possible] : kCases) EXPECT_EQ(IsFastPlayPossible(path), possible) << path;
}

TEST(PlayerPieces, LargestCentredFourByThree) {
  struct Case {
    LONG w, h;
    VideoRect r;
  };
  // Spare columns or rows are split evenly: 800x480 leaves 160 columns, 80 on each side. 323 loses
  // one column per side and stays odd at 321, whose three quarters, 240.75, still fit 240 once
  // truncated.
  const Case kCases[] = {
      {640, 480, {0, 0, 640, 480}},    {800, 480, {80, 0, 640, 480}}, {640, 600, {0, 60, 640, 480}},
      {321, 240, {0, 0, 321, 240}},    {323, 240, {1, 0, 321, 240}},  {0, 0, {0, 0, 0, 0}},
      {1920, 1080, {240, 0, 1440, 1080}},
  };
  for (const Case& c : kCases) EXPECT_EQ(FourByThreeInside(c.w, c.h), c.r) << c.w << "x" << c.h;
}

TEST(PlayerPieces, StopPositionIsDaysAndSeconds) {
  struct Case {
    DWORD index;
    LONGLONG seconds;
  };
  const Case kCases[] = {{0, 0}, {2, 605}, {0, 86399}, {7, 3600}, {1, 1}};
  for (const Case& c : kCases) {
    // Start values that no case expects, so a split that leaves its outputs unwritten fails.
    DWORD index = 99;
    LONGLONG seconds = -1;
    SplitPlayPosition(MakePlayPosition(c.index, c.seconds), &index, &seconds);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(seconds, c.seconds);
  }
  // 2 days 0:10:05: the third file at 605 s.
  DWORD index = 0;
  LONGLONG seconds = 0;
  // 605 / 86400 has no exact binary form, so the seconds must survive the rounding of the day
  // fraction.
  SplitPlayPosition(2.0 + (10 * 60 + 5) / 86400.0, &index, &seconds);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(seconds, 605);
}

TEST(PlayerPieces, PlayListStartIndex) {
  // With three entries, 0 to 2 are kept; a start outside them falls back to 0.
  const std::pair<long, long> kCases[] = {{0, 0}, {2, 2}, {3, 0}, {-1, 0}, {9, 0}};
  for (const auto& [start, index] : kCases) {
    PlayList list;
    list.Assign({{1, 0, "t", "a"}, {1, 1, "t", "b"}, {1, 2, "t", "c"}}, start);
    EXPECT_EQ(list.Index(), index) << start;
  }
  PlayList list;
  list.Assign({}, 0);
  EXPECT_FALSE(list.HasEntries());
  EXPECT_EQ(list.Index(), -1);
  // Assigning again replaces the empty list's -1 with a valid index. The failed second Next leaves
  // the list on its last entry.
  list.Assign({{1, 0, "t", "a"}, {1, 1, "t", "b"}}, 0);
  EXPECT_FALSE(list.HasPrev());
  EXPECT_TRUE(list.Next());
  EXPECT_FALSE(list.Next());
  EXPECT_EQ(list.Current().path, "b");
}

}  // namespace
