// The engines and the main window of the program: the video display of engine/player in
// the TV view's owner window, the recorder on the viewer's capture device (recorder_engine.h;
// a recorder without a capture device, whose recording answers "failure", only when it
// cannot be made), the player of recorded contents (player_engine.h), the audio control
// of engine/recorder over the live TV and the player, and the main window CMainWindow
// (viewer/frame). The factory lives in engine_factory.cpp.
#pragma once

#include "viewer/app/engines.h"
#include "viewer/app/main_window_hook.h"

#include <memory>

std::unique_ptr<IEngineFactory> MakeProgramEngines();
// What the system supplies before the engines build graphs: its own filters, the filter
// graph manager, the capture graph builder, its video renderers, the cards' drivers (the noise filter of their
// maker and the cards of hwsim.ini on a machine without a real one) and the container
// types of the recordings the player opens (AVI, MP4, Windows Media). The suite's own
// filters (the renderer, the decoders, the pass-through filters) are not among them: they
// come from the modules the installer registered. Once per process; the first failure.
HRESULT RegisterViewerPlatform();
MainWindowMaker MakeProgramMainWindow();
