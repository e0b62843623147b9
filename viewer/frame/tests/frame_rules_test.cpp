// The main window's decisions as tables: snapping to the work area, the sleep timer's
// period, the channel menu, the display-mode commands and their layout, application
// commands, the rebar height rule.
#include "viewer/frame/frame_rules.h"

#include "foundation/station_record.h"

#include <gtest/gtest.h>

namespace {

using namespace frame;

TEST(FrameRules, SnapToTheTwelvePixelEdges) {
  const RECT work{0, 0, 1920, 1040};
  struct Case {
    Point in;
    Point out;
  };
  // A 328 x 269 mini TV window.
  const Case cases[] = {
      {{11, 500}, {0, 500}},           // 11 from the left: at the edge
      {{12, 500}, {12, 500}},          // 12: stays
      {{-11, 500}, {0, 500}},          // past the edge by 11
      {{-12, 500}, {-12, 500}},
      {{1920 - 328 - 11, 300}, {1920 - 328, 300}},  // right edge 11 short
      {{1920 - 328 + 11, 300}, {1920 - 328, 300}},  // right edge 11 past
      {{1920 - 328 - 12, 300}, {1920 - 328 - 12, 300}},
      {{400, 11}, {400, 0}},
      {{400, 1040 - 269 - 5}, {400, 1040 - 269}},   // bottom
      {{5, 5}, {0, 0}},                              // a corner snaps both ways
      {{5, 1040 - 269 + 3}, {0, 1040 - 269}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SnapToWorkArea(c.in, 328, 269, work), c.out) << c.in.x << "," << c.in.y;
  }
  // The left edge wins when both are near (a window nearly as wide as the work area).
  EXPECT_EQ(SnapToWorkArea({5, 100}, 1910, 269, RECT{0, 0, 1920, 1040}), (Point{0, 100}));
  // A work area that does not start at 0 (a panel at the top or left).
  EXPECT_EQ(SnapToWorkArea({70, 40}, 328, 269, RECT{64, 32, 1920, 1080}), (Point{64, 32}));
}

TEST(FrameRules, SleepTimerOfZeroOrLessIsDisabledNeverANegativePeriod) {
  struct Case {
    DWORD enabled;
    long minutes;
    std::optional<UINT> period;
  };
  const Case cases[] = {
      {1, 1, 30000u},     // (1 x 60 - 30) x 1000
      {1, 60, 3570000u},  // the default hour
      {1, 0, std::nullopt},
      {1, -1, std::nullopt},
      {1, -60, std::nullopt},
      {0, 60, std::nullopt},  // not enabled
      {0xFFFFFFFF, 2, 90000u},  // any non-zero value enables
      {1, 40000, 0x7FFFFFFFu},  // beyond what a timer takes: the longest period
  };
  for (const Case& c : cases) EXPECT_EQ(SleepTimerPeriodMs(c.enabled, c.minutes), c.period) << c.minutes;
}

CStationRecord Station(int kind, int preset, int channel, const char* name) {
  return CStationRecord(kind, preset, channel, name, name, 0);
}

TEST(FrameRules, ChannelMenuTexts) {
  struct Case {
    int kind, preset, channel;
    const char* text;
  };
  const Case cases[] = {
      {2, 3, 21, "3 総合テレビ"},  // antenna: preset and name, no letter
      {6, 1, 8250, "1 ＦＭ放送"},  // radio likewise
      {1, 4, 12, "P12 総合テレビ"},
      {0, 4, 13, "U13 総合テレビ"},
      {3, 4, 24, "C24 総合テレビ"},
      {4, 4, 1, "V1 総合テレビ"},
      {5, 4, 2, "S2 総合テレビ"},
      {7, 4, 5, " 5 総合テレビ"},  // an unknown kind: a blank in place of the letter
  };
  for (const Case& c : cases) {
    const char* name = c.kind == 6 ? "ＦＭ放送" : "総合テレビ";
    EXPECT_EQ(ChannelMenuText(Station(c.kind, c.preset, c.channel, name)), c.text) << c.kind;
  }
  // The text is cut to the 256-byte buffer.
  const std::string longName(400, 'a');
  EXPECT_EQ(ChannelMenuText(Station(2, 1, 1, longName.c_str())).size(), 255u);
}

TEST(FrameRules, ChannelMenuHasOneSeparatorBeforeTheFirstRadioStation) {
  const std::vector<CStationRecord> stations = {Station(1, 1, 1, "A"), Station(6, 2, 8250, "F1"),
                                                Station(1, 3, 3, "B"), Station(6, 4, 8000, "F2")};
  const std::vector<MenuItem> expected = {
      {32700, "P1 A"}, {0, ""}, {32701, "2 F1"}, {32702, "P3 B"}, {32703, "4 F2"}};
  EXPECT_EQ(ChannelMenuItems(stations), expected);
  // The 101st station gets 32800, outside the channel-change range.
  std::vector<CStationRecord> many(101, Station(1, 1, 1, "X"));
  const auto items = ChannelMenuItems(many);
  ASSERT_EQ(items.size(), 101u);
  EXPECT_EQ(items.back().id, 32800);
  EXPECT_GT(items.back().id, kChannelMenuLast);
  EXPECT_TRUE(ChannelMenuItems({}).empty());
}

TEST(FrameRules, DisplayModeCommands) {
  struct Case {
    int id, bit, mode, creation, check;
  };
  const Case cases[] = {
      {371, 6, 16, 371, 371}, {372, 7, 64, 372, 371}, {373, 8, 32, 373, 373},
      {374, 9, 256, 374, 374}, {375, 10, 512, 375, 375},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModeOfCommand(c.id).enableBit, c.bit) << c.id;
    EXPECT_EQ(ModeOfCommand(c.id).mode, c.mode) << c.id;
    EXPECT_EQ(CommandOfMode(c.mode), c.creation) << c.mode;
    EXPECT_EQ(ContextMenuCheckId(c.mode), c.check) << c.mode;
  }
  EXPECT_EQ(ModeOfCommand(380).mode, 380);
  EXPECT_EQ(CommandOfMode(128), 371);  // a stored 128 starts in TV
  EXPECT_EQ(CommandOfMode(0), 371);
  EXPECT_EQ(ContextMenuCheckId(0), 0);
  struct Return {
    int mode, command;
  };
  for (const Return r : {Return{64, 372}, {0, 371}, {16, 371}, {32, 373}, {256, 374}, {512, 375}, {1, 0}})
    EXPECT_EQ(ReturnCommandOfMode(r.mode), r.command) << r.mode;
}

