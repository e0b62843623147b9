// Where the video list control places its children: fixed rectangles in pixels of its
// client area (left, top, right, bottom), for the control's own children and for the
// children of its search panel; the module's class identifiers; and two small child
// classes, the programme-title combo box and the two-image toggle button.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QPixmap>
#include <QRect>

#include <functional>
#include <vector>

class QCheckBox;

namespace clipshelf {

inline constexpr int kControlWidth = 800;
inline constexpr int kControlHeight = 600;
// A third of the list view's 90-pixel item layout height: one text line of its items.
inline constexpr int kListItemHeight = 90;
inline constexpr int kTextLineHeight = kListItemHeight / 3;

// The control's class factories.
inline constexpr const char* kControlProgId = "CLIPSHELF.ClipShelfCtrl.1";
inline constexpr const char* kControlClsid = "{F7B7ABFD-C33F-4A36-A815-89A7E0DCF32C}";
inline constexpr const char* kPropPageProgId = "CLIPSHELF.ClipShelfPropPage.1";
inline constexpr const char* kPropPageClsid = "{EAE5A969-FDFB-47FF-9F2A-EF5051E679DC}";

enum class ChildKind { ListView, StorageGraph, Button, CategoryPanel, TitleCombo, Label, ViewPanel, Static, Edit,
                       CheckBox, Combo, DatePicker, PushButton };

struct ChildPlace {
  int id;
  ChildKind kind;
  const char* text;
  int left, top, right, bottom;
  bool visible;
  bool enabled;
  QRect Rect() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
};

// The control's children.
const std::vector<ChildPlace>& ControlChildren();
// The search panel's children. The two date pickers have ids of their own (2120 "from",
// 2121 "to"), so that each can be found by its id.
const std::vector<ChildPlace>& SearchPanelChildren();
// The entries of the time-of-day choice (2114), the first selected.
const std::vector<const char*>& TimeOfDayChoices();

inline constexpr int kDateFromId = 2120;
inline constexpr int kDateToId = 2121;

// Creates the children of the table on the parent with their ids as object names, at
// their rectangles, shown, hidden, enabled or disabled as the table says. make may give
// a widget of its own for an entry (the list view, the storage graph, the owner-drawn
// buttons); it returns null for the default widget of the kind.
using ChildFactory = std::function<QWidget*(const ChildPlace&, QWidget* parent)>;
// A check box whose indicator and text are wider than width gets a smaller font until
// they fit (not below 7 pixels); other widgets are left as they are.
void FitTextToWidth(QWidget* w, int width);
int CheckBoxTextWidth(const QCheckBox* box);
void CreateChildren(QWidget* parent, const std::vector<ChildPlace>& table, const ChildFactory& make = {});

// The programme-title combo box: a drop-down list that paints its whole face itself.
// Tab and Shift+Tab released on it move the focus to the next or previous pane
// (onFocusMove: 1 forward, 0 back); the released L key toggles the list style (onLKey).
class CTitleComboBox : public QComboBox {
 public:
  explicit CTitleComboBox(QWidget* parent = nullptr);
  std::function<void(int forward)> onFocusMove;
  std::function<void()> onLKey;

 protected:
  bool event(QEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
};

// An owner-drawn button that shows one of two images cut from one bitmap holding both
// side by side (magenta transparent) over a background colour.
class CImageToggleButton : public QAbstractButton {
 public:
  explicit CImageToggleButton(QWidget* parent = nullptr);
  // Keeps the colour, resizes the button to half the bitmap's width by its height.
  bool SetBitmap(const QPixmap& bitmap, QColor background);
  // Repaints only when the state changes.
  void SetState(bool state);
  bool GetState() const { return m_state; }
  int Repaints() const { return m_repaints; }
  QSize sizeHint() const override { return m_image[0].isNull() ? QSize() : m_image[0].size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_state = false;
  QPixmap m_image[2];
  QColor m_background;
  int m_repaints = 0;
};

}  // namespace clipshelf
