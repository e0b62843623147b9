// The viewer's access to file_data: one row per file of a recording (a split recording
// has several rows with one content_id and rising file_index).
#pragma once

#include "foundation/db_connection.h"
#include "platform/db/rowset.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>

class CFileDataTable : public pel::db::CRowClass {
 public:
  const char* GetTableName() const override { return "file_data"; }
  // Accessor 0: every column but file_no and aspect_rate (the insert group);
  // accessor 1: file_no and aspect_rate.
  void MapColumns(pel::db::CColumnMap& map) override;

  // "SELECT * FROM file_data WHERE <column> <op> <value>" ("!=" for code 7, else "="),
  // ordered when an order column is given; binds the rowset (the caller moves with MoveNext).
  HRESULT Query(CDBConnection& connection, const char* whereColumn, DWORD value, DWORD compareCode,
                const char* orderColumn = nullptr, DWORD descending = 0);
  // Rows whose column matches the LIKE pattern, passed as a bound parameter (its own
  // wildcards are the caller's; use pel::db::EscapeLike for literal parts).
  HRESULT QueryLike(CDBConnection& connection, const char* column, const std::string& pattern);
  // One new row from the arguments (texts cut to 259, 63, 63, 63 bytes); *fileNo receives
  // the new row's key, read back on the same connection.
  HRESULT Insert(CDBConnection& connection, DWORD contentId, const std::string& fileUri,
                 const std::string& fileFormat, const std::string& codecVideo,
                 const std::string& codecAudio, DWORD videoWidth, DWORD videoHeight,
                 DWORD videoBitrate, DWORD audioBitrate, DWORD frameRate, DWORD sampleFrequency,
                 DWORD samplingRate, DWORD channelCount, DWORD fileIndex, LONGLONG fileSize,
                 DWORD* fileNo);
  // Writes accessor 0 of the buffer into the row file_no; *changed the rows written.
  HRESULT WriteRow(CDBConnection& connection, int* changed = nullptr);

  // The recorded bytes of every file below the folder (the folder's own wildcards match
  // only themselves), files of imported contents (import_form 1) and files whose content
  // row is gone left out. 0 when the database cannot be read.
  static LONGLONG GetFolderUsage(CDBConnection& connection, const std::string& folder);

  DWORD file_no = 0;
  DWORD content_id = 0;
  std::string file_uri;     // 260
  std::string file_format;  // 64
  std::string codec_video;  // 64
  std::string codec_audio;  // 64
  DWORD video_width = 0;
  DWORD video_height = 0;
  DWORD video_bitrate = 0;
  DWORD audio_bitrate = 0;
  DWORD frame_rate = 0;
  DWORD aspect_rate = 0;
  DWORD sampling_rate = 0;
  DWORD sample_frequency = 0;
  DWORD channel_count = 0;
  DWORD file_index = 0;
  LONGLONG file_size = 0;
};
