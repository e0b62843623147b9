// The main window's keyboard, wheel and broadcast handling, attached to the frame: the
// window's creation installs the input filter with the install folder's hot keys (the
// message filter of the creation steps), its destruction removes it. The keys drive the
// TV view's on-screen display, the board's "contents changed" reloads the view's
// video-list host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class CMainWindow;
class CHotKeyTable;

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

// How the on-screen video list opens (ShowRecordingList of the lists' on-screen list);
// the key does nothing while none is set.
void SetRecordingListOpener(std::function<void(bool hide)> opener);
