// The picture-parameter slider: up to ten named integer parameters, each a horizontal
// slider with a label, a coloured track, a knob and a box with the knob's place in
// percent. This is the control's model: its slots, layout, drawing and pointer handling;
// CVELCOLSET (velcolset.h) puts it behind COM and a window.
//
// A parameter reaches its slot only through the fixed name table (exact case); the slot
// number is also the slot's place on screen. The scale is shaped by an exponent chosen so
// that the parameter's default sits in the middle of the track.
#pragma once

#include "platform/win/types.h"

#include <QRect>

#include <array>
#include <functional>
#include <string>

class QPainter;

namespace peloptions {

using COLORREF = DWORD;  // 0x00BBGGRR

// Standard six-sector HSV to RGB in integers (hue 0-359, saturation and value 0-255).
COLORREF HsvToRgb(int hue, int saturation, int value);

class CColourSlider {
 public:
  static constexpr int kSlots = 10;
  static constexpr int kRamp = 255;
  static constexpr COLORREF kNormal = 0x000000;
  static constexpr COLORREF kGrey = 0xCCCCCC;

  struct Param {
    std::string name, label;
    LONG value = 0, def = 0, min = 0, max = 0;
    double exponent = 1.0;
    bool rampsBuilt = false;
    QRect track, knob, drawnKnob;
    std::array<COLORREF, kRamp> ramp{}, greyRamp{};
    bool Enabled() const { return min < max; }
  };

  // The slot of a parameter name; -1 for a name not in the table.
  static int SlotOf(const std::string& name);

  // Called whenever the picture must be drawn again, and when a value changed (the
  // property-change notification) or the user let go of a knob (ValueChanged).
  std::function<void()> onInvalidate, onPropertyChanged, onValueChanged;

  // The page's members. Names not in the table are ignored (false).
  bool DefParam(const std::string& name, const std::string& label, LONG min, LONG max, LONG def);
  bool GetParam(const std::string& name, LONG& value) const;
  bool PutParam(const std::string& name, LONG value);
  void SetGreyed(bool greyed);
  bool Greyed() const { return greyed_; }
  void ShowSimple();

  // Lays out on bounds (run before every drawing) and draws with painter.
  void Layout(const QRect& bounds);
  void Draw(QPainter& painter, const QRect& bounds);

  // Pointer in drawing coordinates.
  void ButtonDown(QPoint p);
  void Move(QPoint p, bool captureLost = false);
  void ButtonUp(QPoint p);
  void Cancel();
  bool Dragging() const { return dragging_; }

  int Count() const { return count_; }
  int Columns() const { return columns_; }
  const Param& Slot(int i) const { return params_[static_cast<std::size_t>(i)]; }
  // The box's text for a slot as last drawn ("%02d" of the knob's place on its track).
  std::string PercentText(int slot) const;

 private:
  Param& At(int i) { return params_[static_cast<std::size_t>(i)]; }
  int RowHeight() const;
  QRect Groove(const Param& p) const;
  // The knob as drawn: the layout knob moved by the drag and kept inside the track.
  QRect DrawnKnob(int slot) const;
  COLORREF ColourOf(const Param& p) const { return !greyed_ && p.Enabled() ? kNormal : kGrey; }

  std::array<Param, kSlots> params_{};
  int count_ = 0;
  int columns_ = 1;
  QRect bounds_;
  bool simple_ = false, greyed_ = false;
  bool dragging_ = false;
  int dragSlot_ = -1;
  Param scratch_;
  QPoint dragStart_;
  int dragOffset_ = 0;
};

}  // namespace peloptions
