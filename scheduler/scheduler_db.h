// What the reservation manager asks of the suite's database: the clean-up of the
// recording marks that an interrupted recording left behind, the bytes already recorded
// in a storage folder, and the mapping between channel words and stations.
#pragma once

#include "foundation/station_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Every content_data row with a status_flag other than 0 or a tuner other than -1 gets
// 0 and -1; rows already clean are not written. Nothing when the database is missing.
// Returns the number of rows cleaned, -1 when the database could not be reached or read;
// then `failure` (when given) names the file and what went wrong, and the file is left as
// it was.
int ResetRecordingMarks(std::string* failure = nullptr);
// The file_size sum of the file_data rows whose file_uri begins with the folder (taken
// literally), skipping the files of imported contents; 0 without a database.
std::uint64_t RecordedBytesInFolder(const std::string& folder);
// The preset number of the station that the channel word names, -1 when none does.
std::int32_t PresetOfChannelWord(const std::vector<CStationRecord>& stations, std::uint32_t word);
std::uint32_t ChannelWordOf(const CStationRecord& station);

}  // namespace quillon
