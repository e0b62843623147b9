// The commands joined to the main window frame (viewer/frame): the frame as the commands'
// host, the frame's recording choices as their store, and one command entry of the frame
// per row of the command table, after the frame's own entries.
#pragma once

#include "viewer/commands/command_host.h"
#include "viewer/commands/commands.h"

#include <functional>
#include <memory>

class CMainWindow;
class IProgramLauncher;

// The toolbar (resource number) that holds a command's button; 0 for none.
int ToolbarOfButton(WORD id);

// The ids the frame answers itself (its entries come first): the display modes, close,
// minimise, maximise, the swallowed 1005 and the topmost toggle.
bool IsFrameCommand(WORD id);

// Shows a command menu for the frame: by default a QMenu below the button. Tests replace it.
using MenuPresenter = std::function<WORD(WORD buttonId, const CMenuModel& menu)>;

// Installs the commands on the window; they live as long as the window's command entries.
// Answers the dispatcher (the toolbars ask it for their buttons' looks).
CCommandDispatcher* InstallCommands(CMainWindow& window, std::shared_ptr<IProgramLauncher> launcher = nullptr);

// The dispatcher installed on the window, or null.
CCommandDispatcher* CommandsOf(const CMainWindow& window);
// Replaces how the window's command menus are shown (null: the QMenu again).
void SetMenuPresenter(const CMainWindow& window, MenuPresenter presenter);
