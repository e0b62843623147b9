// The read operations of CContentDB.
#include "clipshelf/content_db.h"

#include <cstdio>

namespace {

// Each reader's HRESULT; the first failure ends the row.
#define READ(expr)                 \
  do {                             \
    const HRESULT hr_ = (expr);    \
    if (FAILED(hr_)) return hr_;   \
  } while (0)

}  // namespace

// Works in two passes because the object holds one connection and one rowset: ForEachRow first
// collects every line, and only then does GetStationInfo run statements of its own. A failure in
// the first pass leaves out untouched; one in the second leaves the lines already moved there.
HRESULT CContentDB::GetContent(std::list<ContentInfo>* out, const CategoryFilter* filter,
                               const ContentCondition* condition) {
  if (!out) return E_POINTER;
  CSqlStatement statement;
  // A CATEGORY_NONE or CATEGORY_GROUP filter yields no statement and ends here with E_FAIL. A null
  // filter is accepted and restricts nothing.
  if (!BuildContentListStatement(filter, condition, Now(), statement)) return E_FAIL;
  std::vector<std::pair<ContentInfo, std::int32_t>> rows;
  HRESULT hr = ForEachRow(statement, [&]() -> HRESULT {
    ContentInfo c;
    std::int32_t station = 0;
    READ(GetFieldInt("content_id", c.content_id));
    READ(GetFieldText("content_title", c.content_title));
    READ(GetFieldTextOr("content_subtitle", c.content_subtitle, {}));
    READ(GetFieldByte("status_flag", c.status_flag));
    READ(GetFieldInt("import_form", c.import_form));
    READ(GetFieldInt("play_times", c.play_times));
    READ(GetFieldDateOr("created_date", c.created_date, 0.0));
    READ(GetFieldDateOr("duration", c.duration, 0.0));
    // A NULL code reads as 0, the value that makes the second pass skip the lookup and keep preset
    // 0 and an empty station name.
    READ(GetFieldIntOr("station_code", station, 0));
    READ(GetFieldText("genre_name", c.genre_name));
    READ(GetFieldText("subgenre_name", c.subgenre_name));
    READ(GetFieldText("file_format", c.file_format));
    READ(GetFieldText("codec_video", c.codec_video));
    READ(GetFieldTextOr("thumbnail_uri", c.thumbnail_uri, {}));
    READ(GetFieldTextOr("synopsis_short", c.synopsis_short, {}));
    READ(GetFieldTextOr("synopsis_long", c.synopsis_long, {}));
    READ(GetFieldInt("delete_rating", c.delete_rating));
    // ContentInfo has no field for the station code, so the code travels beside the record until
    // the second pass.
    rows.emplace_back(std::move(c), station);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The station pass: rows reach the output only here, each after its station.
  std::map<std::int32_t, std::pair<std::int32_t, std::string>> stations;
  for (auto& [content, code] : rows) {
    if (code != 0) {
      // Each code is looked up once per call: 200 lines from 5 stations cost 5 more statements. A
      // successful lookup without a row is remembered too, as preset 0 and an empty name.
      auto it = stations.find(code);
      if (it == stations.end()) {
        std::pair<std::int32_t, std::string> s{0, {}};
        hr = GetStationInfo(code, &s.first, &s.second);
        if (FAILED(hr)) return hr;
        it = stations.emplace(code, std::move(s)).first;
      }
      content.preset_number = it->second.first;
      content.station_name = it->second.second;
    }
    out->push_back(std::move(content));
  }
  return hr;
}

// Takes the first row and lets others pass. Both columns go into locals first, so a failed read
// changes neither output; without a matching row the outputs also keep what the caller put there.
// Either pointer may be null.
HRESULT CContentDB::GetStationInfo(std::int32_t stationCode, std::int32_t* presetNumber, std::string* stationName) {
  CSqlStatement statement;
  if (!BuildStationStatement(stationCode, statement)) return E_FAIL;
  bool first = true;
  return ForEachRow(statement, [&]() -> HRESULT {
    if (!first) return S_OK;
    first = false;
    std::int32_t preset = 0;
    std::string name;
    READ(GetFieldInt("preset_number", preset));
    READ(GetFieldText("station_name", name));
    if (presetNumber) *presetNumber = preset;
    if (stationName) *stationName = name;
    return S_OK;
  });
}

// The folder only picks the drive: "/home/u/Videos" gives the total for "/home". A relative or
// empty path has no drive and ends with E_FAIL. Imported files are not counted.
HRESULT CContentDB::GetStorageUsage(std::int64_t* total, const std::string& folder) {
  if (!total) return E_POINTER;
  CSqlStatement statement;
  if (!BuildDriveUsageStatement(folder, statement)) return E_FAIL;
  bool first = true;
  return ForEachRow(statement, [&]() -> HRESULT {
    if (!first) return S_OK;
    first = false;
    std::int64_t v = 0;
    READ(GetFieldInt64("total_size", v));
    *total = v;
    return S_OK;
  });
}

// Needs no join, since ContentOnly turns a path condition into a subselect. The statement has no
// order, so the condition should name a single content. A NULL tuner is reported as -1; without a
// match *tuner keeps its old value.
HRESULT CContentDB::GetContentTuner(std::int32_t* tuner, const ContentCondition& condition) {
  if (!tuner) return E_POINTER;
  CSqlStatement statement("SELECT tuner FROM content_data t_cd");
  bool hasWhere = false;
  AppendConditionClauses(condition, statement, ClauseTables::ContentOnly, hasWhere, " AND ");
  bool first = true;
  return ForEachRow(statement, [&]() -> HRESULT {
    if (!first) return S_OK;
    first = false;
    std::int32_t v = -1;
    READ(GetFieldIntOr("tuner", v, -1));
    *tuner = v;
    return S_OK;
  });
}

// Uses the same joins and clauses as GetContent, so the number is that of the list's lines: a
// content with three files counts once.
HRESULT CContentDB::GetContentCount(std::int32_t* count, const CategoryFilter* filter,
                                    const ContentCondition* condition) {
  if (!count) return E_POINTER;
  CSqlStatement statement;
  if (!BuildContentCountStatement(filter, condition, Now(), statement)) return E_FAIL;
  bool first = true;
  return ForEachRow(statement, [&]() -> HRESULT {
    if (!first) return S_OK;
    first = false;
    std::int32_t v = 0;
    READ(GetFieldInt("content_num", v));
    *count = v;
    return S_OK;
  });
}

// Gives one path per file, and for a path condition only that file, not the other parts. If the
// condition matches several contents, their parts mix, because file_index sorts before anything
// that tells the contents apart.
HRESULT CContentDB::GetContentFilePath(std::vector<std::string>* out, const ContentCondition& condition) {
  if (!out) return E_POINTER;
  CSqlStatement statement(
      "SELECT t_fd.file_uri AS file_uri FROM content_data t_cd INNER JOIN file_data t_fd ON t_cd.content_id = "
      "t_fd.content_id");
  bool hasWhere = false;
  AppendConditionClauses(condition, statement, ClauseTables::Joined, hasWhere, " AND ");
  // The parts of a recording in the order they were written: the first path is the
  // recording's first part.
  statement.Add(" ORDER BY t_fd.file_index, t_fd.file_no");
  return ForEachRow(statement, [&]() -> HRESULT {
    std::string path;
    READ(GetFieldText("file_uri", path));
    out->push_back(std::move(path));
    return S_OK;
  });
}

HRESULT CContentDB::GetContentDetail(std::vector<ContentFileInfo>* out, const ContentCondition& condition) {
  if (!out) return E_POINTER;
  CSqlStatement statement;
  if (!BuildFileDetailStatement(condition, statement)) return E_FAIL;
  return ForEachRow(statement, [&]() -> HRESULT {
    ContentFileInfo f;
    READ(GetFieldInt("file_no", f.file_no));
    READ(GetFieldText("codec_video", f.codec_video));
    READ(GetFieldText("codec_audio", f.codec_audio));
    // The fallbacks here and for aspect_rate repeat the initial values in ContentFileInfo; change
    // them together.
    READ(GetFieldByteOr("voice_multiple", f.voice_multiple, 1));
    READ(GetFieldInt("genre_no", f.genre_no));
    READ(GetFieldInt("subgenre_no", f.subgenre_no));
    READ(GetFieldIntOr("video_height", f.video_height, 0));
    READ(GetFieldIntOr("video_width", f.video_width, 0));
    READ(GetFieldIntOr("video_bitrate", f.video_bitrate, 0));
    READ(GetFieldIntOr("audio_bitrate", f.audio_bitrate, 0));
    READ(GetFieldIntOr("sample_frequency", f.sample_frequency, 0));
    READ(GetFieldIntOr("sampling_rate", f.sampling_rate, 0));
    READ(GetFieldIntOr("frame_rate", f.frame_rate, 0));
    READ(GetFieldByteOr("aspect_rate", f.aspect_rate, 3));
    READ(GetFieldShortOr("channel_count", f.channel_count, 0));
    READ(GetFieldText("file_uri", f.file_uri));
    READ(GetFieldInt64("file_size", f.file_size));
    out->push_back(std::move(f));
    return S_OK;
  });
}

// Walks the rowset itself instead of using ForEachRow, because kAllTitles goes in between a
// successful QuerySelect and the first row: it is there when no title matches and absent when the
// statement fails. DISTINCT folds equal titles, and the several files of one content, into one
// entry.
HRESULT CContentDB::GetTitleList(std::vector<std::string>* out, const CategoryFilter& filter) {
  if (!out) return E_POINTER;
  // The join serves the location clause, which reads t_fd.file_uri; it also leaves out contents
  // without files.
  CSqlStatement statement(
      "SELECT DISTINCT t_cd.content_title AS content_title FROM content_data t_cd INNER JOIN file_data t_fd ON "
      "t_cd.content_id = t_fd.content_id");
  bool hasWhere = false;
  AppendFilterClauses(filter, statement, hasWhere, Now());
  statement.Add(" ORDER BY t_cd.content_title");
  Close();
  HRESULT hr = QuerySelect(&statement);
  if (FAILED(hr)) return hr;
  // The choice of every title comes first, as soon as the statement has run.
  out->push_back(kAllTitles);
  while (!IsEOF()) {
    std::string title;
    hr = GetFieldText("content_title", title);
    if (SUCCEEDED(hr)) {
      out->push_back(std::move(title));
      hr = MoveNext();
    }
    // Reached after a failed read as well as a failed MoveNext. The result of Close is dropped so
    // that the caller gets the first error.
    if (FAILED(hr)) {
      Close();
      return hr;
    }
  }
  return Close();
}

HRESULT CContentDB::GetGenreList(GenreMap* out) {
  if (!out) return E_POINTER;
  CSqlStatement statement(
      "SELECT genre_no, genre_name FROM genre WHERE genre_no IN (SELECT genre_no FROM content_data) ORDER BY genre_no");
  return ForEachRow(statement, [&]() -> HRESULT {
    std::int32_t no = 0;
    std::string name;
    READ(GetFieldInt("genre_no", no));
    READ(GetFieldText("genre_name", name));
    out->emplace(no, std::move(name));
    return S_OK;
  });
}

// Reads the genres first, then runs one statement for each: 12 genres make 13 statements. A genre
// without sub-genres still gets an entry with an empty map. If a later statement fails, genres is
// complete but subgenres covers only the genres before it.
HRESULT CContentDB::GetGenreSet(GenreMap* genres, SubgenreMap* subgenres) {
  if (!genres || !subgenres) return E_POINTER;
  CSqlStatement statement("SELECT genre_no, genre_name FROM genre ORDER BY genre_no");
  // This copy limits the second pass to the genres read in this call, whatever the caller's map
  // held before.
  GenreMap all;
  HRESULT hr = ForEachRow(statement, [&]() -> HRESULT {
    std::int32_t no = 0;
    std::string name;
    READ(GetFieldInt("genre_no", no));
    READ(GetFieldText("genre_name", name));
    all.emplace(no, name);
    genres->emplace(no, std::move(name));
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  for (const auto& [genreNo, unused] : all) {
    CSqlStatement sub;
    if (!BuildSubgenreStatement(genreNo, sub)) return E_FAIL;
    GenreMap names;
    hr = ForEachRow(sub, [&]() -> HRESULT {
      std::int32_t no = 0;
      std::string name;
      READ(GetFieldInt("subgenre_no", no));
      READ(GetFieldText("subgenre_name", name));
      names.emplace(no, std::move(name));
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    subgenres->emplace(genreNo, std::move(names));
  }
  return hr;
}

// The numbers are those of WeekdaySql (Saturday 0, Sunday 1, up to Friday 6), not the bit numbers
// of weekday_mask. Their sequence is not defined, as the statement does not sort.
HRESULT CContentDB::GetDayOfWeekList(std::vector<std::int32_t>* out) {
  if (!out) return E_POINTER;
  CSqlStatement statement("SELECT DISTINCT " + WeekdaySql("created_date") + " AS content_dayofweek FROM content_data");
  return ForEachRow(statement, [&]() -> HRESULT {
    std::int32_t day = 0;
    READ(GetFieldInt("content_dayofweek", day));
    out->push_back(day);
    return S_OK;
  });
}

// Lists stations with at least one content that was not imported. The preset leads the text:
// preset 7 gives "07 " before the name, and a NULL preset gives "00 ".
HRESULT CContentDB::GetStationList(std::map<std::int32_t, std::string>* out) {
  if (!out) return E_POINTER;
  CSqlStatement statement(
      "SELECT station_code, station_name, preset_number FROM station_data WHERE station_code IN (SELECT DISTINCT "
      "station_code FROM content_data WHERE import_form <> 1) ORDER BY station_code");
  return ForEachRow(statement, [&]() -> HRESULT {
    std::int32_t code = 0, preset = 0;
    std::string name;
    READ(GetFieldInt("station_code", code));
    READ(GetFieldText("station_name", name));
    READ(GetFieldIntOr("preset_number", preset, 0));
    // The longest number has 11 characters; with the space and the terminator that makes 13 bytes.
    char number[16];
    std::snprintf(number, sizeof number, "%02d ", preset);
    out->emplace(code, number + name);
    return S_OK;
  });
}

HRESULT CContentDB::GetOmakaseList(std::vector<std::string>* out) {
  if (!out) return E_POINTER;
  CSqlStatement statement("SELECT DISTINCT(leave_condition) AS leave_condition FROM content_data");
  return ForEachRow(statement, [&]() -> HRESULT {
    std::string text;
    READ(GetFieldTextOr("leave_condition", text, {}));
    out->push_back(std::move(text));
    return S_OK;
  });
}

HRESULT CContentDB::GetDriveList(std::vector<std::string>* out) {
  if (!out) return E_POINTER;
  const std::string drive = DriveSql("t_fd.file_uri");
  // Paths without a drive are left out by the comparison with ''. A NULL path passes through its
  // own test and then ends the operation at the strict reader; the comparison alone would drop it
  // silently.
  CSqlStatement statement("SELECT DISTINCT " + drive +
                          " AS drive_name FROM file_data t_fd INNER JOIN content_data t_cd ON t_cd.content_id = "
                          "t_fd.content_id WHERE t_cd.import_form <> 1 AND (t_fd.file_uri IS NULL OR " +
                          drive + " <> '') ORDER BY drive_name");
  HRESULT hr = ForEachRow(statement, [&]() -> HRESULT {
    std::string name;
    READ(GetFieldText("drive_name", name));
    out->push_back(std::move(name));
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The imported contents that the list would show.
  CategoryFilter imported;
  // The kind matters: NormalizeFilterFlags would take FILTER_LOCATION away from a search or an
  // unfiltered category, and the count would then cover every content.
  imported.kind = CATEGORY_LEAF;
  imported.flags = FILTER_LOCATION;
  imported.location = kImportLocation;
  std::int32_t count = 0;
  hr = GetContentCount(&count, &imported, nullptr);
  if (FAILED(hr)) return hr;
  if (count > 0) out->push_back(kImportLocation);
  return hr;
}
