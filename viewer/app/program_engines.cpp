#include "viewer/app/program_engines.h"

#include "viewer/commands/frame_commands.h"
#include "viewer/frame/main_window.h"
#include "viewer/input/main_window_input.h"
#include "viewer/lists/lists_binding.h"
#include "viewer/lists/osd_video_list.h"
#include "viewer/toolbars/frame/command_button_states.h"
#include "viewer/tvview/frame_binding.h"

MainWindowMaker MakeProgramMainWindow() {
  return [](std::function<void()> onDestroyed) -> std::unique_ptr<IMainWindow> {
    auto window = std::make_unique<CMainWindow>(std::move(onDestroyed));
    InstallCommands(*window);
    // The TV view: the video-list host and the TV children in the view area.
    window->AddCreateStep([](CMainWindow& w) { InstallTVView(w); });
    // The programme list, the video-list host and the on-screen video list in that view.
    window->AddCreateStep([](CMainWindow& w) { InstallViewerLists(w); });
    UseCommandButtonStates();
    // Then the keys, the wheel and the board's broadcasts (the window's message filter).
    AttachMainWindowInput(*window);
    // The window's recordings-list key opens the on-screen video list the lists installed.
    SetRecordingListOpener([](bool hide) {
      if (COSDVideoList* list = InstalledOSDVideoList()) list->ShowRecordingList(hide);
    });
    return window;
  };
}
