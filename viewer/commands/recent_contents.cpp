#include "viewer/commands/recent_contents.h"

#include "foundation/content/content_tables.h"
#include "platform/db/database.h"

HRESULT OpenContentRowset(CDBConnection& connection, ContentDataTable& rows, const char* query) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  pel::db::CStatement statement;
  const HRESULT hr = session->Prepare(query, statement);
  if (FAILED(hr)) {
    rows.CloseRowset();
    return hr;
  }
  return rows.OpenRowset(std::move(statement));
}

HRESULT ListRecentContents(CDBConnection& connection, int deviceNumber, bool programStream,
                           std::vector<RecentContentItem>& items) {
  items.clear();
  ContentDataTable rows;
  HRESULT hr = OpenContentRowset(connection, rows, kRecentContentsQuery);
  if (FAILED(hr)) return hr;
  // Each row goes to the top: the last row fetched is the top item, the most recent the
  // bottom one, nearest the button.
  while (static_cast<int>(items.size()) < kRecentContentsMax && (hr = rows.MoveNext()) == S_OK) {
    RecentContentItem item;
    item.contentId = rows.content_id;
    item.title = rows.content_title;
    if (rows.status_flag & kContentRecording) {
      // Only this viewer's own recording, and only one that can be played while it grows.
      if (rows.tuner != deviceNumber || !programStream) continue;
      item.isDefault = true;
    }
    items.insert(items.begin(), std::move(item));
  }
  rows.CloseRowset();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT QueryContentTuner(CDBConnection& connection, DWORD contentId, std::int32_t& tuner) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  ContentDataTable rows;
  pel::db::CStatement statement;
  HRESULT hr = session->Prepare("SELECT * FROM content_data WHERE content_id = ?", statement);
  if (SUCCEEDED(hr)) hr = statement.BindUInt32(1, contentId);
  if (SUCCEEDED(hr)) hr = rows.OpenRowset(std::move(statement));
  if (FAILED(hr)) return hr;
  hr = rows.MoveNext();
  if (hr == S_OK) tuner = rows.tuner;
  rows.CloseRowset();
  return hr == S_OK ? S_OK : FAILED(hr) ? hr : S_FALSE;
}
