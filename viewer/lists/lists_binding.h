// The lists in the program's main window: one call from the window's creation (after the
// TV view is installed) puts the programme list into the view's pane and starts its
// minute refresh, puts the video-list control host in place of the view's empty one,
// and lets the on-screen display's page show the video list from the database, with its
// preview pictures made on demand.
#pragma once

class CMainWindow;
class CTVView;
class COSDVideoList;
class CProgramListView;
class CClipShelfHost;
class QWidget;

// What was installed (owned by the view's windows; null parts when a part is missing).
struct ViewerLists {
  CProgramListView* programList = nullptr;
  CClipShelfHost* videoListHost = nullptr;
  COSDVideoList* osdVideoList = nullptr;
};

// Installs the lists into view (whose windows live under parent).
ViewerLists InstallViewerLists(CTVView& view, QWidget* parent);
// The same for the process's installed TV view in window's view area; nothing without one.
ViewerLists InstallViewerLists(CMainWindow& window);
// The installed on-screen video list of the process (null when there is none): the main
// window's video-list key opens it with ShowRecordingList(false).
COSDVideoList* InstalledOSDVideoList();
