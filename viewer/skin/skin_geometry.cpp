// The skinned frame's geometry and decisions.
#include "viewer/skin/skin_geometry.h"

namespace skin {

namespace {

Rc Relative(const Rc& r, const Rc& window) {
  return {r.left - window.left, r.top - window.top, r.right - window.left, r.bottom - window.top};
}

Rc Button(const Rc& strip, int offset, QSize size) {
  Rc b;
  b.left = strip.right - offset;
  b.right = b.left + size.width();
  b.top = (strip.top + strip.bottom - size.height()) /
          2;  // truncated toward zero, as the strip is at y >= 0
  b.bottom = b.top + size.height();
  return b;
}

}  // namespace

NcLayout ComputeNcLayout(const NcInput& in) {
  NcLayout out;
  out.window = {0, 0, in.window.Width(), in.window.Height()};
  Rc area;
  switch (in.mode) {
    case FrameMode::Maximised:
      area = Relative(in.workArea, in.window);
      break;
    case FrameMode::FullScreen:
      area = Relative(in.monitor, in.window);
      break;
    case FrameMode::Normal:
      area = {in.borderWidth, in.borderWidth, out.window.right - in.borderWidth,
              out.window.bottom - in.borderWidth};
      break;
  }
  out.client = area;
  if (in.caption) {
    out.caption = {area.left, area.top, area.right, area.top + in.captionHeight};
    out.client.top = out.caption.bottom;
    const int w = in.closeSize.width();
    out.close = Button(out.caption, w + 2, in.closeSize);
    out.maximise = Button(out.caption, 2 * w + 4, in.maximiseSize);
    out.minimise = Button(out.caption, 3 * w + 6, in.minimiseSize);
    out.icon.left = out.caption.left + 2;
    out.icon.right = out.icon.left + 16;
    out.icon.top = (out.caption.top + out.caption.bottom - 16) / 2;
    out.icon.bottom = out.icon.top + 16;
  }
  return out;
}

QMargins NcMargins(FrameMode mode, bool caption, int captionHeight, int borderWidth) {
  const int top = caption ? captionHeight : 0;
  if (mode != FrameMode::Normal) return QMargins(0, top, 0, 0);
  return QMargins(borderWidth, borderWidth + top, borderWidth, borderWidth);
}

int HitTest(const NcLayout& l, QPoint p, const HitInput& in) {
  const int x = p.x(), y = p.y();
  if (l.client.Contains(x, y)) return kHtClient;
  if (in.caption) {
    if (l.close.Contains(x, y)) return kHtClose;
    if (l.minimise.Contains(x, y)) return kHtMinButton;
    if (l.maximise.Contains(x, y)) return kHtMaxButton;
    if (l.icon.Contains(x, y)) return kHtSysMenu;
    if (l.caption.Contains(x, y)) return kHtCaption;
  }
  if (!l.window.Contains(x, y) || !in.thickFrame || in.maximised) return kHtNowhere;
  // The border ring; the corner zones reach a caption height along each edge from the
  // inner edges of the frame.
  const int areaTop = in.caption && !l.caption.IsEmpty() ? l.caption.top : l.client.top;
  const int ch = in.captionHeight;
  const bool nearLeft = x < l.client.left + ch, nearRight = x >= l.client.right - ch;
  const bool nearTop = y < areaTop + ch, nearBottom = y >= l.client.bottom - ch;
  if (x < l.client.left) return nearTop ? kHtTopLeft : nearBottom ? kHtBottomLeft : kHtLeft;
  if (x >= l.client.right) return nearTop ? kHtTopRight : nearBottom ? kHtBottomRight : kHtRight;
  if (y < areaTop) return nearLeft ? kHtTopLeft : nearRight ? kHtTopRight : kHtTop;
  if (y >= l.client.bottom)
    return nearLeft ? kHtBottomLeft : nearRight ? kHtBottomRight : kHtBottom;
  return kHtNowhere;
}

Qt::Edges EdgesForHit(int hit) {
  switch (hit) {
    case kHtLeft:
      return Qt::LeftEdge;
    case kHtRight:
      return Qt::RightEdge;
    case kHtTop:
      return Qt::TopEdge;
    case kHtBottom:
      return Qt::BottomEdge;
    case kHtTopLeft:
      return Qt::TopEdge | Qt::LeftEdge;
    case kHtTopRight:
      return Qt::TopEdge | Qt::RightEdge;
    case kHtBottomLeft:
      return Qt::BottomEdge | Qt::LeftEdge;
    case kHtBottomRight:
      return Qt::BottomEdge | Qt::RightEdge;
    default:
      return {};
  }
}

bool CursorForHit(int hit, Qt::CursorShape& shape) {
  switch (hit) {
    case kHtLeft:
    case kHtRight:
      shape = Qt::SizeHorCursor;
      return true;
    case kHtTop:
    case kHtBottom:
      shape = Qt::SizeVerCursor;
      return true;
    case kHtTopLeft:
    case kHtBottomRight:
      shape = Qt::SizeFDiagCursor;
      return true;
    case kHtTopRight:
    case kHtBottomLeft:
      shape = Qt::SizeBDiagCursor;
      return true;
    default:
      return false;
  }
}

ButtonImage ImageForButton(CaptionButton button, bool minimised, bool maximised) {
  switch (button) {
    case CaptionButton::Close:
      return ButtonImage::Close;
    case CaptionButton::Minimise:
      return minimised ? ButtonImage::Restore : ButtonImage::Minimise;
    case CaptionButton::Maximise:
      return maximised ? ButtonImage::Restore : ButtonImage::Maximise;
  }
  return ButtonImage::Close;
}

int ButtonImageIndex(ButtonLook look, bool windowActive, bool styleBit) {
  if (!windowActive || !styleBit) return 3;
  return static_cast<int>(look);
}

int CommandForButton(CaptionButton button, bool minimised, bool maximised) {
  switch (button) {
    case CaptionButton::Close:
      return kScClose;
    case CaptionButton::Minimise:
      return minimised ? kScRestore : kScMinimize;
    case CaptionButton::Maximise:
      return maximised ? kScRestore : kScMaximize;
  }
  return 0;
}

SysMenuState SystemMenuState(bool minimised, bool maximised, bool hasMinimiseBox,
                             bool hasMaximiseBox) {
  SysMenuState s;
  s.maximise = hasMaximiseBox && !maximised;
  s.minimise = hasMinimiseBox && !minimised;
  s.size = s.move = !minimised && !maximised;
  s.restore = minimised || maximised;
  s.close = true;
  s.defaultCommand = minimised ? kScRestore : kScClose;
  return s;
}

bool CaptionShownForMode(int mode) {
  return mode == 1;
}

bool RevealsOnTopBorder(bool maximised, int normalMode) {
  return maximised || normalMode == 0;
}

int NormalCaptionMode(bool shown, bool revealOnHover) {
  return shown ? 1 : revealOnHover ? 0 : 2;
}

Rc RectAfterCaptionChange(const Rc& window, bool show, int captionHeight) {
  Rc r = window;
  if (show) {
    r.top -= captionHeight;
    if (r.top < 0) {
      r.bottom -= r.top;
      r.top = 0;
    }
  } else {
    r.top += captionHeight;
  }
  return r;
}

Rc StoredNormalRect(const Rc& normal, bool captionRevealed, int captionHeight) {
  Rc r = normal;
  if (captionRevealed) r.top += captionHeight;
  return r;
}

}  // namespace skin
