/*
 * Draws a set of named sliders in one widget area and turns mouse drags into parameter values.
 * DefParam sets up a slot's range, scale and colour ramps, and PutParam sets its value within that
 * range. Layout turns values into track and knob rectangles, which Draw paints and ButtonDown
 * tests for hits, so a layout must precede mouse input. During a drag only an offset changes;
 * ButtonUp converts the knob's place back into a value with the inverse of Layout's formula, while
 * Cancel drops the offset. Callbacks tell the owner about repaints, property changes and values
 * set by the user.
 */
#include "options/controls/colour_slider.h"

#include <QColor>
#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace peloptions {

namespace {

struct NameSlot {
  const char* name;
  int slot;
};
// Slot 5 has no name.
constexpr NameSlot kNameTable[] = {
    {"Saturation", 0}, {"Brightness", 1},  {"Contrast", 2},     {"Hue", 3},  // not a registry value: page names
    {"Sharpness", 4},  {"ColorEnable", 6}, {"WhiteBalance", 7}, {"BacklightCompensation", 8},  // not a registry value
    {"Gain", 9}};

// Red is in the lowest byte: Rgb(255, 0, 0) is 0x0000FF. ToQColor unpacks the same order.
constexpr COLORREF Rgb(int r, int g, int b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}

QColor ToQColor(COLORREF c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Squeezes each channel into the range from k up to about 255, so it lightens and never falls
// below k. With k = 128, 0 becomes 128 and 255 becomes (255 * 127 >> 8) + 128 = 254.
COLORREF Blend(COLORREF c, COLORREF towards) {
  COLORREF out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int channel = static_cast<int>((c >> shift) & 0xFF),
              k = static_cast<int>((towards >> shift) & 0xFF);
    out |= static_cast<COLORREF>(((channel * (255 - k)) >> 8) + k) << shift;
  }
  return out;
}

// Inclusive-exclusive rectangles as the drawing routines use them: (left, top, right, bottom).
QRect Ltrb(int l, int t, int r, int b) {
  // QRect's corner points are inclusive, hence the - 1: Ltrb(0, 0, 10, 10) is 10 pixels wide.
  return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}
// One past the last pixel, unlike QRect::right(): for left 0 and width 10 this gives 10, not 9.
int Right(const QRect& r) {
  return r.left() + r.width();
}
int Bottom(const QRect& r) {
  return r.top() + r.height();
}
QRect Inset(const QRect& r, int d) {
  return Ltrb(r.left() + d, r.top() + d, Right(r) - d, Bottom(r) - d);
}

}  // namespace

// Expects hue in 0..359 and s and v in 0..255. f is the place within the 60-degree sector, scaled
// to 0..354. For hue 90 with s = v = 255, sector is 1, f is 180, p is 0 and q is 255 - 127 = 128,
// which gives Rgb(128, 255, 0).
COLORREF HsvToRgb(int hue, int s, int v) {
  if (s == 0) return Rgb(v, v, v);
  const int sector = hue / 60, f = (hue * 6) % 360;
  const int p = v * (255 - s) / 255;
  const int q = v * (255 - s * f / 360) / 255;
  const int t = v * (255 - s * (360 - f) / 360) / 255;
  switch (sector) {
    case 0:
      return Rgb(v, t, p);
    case 1:
      return Rgb(q, v, p);
    case 2:
      return Rgb(p, v, t);
    case 3:
      return Rgb(p, q, v);
    case 4:
      return Rgb(t, p, v);
    default:
      return Rgb(v, p, q);
  }
}

int CColourSlider::SlotOf(const std::string& name) {
  for (const NameSlot& n : kNameTable)
    if (name == n.name) return n.slot;
  return -1;
}

