#include "engine/player/content_rows.h"

#include "foundation/content/content_tables.h"
#include "platform/db/database.h"
#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <cmath>

PEL_TRACE_CHANNEL(player);

DATE MakePlayPosition(DWORD fileIndex, LONGLONG seconds) {
  return static_cast<double>(fileIndex) + static_cast<double>(seconds) / 86400.0;
}

void SplitPlayPosition(DATE value, DWORD* fileIndex, LONGLONG* seconds) {
  if (!(value > 0)) {
    *fileIndex = 0;
    *seconds = 0;
    return;
  }
  double days = std::floor(value);
  LONGLONG s = std::llround((value - days) * 86400.0);
  if (s >= 86400) {  // rounding up to the next day
    days += 1;
    s -= 86400;
  }
  *fileIndex = static_cast<DWORD>(days);
  *seconds = s;
}

HRESULT ReadContentState(CDBConnection& connection, DWORD contentId, ContentState* state) {
  ContentDataTable row;
  HRESULT hr = QueryContentRows(connection, row, "content_id", contentId, DBCOMPAREOPS_EQ);
  if (FAILED(hr)) return hr;
  hr = row.MoveNext();
  if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
  state->title = row.content_title;
  state->playPosition = row.play_position;
  state->tuner = row.tuner;
  state->statusFlag = row.status_flag;
  return S_OK;
}

HRESULT ClaimContent(CDBConnection& connection, DWORD contentId, std::int32_t device, bool countPlay) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  pel::db::CStatement statement;
  HRESULT hr = session->Prepare(
      "UPDATE content_data SET status_flag = status_flag | 1, tuner = ?1, view_last_date = ?2, "
      "play_times = play_times + ?3 WHERE content_id = ?4 AND tuner IN (-1, ?1)",
      statement);
  if (SUCCEEDED(hr)) hr = statement.BindInt32(1, device);
  if (SUCCEEDED(hr)) hr = statement.BindDate(2, COleDateTime::GetCurrentTime());
  if (SUCCEEDED(hr)) hr = statement.BindInt32(3, countPlay ? 1 : 0);
  if (SUCCEEDED(hr)) hr = statement.BindUInt32(4, contentId);
  if (SUCCEEDED(hr)) hr = statement.Step();
  if (FAILED(hr)) {
    PEL_TRACE(player, "content %u not claimed [%08x] %s", contentId, static_cast<unsigned>(hr),
              session->LastErrorText().c_str());
    return hr;
  }
  return session->Changes() == 1 ? S_OK : S_FALSE;
}

HRESULT ReleaseContent(CDBConnection& connection, DWORD contentId, const DATE* playPosition) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  pel::db::CStatement statement;
  HRESULT hr = session->Prepare(
      playPosition ? "UPDATE content_data SET status_flag = status_flag & ~1, "
                     "tuner = CASE WHEN status_flag & 2 THEN tuner ELSE -1 END, play_position = ?2 "
                     "WHERE content_id = ?1"
                   : "UPDATE content_data SET status_flag = status_flag & ~1, "
                     "tuner = CASE WHEN status_flag & 2 THEN tuner ELSE -1 END WHERE content_id = ?1",
      statement);
  if (SUCCEEDED(hr)) hr = statement.BindUInt32(1, contentId);
  if (SUCCEEDED(hr) && playPosition) hr = statement.BindDate(2, *playPosition);
  if (SUCCEEDED(hr)) hr = statement.Step();
  if (FAILED(hr)) PEL_TRACE(player, "content %u not released [%08x]", contentId, static_cast<unsigned>(hr));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT WritePlayPosition(CDBConnection& connection, DWORD contentId, DATE playPosition) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  pel::db::CStatement statement;
  HRESULT hr = session->Prepare("UPDATE content_data SET play_position = ?1 WHERE content_id = ?2", statement);
  if (SUCCEEDED(hr)) hr = statement.BindDate(1, playPosition);
  if (SUCCEEDED(hr)) hr = statement.BindUInt32(2, contentId);
  if (SUCCEEDED(hr)) hr = statement.Step();
  return FAILED(hr) ? hr : S_OK;
}
