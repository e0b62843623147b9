#include "foundation/content/content_service.h"

#include "foundation/content/content_host.h"
#include "foundation/content/content_tables.h"
#include "platform/win/paths.h"

void CContentService::ResetStaleRecordingFlags() {
  CDBConnection connection;
  ContentDataTable rows;
  if (FAILED(BuildSelectQuery(connection, rows, "content_id", 0, DBCOMPAREOPS_NE, "content_id", 0)))
    return;
  const std::int32_t device = ContentDeviceNumber();
  // Collected first: the rows are written back while the read goes on otherwise.
  std::vector<ContentDataTable> stale;
  while (rows.MoveNext() == S_OK) {
    if (rows.tuner == device || rows.tuner == -1) stale.push_back(rows);
  }
  rows.CloseRowset();
  for (auto& row : stale) {
    row.status_flag &= ~(kContentPlaying | kContentRecording);
    row.tuner = -1;
    row.WriteGroup(connection, 1);  // a row that cannot be written is skipped
  }
}

bool CContentService::ProbeContentTable() {
  CDBConnection connection;
  ContentDataTable rows;
  if (FAILED(BuildSelectQuery(connection, rows, "content_id", 0, DBCOMPAREOPS_NE, nullptr, 0)))
    return false;
  return rows.MoveNext() == S_OK;
}

void MakeThumbnailFolder(std::string& out) {
  const std::filesystem::path data = pel::EnsureFolderPath(pel::Folder::CommonAppData);
  out = pel::PathJoin(data.string(), "VELMORA\\PELORIN\\Thumbnail");
}

std::string ThumbnailPath(DWORD contentId) {
  std::string folder;
  MakeThumbnailFolder(folder);
  return pel::PathJoin(folder, std::to_string(contentId) + ".bmp");
}
