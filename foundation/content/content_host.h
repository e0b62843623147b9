// What the content library asks of the viewer around it: the viewer's device number,
// its player, and the process's StateBoard for the contents-changed broadcast.
#pragma once

#include "coordination/StateBoard/state_board.h"
#include "platform/win/types.h"

#include <cstdint>

class IPlayGraph;

class IContentHost {
 public:
  virtual ~IContentHost() = default;
  // The device number the viewer was started for; stored as a content's tuner.
  virtual std::int32_t GetDeviceNumber() = 0;
  // The viewer's player, or null while there is none.
  virtual IPlayGraph* GetPlayGraph() = 0;
};

// The host the content library uses (the viewer sets it once at start). Without one the
// device number is 0 and there is no player.
void SetContentHost(IContentHost* host);
IContentHost* GetContentHost();
std::int32_t ContentDeviceNumber();

// The process's one StateBoard object.
DllSh::CStateBoard& GetStateBoard();
