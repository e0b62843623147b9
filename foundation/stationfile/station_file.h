// The station files of the install folder ("StationDB.ini", "TVPIStationDB.ini",
// "FMStationDB.ini") are CP932 text. Every program reads them through LoadStationFile,
// so that the guide's channel headers, GuideFetch's host station and the TV engine
// library's station lists come from the same text.
#pragma once

#include "platform/win/ini_profile.h"

#include <string>
#include <string_view>

namespace pel {

// Reads a station file into ini (its values then read as UTF-8). A line that is not
// CP932 is left out on its own and logged, so that one damaged line does not lose the
// file; a damaged section header leaves out its whole section, whose lines would
// otherwise land in the section before it. S_OK; S_FALSE when the file does not exist
// (ini is then empty); the HRESULT of the read error otherwise. skipped, when given,
// receives the number of lines left out.
HRESULT LoadStationFile(std::string_view path, CIniFile& ini, int* skipped = nullptr);

// The same for bytes already read; name is used in the log.
HRESULT ParseStationFile(std::string_view bytes, std::string_view name, CIniFile& ini, int* skipped = nullptr);

}  // namespace pel
