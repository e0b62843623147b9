// What the keyboard, wheel and broadcast handling of the main window needs of the window
// itself. The main window implements it (a few lines over its own members); tests give a
// fake. Everything here runs on the user-interface thread.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class IAppController;
class QWidget;

class IInputHost {
 public:
  virtual ~IInputHost() = default;

  // PostMessage(main window, WM_COMMAND, id, 0): no control window, so the volume
  // commands act.
  virtual void PostCommand(int id) = 0;
  // The controller (null while there is none).
  virtual IAppController* Controller() = 0;

  // WM_SYSCOMMAND sent to the main window (SC_KEYMENU when Alt is pressed and released
  // alone, as the window system does it).
  virtual void SendSysCommand(unsigned command) = 0;

  // The frame's inactivity timer (timer 3) starts again.
  virtual void RestartInactivityTimer() = 0;
  // Back to the display mode stored before the last mode change (restoring a maximised
  // frame first).
  virtual void ReturnToDisplayMode() = 0;
  // The skinned frame is maximised (WS_MAXIMIZE) / in its full-screen state.
  virtual bool IsFrameMaximized() = 0;
  virtual bool IsFrameFullScreen() = 0;
  // The edition flag ("Veru" of the HKLM Setting key).
  virtual bool IsEdition() = 0;
  // 0 while the aspect ratio is normal ("aspect ratio" of the renderer settings).
  virtual int AspectRatioIndex() = 0;

  // The widget of the main window and of the TV view (the wheel acts over them); null
  // when absent. The picture is the video area of the TV view (double click, pointer in
  // full screen); by default the TV view.
  virtual QWidget* MainWidget() = 0;
  virtual QWidget* TVViewWidget() = 0;
  virtual QWidget* PictureWidget() { return TVViewWidget(); }

  // The context menu (first popup of menu 201) at a screen point, after the auto-hide
  // timer (timer 0) is killed.
  virtual void ShowContextMenu(QPoint /*globalPos*/) {}
  // Full screen: the pointer moved to a new point. Both bars are shown, timer 0 is
  // killed and, over the picture, set again to 1500 ms (it hides bars and pointer).
  virtual void FullScreenPointerMoved(bool /*overPicture*/) {}
  // The pointer is hidden (full screen, no movement over the picture).
  virtual void HidePointer() {}

  // The resize grip: the bottom bar's rectangle on the screen (empty while the bar is not
  // shown) and the size of the skin's grip image (empty: no grip).
  virtual QRect BottomBarRect() { return {}; }
  virtual QSize ResizeGripSize() { return {}; }
  // The window is resized from its bottom-right corner (a press on the grip).
  virtual void StartGripResize() {}
  // The diagonal resize pointer over the grip, or the usual one again.
  virtual void SetGripCursor(bool /*over*/) {}

  // The video-list host reloads its contents (the board's "contents changed").
  virtual void UpdateContents() = 0;

  // The on-screen display. Its page mode (0: no page takes the arrow keys) and the
  // operations the hot keys call; a window without one keeps these defaults.
  virtual int OSDPageMode() { return 0; }
  virtual void OSDSendArrowKey(unsigned /*code*/) {}
  virtual void OSDShowProgramMenu() {}
  virtual void OSDShowRecordingList(bool /*hide*/) {}
  virtual void OSDShowStatus() {}
  virtual void OSDShowOptionMenu() {}
};
