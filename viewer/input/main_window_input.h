// The main window's keyboard, wheel and broadcast handling, attached to the frame: the
// window's creation installs the input filter with the install folder's hot keys (the
// message filter of the creation steps), its destruction removes it. The TV view's
// on-screen display and the video-list host join when they exist.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class CMainWindow;
class CHotKeyTable;

// The on-screen display as the hot keys drive it.
class IHotKeyOSD {
 public:
  virtual ~IHotKeyOSD() = default;
  // 0 while no page of the display takes the arrow keys.
  virtual int PageMode() = 0;
  virtual void SendArrowKey(unsigned code) = 0;
  virtual void ShowProgramMenu() = 0;
  virtual void ShowRecordingList(bool all) = 0;
  virtual void ShowStatus() = 0;
  virtual void ShowOptionMenu() = 0;
};

// Call before the window's Create.
void AttachMainWindowInput(CMainWindow& window);

// The hot keys of the main window while its filter is installed, null otherwise.
const CHotKeyTable* MainWindowHotKeys();
// A toolbar or panel command's tooltip: the label with the shortcut of the main window's
// hot keys (of the defaults while there is no window).
std::string MainWindowToolTipText(int commandId, std::string_view label);
// The same with the command's own label (the command table's): what a toolbar or panel
// button of the main window shows as its tooltip; empty for a command without a label.
std::string MainWindowCommandToolTip(int commandId);

// The parts that come with the TV view and the video list (null / empty: none).
void SetHotKeyOSD(IHotKeyOSD* osd);
void SetContentsChangedHandler(std::function<void()> handler);
