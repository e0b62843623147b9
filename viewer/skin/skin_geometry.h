// The skinned frame's geometry and decisions, as pure functions: the non-client sizes per
// mode, the caption strip, its buttons and icon, the hit test, the sizing cursor and edge,
// the caption button images and the system menu's greyed items.
//
// Rectangles are window-relative with exclusive right and bottom edges (a point is inside
// when left <= x < right and top <= y < bottom).
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace skin {

// Hit-test codes (the values the window system uses for them).
enum HitCode : int {
  kHtNowhere = 0,
  kHtClient = 1,
  kHtCaption = 2,
  kHtSysMenu = 3,
  kHtMinButton = 8,
  kHtMaxButton = 9,
  kHtLeft = 10,
  kHtRight = 11,
  kHtTop = 12,
  kHtTopLeft = 13,
  kHtTopRight = 14,
  kHtBottom = 15,
  kHtBottomLeft = 16,
  kHtBottomRight = 17,
  kHtClose = 20,
};

// System commands of the window menu.
enum SysCommand : int {
  kScSize = 0xF000,
  kScMove = 0xF010,
  kScMinimize = 0xF020,
  kScMaximize = 0xF030,
  kScClose = 0xF060,
  kScRestore = 0xF120,
};

struct Rc {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool Contains(QPoint p) const { return Contains(p.x(), p.y()); }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
  static Rc FromQRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  friend bool operator==(const Rc&, const Rc&) = default;
};

enum class FrameMode { Normal, Maximised, FullScreen };

struct NcInput {
  Rc window;  // the window rectangle, screen coordinates
  FrameMode mode = FrameMode::Normal;
  Rc workArea;  // of the window's monitor (maximised)
  Rc monitor;   // the window's monitor (full screen)
  bool caption = true;
  int captionHeight = 0;
  int borderWidth = 0;
  QSize closeSize, maximiseSize, minimiseSize;  // each button's image size
};

struct NcLayout {
  Rc window;  // (0, 0, width, height)
  Rc client;
  Rc caption;  // empty without a caption
  Rc close, maximise, minimise, icon;
};

// Client area, caption strip, buttons and icon. Normal: the window shrunk by the border
// width; maximised: the work area; full screen: the monitor. The caption is the top
// caption-height pixels of that area; buttons right to left from the strip's right edge
// with 2-pixel gaps (close, maximise, minimise), each vertically centred; the 16 by 16 icon
// 2 pixels from the strip's left edge, vertically centred.
NcLayout ComputeNcLayout(const NcInput& in);

// The non-client margins around the client area for a window that fills its mode's area.
QMargins NcMargins(FrameMode mode, bool caption, int captionHeight, int borderWidth);

struct HitInput {
  bool caption = true;
  bool thickFrame = true;  // the window can be sized
  bool maximised = false;
  int captionHeight = 0;
};

// The hit code of a window-relative point.
int HitTest(const NcLayout& layout, QPoint p, const HitInput& in);

// The sizing edges of a border hit code (none for other codes).
Qt::Edges EdgesForHit(int hit);
// The cursor shape of a border hit code; false for other codes.
bool CursorForHit(int hit, Qt::CursorShape& shape);

enum class CaptionButton { Close, Minimise, Maximise };
enum class ButtonLook { Normal = 0, Hot = 1, Pressed = 2 };
enum class ButtonImage { Close, Minimise, Maximise, Restore };

// Which image a caption button shows: the minimise button shows the restore image while
// minimised, the maximise button while maximised.
ButtonImage ImageForButton(CaptionButton button, bool minimised, bool maximised);
// The image index: 0 normal, 1 hot, 2 pressed, 3 inactive; inactive when the window is
// not active or the button's style bit is missing.
int ButtonImageIndex(ButtonLook look, bool windowActive, bool styleBit);
// The system command a caption button sends.
int CommandForButton(CaptionButton button, bool minimised, bool maximised);

// The skinned system menu: which items are greyed and which is the default.
struct SysMenuState {
  bool restore = true, move = true, size = true, minimise = true, maximise = true, close = true;
  int defaultCommand = kScClose;
};
SysMenuState SystemMenuState(bool minimised, bool maximised, bool hasMinimiseBox,
                             bool hasMaximiseBox);

// Caption modes: 1 shown; 0 hidden, revealed while the pointer is on the top border;
// 2 hidden, not revealed (a maximised window reveals on hover in every mode).
bool CaptionShownForMode(int mode);
bool RevealsOnTopBorder(bool maximised, int normalMode);
// The caption mode of the normal state that SetCaptionModes(shown, revealOnHover) sets.
int NormalCaptionMode(bool shown, bool revealOnHover);

// The window rectangle after showing or hiding the caption, keeping the client area
// where it is; a shown caption whose top would be above the screen top moves down to 0.
Rc RectAfterCaptionChange(const Rc& window, bool show, int captionHeight);
// The normal rectangle to store: a caption that is only revealed is never stored.
Rc StoredNormalRect(const Rc& normal, bool captionRevealed, int captionHeight);

}  // namespace skin
