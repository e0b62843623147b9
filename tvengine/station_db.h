// The default station lists of the channel wizard and the settings dialog: per prefecture
// its regions, per region its TV stations (channel, name, RUVUR-EPG station code) and its
// FM stations (frequency in Hz). They come from CP932 INI files in the install folder,
// read once when a CStationDB is created:
//
//   StationDB.ini      TV list, names looked up in [RUVURCodes] by the line's value
//   TVPIStationDB.ini  TV list when StationDB.ini is missing, names are the values
//   FMStationDB.ini    FM list, names are the values
//
//   [Prefs]  1=<prefecture> 2=...             consecutive; the first missing or empty ends
//   [<p>-<r>] name=<region>                  consecutive regions per prefecture
//             <channel or MHz>=<code>[name]  1..62 TV channel, 76.1..89.9 FM MHz
//
// A line without '=' after its first character ends its section's stations.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "tvengine/automation_object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelsetup2 {

struct StationEntry {
  std::uint32_t number = 0;  // TV channel, or FM frequency in Hz
  std::string name;
  std::uint16_t code = 0;
};
struct RegionEntry {
  std::string name;
  std::vector<StationEntry> stations;
};
struct PrefectureEntry {
  std::string name;
  std::vector<RegionEntry> regions;
};
using StationList = std::vector<PrefectureEntry>;

// Parses one station file (missing file: empty list). ruvurNames: names from
// [RUVURCodes], else the line's value.
StationList ParseStationFile(const std::string& path, bool ruvurNames);
// The folder of the station files: the install folder (pel::InstallFolder) with a
// trailing separator.
std::string StationFolder();

const PrefectureEntry* FindPrefecture(const StationList& list, const std::string& name);
const RegionEntry* FindRegion(const PrefectureEntry& pref, const std::string& name);

class CStation final : public CAutomationObject<CStation, IStation> {
 public:
  CStation();
  HRESULT get_Channel(ULONG* pVal) override;
  HRESULT put_Channel(ULONG newVal) override;
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT put_Name(BSTR newVal) override;
  HRESULT get_STCode(USHORT* pVal) override;
  HRESULT put_STCode(USHORT newVal) override;

 private:
  ULONG channel_ = 0;
  bool hasName_ = false;
  std::string name_;
  USHORT code_ = 0;
};

class CStationDB final : public CAutomationObject<CStationDB, IStationDB> {
 public:
  CStationDB();
  ~CStationDB() override;
  // Loads the station files (always succeeds).
  HRESULT FinalConstruct();

  HRESULT get_Prefs(SAFEARRAY** ppVal) override;
  HRESULT get_PrefsAt(LONG index, BSTR* pVal) override;
  HRESULT get_Regions(BSTR bstrPref, SAFEARRAY** ppVal) override;
  HRESULT get_RegionsAt(BSTR bstrPref, LONG index, BSTR* pVal) override;
  HRESULT get_Stations(BSTR bstrPref, BSTR bstrRegion, SAFEARRAY** ppVal) override;
  HRESULT get_FMStations(BSTR bstrPref, BSTR bstrRegion, SAFEARRAY** ppVal) override;
  HRESULT get_StationsAt(BSTR bstrPref, BSTR bstrRegion, LONG index, IStation** ppVal) override;

  const StationList& TV() const { return tv_; }
  const StationList& FM() const { return fm_; }

 private:
  HRESULT BuildStations(const StationList& list, const std::string& pref, const std::string& region,
                        bool missingFails, SAFEARRAY** out) const;
  StationList tv_, fm_;
  SAFEARRAY* prefsCache_ = nullptr;
  std::string regionsPref_;
  SAFEARRAY* regionsCache_ = nullptr;
  std::string stationsPref_, stationsRegion_;
  SAFEARRAY* stationsCache_ = nullptr;
};

}  // namespace pelsetup2
