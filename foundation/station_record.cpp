#include "foundation/station_record.h"

#include <set>

int InputKindFromMedia(DWORD media) {
  switch (media) {
    case 1: return kInputKindTV;
    case 6: return kInputKindCATV;
    case 10: return kInputKindVideo;
    case 11: return kInputKindSVideo;
    case 9: return kInputKindFM;
    default: return kInputKindNone;
  }
}

void CStationRow::MapColumns(pel::db::CColumnMap& map) {
  map.Text("station_name", station_name, 256, 0);
  map.Text("iepg_station_name", iepg_station_name, 64, 0);
  map.UInt32("channel_number", channel_number, 0);
  map.UInt32("media", media, 0);
  map.UInt32("ruvur_channel_code", ruvur_channel_code, 0);
  map.UInt32("preset_number", preset_number, 0);
  map.UInt32("station_code", station_code, 1);
}

CStationRecord::CStationRecord(int inputKind_, int presetNumber, int channelNumber, std::string stationName,
                               std::string iepgStationName, DWORD ruvurChannelCode)
    : station_code(0),
      preset_number(presetNumber),
      inputKind(inputKind_),
      channel_number(static_cast<DWORD>(channelNumber)),
      ruvur_channel_code(ruvurChannelCode),
      station_name(std::move(stationName)),
      iepg_station_name(std::move(iepgStationName)) {}

namespace {

int KindRank(int inputKind) {
  switch (inputKind) {
    case kInputKindPreset: return 0;
    case kInputKindTV: return 1;
    case kInputKindCATV: return 2;
    case kInputKindVideo: return 3;
    case kInputKindSVideo: return 4;
    default: return 5;  // radio and unknown kinds
  }
}

std::int32_t EffectivePreset(std::int32_t preset) { return preset > 0 ? preset : 9999; }

}  // namespace

bool CompareStations(const CStationRecord& a, const CStationRecord& b) {
  const int ra = KindRank(a.inputKind), rb = KindRank(b.inputKind);
  if (ra != rb) return ra < rb;
  const std::int32_t pa = EffectivePreset(a.preset_number), pb = EffectivePreset(b.preset_number);
  if (pa != pb) return pa < pb;
  return a.channel_number < b.channel_number;
}

bool LoadStations(std::vector<CStationRecord>& out) {
  out.clear();
  CDBConnection connection;
  CStationRow row;
  if (FAILED(BuildSelectQuery(connection, row, "preset_number", 0, DBCOMPAREOPS_NE, "preset_number", 0)))
    return false;
  std::set<CStationRecord, decltype(&CompareStations)> ordered(&CompareStations);
  HRESULT hr;
  while ((hr = row.MoveNext()) == S_OK) {
    CStationRecord record(InputKindFromMedia(row.media), static_cast<std::int32_t>(row.preset_number),
                          static_cast<int>(row.channel_number), row.station_name, row.iepg_station_name,
                          row.ruvur_channel_code);
    record.station_code = row.station_code;
    ordered.insert(record);  // an equal record read earlier stays
  }
  row.CloseRowset();
  if (FAILED(hr)) return false;  // the rows could not all be read: report, do not show half a list
  out.assign(ordered.begin(), ordered.end());
  return true;
}
