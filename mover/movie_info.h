// The earlier version's per-recording INI files: beside each video "<name>.<ext>" an INI
// file "<name>.ini" (CP932, section "Movie Information") describes the recording. The
// reader, and the mapping of its keys onto a content row and a file row.
#pragma once

#include "mover/migration_db.h"

#include <string>

namespace mover {

inline constexpr const char* kMovieSection = "Movie Information";

struct MovieInfo {
  std::string path;  // the INI file
  std::string ext, title, genre, date, endDate, duration, channelName, quality, sound, videoCodec, audioCodec,
      position;
  int recordedTuner = -1, recording = -1, everPlay = 0, retrieved = -1, locking = -1;

  // False for an empty path; otherwise true, with the defaults when the file is missing.
  bool Load(const std::string& iniPath);
  // The INI path with its extension replaced by "." + ext (ext used as it stands when it
  // begins with ".").
  std::string VideoPath() const;
};

// A date text of the earlier version ("2004/05/12 21:00:00", "2004-05-12 21:00", a date
// alone) as an OLE date; 0 for a text that is not one.
double ParseMovieDate(const std::string& text);

// The content row of a recording; false when its video file does not exist.
bool FillContentRow(const MovieInfo& info, ContentDataRow& row, int stationCode, int genreNo, int subgenreNo);
// The file row of a recording; false for content id 0, a missing or unreadable video, or
// codec texts that do not describe a codec.
bool FillFileRow(int contentId, const MovieInfo& info, FileDataRow& row);

}  // namespace mover
