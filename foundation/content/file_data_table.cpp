#include "foundation/content/file_data_table.h"

#include "platform/db/database.h"

void CFileDataTable::MapColumns(pel::db::CColumnMap& map) {
  map.UInt32("content_id", content_id, 0);
  map.Text("file_uri", file_uri, 260, 0);
  map.Text("file_format", file_format, 64, 0);
  map.Text("codec_video", codec_video, 64, 0);
  map.Text("codec_audio", codec_audio, 64, 0);
  map.UInt32("video_width", video_width, 0);
  map.UInt32("video_height", video_height, 0);
  map.UInt32("video_bitrate", video_bitrate, 0);
  map.UInt32("audio_bitrate", audio_bitrate, 0);
  map.UInt32("sampling_rate", sampling_rate, 0);
  map.UInt32("sample_frequency", sample_frequency, 0);
  map.UInt32("file_index", file_index, 0);
  map.Int64("file_size", file_size, 0);
  map.UInt32("frame_rate", frame_rate, 0);
  map.UInt32("channel_count", channel_count, 0);
  map.UInt32("file_no", file_no, 1);
  map.UInt32("aspect_rate", aspect_rate, 1);
}

HRESULT CFileDataTable::Query(CDBConnection& connection, const char* whereColumn, DWORD value,
                              DWORD compareCode, const char* orderColumn, DWORD descending) {
  return BuildSelectQuery(connection, *this, whereColumn, value, compareCode, orderColumn,
                          descending);
}

HRESULT CFileDataTable::QueryLike(CDBConnection& connection, const char* column,
                                  const std::string& pattern) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  if (!pel::db::IsSqlName(column)) return E_INVALIDARG;
  pel::db::CStatement statement;
  HRESULT hr = session->Prepare(
      std::string("SELECT * FROM file_data WHERE ") + column + " LIKE ?" + pel::db::kLikeEscape,
      statement);
  if (SUCCEEDED(hr)) hr = statement.BindText(1, pattern);
  if (FAILED(hr)) {
    CloseRowset();
    return hr;
  }
  return OpenRowset(std::move(statement));
}

HRESULT CFileDataTable::Insert(CDBConnection& connection, DWORD contentId,
                               const std::string& fileUri, const std::string& fileFormat,
                               const std::string& codecVideo, const std::string& codecAudio,
                               DWORD videoWidth, DWORD videoHeight, DWORD videoBitrate,
                               DWORD audioBitrate, DWORD frameRate, DWORD sampleFrequency,
                               DWORD samplingRate, DWORD channelCount, DWORD fileIndex,
                               LONGLONG fileSize, DWORD* fileNo) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  ClearRow();
  content_id = contentId;
  file_uri = fileUri;
  file_format = fileFormat;
  codec_video = codecVideo;
  codec_audio = codecAudio;
  video_width = videoWidth;
  video_height = videoHeight;
  video_bitrate = videoBitrate;
  audio_bitrate = audioBitrate;
  frame_rate = frameRate;
  sample_frequency = sampleFrequency;
  sampling_rate = samplingRate;
  channel_count = channelCount;
  file_index = fileIndex;
  file_size = fileSize;
  LONGLONG key = 0;
  const HRESULT hr = CRowClass::Insert(*session, 0, &key);
  if (FAILED(hr)) return hr;
  file_no = static_cast<DWORD>(key);
  if (fileNo) *fileNo = file_no;
  return S_OK;
}

HRESULT CFileDataTable::WriteRow(CDBConnection& connection, int* changed) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  return Update(*session, 0, "file_no", file_no, changed);
}

LONGLONG CFileDataTable::GetFolderUsage(CDBConnection& connection, const std::string& folder) {
  pel::db::CConnection* session = connection.Session();
  if (!session) return 0;
  // Every file below the folder: the folder literally, a separator, then anything.
  std::string pattern = pel::db::EscapeLike(folder);
  if (folder.empty() || folder.back() != '/') pattern += '/';
  pattern += '%';
  // A file counts once, with its content row present and not imported.
  pel::db::CStatement st;
  if (FAILED(
          session->Prepare(std::string("SELECT f.file_size FROM file_data f JOIN content_data c "
                                       "ON c.content_id = f.content_id WHERE f.file_uri LIKE ?") +
                               pel::db::kLikeEscape + " AND c.import_form != 1",
                           st)) ||
      FAILED(st.BindText(1, pattern)))
    return 0;
  LONGLONG sum = 0;
  while (st.Step() == S_OK) sum += st.GetInt64(0);
  return sum;
}
