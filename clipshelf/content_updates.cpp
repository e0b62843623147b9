// The write operations of CContentDB.
#include "clipshelf/content_db.h"

#include "foundation/content/content_service.h"

#include <set>

namespace {

// Runs one statement on an open connection; rows it gives go to onRow.
HRESULT Run(pel::db::CConnection& connection, const CSqlStatement& s,
            const std::function<void(pel::db::CStatement&)>& onRow = {}) {
  pel::db::CStatement st;
  HRESULT hr = connection.Prepare(s.Sql(), st);
  if (SUCCEEDED(hr)) hr = s.BindTo(st);
  while (SUCCEEDED(hr)) {
    hr = st.Step();
    if (hr != S_OK) break;
    if (onRow) onRow(st);
  }
  return FAILED(hr) ? hr : S_OK;
}

bool AddDate(CSqlStatement& s, DATE date) {
  const std::string text = pel::db::DateToColumn(date);
  if (text.empty()) return false;
  s.Text(text);
  return true;
}

}  // namespace

HRESULT CContentDB::CreateContent(const ContentInfo& content, const ContentFileInfo& file, std::int32_t* newId) {
  Close();
  HRESULT hr = QueryCreate("content_data");
  if (FAILED(hr)) return hr;
  // The content row, its first file and its thumbnail path hold together: either all
  // three are written or none.
  pel::db::CTransaction transaction(m_connection);
  hr = transaction.Begin();
  LONGLONG key = 0;
  if (SUCCEEDED(hr)) hr = AddNew();
  if (SUCCEEDED(hr)) {
    SetFieldText("content_title", content.content_title);
    SetFieldText("content_subtitle", content.content_subtitle);
    hr = SetFieldDate("created_date", content.created_date);
    if (SUCCEEDED(hr)) hr = SetFieldDate("duration", content.duration);
    SetField("genre_no", kImportGenre);
    SetField("subgenre_no", kImportSubgenre);
    SetField("status_flag", content.status_flag);
    SetField("delete_rating", content.delete_rating);
    SetFieldText("thumbnail_uri", content.thumbnail_uri);
    SetField("import_form", content.import_form);
    SetField("play_times", content.play_times);
  }
  if (SUCCEEDED(hr)) hr = Update(&key);
  if (SUCCEEDED(hr)) {
    m_createTable = "file_data";
    hr = AddNew();
  }
  if (SUCCEEDED(hr)) {
    SetField("content_id", key);
    SetFieldText("file_format", content.file_format);
    SetFieldText("codec_video", file.codec_video);
    SetFieldText("codec_audio", file.codec_audio);
    SetField("video_height", file.video_height);
    SetField("video_width", file.video_width);
    SetField("audio_bitrate", file.audio_bitrate);
    SetField("video_bitrate", file.video_bitrate);
    SetField("sampling_rate", file.sampling_rate);
    SetField("sample_frequency", file.sample_frequency);
    SetField("file_index", 1);
    SetField("frame_rate", file.frame_rate);
    SetField("aspect_rate", file.aspect_rate);
    SetField("channel_count", file.channel_count);
    SetFieldText("file_uri", file.file_uri);
    SetField("file_size", file.file_size);
    hr = Update();
  }
  if (SUCCEEDED(hr)) {
    CSqlStatement thumb("UPDATE content_data SET thumbnail_uri = ");
    thumb.Text(ThumbnailPath(static_cast<DWORD>(key))).Add(" WHERE content_id = ").Int(key);
    hr = Run(m_connection, thumb);
  }
  if (SUCCEEDED(hr)) hr = transaction.Commit();
  if (FAILED(hr)) {
    ReportError(hr, "create content");
    transaction.Rollback();
    Close();
    return hr;
  }
  if (newId) *newId = static_cast<std::int32_t>(key);
  return Close();
}

HRESULT CContentDB::UpdateContent(const ContentInfo& content, const ContentFileInfo& file, DWORD mask) {
  CSqlStatement s("UPDATE content_data SET ");
  bool any = false;
  bool dateOk = true;
  auto col = [&](const char* name) -> CSqlStatement& {
    s.Add(any ? ", " : "").Add(name).Add(" = ");
    any = true;
    return s;
  };
  if (mask & UPDATE_TITLE) col("content_title").Text(content.content_title);
  if (mask & UPDATE_SUBTITLE) col("content_subtitle").Text(content.content_subtitle);
  if (mask & UPDATE_CREATED_DATE) dateOk = AddDate(col("created_date"), content.created_date) && dateOk;
  if (mask & UPDATE_DURATION) dateOk = AddDate(col("duration"), content.duration) && dateOk;
  if (mask & UPDATE_GENRE) col("genre_no").Int(file.genre_no);
  if (mask & UPDATE_SUBGENRE) col("subgenre_no").Int(file.subgenre_no);
  if (mask & UPDATE_SYNOPSIS_SHORT) col("synopsis_short").Text(content.synopsis_short);
  if (mask & UPDATE_SYNOPSIS_LONG) col("synopsis_long").Text(content.synopsis_long);
  if (mask & UPDATE_STATUS_FLAG) col("status_flag").Int(content.status_flag);
  if (mask & UPDATE_DELETE_RATING) col("delete_rating").Int(content.delete_rating);
  if (mask & UPDATE_THUMBNAIL) col("thumbnail_uri").Text(content.thumbnail_uri);
  if (mask & UPDATE_IMPORT_FORM) col("import_form").Int(content.import_form);
  if (mask & UPDATE_PLAY_TIMES) col("play_times").Int(content.play_times);
  if (!dateOk) return DB_E_CANTCONVERTVALUE;
  if (!any) {
    // Nothing to write: the row stays as it is, but the database is still asked.
    CSqlStatement probe("SELECT content_id FROM content_data WHERE content_id = ");
    probe.Int(content.content_id);
    return ForEachRow(probe, [] { return S_OK; });
  }
  s.Add(" WHERE content_id = ").Int(content.content_id);
  Close();
  return QueryExecute(&s);
}

