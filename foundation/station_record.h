// The stations that the configuration program assigned to presets, as the viewer reads
// them from station_data: the row class, the in-memory record and the list loader.
#pragma once

#include "foundation/db_connection.h"
#include "platform/db/rowset.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <vector>

// Input kinds of a station (and of a channel word).
inline constexpr int kInputKindNone = 0;
inline constexpr int kInputKindPreset = 1;  // channel words only: the number is a preset number
inline constexpr int kInputKindTV = 2;
inline constexpr int kInputKindCATV = 3;
inline constexpr int kInputKindVideo = 4;
inline constexpr int kInputKindSVideo = 5;
inline constexpr int kInputKindFM = 6;

// The input kind of a station_data media code: 1 TV, 6 CATV, 10 Video, 11 S-Video,
// 9 FM radio; any other code gives 0.
int InputKindFromMedia(DWORD media);

// The row class of station_data. Accessor 0: the names and numbers; accessor 1: the key.
class CStationRow : public pel::db::CRowClass {
 public:
  const char* GetTableName() const override { return "station_data"; }
  void MapColumns(pel::db::CColumnMap& map) override;

  DWORD station_code = 0;
  std::string station_name;       // 256 bytes
  std::string iepg_station_name;  // 64 bytes
  DWORD channel_number = 0;
  DWORD media = 0;
  DWORD ruvur_channel_code = 0;
  DWORD preset_number = 0;
};

// One station in memory.
class CStationRecord {
 public:
  CStationRecord() = default;
  // From values; station_code is 0.
  CStationRecord(int inputKind, int presetNumber, int channelNumber, std::string stationName,
                 std::string iepgStationName, DWORD ruvurChannelCode);

  DWORD station_code = 0;
  std::int32_t preset_number = 0;
  std::int32_t inputKind = kInputKindNone;
  DWORD channel_number = 0;  // for radio stations the configuration program keeps a frequency here
  DWORD ruvur_channel_code = 0;
  std::string station_name;
  std::string iepg_station_name;

  bool IsRadio() const { return inputKind == kInputKindFM; }
};

// True when a comes before b in the station list: terrestrial, cable, composite,
// S-Video, then radio and unknown kinds; within a kind by preset (a preset of 0 or less
// counts as 9999), then by channel number.
bool CompareStations(const CStationRecord& a, const CStationRecord& b);

// Reads every station with a preset from the database into out (emptied first), in
// list order; a station equal in that order to one read before is dropped. False when
// the query failed (out is then empty).
bool LoadStations(std::vector<CStationRecord>& out);
