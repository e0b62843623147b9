// The main window's decisions as pure functions: snapping, sizing, timer periods, channel
// menu texts, display-mode commands and their layout, application commands.
#pragma once

#include "platform/dshow/media_types.h"  // RECT
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <vector>

class CStationRecord;

namespace frame {

// Snap distance of the mini TV window to the work-area edges, in pixels.
inline constexpr int kSnapDistance = 12;

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The position a moving window of that size takes: x within 12 pixels of the work-area
// left goes to it, else a right edge within 12 of the work-area right goes to it; y
// likewise with top and bottom.
Point SnapToWorkArea(Point position, int width, int height, const RECT& work);

// Period of the inactivity timer in ms: ("sleep timer" x 60 - 30) x 1000 when the sleep
// timer is enabled and its minutes are above 0; nullopt (no timer) otherwise. A period
// never runs negative.
std::optional<UINT> SleepTimerPeriodMs(DWORD enabled, long minutes);

// The channel menu's text of a station: "%d %s" (preset, name) for input kinds 2 and 6;
// "%c%d %s" (letter, channel, name) for the others, the letter being U 0, P 1, C 3, V 4,
// S 5 and a blank for any other kind. Cut to 255 bytes.
std::string ChannelMenuText(const CStationRecord& station);
// First command id of the channel menu's items (the item of station i has 32700 + i).
inline constexpr int kChannelMenuFirst = 32700;
inline constexpr int kChannelMenuLast = 32799;

// A channel menu as a list: item texts with their ids, a separator (id 0, empty text)
// once before the first radio station (input kind 6).
struct MenuItem {
  int id = 0;
  std::string text;
  bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> ChannelMenuItems(const std::vector<CStationRecord>& stations);

// Display-mode commands.
inline constexpr int kCmdModeTV = 371;
inline constexpr int kCmdFullScreen = 372;
inline constexpr int kCmdModeMini = 373;
inline constexpr int kCmdModeRecordings = 374;
inline constexpr int kCmdModeGuide = 375;

struct ModeCommand {
  int enableBit;  // bit of ENABLE_FLAGS_APP
  int mode;       // DisplayMode
};
// 371 -> (6, 16), 372 -> (7, 64), 373 -> (8, 32), 374 -> (9, 256), 375 -> (10, 512); any
// other id uses itself for both.
ModeCommand ModeOfCommand(int id);
// The command that enters a display mode as the creation posts it: 64 372, 32 373, 256
// 374, 512 375, anything else 371.
int CommandOfMode(int mode);
// The command that returns to a stored mode: 64 372, 0 or 16 371, 32 373, 256 374, 512
// 375; 0 for any other.
int ReturnCommandOfMode(int mode);

// The layout of a display-mode command.
struct ModeLayout {
  int captionMaximized = 2;
  int captionNormal = 1;
  bool buttons437438Usable = true;
  bool treatMaximizedAsFrame = true;  // true: the frame's WS_MAXIMIZE decides; false: always maximised
  bool autoHideButtonHidden = true;
  enum Bars { BarsShown, BarsHidden, BarsByAutoHideButton } bars = BarsShown;
  int pane = 1;  // TV view pane: 1 TV, 2 video list, 3 guide
  enum Show { ShowFullScreen, ShowRestore, ShowMaxIfFullElseNA, ShowNA } show = ShowNA;
  enum Z { ZTopmost, ZTopmostIfForced, ZNoTopmost } z = ZNoTopmost;
  int placeMode = 16;  // display mode whose rectangle is used; 64: empty
  enum Panes { PanesHidden, PanesUnchanged, PanesByFlags } panes = PanesByFlags;
};
ModeLayout LayoutOfCommand(int id, bool captionBarShown);

// The radio-check of the context menu's mode items: 371 in 16 and 64, 373 in 32, 374 in
// 256, 375 in 512 (outside the 371-374 range, nothing checked), 0 otherwise.
int ContextMenuCheckId(int mode);

// Whether the caption bar shows in a display mode: TV (16) as stored ("ShowCaptionBar"),
// full screen (64) never, every other mode always.
bool CaptionShownForMode(int mode, bool storedCaptionBar);
// True for the windowed modes 32, 64, 256 and 512.
bool IsWindowedMode(int mode);

// WM_APPCOMMAND: 8 mute 361, 9 volume down 363, 10 volume up 362, 11 next 430, 12
// previous 435, 13 stop 423, 14 play/pause 426; 0 for the others.
int CommandOfAppCommand(int command);

// Rebar height at a client width: bands in rows left to right, the first band taking its
// minimum child width + 8, every later one + 16; a band that would pass width - 6 starts
// a new row (a row holds at least one band); a row is as high as its highest band, a
// band's height being its minimum child height or rowHeight when that is 0.
struct Band {
  int minWidth = 0;
  int minHeight = 0;
};
int RebarHeightAt(const std::vector<Band>& bands, int width, int rowHeight);
// Window height while sizing with Shift at the bottom-right edge: non-client + both bars
// + the picture (MulDiv(client width, 3, 4) for 4:3, 9/16 for 16:9).
int ShiftSizingHeight(int clientWidth, int nonClientHeight, int topBars, int bottomBars, bool wide);

// Win32 MulDiv (rounded, halves away from zero).
int MulDiv(int a, int b, int c);

}  // namespace frame
