// The guide's station tables: the channel list read from station_data (stations with a
// preset number, by preset number), the per-user selection of RUVUR channel codes that the
// grid shows as columns (EPG\Stations), and the station names of StationDB.ini.
#pragma once

#include "foundation/station_record.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace guidegrid {

// station_data rows whose preset number is not 0, by preset number; rows of equal preset
// numbers in the order read. False (list empty) when the query cannot be run.
bool LoadStationList(std::vector<CStationRecord>& out);

class CGuideStationTable {
 public:
  void LoadStationSelection();
  void RebuildStationSelection();
  // The station codes of the user's region (its section of StationDB.ini) and the five
  // fixed codes; false (set empty) when the region's section cannot be found.
  bool BuildRegionStationSet(std::set<int>& set) const;
  // 1 with the name and the preset number (0 when no channel has the code) when a name is
  // known, else 0.
  int GetRuvurStationName(int code, int& preset, std::string& name);
  // 1 with the preset number when a channel of the list has the code, else 0 (preset 0).
  int PresetOfRuvurCode(int code, int& preset) const;
  std::vector<CStationRecord> CopyChannelList() const { return channels_; }

  const std::vector<int>& Selection() const { return selection_; }
  const std::vector<CStationRecord>& Channels() const { return channels_; }

 private:
  bool LoadRuvurNames();

  std::vector<CStationRecord> channels_;
  std::vector<int> selection_;
  std::map<int, std::string> ruvurNames_;
};

// The install folder (pel::InstallFolder) with a trailing separator.
std::string InstallFolder();

}  // namespace guidegrid
