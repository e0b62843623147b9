#include "scheduler/scheduler_db.h"

#include "platform/db/database.h"
#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(quillon);

namespace quillon {

int ResetRecordingMarks(std::string* failure) {
  const auto fail = [failure](const std::string& why) {
    const std::string text = pel::db::DatabasePath().string() + ": " + why;
    PEL_TRACE(quillon, "the recording marks cannot be reset: %s", text.c_str());
    if (failure) *failure = text;
    return -1;
  };
  pel::db::CConnection db;
  // The connection's open reads the file's header before anything is written, so a file
  // that is not a database is refused as it stands.
  if (FAILED(pel::db::OpenDatabase(db))) return fail("cannot be opened as the content database");
  pel::db::CStatement st;
  if (FAILED(db.Prepare("UPDATE content_data SET status_flag = 0, tuner = -1 WHERE status_flag <> 0 OR tuner <> -1",
                        st)) ||
      FAILED(st.Step())) {
    return fail(db.LastErrorText());
  }
  return db.Changes();
}

std::uint64_t RecordedBytesInFolder(const std::string& folder) {
  pel::db::CConnection db;
  if (folder.empty() || FAILED(pel::db::OpenDatabase(db))) return 0;
  pel::db::CStatement st;
  const std::string sql = std::string(
                              "SELECT f.file_size FROM file_data f JOIN content_data c ON c.content_id = f.content_id "
                              "WHERE c.import_form <> 1 AND f.file_uri LIKE ?") +
                          pel::db::kLikeEscape;
  if (FAILED(db.Prepare(sql, st)) || FAILED(st.BindText(1, pel::db::EscapeLike(folder) + "%"))) return 0;
  std::uint64_t sum = 0;
  while (st.Step() == S_OK) {
    const std::int64_t size = st.GetInt64(0);
    if (size > 0) sum += static_cast<std::uint64_t>(size);
  }
  return sum;
}

std::int32_t PresetOfChannelWord(const std::vector<CStationRecord>& stations, std::uint32_t word) {
  for (const auto& s : stations) {
    if (static_cast<std::uint32_t>(s.inputKind) == (word >> 16) && s.channel_number == (word & 0xFFFF)) {
      return s.preset_number;
    }
  }
  // A word of the preset kind names a preset: the station that holds it.
  if ((word >> 16) == static_cast<std::uint32_t>(kInputKindPreset)) {
    for (const auto& s : stations)
      if (s.preset_number > 0 && static_cast<std::uint32_t>(s.preset_number) == (word & 0xFFFF)) return s.preset_number;
  }
  return -1;
}

std::uint32_t ChannelWordOf(const CStationRecord& station) {
  return ((static_cast<std::uint32_t>(station.inputKind) & 0xFF) << 16) | (station.channel_number & 0xFFFF);
}

}  // namespace quillon
