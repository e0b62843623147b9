// The main window's placement per display mode and its per-user values under
// HKEY_CURRENT_USER SOFTWARE\VELMORA\pelorin\1.0\General (General<slot> in view mode 3).
#pragma once

#include "platform/dshow/media_types.h"  // RECT
#include "platform/win/product_registry.h"
#include "platform/win/types.h"

#include <string>

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

using pel::reg::kGeneralKey;

// Rectangles of the table, in the order of the changed flags.
enum PlaceIndex : int { PI_TV = 0, PI_Mini = 1, PI_ClipShelf = 2, PI_EPG = 3 };

struct WindowPlaceTable {
  int viewMode = 1;
  int slot = 0;
  bool clipShelfMaximized = false;
  bool epgMaximized = false;
  RECT fullScreen{0, 0, 0, 0};
  RECT rects[4]{};        // TV, mini TV, video list, guide (workspace coordinates)
  bool changed[4]{};      // the rectangle was taken from the window in this run
  bool usesDefault[4]{};  // no stored rectangle was usable
  bool captionBar = false;
};

// Default sizes: TV 648x598, mini TV 328x269, video list and guide 995x600.
RECT DefaultPlaceRect(PlaceIndex index);
// The General key of a view mode and slot: plain in view mode 1, "General%d" in view mode 3.
std::string GeneralKeyPath(int viewMode, int slot);
// Centres a rectangle's size in an area: left = trunc((L+R)/2) - trunc(width/2), top
// likewise; swapped edges when the result runs backwards.
RECT CenterRect(const RECT& rect, const RECT& area);
// The primary monitor's rectangle in workspace coordinates (the monitor rectangle moved by
// the monitor origin minus the work-area origin).
RECT PrimaryMonitorWorkspaceRect();

// Reads the table from the registry (defaults for what is missing; defaulted rectangles
// centred in area).
WindowPlaceTable LoadWindowPlaceTable(int viewMode, int slot, const RECT& area);
// Writes the changed rectangles (with their maximised flags) and "ShowCaptionBar"; the
// Win32 result of the first failing step, ERROR_SUCCESS when all were written.
LONG SaveWindowPlaceTable(const WindowPlaceTable& table);

// The process-wide table: built on first use for the controller's view mode and slot,
// written at process exit.
WindowPlaceTable& GetWindowPlaceTable();
// Writes the process-wide table now (when it was built); what process exit does.
void SaveProcessWindowPlaceTable();
// Forgets the process-wide table (tests: the next GetWindowPlaceTable reads it again).
void ResetProcessWindowPlaceTable();

// Stores a placement as the rectangle of a display mode: 16 TV, 32 mini TV, 256 video
// list (with its maximised flag), 512 guide; 64 and any other mode store nothing.
void TakeModePlacement(WindowPlaceTable& table, int displayMode, const RECT& normal, bool maximized);
// The rectangle a display mode starts with: the mode's, the full-screen one for 64 and
// any other value.
RECT ModeRect(const WindowPlaceTable& table, int displayMode);

// "LastWindowMode": 16 unless the stored value is 16, 32, 64, 256 or 512.
int NormalizeWindowMode(DWORD stored);
int ReadLastWindowMode();
void WriteLastWindowMode(int mode);
// DWORDs of the General key of this viewer (view mode and slot of the controller).
bool ReadGeneralDWORD(const char* name, DWORD& value);
LONG WriteGeneralDWORD(const char* name, DWORD value);
// A DWORD of HKCU Setting; defaultValue when it is missing.
DWORD QueryUserSetting(const char* name, DWORD defaultValue);
// "aspect ratio" of Setting\Renderer: 1 for 16:9 (0x1009), 0 for 4:3 (0x403), a missing
// value or anything else.
int GetAspectRatioIndex();
