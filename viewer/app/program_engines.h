// The engines and the main window of the program on this build: a video display that
// keeps its owner window, the recorder on the viewer's capture device (recorder_engine.h;
// a recorder without a capture device, whose recording answers "failure", only when it
// cannot be made), a player without files, an audio control that keeps its
// volume and mute state, and the main window CMainWindow (viewer/frame). The engines of
// the engine folders replace them one by one behind the same operations.
#pragma once

#include "viewer/app/engines.h"
#include "viewer/app/main_window_hook.h"

#include <memory>

std::unique_ptr<IEngineFactory> MakeProgramEngines();
MainWindowMaker MakeProgramMainWindow();
