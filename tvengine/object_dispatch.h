// Fills the dispatch tables of the application engine and the mixer objects from their
// interfaces (see object_dispatch.cpp for the DISPIDs).
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/com/dispatch.h"

namespace pelsetup2 {

void AddAppEngineDispatch(pel::CDispatchTable& table, IAppEngine2* engine);
void AddMixerControlDispatch(pel::CDispatchTable& table, IMixerControl* control);
void AddMixerDeviceDispatch(pel::CDispatchTable& table, IMixerDevice* device);
void AddSelectedMixerDeviceDispatch(pel::CDispatchTable& table, ISelectedMixerDevice* device);

}  // namespace pelsetup2
