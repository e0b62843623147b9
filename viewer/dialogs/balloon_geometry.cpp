#include "viewer/dialogs/balloon_geometry.h"

#include <algorithm>

namespace balloon {

Quadrant QuadrantOf(Point anchor, const Rect& work) {
  const bool upper = anchor.y < (work.top + work.bottom) / 2;
  const bool left = anchor.x < (work.left + work.right) / 2;
  if (upper) return left ? Q_UpperLeft : Q_UpperRight;
  return left ? Q_LowerLeft : Q_LowerRight;
}

int TitleRowHeight(const TitleRow& title) {
  int h = title.textHeight;
  if (title.icon) h = std::max(h, 16);
  if (title.closeButton) h = std::max(h, 12);
  return h;
}

Size ContentSize(const TitleRow& title, Size content) {
  const int rowWidth = (title.icon ? 16 + 4 : 0) + title.textWidth + (title.closeButton ? 12 : 0);
  return {std::max(rowWidth, content.width), TitleRowHeight(title) + 4 + content.height};
}

int ContentWrapWidth(const Rect& work) { return work.Width() / 2; }

Layout LayoutBalloon(Size content, Point anchor, const Rect& work) {
  Layout l;
  const int W = content.width + 8, H = content.height + 16;
  const int a = (W - 8) / 4;
  l.quadrant = QuadrantOf(anchor, work);
  switch (l.quadrant) {
    case Q_UpperLeft:
      l.tail[0] = {a + 8, 9}, l.tail[1] = {a, 1}, l.tail[2] = {a, 9};
      l.bodyTop = 8, l.bodyBottom = H;
      break;
    case Q_UpperRight:
      l.tail[0] = {3 * a, 9}, l.tail[1] = {3 * a + 8, 1}, l.tail[2] = {3 * a + 8, 9};
      l.bodyTop = 8, l.bodyBottom = H;
      break;
    case Q_LowerLeft:
      l.tail[0] = {a + 8, H - 10}, l.tail[1] = {a, H - 2}, l.tail[2] = {a, H - 10};
      l.bodyTop = 0, l.bodyBottom = H - 8;
      break;
    case Q_LowerRight:
      l.tail[0] = {3 * a, H - 10}, l.tail[1] = {3 * a + 8, H - 2}, l.tail[2] = {3 * a + 8, H - 10};
      l.bodyTop = 0, l.bodyBottom = H - 8;
      break;
  }
  for (Point& p : l.tail) p.x = std::clamp(p.x, 4, std::max(4, W - 4));

  int left = anchor.x - l.tail[1].x, top = anchor.y - l.tail[1].y;
  const int placed = left;
  if (left < work.left) left = work.left;
  if (left + W > work.right) left -= left + W - work.right;
  l.tail[1].x -= left - placed;  // the tip keeps pointing at the anchor
  if (top + 8 < work.top) top = work.top - 8;
  if (top + H - 8 > work.bottom) top = work.bottom - H + 8;
  l.window = {left, top, left + W, top + H};

  const bool tailOnTop = l.quadrant == Q_UpperRight || l.quadrant == Q_UpperLeft;
  Rect c{4, 4, W - 4, H - 4};
  if (tailOnTop)
    c.top += 8;
  else
    c.bottom -= 8;
  c.right = std::max(c.right, c.left);
  c.bottom = std::max(c.bottom, c.top);
  l.client = c;
  return l;
}

}  // namespace balloon
