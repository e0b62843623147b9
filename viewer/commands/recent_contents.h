// The recent contents menu of button 441: the twenty contents last viewed (or, never
// viewed, last recorded), the most recent at the bottom next to the button. A content
// this viewer records in an MPEG-2 program stream is offered for time-shift playback and
// drawn bold; one that another viewer records is left out.
#pragma once

#include "foundation/db_connection.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <vector>

class ContentDataTable;

inline constexpr int kRecentContentsMax = 20;
// The menu's query: every content, most recently viewed or recorded first.
inline constexpr const char* kRecentContentsQuery =
    "SELECT * FROM content_data ORDER BY COALESCE(view_last_date, created_date) DESC, content_id DESC";

struct RecentContentItem {
  DWORD contentId = 0;
  std::string title;
  bool isDefault = false;  // the content this viewer is recording
};

// Runs a query text of the program's own (no outside value in it) for the content rows.
// E_FAIL without a session.
HRESULT OpenContentRowset(CDBConnection& connection, ContentDataTable& rows, const char* query);

// The menu's items from top to bottom (at most 20). deviceNumber: this viewer's;
// programStream: this viewer's recording is an MPEG-2 program stream.
HRESULT ListRecentContents(CDBConnection& connection, int deviceNumber, bool programStream,
                           std::vector<RecentContentItem>& items);

// The tuner of one content (its id a bound parameter): S_OK, S_FALSE when there is no such
// row, or the database's failure.
HRESULT QueryContentTuner(CDBConnection& connection, DWORD contentId, std::int32_t& tuner);
