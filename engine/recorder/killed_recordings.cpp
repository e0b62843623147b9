#include "engine/recorder/killed_recordings.h"

#include "foundation/content/content_host.h"
#include "foundation/content/content_record.h"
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

bool RowNames(CDBConnection& connection, const std::string& path) {
  CFileDataTable rows;
  // A row that cannot be read counts as one that names the file: nothing is removed then.
  if (FAILED(rows.QueryLike(connection, "file_uri", path))) return true;
  const bool named = rows.MoveNext() == S_OK;
  rows.CloseRowset();
  return named;
}

// Under a size limit the next file's name is held by an empty file from the start of each
// file on (CContentRecord::PrepareNextFile: the first number after the current file's whose
// file is not there yet). A recording that died leaves it behind: it is the first empty
// file after the last file's number that no row names, past the files that were there
// already. A file with bytes in it, or one a row names, is never removed.
void ReleaseReservedNextFile(CDBConnection& connection, const CFileDataTable& last) {
  const std::filesystem::path uri(last.file_uri);
  std::string stem = uri.stem().string();
  const std::string extension = uri.extension().string();
  if (last.file_index != 0) {
    const std::string suffix = "(" + std::to_string(last.file_index + 1) + ")";
    if (stem.size() <= suffix.size() || stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0) return;
    stem.erase(stem.size() - suffix.size());
  }
  for (DWORD n = last.file_index + 2; n < last.file_index + 2 + kUniqueNameCandidates; ++n) {
    const std::filesystem::path next = uri.parent_path() / (stem + "(" + std::to_string(n) + ")" + extension);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(next, ec);
    if (ec || !std::filesystem::exists(status)) return;  // no name was reserved in this folder
    if (!std::filesystem::is_regular_file(status)) continue;
    const auto bytes = std::filesystem::file_size(next, ec);
    if (ec) return;
    if (bytes != 0) continue;  // a file that was there already: the reservation skipped it
    if (RowNames(connection, next.string())) return;
    if (std::filesystem::remove(next, ec))
      PEL_TRACE(recorder, "%s: the empty next file of a recording that died was removed", next.c_str());
    return;
  }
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
    if (!list.empty()) ReleaseReservedNextFile(connection, list.back());
    if (seconds > 0 && content.duration * 86400.0 < seconds) content.duration = seconds / 86400.0;
    if (SUCCEEDED(content.WriteGroup(connection, 1))) ++recovered;
    PEL_TRACE(recorder, "content %u: recovered after its recording died (%zu files, %.2f s)", content.content_id,
              list.size(), seconds);
  }
  return recovered;
}
