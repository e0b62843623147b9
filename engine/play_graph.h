// What the rest of the viewer asks of the player of recorded contents.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <vector>

class IPlayGraph {
 public:
  virtual ~IPlayGraph() = default;
  // Loads the file_data rows of the contents, ordered by file_index, into the play list.
  virtual HRESULT OpenContents(const std::vector<DWORD>& contentIds, bool fromHead) = 0;
  // Stops the trick-play timers, drops the system-pause states, back to the normal rate.
  virtual void ResetPlayState(LONGLONG position) = 0;
};
