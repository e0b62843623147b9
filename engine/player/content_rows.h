// The player's writes to a content's content_data row: claiming it for this viewer (one
// conditional UPDATE, so that two viewers cannot both take it), giving it back, and the
// position at which viewing stopped (the zero date plus file index days plus the seconds).
#pragma once

#include "foundation/db_connection.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>

// The play_position value of file index days plus whole seconds into that file.
DATE MakePlayPosition(DWORD fileIndex, LONGLONG seconds);
// Splits it back: the whole days are the file index, the rest rounded to the second.
void SplitPlayPosition(DATE value, DWORD* fileIndex, LONGLONG* seconds);

struct ContentState {
  std::string title;
  DATE playPosition = 0;
  std::int32_t tuner = -1;
  DWORD statusFlag = 0;
};
// S_FALSE when the content has no row.
HRESULT ReadContentState(CDBConnection& connection, DWORD contentId, ContentState* state);

// Sets the playing bit, tuner = device, view_last_date = now and play_times + 1 when the
// row's tuner is -1 or the device already. S_OK when this viewer holds the content now,
// S_FALSE when another viewer's device holds it (or the row is gone).
HRESULT ClaimContent(CDBConnection& connection, DWORD contentId, std::int32_t device, bool countPlay);
// Clears the playing bit and gives the tuner back (-1) unless the content is being
// recorded; writes play_position when one is given.
HRESULT ReleaseContent(CDBConnection& connection, DWORD contentId, const DATE* playPosition);
HRESULT WritePlayPosition(CDBConnection& connection, DWORD contentId, DATE playPosition);
