// The main window's input filter: it sees the thread's messages and the window's Qt input
// events before they are delivered, and acts on the hot keys, the wheel over the picture,
// double clicks on the picture and the shared-state broadcasts that other viewer
// instances post to this thread. What it does not take goes on to its widget (the video
// list or guide control gets it).
//
// Install(host) from the main window's creation, Uninstall (or the destructor) from its
// destruction; the host outlives the filter's installation.
#pragma once

#include "platform/win/loop/message_queue.h"
#include "viewer/input/hot_key_table.h"

#include <QObject>
#include <QPoint>
#include <cstdint>

class IInputHost;
class QKeyEvent;
class QWheelEvent;
class QWidget;

// Thread message of the shared state: wParam is the notify code.
inline constexpr UINT WM_STATEBOARD_NOTIFY = 0x8020;
// The system command of the window's menu key.
inline constexpr unsigned kSysCommandKeyMenu = 0xF100;  // SC_KEYMENU

// One burst of wheel notches steps the channel once. A burst is a run of wheel events
// each within kBurstGapMs of the one before (by the events' own timestamps); its first
// event with a vertical delta steps, the rest are swallowed. Events without a vertical
// delta (the touchpad's begin and end phases, a sideways tilt) neither step nor join.
class CWheelCoalescer {
 public:
  static constexpr std::uint64_t kBurstGapMs = 150;
  // +1 for the next station (the wheel turned towards the user, delta < 0), -1 for the
  // previous one, 0 when the event belongs to a burst already acted on.
  int Offer(int verticalDelta, std::uint64_t timestampMs);
  void Reset() { burst_ = false; }

 private:
  bool burst_ = false;
  std::uint64_t last_ = 0;
};

// The resize grip: the grip image's size at the bottom-right corner of the bottom bar.
bool InResizeGrip(const QRect& bottomBar, const QSize& grip, const QPoint& point);

class CInputFilter final : public QObject {
 public:
  // Loads the hot keys from the install folder's HotKey.ini.
  CInputFilter();
  // Takes a table as it stands (tests, or a window that loaded one).
  explicit CInputFilter(const CHotKeyTable& table);
  ~CInputFilter() override;

  // Adds the thread's message filter and the Qt event filter of the host's window.
  void Install(IInputHost* host);
  void Uninstall();
  bool Installed() const { return host_ != nullptr; }

  const CHotKeyTable& HotKeys() const { return table_; }

  // A key message: WM_KEYDOWN or WM_SYSKEYDOWN with its virtual key (only the low byte
  // counts) and the modifiers held. handled is set on entry and cleared when the key is
  // not a hot key in the current state.
  void OnHotKey(UINT virtualKey, Qt::KeyboardModifiers modifiers, bool& handled);
  // The packed code of OnHotKey (virtual key low byte | modifier bits): consumed or not.
  bool HandleKeyCode(DWORD code);
  // A key press of the window's widgets: hot keys first, then the media keys become
  // application commands. True when consumed.
  bool HandleKeyEvent(const QKeyEvent& event);
  // A key release of the window's widgets: Alt pressed and released with nothing between
  // opens the window's menu (SC_KEYMENU).
  void HandleKeyRelease(const QKeyEvent& event);
  // A wheel event for receiver; true when consumed (the channel stepped or the burst
  // swallowed it).
  bool HandleWheel(QWidget* receiver, const QWheelEvent& event);
  // A double click on the picture: TV or mini TV → full screen, full screen → back.
  void HandleDoubleClick();
  // A context-menu request at a screen point; true when the menu was shown.
  bool HandleContextMenu(QPoint globalPos);
  // A pointer movement (window's screen point) over the picture or elsewhere.
  void HandlePointerMove(QPoint globalPos, bool overPicture);
  // The resize grip under a press or a pointer movement; true when consumed.
  bool HandleGripPress(QPoint globalPos);
  bool HandleGripMove(QPoint globalPos);
  // A message of the thread's queue; true when consumed.
  bool PreTranslateMessage(const MSG& msg);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool PresetKey(int preset, DWORD logId);
  void NextDisplayMode(int mode);
  void SelectNextDisplaySetting();
  bool ChannelEnabled();
  bool OverWidget(QWidget* widget, QPoint globalPos) const;
  bool IsMainWindow(QObject* watched) const;

  CHotKeyTable table_;
  IInputHost* host_ = nullptr;
  pel::MessageFilterId loopFilter_ = 0;
  bool OnGrip(QPoint globalPos);

  bool gripCursor_ = false;
  bool altAlone_ = false;  // Alt is down and no other key or button came since
  QPoint lastPointer_{-1, -1};  // full screen tells movement from a repeated point
  CWheelCoalescer wheel_;
};
