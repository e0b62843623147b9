// pelorin: the viewer program (see viewer/app/startup.h for its command line).
#include "platform/com/class_table.h"
#include "platform/win/program_path.h"
#include "viewer/app/program_engines.h"
#include "viewer/app/startup.h"
#include "viewer/frame/screen_messages.h"
#include "viewer/tvview/osd_host.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv) {
  // The on-screen display's web engine wants its flags and schemes before the application.
  COSDHost::PrepareWebEngine();
  QApplication app(argc, argv);
  COSDHost::PrepareRendering();
  // On a screen the viewer's messages are message boxes and its questions dialogs.
  frame::InstallScreenMessages();
  // The system's filters and the configured (simulated) capture cards; the suite's filters
  // come from their registered modules.
  RegisterViewerPlatform();
  const auto engines = MakeProgramEngines();
  ViewerHost host;
  host.engines = engines.get();
  host.mainWindow = MakeProgramMainWindow();
  host.programPath = pel::ProgramPath().string();
  // SW_SHOWNORMAL: the show command a desktop start gives.
  return RunViewer(pel::CommandLineOf(argc, argv), 1, host);
}