TEST(FrameRules, LayoutOfEachModeCommand) {
  using L = ModeLayout;
  struct Case {
    int id;
    bool caption;
    int capMax, capNormal;
    bool usable, byFrame, autoHideHidden;
    L::Bars bars;
    int pane;
    L::Show show;
    L::Z z;
    int place;
    L::Panes panes;
  };
  const Case cases[] = {
      {372, false, 2, 2, false, false, false, L::BarsByAutoHideButton, 1, L::ShowFullScreen, L::ZTopmost, 64,
       L::PanesHidden},
      {373, false, 2, 1, true, true, true, L::BarsHidden, 1, L::ShowRestore, L::ZTopmostIfForced, 32, L::PanesHidden},
      {374, false, 1, 1, false, false, true, L::BarsShown, 2, L::ShowMaxIfFullElseNA, L::ZNoTopmost, 256,
       L::PanesUnchanged},
      {375, false, 1, 1, false, false, true, L::BarsShown, 3, L::ShowMaxIfFullElseNA, L::ZNoTopmost, 512,
       L::PanesHidden},
      {371, false, 2, 0, true, true, true, L::BarsShown, 1, L::ShowNA, L::ZNoTopmost, 16, L::PanesByFlags},
      {371, true, 2, 1, true, true, true, L::BarsShown, 1, L::ShowNA, L::ZNoTopmost, 16, L::PanesByFlags},
  };
  for (const Case& c : cases) {
    const ModeLayout l = LayoutOfCommand(c.id, c.caption);
    EXPECT_EQ(l.captionMaximized, c.capMax) << c.id;
    EXPECT_EQ(l.captionNormal, c.capNormal) << c.id;
    EXPECT_EQ(l.buttons437438Usable, c.usable) << c.id;
    EXPECT_EQ(l.treatMaximizedAsFrame, c.byFrame) << c.id;
    EXPECT_EQ(l.autoHideButtonHidden, c.autoHideHidden) << c.id;
    EXPECT_EQ(l.bars, c.bars) << c.id;
    EXPECT_EQ(l.pane, c.pane) << c.id;
    EXPECT_EQ(l.show, c.show) << c.id;
    EXPECT_EQ(l.z, c.z) << c.id;
    EXPECT_EQ(l.placeMode, c.place) << c.id;
    EXPECT_EQ(l.panes, c.panes) << c.id;
  }
}

