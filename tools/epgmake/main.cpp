// epgmake DESCRIPTION FOLDER      writes the files a description holds into FOLDER
// epgmake --week YYYY-MM-DD DAYS CODE[,CODE...] FOLDER
//                                 writes a generated guide of DAYS days for the stations,
//                                 each named as the station file StationDB.ini of the
//                                 install folder names its code ([RUVURCodes])
// The descramble key is the one in the settings (the product key), else the default.
#include "common/epg_describe.h"
#include "common/epg_settings.h"
#include "foundation/stationfile/station_file.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// The stations' names from [RUVURCodes] of the station file (none when it is missing).
std::map<USHORT, std::string> StationNames() {
  std::map<USHORT, std::string> names;
  pel::CIniFile ini;
  if (pel::LoadStationFile(pel::InstallFile("StationDB.ini").string(), ini) != S_OK) return names;
  for (const std::string& key : ini.Keys("RUVURCodes")) {
    char* end = nullptr;
    const long code = std::strtol(key.c_str(), &end, 10);
    if (end == key.c_str() || *end != '\0' || code < 1 || code > 9999) continue;
    names[static_cast<USHORT>(code)] = ini.GetString("RUVURCodes", key, "");
  }
  return names;
}

int Usage() {
  std::fprintf(stderr,
               "usage: epgmake DESCRIPTION FOLDER\n"
               "       epgmake --week YYYY-MM-DD DAYS CODE[,CODE...] FOLDER\n");
  return 2;
}

int Week(const char* first, const char* daysText, const char* codesText, const char* folder) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(first, "%4d-%2d-%2d", &y, &m, &d) != 3 || y < 2000 || y > 2099 || m < 1 || m > 12 || d < 1 ||
      d > 31) {
    std::fprintf(stderr, "epgmake: bad first day %s\n", first);
    return 2;
  }
  char* endp = nullptr;
  const long days = std::strtol(daysText, &endp, 10);
  if (*endp != '\0' || days < 1 || days > 31) {
    std::fprintf(stderr, "epgmake: DAYS is 1 to 31\n");
    return 2;
  }
  std::vector<USHORT> codes;
  std::stringstream list(codesText);
  std::string item;
  while (std::getline(list, item, ',')) {
    const long code = std::strtol(item.c_str(), &endp, 10);
    if (item.empty() || *endp != '\0' || code < 1 || code > 9999) {
      std::fprintf(stderr, "epgmake: station codes are 1 to 9999\n");
      return 2;
    }
    codes.push_back(static_cast<USHORT>(code));
  }
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  std::string error;
  const std::map<USHORT, std::string> names = StationNames();
  if (!ruvur::WriteSampleGuide(folder, st, static_cast<int>(days), codes, ruvur::ReadEpgSettings().key, error,
                               &names)) {
    std::fprintf(stderr, "epgmake: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--week") return Week(argv[2], argv[3], argv[4], argv[5]);
  if (argc != 3) return Usage();
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "epgmake: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  ruvur::EpgDescription desc;
  std::string error;
  if (!ruvur::ParseEpgDescription(text.str(), desc, error)) {
    std::fprintf(stderr, "epgmake: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const auto names = ruvur::WriteEpgDescriptionFiles(desc, argv[2], ruvur::ReadEpgSettings().key, error);
  if (names.empty()) {
    std::fprintf(stderr, "epgmake: %s\n", error.empty() ? "the description holds no file" : error.c_str());
    return 1;
  }
  for (const auto& n : names) std::printf("%s\n", n.c_str());
  return 0;
}