HRESULT CContentDB::UpdateContentFilePath(std::int32_t fileNo, const std::string& path) {
  CSqlStatement s("UPDATE file_data SET file_uri = ");
  s.Text(path).Add(" WHERE file_no = ").Int(fileNo);
  Close();
  return QueryExecute(&s);
}

HRESULT CContentDB::UpdateContentThumbnailPath(std::int32_t contentId, const std::string& path) {
  CSqlStatement s("UPDATE content_data SET thumbnail_uri = ");
  s.Text(path).Add(" WHERE content_id = ").Int(contentId);
  Close();
  return QueryExecute(&s);
}

HRESULT CContentDB::UpdateContentRating(std::int32_t rating, const std::vector<ContentCondition>& conditions) {
  if (conditions.empty()) return E_FAIL;
  CSqlStatement s("UPDATE content_data SET delete_rating = ");
  s.Int(rating);
  bool hasWhere = false;
  for (const ContentCondition& c : conditions) AppendConditionClauses(c, s, ClauseTables::ContentOnly, hasWhere, " OR ");
  if (!hasWhere) return E_FAIL;  // no condition names anything
  Close();
  return QueryExecute(&s);
}

HRESULT CContentDB::DeleteFileRows(const std::vector<ContentCondition>& conditions) {
  std::set<std::int64_t> ids;
  CSqlStatement select("SELECT DISTINCT content_id FROM file_data");
  bool hasWhere = false;
  for (const ContentCondition& c : conditions) AppendConditionClauses(c, select, ClauseTables::FileOnly, hasWhere, " OR ");
  if (!hasWhere) return E_FAIL;
  HRESULT hr = Run(m_connection, select, [&](pel::db::CStatement& st) { ids.insert(st.GetInt64(0)); });
  if (SUCCEEDED(hr)) {
    CSqlStatement del("DELETE FROM file_data");
    bool w = false;
    for (const ContentCondition& c : conditions) AppendConditionClauses(c, del, ClauseTables::FileOnly, w, " OR ");
    hr = Run(m_connection, del);
  }
  if (SUCCEEDED(hr) && !ids.empty()) {
    // Only the contents of the rows just deleted: a content that another program is
    // adding at this moment (its content row written, its file row not yet) stays.
    CSqlStatement sweep("DELETE FROM content_data WHERE content_id IN (");
    bool first = true;
    for (std::int64_t id : ids) {
      sweep.Add(first ? "" : ", ").Int(id);
      first = false;
    }
    sweep.Add(") AND content_id NOT IN (SELECT DISTINCT content_id FROM file_data)");
    hr = Run(m_connection, sweep);
  }
  return hr;
}

HRESULT CContentDB::DeleteContent(const std::vector<ContentCondition>& conditions) {
  if (conditions.empty()) return E_FAIL;
  bool names = false;
  for (const ContentCondition& c : conditions) names = names || c.flags != 0;
  if (!names) return E_FAIL;
  Close();
  HRESULT hr = OpenConnection();
  if (FAILED(hr)) return hr;
  pel::db::CTransaction transaction(m_connection);
  hr = transaction.Begin();
  if (SUCCEEDED(hr)) hr = DeleteFileRows(conditions);
  if (SUCCEEDED(hr)) hr = transaction.Commit();
  if (FAILED(hr)) {
    ReportError(hr, "delete content");
    transaction.Rollback();
    Close();
    return hr;
  }
  return Close();
}

HRESULT CContentDB::MoveContentFileRows(const std::vector<ContentCondition>& replaced,
                                        const std::vector<std::pair<std::int32_t, std::string>>& newPaths) {
  Close();
  HRESULT hr = OpenConnection();
  if (FAILED(hr)) return hr;
  pel::db::CTransaction transaction(m_connection);
  hr = transaction.Begin();
  if (SUCCEEDED(hr) && !replaced.empty()) hr = DeleteFileRows(replaced);
  for (const auto& [fileNo, path] : newPaths) {
    if (FAILED(hr)) break;
    CSqlStatement s("UPDATE file_data SET file_uri = ");
    s.Text(path).Add(" WHERE file_no = ").Int(fileNo);
    hr = Run(m_connection, s);
  }
  if (SUCCEEDED(hr)) hr = transaction.Commit();
  if (FAILED(hr)) {
    ReportError(hr, "move file rows");
    transaction.Rollback();
    Close();
    return hr;
  }
  return Close();
}