TEST(FrameRules, CaptionAndWindowedModes) {
  struct Case {
    int mode;
    bool captionStoredOn, captionStoredOff, windowed;
  };
  const Case cases[] = {{16, true, false, false}, {32, true, true, true},  {64, false, false, true},
                        {256, true, true, true},  {512, true, true, true}, {0, true, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CaptionShownForMode(c.mode, true), c.captionStoredOn) << c.mode;
    EXPECT_EQ(CaptionShownForMode(c.mode, false), c.captionStoredOff) << c.mode;
    EXPECT_EQ(IsWindowedMode(c.mode), c.windowed) << c.mode;
  }
}

TEST(FrameRules, ApplicationCommands) {
  const std::pair<int, int> cases[] = {{8, 361}, {9, 363}, {10, 362}, {11, 430}, {12, 435},
                                       {13, 423}, {14, 426}, {7, 0},   {15, 0},   {46, 0}};
  for (const auto& [app, command] : cases) EXPECT_EQ(CommandOfAppCommand(app), command) << app;
}

TEST(FrameRules, RebarHeightAndShiftSizing) {
  struct Case {
    std::vector<Band> bands;
    int width, rowHeight, height;
  };
  const Case cases[] = {
      {{}, 600, 26, 0},
      {{{100, 24}}, 600, 26, 24},
      {{{100, 0}}, 600, 26, 26},                               // no child height: the row height
      {{{200, 24}, {200, 30}}, 600, 26, 30},                   // one row, as high as its highest band
      {{{300, 24}, {300, 24}}, 600, 26, 48},                   // 308 + 316 passes 594: two rows
      {{{300, 24}, {270, 24}}, 600, 26, 24},                   // 308 + 286 = 594: still one row
      {{{300, 24}, {271, 24}}, 600, 26, 48},
      {{{500, 20}, {500, 24}, {500, 28}}, 400, 26, 72},        // every band on a row of its own
  };
  for (const Case& c : cases) EXPECT_EQ(RebarHeightAt(c.bands, c.width, c.rowHeight), c.height) << c.width;
  // Width 640: 4:3 picture 480, 16:9 picture 360; bars and frame added.
  EXPECT_EQ(ShiftSizingHeight(640, 30, 28, 24, false), 30 + 28 + 24 + 480);
  EXPECT_EQ(ShiftSizingHeight(640, 30, 28, 24, true), 30 + 28 + 24 + 360);
  EXPECT_EQ(ShiftSizingHeight(641, 0, 0, 0, false), 481);  // 480.75 rounds
  EXPECT_EQ(ShiftSizingHeight(642, 0, 0, 0, true), 361);   // 361.125
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  EXPECT_EQ(MulDiv(3, 1, 0), -1);
}

}  // namespace
