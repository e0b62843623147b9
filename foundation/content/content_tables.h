// The recorded-content tables as the viewer binds them: content_data (one row per
// recording), genre and sub_genre (names by number).
#pragma once

#include "foundation/db_connection.h"
#include "platform/db/rowset.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"
#include "platform/win/win_time.h"

#include <cstdint>
#include <string>

// status_flag bits of content_data.
inline constexpr DWORD kContentPlaying = 0x1;
inline constexpr DWORD kContentRecording = 0x2;
// import_form values.
inline constexpr DWORD kImportImported = 1;
inline constexpr DWORD kImportByHand = 2;
inline constexpr DWORD kImportScheduled = 3;
inline constexpr DWORD kImportScheduledWithLeave = 4;

// The content_data row. Binding groups: 0 the insert at registration, 1 the end of a
// recording and the start-up clean-up, 2 the player, 3 reading only.
class ContentDataTable : public pel::db::CRowClass {
 public:
  const char* GetTableName() const override { return "content_data"; }
  void MapColumns(pel::db::CColumnMap& map) override;

  // Inserts one row through group 0 (texts cut to their width less one, status_flag 2);
  // *contentId receives the new row's key, read back on the same connection.
  HRESULT Insert(CDBConnection& connection, const std::string& title, DWORD stationCode,
                 DWORD genreNo, DWORD subgenreNo, DWORD voiceMultiple, std::int32_t tunerNo,
                 const std::string& synopsisShort, const std::string& synopsisLong,
                 const COleDateTime& createdDate, DWORD importForm, const std::string& person,
                 const std::string& leaveCondition, DWORD* contentId);
  // Writes one group of the buffer into the row content_id; *changed the rows written.
  HRESULT WriteGroup(CDBConnection& connection, int group, int* changed = nullptr);

  DWORD content_id = 0;
  std::string content_title;     // 256
  std::string content_subtitle;  // 64
  DATE created_date = 0.0;
  DATE duration = 0.0;  // the length added to the zero date
  DWORD station_code = 0;
  DWORD genre_no = 0;
  DWORD subgenre_no = 0;
  std::string synopsis_short;  // 1024
  std::string synopsis_long;   // 1024
  DATE view_last_date = 0.0;
  DWORD status_flag = 0;
  std::int32_t tuner = -1;
  DWORD delete_rating = 0;
  DWORD import_form = 0;
  std::string thumbnail_uri;  // 260
  DWORD export_count = 0;
  DATE play_position = 0.0;
  DWORD export_times = 0;
  DWORD play_times = 0;
  DWORD voice_multiple = 0;
  std::string person;           // 64
  std::string leave_condition;  // 64
};

// "SELECT * FROM content_data WHERE <column> <op> <value>" on the row class.
HRESULT QueryContentRows(CDBConnection& connection, ContentDataTable& rows, const char* whereColumn,
                         DWORD value, DWORD compareCode);

class CGenreRow : public pel::db::CRowClass {
 public:
  const char* GetTableName() const override { return "genre"; }
  void MapColumns(pel::db::CColumnMap& map) override;
  // Rows whose column matches the name literally (its '%' and '_' are no wildcards).
  HRESULT QueryByName(CDBConnection& connection, const char* column, const std::string& name);
  // The row of that name, added when there is none; genre_no holds its number and the
  // rowset is closed.
  HRESULT LookupOrAdd(CDBConnection& connection, const std::string& name);

  DWORD genre_no = 0;
  std::string genre_name;  // 256
};

class CSubGenreRow : public pel::db::CRowClass {
 public:
  const char* GetTableName() const override { return "sub_genre"; }
  void MapColumns(pel::db::CColumnMap& map) override;
  // The row of that name under that genre, added when there is none.
  HRESULT LookupOrAdd(CDBConnection& connection, const std::string& name, DWORD genreNo);

  DWORD subgenre_no = 0;
  std::string subgenre_name;  // 256
  DWORD genre_no = 0;
};