// Sets the range and look of a slot but not its value. Call it before PutParam, which clamps to
// the range set here.
bool CColourSlider::DefParam(const std::string& name, const std::string& label, LONG min, LONG max,
                             LONG def) {
  const int slot = SlotOf(name);
  if (slot < 0) return false;
  Param& p = At(slot);
  p.name = name;
  p.label = label;
  p.min = min;
  p.max = max;
  p.def = def;
  // The default in the middle of the track; a linear scale where that has no answer (an
  // empty range, a default outside it or on its ends).
  if (max > min && def > min && def < max)
    p.exponent =
        std::log(0.5) / std::log(static_cast<double>(def - min) / static_cast<double>(max - min));
  else
    p.exponent = 1.0;
  for (int i = 0; i < kRamp; ++i) {
    COLORREF c;
    if (name == "Hue") {  // not a registry value: the slider's name
      // The shift by 180 degrees puts red in the middle of the track: i = 0 gives hue 180, i = 128
      // gives 180 + 180 = 360, which wraps to 0.
      c = HsvToRgb((i * 360 / 255 + 180) % 360, 255, 255);
    } else if (name == "Saturation") {  // not a registry value
      c = HsvToRgb(0, i, 255);
    } else {
      // The power of 0.4 brightens the dark end: i = 64 gives 146 instead of 64.
      const int g = std::min(255, static_cast<int>(255.0 * std::pow(i / 255.0, 0.4)));
      c = Rgb(g, g, g);
    }
    p.ramp[static_cast<std::size_t>(i)] = c;
    p.greyRamp[static_cast<std::size_t>(i)] = Blend(c, kGrey);
  }
  p.rampsBuilt = true;
  // count_ is the highest defined slot plus one, not the number of definitions, so undefined slots
  // below it are laid out and drawn too.
  count_ = std::max(count_, slot + 1);
  if (onPropertyChanged) onPropertyChanged();
  if (onInvalidate) onInvalidate();
  return true;
}

// An unknown name returns false and leaves value untouched.
bool CColourSlider::GetParam(const std::string& name, LONG& value) const {
  const int slot = SlotOf(name);
  if (slot < 0) return false;
  value = Slot(slot).value;
  return true;
}

bool CColourSlider::PutParam(const std::string& name, LONG value) {
  const int slot = SlotOf(name);
  if (slot < 0) return false;
  Param& p = At(slot);
  // std::clamp needs its lower bound first, so the ends are sorted; a reversed range then takes
  // min as its value. onValueChanged is not called here, since it reports the user's drags.
  p.value = std::clamp(value, std::min(p.min, p.max), std::max(p.min, p.max));
  if (p.min > p.max) p.value = p.min;
  if (onPropertyChanged) onPropertyChanged();
  if (onInvalidate) onInvalidate();
  return true;
}

void CColourSlider::SetGreyed(bool greyed) {
  greyed_ = greyed;
  if (onPropertyChanged) onPropertyChanged();
  if (onInvalidate) onInvalidate();
}

void CColourSlider::ShowSimple() {
  simple_ = true;
  if (onInvalidate) onInvalidate();
}

int CColourSlider::RowHeight() const {
  // One or two sliders fit in a single row and take the full height.
  return count_ < 3 ? bounds_.height() : 32;
}

