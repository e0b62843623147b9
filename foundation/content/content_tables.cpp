#include "foundation/content/content_tables.h"

#include "platform/db/database.h"

#include <utility>

void ContentDataTable::MapColumns(pel::db::CColumnMap& map) {
  map.Text("content_title", content_title, 256, 0);
  map.Date("created_date", created_date, 0);
  map.UInt32("station_code", station_code, 0);
  map.UInt32("genre_no", genre_no, 0);
  map.UInt32("subgenre_no", subgenre_no, 0);
  map.UInt32("status_flag", status_flag, 0);
  map.UInt32("voice_multiple", voice_multiple, 0);
  map.Int32("tuner", tuner, 0);
  map.UInt32("import_form", import_form, 0);
  map.Text("synopsis_short", synopsis_short, 1024, 0);
  map.Text("synopsis_long", synopsis_long, 1024, 0);
  map.Text("person", person, 64, 0);
  map.Text("leave_condition", leave_condition, 64, 0);

  map.Date("duration", duration, 1);
  map.UInt32("status_flag", status_flag, 1);
  map.Int32("tuner", tuner, 1);
  map.Date("play_position", play_position, 1);
  map.Text("thumbnail_uri", thumbnail_uri, 260, 1);

  map.UInt32("status_flag", status_flag, 2);
  map.Int32("tuner", tuner, 2);
  map.Date("view_last_date", view_last_date, 2);
  map.UInt32("play_times", play_times, 2);

  map.UInt32("content_id", content_id, 3);
  map.Text("content_subtitle", content_subtitle, 64, 3);
  map.UInt32("delete_rating", delete_rating, 3);
  map.UInt32("export_count", export_count, 3);
  map.UInt32("export_times", export_times, 3);
}

HRESULT ContentDataTable::Insert(CDBConnection& connection, const std::string& title,
                                 DWORD stationCode, DWORD genreNo, DWORD subgenreNo,
                                 DWORD voiceMultiple, std::int32_t tunerNo,
                                 const std::string& synopsisShort, const std::string& synopsisLong,
                                 const COleDateTime& createdDate, DWORD importForm,
                                 const std::string& personList, const std::string& leaveCondition,
                                 DWORD* contentId) {
  if (contentId) *contentId = 0;
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  ClearRow();
  content_title = title;
  created_date =
      createdDate.GetStatus() == COleDateTime::valid ? static_cast<DATE>(createdDate) : 0.0;
  station_code = stationCode;
  genre_no = genreNo;
  subgenre_no = subgenreNo;
  status_flag = kContentRecording;
  voice_multiple = voiceMultiple;
  tuner = tunerNo;
  import_form = importForm;
  synopsis_short = synopsisShort;
  synopsis_long = synopsisLong;
  person = personList;
  leave_condition = leaveCondition;
  LONGLONG key = 0;
  const HRESULT hr = CRowClass::Insert(*session, 0, &key);
  if (FAILED(hr)) return hr;
  content_id = static_cast<DWORD>(key);
  if (contentId) *contentId = content_id;
  return S_OK;
}

HRESULT ContentDataTable::WriteGroup(CDBConnection& connection, int group, int* changed) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  return Update(*session, group, "content_id", content_id, changed);
}

HRESULT QueryContentRows(CDBConnection& connection, ContentDataTable& rows, const char* whereColumn,
                         DWORD value, DWORD compareCode) {
  return BuildSelectQuery(connection, rows, whereColumn, value, compareCode, nullptr, 0);
}

namespace {

// A statement over the connection with its text parameters bound; E_FAIL without a session.
HRESULT PrepareBound(CDBConnection& connection, const std::string& sql, pel::db::CStatement& st) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  return session->Prepare(sql, st);
}

// The first row of an opened look-up, or a new row that fill() describes: key receives
// the row's number either way (0 after a failure). The rowset is let go at once: a
// statement left open would hold a read transaction that the insert on this connection
// could not turn into a write.
template <typename Fill>
HRESULT FirstOrInsert(CDBConnection& connection, pel::db::CRowClass& row, HRESULT opened, DWORD& key, Fill fill) {
  if (FAILED(opened)) return opened;
  HRESULT hr = row.MoveNext();
  row.CloseRowset();
  if (hr == S_OK) return S_OK;
  if (FAILED(hr)) {
    key = 0;
    return hr;
  }
  row.ClearRow();
  fill();
  LONGLONG added = 0;
  hr = row.Insert(*connection.Session(), 0, &added);
  key = SUCCEEDED(hr) ? static_cast<DWORD>(added) : 0;
  return hr;
}

}  // namespace

void CGenreRow::MapColumns(pel::db::CColumnMap& map) {
  map.Text("genre_name", genre_name, 256, 0);
  map.UInt32("genre_no", genre_no, 1);
}

HRESULT CGenreRow::QueryByName(CDBConnection& connection, const char* column,
                               const std::string& name) {
  if (!pel::db::IsSqlName(column)) return E_INVALIDARG;
  pel::db::CStatement st;
  HRESULT hr = PrepareBound(connection,
                            std::string("SELECT * FROM genre WHERE ") + column + " LIKE ?" +
                                pel::db::kLikeEscape + " ORDER BY genre_no",
                            st);
  if (SUCCEEDED(hr)) hr = st.BindText(1, pel::db::EscapeLike(name));
  if (FAILED(hr)) {
    CloseRowset();
    return hr;
  }
  return OpenRowset(std::move(st));
}

HRESULT CGenreRow::LookupOrAdd(CDBConnection& connection, const std::string& name) {
  genre_no = 0;
  const HRESULT found = QueryByName(connection, "genre_name", name);
  return FirstOrInsert(connection, *this, found, genre_no, [&] { genre_name = name; });
}

void CSubGenreRow::MapColumns(pel::db::CColumnMap& map) {
  map.Text("subgenre_name", subgenre_name, 256, 0);
  map.UInt32("genre_no", genre_no, 0);
  map.UInt32("subgenre_no", subgenre_no, 1);
}

HRESULT CSubGenreRow::LookupOrAdd(CDBConnection& connection, const std::string& name,
                                  DWORD genreNo) {
  subgenre_no = 0;
  pel::db::CStatement st;
  HRESULT hr = PrepareBound(connection,
                            std::string("SELECT * FROM sub_genre WHERE subgenre_name LIKE ?") +
                                pel::db::kLikeEscape + " AND genre_no = ? ORDER BY subgenre_no",
                            st);
  if (SUCCEEDED(hr)) hr = st.BindText(1, pel::db::EscapeLike(name));
  if (SUCCEEDED(hr)) hr = st.BindUInt32(2, genreNo);
  if (SUCCEEDED(hr)) hr = OpenRowset(std::move(st));
  if (FAILED(hr)) CloseRowset();
  return FirstOrInsert(connection, *this, hr, subgenre_no, [&] {
    subgenre_name = name;
    genre_no = genreNo;
  });
}
