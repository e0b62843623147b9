// What the main window's commands need of the main window. The frame implements
// ICommandHost and routes every WM_COMMAND id to CCommandDispatcher::Dispatch
// (viewer/commands/commands.h); the commands reach the engines through the controller and
// everything that is drawn (balloons, menus, panes, message boxes) through this host.
//
// Menus are data (CMenuModel): the host shows one below a toolbar button and answers the
// chosen item's id; ShowMenuBelow (viewer/commands/menu_qt.h) does that with a QMenu.
#pragma once

#include "platform/win/types.h"

#include <string>
#include <vector>

class IAppController;

// One item of a popup menu: a command (id, text), a separator, or a popup (children).
struct CMenuItem {
  WORD id = 0;
  std::string text;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  bool radio = false;      // drawn as a radio mark when checked
  bool isDefault = false;  // drawn bold
  std::vector<CMenuItem> children;

  static CMenuItem Command(WORD id, std::string text) {
    CMenuItem i;
    i.id = id;
    i.text = std::move(text);
    return i;
  }
  static CMenuItem Separator() {
    CMenuItem i;
    i.separator = true;
    return i;
  }
  static CMenuItem Popup(std::string text, std::vector<CMenuItem> children) {
    CMenuItem i;
    i.text = std::move(text);
    i.children = std::move(children);
    return i;
  }
  bool IsPopup() const { return !children.empty(); }
};

struct CMenuModel {
  std::vector<CMenuItem> items;
  // The item of that command id anywhere in the menu, or null.
  CMenuItem* Find(WORD id);
  const CMenuItem* Find(WORD id) const;
};

// Window commands that WM_SYSCOMMAND carries.
enum class SysCommand { Minimize, Maximize, Restore };

// Icons of a message box.
enum class MessageIcon { None, Error, Warning };

// On/off states of the window that the commands read and toggle.
enum class WindowPane {
  CaptionBar,   // the caption bar in TV mode (button 350)
  PinP,         // the live picture-in-picture windows of the on-screen display
  InfoBar,      // the information bar of the TV view
  ProgramList,  // the programme list of the TV view
  RecOSD,       // the on-screen display's recording-state display
  TopMost,      // the window stays above others (the check of item 32905)
  AutoHide,     // the check of button 391 on toolbar 213
};

// Things the window does for a command, each owned by the area that draws it.
enum class WindowAction {
  RepaintToolbar,         // arg: toolbar id (220, 221)
  InvalidateTVView,       // with erase; the dispatcher asks again 100 ms later
  UpdateLayout,           // arg 1: with the bars' contents, 0: without
  TileWindows,            // arg: the instance slot (command 1006)
  ShowAbout,              // the About box under the one-modal-dialog rule
  KillInactivityTimer,    // timer 3
  RestartInactivityTimer,
  ApplyPreferences,       // the frame's share of applying a closed settings dialog: caption
                          // mode, overlay page, skin reload, re-applied caption buttons
};

class ICommandHost {
 public:
  virtual ~ICommandHost() = default;

  // ---- the engines and the window
  virtual IAppController* Controller() = 0;  // null while no controller lives
  virtual HWND Window() = 0;
  virtual void PostCommand(WORD id) = 0;  // WM_COMMAND posted to the main window
  virtual void SendCommand(WORD id) = 0;  // WM_COMMAND sent
  virtual void PostClose() = 0;           // WM_CLOSE posted
  virtual void SendSysCommand(SysCommand command) = 0;

  // ---- display modes (the frame's switch)
  virtual LRESULT OnDisplayModeCommand(WORD id) = 0;
  virtual int PreviousDisplayMode() = 0;

  // ---- refusals, messages, menus
  // True, after saying "このモードでは機能しません", in view mode 3.
  virtual bool RefuseInMultiView() = 0;
  // The warning balloon (5 s) at a toolbar button: its horizontal centre, its toolbar's top.
  virtual void ShowWarningAtButton(WORD buttonId, const std::string& text) = 0;
  // The exclamation balloon with a title only (5 s) at the start-menu button, where
  // RefuseInMultiView shows its own.
  virtual void ShowBalloonAtMenuButton(const std::string& title) = 0;
  // The self-closing message dialog (product caption, the text, "OK"), closing after seconds.
  virtual void ShowMessageDialog(const std::string& text, int seconds) = 0;
  // A message box owned by the main window, centred on it when centred is true.
  virtual void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                              bool centred) = 0;
  // Shows the menu below the button (pressed while open); the chosen id, 0 for none.
  virtual WORD TrackMenuAtButton(WORD buttonId, const CMenuModel& menu) = 0;

  // ---- window state
  virtual bool HasEditionFlag() = 0;
  virtual bool IsPaneShown(WindowPane pane) = 0;
  virtual void ShowPane(WindowPane pane, bool shown) = 0;
  virtual void Perform(WindowAction action, int arg = 0) = 0;
};
