// What the engines call back on the application controller: viewer events, the start and
// end of playback, and the recording of the station on screen that a live pause starts.
// This header carries the calls the player makes; the controller's other callbacks join it
// with their callers.
#pragma once

#include "platform/win/hresult.h"

class IAppCallback {
 public:
  virtual ~IAppCallback() = default;
  // Raises viewer event n (5: play state changed, 6: play list or enable flags changed).
  virtual void Notify(int event) = 0;
  // Playback became the active source (embedded: the display's renderer shows it).
  virtual void OnPlaybackStarted(bool started, bool embedded) = 0;
  // Playback ended; with clearStates the viewer returns to live TV.
  virtual void OnPlaybackEnded(bool clearStates) = 0;
  virtual void OnVideoAreaChanged() = 0;
  // Starts a time-shift recording of the channel on screen; 0 on success.
  virtual HRESULT RecordCurrentStation() = 0;
};
