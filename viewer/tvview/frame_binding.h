// The TV view in the main window: one call from the window's creation makes the view in
// the window's view area (the video-list host, then the TV children), names it as the view
// the display modes drive, and answers the view's questions from the window. The view
// lives as long as the window's widget.
#pragma once

class CMainWindow;
class CTVView;

// Creates and installs the TV view; the view (owned by the window's widget).
CTVView* InstallTVView(CMainWindow& window);
// The installed view of the process's main window (null when there is none).
CTVView* InstalledTVView();
