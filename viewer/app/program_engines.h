// The engines and the main window of the program on this build: a video display that
// keeps its owner window, a recorder without a capture device (no live picture; a
// recording answers "failure"), a player without files, an audio control that keeps its
// volume and mute state, and a bare hidden video window as the main window. The engines of
// the engine folders replace them one by one behind the same operations.
#pragma once

#include "viewer/app/engines.h"
#include "viewer/app/main_window_hook.h"

#include <memory>

std::unique_ptr<IEngineFactory> MakeProgramEngines();
MainWindowMaker MakeProgramMainWindow();