void CColourSlider::Layout(const QRect& bounds) {
  bounds_ = bounds;
  columns_ = count_ < 2 ? 1 : 2;
  const int L = bounds.left(), T = bounds.top(), W = bounds.width();
  const int h = RowHeight();
  for (int i = 0; i < count_; ++i) {
    Param& p = At(i);
    const int r = i / columns_, c = i % columns_;
    // The 28 pixels leave room for the percentage box to the right of the track. With W = 400 and
    // two columns, the tracks run from 0 to 168 and from 204 to 372.
    int left = L + c * W / columns_, right = L + (c + 1) * W / columns_ - 28;
    if (columns_ == 2 && c == 0) right -= 4;
    if (columns_ == 2 && c == 1) left += 4;
    p.track = Ltrb(left, T + r * h, right, T + (r + 1) * h);
    const int w = p.track.width();
    int offset;
    // The 8-pixel knob travels over w - 8 pixels. With w = 108, exponent 0.5 and value 25 of
    // 0..100, the offset is 100 * 0.25^0.5 = 50. A negative ratio is cut to 0 because pow would
    // give NaN for it. A greyed control or an empty range shows the knob in the middle.
    if (p.max > p.min && !greyed_) {
      const double ratio =
          static_cast<double>(p.value - p.min) / static_cast<double>(p.max - p.min);
      offset = static_cast<int>((w - 8) * std::pow(std::max(0.0, ratio), p.exponent));
      offset = std::clamp(offset, 0, std::max(0, w - 8));
    } else {
      offset = (w - 8) / 2;
    }
    const int top = p.track.top() + (p.label.empty() ? h / 8 : h / 2);
    p.knob =
        Ltrb(p.track.left() + offset, top, p.track.left() + offset + 8, Bottom(p.track) - h / 8);
    // A layout during a drag must not pull the dragged knob back to the place of its stored value.
    if (!(dragging_ && dragSlot_ == i)) p.drawnKnob = p.knob;
  }
}

// Two pixels lower at the top and higher at the bottom than the knob, which therefore stands out
// on both sides.
QRect CColourSlider::Groove(const Param& p) const {
  const int h = RowHeight();
  return Ltrb(p.track.left(), p.track.top() + (p.label.empty() ? h / 8 : h / 2) + 2, Right(p.track),
              Bottom(p.track) - h / 8 - 2);
}

QRect CColourSlider::DrawnKnob(int slot) const {
  const Param& p = Slot(slot);
  QRect k = p.knob;
  if (dragging_ && dragSlot_ == slot) k.translate(dragOffset_, 0);
  // The right edge is checked before the left, so in a track narrower than the knob the left edge
  // wins.
  if (Right(k) > Right(p.track)) k.translate(Right(p.track) - Right(k), 0);
  if (k.left() < p.track.left()) k.translate(p.track.left() - k.left(), 0);
  return k;
}

// Shows the knob's place on the track, not the share of the value range, so a default placed by
// the exponent reads 50. With w = 108 and the knob 50 pixels in, 50.5 / 100 is cut to 50; at the
// far end 100.5 / 100 is clamped and gives 100.
std::string CColourSlider::PercentText(int slot) const {
  const Param& p = Slot(slot);
  const int w = p.track.width();
  double ratio = w > 8 ? (p.drawnKnob.left() - p.track.left() + 0.5) / (w - 8) : 0.0;
  ratio = std::clamp(ratio, 0.0, 1.0);
  char text[16];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(100 * ratio));
  return text;
}

void CColourSlider::Draw(QPainter& painter, const QRect& bounds) {
  // Brings the rectangles up to date with the bounds and values before anything is painted.
  Layout(bounds);
  painter.save();
  painter.setClipRect(bounds);
  painter.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  for (int i = 0; i < count_; ++i) {
    Param& p = At(i);
    const COLORREF colour = ColourOf(p);
    const QColor brush = ToQColor(colour);
    painter.setPen(brush);
    painter.drawText(Ltrb(p.track.left(), p.track.top() + 2, Right(p.track), Bottom(p.track)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromStdString(p.label));

    const QRect groove = Groove(p);
    painter.fillRect(groove, brush);
    const QRect inner = Inset(groove, 2);
    if (simple_) {
      painter.fillRect(inner, ToQColor(0x808080));
      painter.fillRect(Inset(inner, 1), ToQColor(0xEEEEEE));
    } else if (!p.rampsBuilt) {
      painter.fillRect(inner, ToQColor(0xE0E0E0));  // a slot never defined: plain grey
    } else {
      const auto& ramp = colour == kGrey ? p.greyRamp : p.ramp;
      const int n = inner.width();
      // Spreads the ramp over the width: with n = 100, column 50 takes entry 127 and the last
      // column entry 252.
      for (int x = 0; x < n; ++x)
        painter.fillRect(QRect(inner.left() + x, inner.top(), 1, inner.height()),
                         ToQColor(ramp[static_cast<std::size_t>(255 * x / n)]));
    }

    // Has to be set before PercentText below, which reads the drawn knob; this makes the number
    // follow a drag.
    p.drawnKnob = DrawnKnob(i);
    painter.fillRect(p.drawnKnob, brush);
    painter.fillRect(Inset(p.drawnKnob, 2), Qt::white);

    const int e = Right(inner), top = inner.top(), bottom = Bottom(inner);
    // Brings the box to about 16 pixels in height: a groove 10 high grows by 3 on each side, one
    // 20 high shrinks by 2.
    const int grow = (16 - (bottom - top)) / 2;
    const QRect box = Ltrb(e + 6, top - grow, e + 28, bottom + grow);
    painter.fillRect(box, ToQColor(0x808080));
    painter.fillRect(Inset(box, 1), Qt::white);
    painter.setPen(ToQColor(0x808080));
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                     QString::fromStdString(PercentText(i)));
  }
  painter.restore();
}

