// What the rest of the viewer asks of the recorder.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

struct RecordingDetails;

class IRecorderControl {
 public:
  virtual ~IRecorderControl() = default;
  // *recording is true while a recording runs; details (may be null) receives what runs.
  virtual bool IsRecording(bool* recording, RecordingDetails* details) = 0;
};
