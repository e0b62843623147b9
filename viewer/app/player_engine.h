// The player of recorded contents of the program: engine/player's CPlayGraph on the
// program's video display. The player speaks to its controller, its recorder and its audio
// control through interfaces of the player's own headers; this header carries only what
// the program's engine factory needs, so that it can join the player with the controller's
// callback, the recorder and the audio control without the player's declarations.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <memory>

class IAppController;
class IPlayGraph;
class CVideoDisplay;

// What the player asks of the program around it.
class IPlayerSite {
 public:
  virtual ~IPlayerSite() = default;
  // The controller's callback.
  virtual void Notify(int event) = 0;
  virtual void OnPlaybackStarted(bool started, bool embedded) = 0;
  virtual void OnPlaybackEnded(bool clearStates) = 0;
  virtual void OnVideoAreaChanged() = 0;
  // The time-shift recording a live pause starts; 0 when it started.
  virtual HRESULT RecordCurrentStation() = 0;
  // The recorder: live TV is shown, and the device is handed to the player or back.
  virtual bool IsPreviewAvailable() = 0;
  virtual void SetDeviceReleased(bool released) = 0;
  // The audio control: its volume in hundredths of a decibel and its mute state
  // (a MUTE_STATE).
  virtual long GetVolumeDecibel() = 0;
  virtual int GetMuteState() = 0;
};

class IPlayerCore {
 public:
  virtual ~IPlayerCore() = default;
  virtual IPlayGraph* Control() = 0;
  virtual void Initialize() = 0;
  virtual void Close() = 0;
  virtual void LoadTrickPlaySettings() = 0;
  virtual void EnablePlayback(bool clearPause) = 0;
  virtual bool HasGraph() = 0;
  // The playback graph's volume, in hundredths of a decibel (-10000 silence).
  virtual void SetVolume(long hundredthsOfDb) = 0;
  virtual bool IsAnalogAudioOutput() = 0;
};

// The player on display (may be null: the player then shows nothing). One per process.
std::unique_ptr<IPlayerCore> MakePlayerCore(IAppController* controller, IPlayerSite* site, CVideoDisplay* display);
