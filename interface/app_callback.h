// What the engines and the channel table call back on the application controller: viewer
// events (IAppCallback), and for the player also the start and end of playback and the
// recording of the station on screen that a live pause starts (IPlaybackCallback). The
// controller's other callbacks join IAppCallback with their callers.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

class IAppCallback {
 public:
  virtual ~IAppCallback() = default;
  // Raises viewer event code to the controller's listeners (4: channel changed, 5: play
  // state changed, 6: play list or enable flags changed).
  virtual void Notify(DWORD code) = 0;
};

// The calls the player makes.
class IPlaybackCallback : public IAppCallback {
 public:
  // Playback became the active source (embedded: the display's renderer shows it).
  virtual void OnPlaybackStarted(bool started, bool embedded) = 0;
  // Playback ended; with clearStates the viewer returns to live TV.
  virtual void OnPlaybackEnded(bool clearStates) = 0;
  virtual void OnVideoAreaChanged() = 0;
  // Starts a time-shift recording of the channel on screen; 0 on success.
  virtual HRESULT RecordCurrentStation() = 0;
};
