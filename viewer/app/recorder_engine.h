// The recorder engine of the program: the live-TV and recording controller CTVGraph on the
// capture device the controller names, behind the operations the controller calls, with the
// controller's callback handed through to it.
#pragma once

#include "viewer/app/engines.h"

#include <memory>
#include <string>

class IAppController;
class IVolumeTarget;

// Null when the recorder cannot be made. display (may be null) shows the live picture.
std::unique_ptr<IRecorderEngine> MakeTVRecorderEngine(IAppController* controller, IViewerCallback* callback,
                                                      const std::u16string& devicePath,
                                                      const std::u16string& deviceName,
                                                      IVideoDisplay* display = nullptr);
// The live TV as the audio control's sound source (null for a recorder the program did not make).
IVolumeTarget* RecorderVolumeOf(IRecorderEngine* recorder);
