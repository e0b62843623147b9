// The balloon's shape and place as pure functions: which quarter of the work area the
// anchor lies in, where the tail goes, and where the window lands so that the tail's tip
// touches the anchor while the body stays on the work area. Rectangles here are
// left/top/right/bottom with right and bottom exclusive, as the window system counts them.
#pragma once

namespace balloon {

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Quarters of the work area, named by where the anchor lies.
enum Quadrant : int { Q_UpperRight = 0, Q_UpperLeft = 1, Q_LowerLeft = 2, Q_LowerRight = 3 };

// Upper when the anchor lies above the vertical middle, left when it lies left of the
// horizontal middle.
Quadrant QuadrantOf(Point anchor, const Rect& work);

// What the title row holds, measured in its fonts.
struct TitleRow {
  int textWidth = 0, textHeight = 0;
  bool icon = false;         // a 16 by 16 icon and 4 pixels of gap before the text
  bool closeButton = false;  // a 12 by 12 button after the text
};

// The content size: the wider of the title row and the word-wrapped content, and the
// title row's height + 4 + the content's height.
struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
Size ContentSize(const TitleRow& title, Size content);
// The width the content text wraps within: half the work area's width.
int ContentWrapWidth(const Rect& work);
// Title row height: the text, at least 16 with an icon and 12 with the close button.
int TitleRowHeight(const TitleRow& title);

struct Layout {
  Quadrant quadrant = Q_UpperRight;
  Rect window;        // on the screen
  Point tail[3];      // window coordinates; tail[1] is the tip
  int bodyTop = 0;    // the rounded body spans the full width from bodyTop to bodyBottom
  int bodyBottom = 0;
  Rect client;        // window coordinates: the body less 4 pixels of margin
  friend bool operator==(const Layout&, const Layout&) = default;
};

// The window is content + 8 wide and content + 16 high; the tail sits a quarter in from
// the side of the anchor, on the side facing it; the window is moved back onto the work
// area when it would leave it, and the tail's tip follows the anchor horizontally.
Layout LayoutBalloon(Size content, Point anchor, const Rect& work);

}  // namespace balloon
