#include "engine/recorder/killed_recordings.h"

#include "foundation/content/content_host.h"
#include "foundation/content/content_tables.h"
#include "foundation/content/file_data_table.h"
#include "foundation/db_connection.h"
#include "platform/media/demuxer.h"
#include "platform/win/trace.h"

#include <filesystem>
#include <vector>

PEL_TRACE_CHANNEL(recorder);

namespace {

// The length of a recorded file in seconds as the demuxer reads it (0 when it cannot).
double FileSeconds(const std::string& path) {
  pel::media::CAvDemuxer demuxer;
  if (FAILED(demuxer.OpenFile(path))) return 0;
  return static_cast<double>(demuxer.Duration()) / 1e7;
}

}  // namespace

int RecoverKilledRecordings() {
  CDBConnection connection;
  ContentDataTable rows;
  if (FAILED(BuildSelectQuery(connection, rows, "content_id", 0, DBCOMPAREOPS_NE, "content_id", 0))) return 0;
  const std::int32_t device = ContentDeviceNumber();
  // Collected first: the rows are written back while the read goes on otherwise.
  std::vector<ContentDataTable> killed;
  while (rows.MoveNext() == S_OK)
    if ((rows.status_flag & kContentRecording) && (rows.tuner == device || rows.tuner == -1)) killed.push_back(rows);
  rows.CloseRowset();
  int recovered = 0;
  for (ContentDataTable& content : killed) {
    CFileDataTable files;
    if (FAILED(files.Query(connection, "content_id", content.content_id, DBCOMPAREOPS_EQ, "file_index", 0))) continue;
    std::vector<CFileDataTable> list;
    while (files.MoveNext() == S_OK) list.push_back(files);
    files.CloseRowset();
    double seconds = 0;
    for (CFileDataTable& file : list) {
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(file.file_uri, ec);
      if (ec) continue;  // the file is gone: its row stays as it is
      if (static_cast<LONGLONG>(bytes) != file.file_size) {
        file.file_size = static_cast<LONGLONG>(bytes);
        if (FAILED(file.WriteRow(connection))) PEL_TRACE(recorder, "the size of %s was not written", file.file_uri.c_str());
      }
      seconds += FileSeconds(file.file_uri);
    }
    if (seconds > 0 && content.duration * 86400.0 < seconds) content.duration = seconds / 86400.0;
    if (SUCCEEDED(content.WriteGroup(connection, 1))) ++recovered;
    PEL_TRACE(recorder, "content %u: recovered after its recording died (%zu files, %.2f s)", content.content_id,
              list.size(), seconds);
  }
  return recovered;
}