void CColourSlider::ButtonDown(QPoint pt) {
  if (greyed_) return;
  int hit = -1;
  for (int i = 0; i < count_; ++i) {
    const Param& p = Slot(i);
    // The knob can be caught up to 3 pixels outside its edge. Where two such areas overlap, the
    // later slot wins.
    if (p.Enabled() && p.knob.adjusted(-3, -3, 3, 3).contains(pt)) hit = i;
  }
  if (hit < 0) return;
  dragSlot_ = hit;
  // Keeps the whole slot as it was, for Move to restore when the pointer strays too far.
  scratch_ = Slot(hit);
  dragStart_ = pt;
  dragOffset_ = 0;
  At(hit).drawnKnob = Slot(hit).knob;
  dragging_ = true;
}

void CColourSlider::Move(QPoint pt, bool captureLost) {
  if (greyed_ || !dragging_) return;
  if (captureLost) {
    Cancel();
    return;
  }
  // Leaving the groove by more than 24 pixels does not end the drag. dragStart_ is kept, so the
  // knob follows the pointer again once it comes back.
  if (!Groove(Slot(dragSlot_)).adjusted(-24, -24, 24, 24).contains(pt)) {
    At(dragSlot_) = scratch_;  // the knob goes back to where it was
    dragOffset_ = 0;
  } else {
    dragOffset_ = pt.x() - dragStart_.x();
  }
  At(dragSlot_).drawnKnob = DrawnKnob(dragSlot_);
  if (onInvalidate) onInvalidate();
}

void CColourSlider::ButtonUp(QPoint) {
  if (greyed_ || !dragging_) return;
  Param& p = At(dragSlot_);
  const int w = p.track.width();
  // Undoes Layout's formula. With w = 108, exponent 0.5 and the knob 50 pixels in, place is 0.505,
  // its square 0.255, and a range of 0..100 gives 25. The added half pixel makes up for Layout
  // cutting the offset to whole pixels.
  const double place = w > 8 ? (p.drawnKnob.left() - p.track.left() + 0.5) / (w - 8) : 0.0;
  const double scaled = std::pow(std::max(0.0, place), 1.0 / p.exponent) * (p.max - p.min);
  p.value = std::clamp(static_cast<LONG>(p.min + static_cast<LONG>(scaled)), p.min, p.max);
  // The drag has to end before Layout runs, or the drawn knob would not be moved to the new
  // value's place.
  dragging_ = false;
  dragOffset_ = 0;
  Layout(bounds_);
  if (onPropertyChanged) onPropertyChanged();
  if (onValueChanged) onValueChanged();  // even when the value came out the same
  if (onInvalidate) onInvalidate();
}

// The stored value did not change during the drag, so a new layout is enough to put the knob back,
// and onValueChanged is not called.
void CColourSlider::Cancel() {
  if (greyed_ || !dragging_) return;
  dragging_ = false;
  dragOffset_ = 0;
  Layout(bounds_);
  if (onInvalidate) onInvalidate();
}

}  // namespace peloptions
