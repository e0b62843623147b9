// CSkinToolBar: a toolbar whose buttons are drawn entirely from the skin's image strips.
// It is made from a toolbar resource (a list of command ids); each button's strip is the
// skin bitmap whose resource id is the command id, cut into 4 × groups frames (normal,
// hot, pressed or active, disabled per group). The frame drawn comes from the button-state
// provider (its own, else the process-wide one) and the pointer. A click sends the
// button's command to the host; a drop-down button sends it at the press (the command
// opens its menu); right clicks do nothing.
#pragma once

#include "viewer/toolbars/toolbar_host.h"
#include "viewer/toolbars/toolbar_table.h"

#include <QWidget>

#include <vector>

// Told of presses, hot-item changes and releases on the bar (the repeat handler).
class IToolbarPressListener {
 public:
  virtual ~IToolbarPressListener() = default;
  // The left button went down on the button id. True when the listener takes over the
  // button's commands (its release then sends nothing of its own).
  virtual bool OnBeginDrag(int id, bool leftButtonDown) = 0;
  // The button under the pointer changed (0: none).
  virtual void OnHotItemChange(int id) = 0;
  virtual void OnEndDrag(int id) = 0;
};

class CSkinToolBar : public QWidget {
  Q_OBJECT

 public:
  explicit CSkinToolBar(QWidget* parent = nullptr);
  ~CSkinToolBar() override;

  // Builds the buttons of toolbar resource resourceId with one image group each. False
  // (and no buttons) when the program has no such resource. A null provider: ask the
  // process-wide one at each drawing.
  bool Create(int resourceId, IToolbarHost* host, SkinImageLoader loader, IButtonStateProvider* provider = nullptr);
  // Appends (position −1) or inserts at that index a button with groups image groups.
  void AddButton(int id, int groups, int position = -1);
  bool DeleteButton(int id);
  void SetDropDown(int id);
  void CheckButton(int id, bool checked);
  // A hidden button takes no room and answers no clicks.
  void HideButton(int id, bool hide);
  // A button that is not enabled is drawn as the provider says but sends nothing.
  void EnableButton(int id, bool enabled);
  // Clicks the button from code, as the pointer does (a drop-down sends its command too);
  // false when the button is missing, hidden or not enabled.
  bool Click(int id);
  // After a skin change: every button loads its strip again with the number of groups of
  // its old frames (1 when it had none). A null loader keeps the one given to Create.
  void ReloadImages(SkinImageLoader loader = nullptr);
  void SetPressListener(IToolbarPressListener* listener) { m_listener = listener; }

  int ResourceId() const { return m_resourceId; }
  int ButtonCount() const { return static_cast<int>(m_buttons.size()); }
  // Command id of the item at index (0 for a separator, −1 outside).
  int CommandAt(int index) const;
  int IndexOf(int id) const;
  // Rectangles in the bar's coordinates (empty for an unknown id or index).
  QRect ItemRect(int index) const;
  QRect ButtonRect(int id) const;
  // Frames held by the button (4 × groups, 0 when it has no strip).
  int FrameCount(int id) const;
  bool IsDropDown(int id) const;
  bool IsChecked(int id) const;
  bool IsHidden(int id) const;
  bool IsEnabled(int id) const;
  // The frame index the next paint draws for the button (−1 when it is not drawn).
  int FrameShown(int id) const;
  // The button under the pointer (0 for none) and the one held down (0 for none).
  int HotCommand() const;
  int PressedCommand() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Button {
    int id = 0;  // 0: separator
    int groups = 1;
    std::vector<QImage> frames;
    bool dropDown = false;
    bool checked = false;
    bool hidden = false;
    bool enabled = true;
    int width = 0;
  };

  Button MakeButton(int id, int groups) const;
  void Layout();
  int HitTest(const QPoint& point) const;
  void SetHot(int index);
  IButtonStateProvider* Provider() const;

  int m_resourceId = 0;
  IToolbarHost* m_host = nullptr;
  IButtonStateProvider* m_provider = nullptr;
  IToolbarPressListener* m_listener = nullptr;
  SkinImageLoader m_loader;
  std::vector<Button> m_buttons;
  QSize m_buttonSize;
  int m_hot = -1;
  int m_pressed = -1;
  bool m_listenerOwnsPress = false;
};
