#include "viewer/frame/frame_rules.h"

#include "foundation/station_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace frame {

Point SnapToWorkArea(Point p, int width, int height, const RECT& work) {
  auto near = [](long a, long b) {
    const long d = a - b;
    return d * d < static_cast<long>(kSnapDistance) * kSnapDistance;
  };
  if (near(p.x, work.left)) p.x = work.left;
  else if (near(p.x + width, work.right)) p.x = work.right - width;
  if (near(p.y, work.top)) p.y = work.top;
  else if (near(p.y + height, work.bottom)) p.y = work.bottom - height;
  return p;
}

std::optional<UINT> SleepTimerPeriodMs(DWORD enabled, long minutes) {
  // A sleep timer of 0 minutes or less is no sleep timer: the formula below would give a
  // negative period.
  if (enabled == 0 || minutes <= 0) return std::nullopt;
  const long long ms = (static_cast<long long>(minutes) * 60 - 30) * 1000;
  if (ms > 0x7FFFFFFF) return 0x7FFFFFFFu;
  return static_cast<UINT>(ms);
}

std::string ChannelMenuText(const CStationRecord& s) {
  char buf[256];
  if (s.inputKind == 2 || s.inputKind == 6) {
    std::snprintf(buf, sizeof buf, "%d %s", static_cast<int>(s.preset_number), s.station_name.c_str());
  } else {
    char letter = ' ';
    switch (s.inputKind) {
      case 0: letter = 'U'; break;
      case 1: letter = 'P'; break;
      case 3: letter = 'C'; break;
      case 4: letter = 'V'; break;
      case 5: letter = 'S'; break;
      default: break;
    }
    std::snprintf(buf, sizeof buf, "%c%d %s", letter, static_cast<int>(s.channel_number), s.station_name.c_str());
  }
  return buf;
}

std::vector<MenuItem> ChannelMenuItems(const std::vector<CStationRecord>& stations) {
  std::vector<MenuItem> items;
  bool separated = false;
  for (size_t i = 0; i < stations.size(); ++i) {
    if (stations[i].inputKind == 6 && !separated) {
      items.push_back(MenuItem{0, ""});
      separated = true;
    }
    items.push_back(MenuItem{kChannelMenuFirst + static_cast<int>(i), ChannelMenuText(stations[i])});
  }
  return items;
}

ModeCommand ModeOfCommand(int id) {
  switch (id) {
    case kCmdModeTV: return {6, 0x10};
    case kCmdFullScreen: return {7, 0x40};
    case kCmdModeMini: return {8, 0x20};
    case kCmdModeRecordings: return {9, 0x100};
    case kCmdModeGuide: return {10, 0x200};
    default: return {id, id};
  }
}

int CommandOfMode(int mode) {
  switch (mode) {
    case 0x40: return kCmdFullScreen;
    case 0x20: return kCmdModeMini;
    case 0x100: return kCmdModeRecordings;
    case 0x200: return kCmdModeGuide;
    default: return kCmdModeTV;
  }
}

int ReturnCommandOfMode(int mode) {
  switch (mode) {
    case 0x40: return kCmdFullScreen;
    case 0:
    case 0x10: return kCmdModeTV;
    case 0x20: return kCmdModeMini;
    case 0x100: return kCmdModeRecordings;
    case 0x200: return kCmdModeGuide;
    default: return 0;
  }
}

ModeLayout LayoutOfCommand(int id, bool captionBarShown) {
  ModeLayout l;
  switch (id) {
    case kCmdFullScreen:
      l.captionMaximized = 2;
      l.captionNormal = 2;
      l.buttons437438Usable = false;
      l.treatMaximizedAsFrame = false;
      l.autoHideButtonHidden = false;
      l.bars = ModeLayout::BarsByAutoHideButton;
      l.pane = 1;
      l.show = ModeLayout::ShowFullScreen;
      l.z = ModeLayout::ZTopmost;
      l.placeMode = 0x40;
      l.panes = ModeLayout::PanesHidden;
      break;
    case kCmdModeMini:
      l.captionMaximized = 2;
      l.captionNormal = 1;
      l.buttons437438Usable = true;
      l.treatMaximizedAsFrame = true;
      l.bars = ModeLayout::BarsHidden;
      l.pane = 1;
      l.show = ModeLayout::ShowRestore;
      l.z = ModeLayout::ZTopmostIfForced;
      l.placeMode = 0x20;
      l.panes = ModeLayout::PanesHidden;
      break;
    case kCmdModeRecordings:
    case kCmdModeGuide:
      l.captionMaximized = 1;
      l.captionNormal = 1;
      l.buttons437438Usable = false;
      l.treatMaximizedAsFrame = false;
      l.bars = ModeLayout::BarsShown;
      l.pane = id == kCmdModeRecordings ? 2 : 3;
      l.show = ModeLayout::ShowMaxIfFullElseNA;
      l.z = ModeLayout::ZNoTopmost;
      l.placeMode = id == kCmdModeRecordings ? 0x100 : 0x200;
      l.panes = id == kCmdModeRecordings ? ModeLayout::PanesUnchanged : ModeLayout::PanesHidden;
      break;
    default:
      l.captionMaximized = 2;
      l.captionNormal = captionBarShown ? 1 : 0;
      l.buttons437438Usable = true;
      l.treatMaximizedAsFrame = true;
      l.bars = ModeLayout::BarsShown;
      l.pane = 1;
      l.show = ModeLayout::ShowNA;
      l.z = ModeLayout::ZNoTopmost;
      l.placeMode = 0x10;
      l.panes = ModeLayout::PanesByFlags;
      break;
  }
  return l;
}

int ContextMenuCheckId(int mode) {
  switch (mode) {
    case 0x10:
    case 0x40: return kCmdModeTV;
    case 0x20: return kCmdModeMini;
    case 0x100: return kCmdModeRecordings;
    case 0x200: return kCmdModeGuide;
    default: return 0;
  }
}

bool CaptionShownForMode(int mode, bool storedCaptionBar) {
  if (mode == 0x10) return storedCaptionBar;
  return mode != 0x40;
}

bool IsWindowedMode(int mode) { return mode == 0x20 || mode == 0x40 || mode == 0x100 || mode == 0x200; }

int CommandOfAppCommand(int command) {
  switch (command) {
    case 8: return 361;
    case 9: return 363;
    case 10: return 362;
    case 11: return 430;
    case 12: return 435;
    case 13: return 423;
    case 14: return 426;
    default: return 0;
  }
}

int RebarHeightAt(const std::vector<Band>& bands, int width, int rowHeight) {
  int total = 0, rowX = 0, rowH = 0;
  bool rowOpen = false;
  for (size_t i = 0; i < bands.size(); ++i) {
    const int w = bands[i].minWidth + (i == 0 ? 8 : 16);
    const int h = bands[i].minHeight != 0 ? bands[i].minHeight : rowHeight;
    if (rowOpen && rowX + w > width - 6) {
      total += rowH;
      rowX = 0;
      rowH = 0;
    }
    rowOpen = true;
    rowX += w;
    rowH = std::max(rowH, h);
  }
  return total + rowH;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  long long q = p / c;
  const long long r = p % c;
  if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(c))) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return static_cast<int>(q);
}

int ShiftSizingHeight(int clientWidth, int nonClientHeight, int topBars, int bottomBars, bool wide) {
  const int picture = wide ? MulDiv(clientWidth, 9, 16) : MulDiv(clientWidth, 3, 4);
  return nonClientHeight + topBars + bottomBars + picture;
}

}  // namespace frame
