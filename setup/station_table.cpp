#include "setup/station_table.h"

#include "foundation/db_connection.h"
#include "foundation/station_record.h"
#include "platform/win/codepage.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <array>
#include <cstdlib>

namespace pelsetup {

namespace {

using pel::reg::kSettingKey;
using pel::reg::kDeviceOrderKey;
constexpr std::size_t kNameBytes = 63;  // CP932 bytes a name keeps
constexpr DWORD kMaxSettingBytes = 511;

struct MediaKind {
  int kind;
  DWORD media;
};
constexpr MediaKind kMedia[] = {
    {kKindTV, 1}, {kKindCATV, 6}, {kKindVideo, 10}, {kKindSVideo, 11}, {kKindFM, 9}};

bool Taken(const CStationList& list, int number) {
  for (const auto& item : list.items)
    if (item->preset == number) return true;
  return false;
}

void FillFree(CStationList& list, std::initializer_list<int> kinds) {
  for (int j = 1; j <= list.MaxPreset; ++j) {
    if (Taken(list, j)) continue;
    for (auto& item : list.items) {
      bool match = false;
      for (int k : kinds) match = match || item->kind == k;
      if (match && item->preset == 0) {
        item->preset = j;
        break;
      }
    }
  }
}

// "%NAME%" replaced by the environment's value (left as written when it has none).
std::string Expand(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    if (close == std::string::npos) {
      out += text[i++];
      continue;
    }
    const std::string name = text.substr(i + 1, close - i - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    out += value ? std::string(value) : text.substr(i, close - i + 1);
    i = close + 1;
  }
  return out;
}

std::string ReadSetting(HKEY key, const char* name) {
  char buffer[kMaxSettingBytes + 1] = {};
  DWORD size = kMaxSettingBytes, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS)
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  std::string text(buffer, size);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return type == REG_EXPAND_SZ ? Expand(text) : text;
}

bool WriteSetting(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// The stations with a preset number, in preset order, on the connection.
HRESULT QueryPresetStations(CDBConnection& db, CStationRow& row) {
  return BuildSelectQuery(db, row, "preset_number", 0, DBCOMPAREOPS_NE, "preset_number", 0);
}

// Writes one station: the first row of that name updated in place, else a new row.
HRESULT WriteStation(pel::db::CConnection& session, const CStationItem& item) {
  pel::db::CStatement find;
  HRESULT hr = session.Prepare(
      "SELECT station_code FROM station_data WHERE station_name = ? ORDER BY station_code", find);
  if (FAILED(hr)) return hr;
  const std::string name(pel::CutToCp932Bytes(item.name, kNameBytes));
  if (FAILED(hr = find.BindText(1, name))) return hr;
  hr = find.Step();
  if (FAILED(hr)) return hr;
  const bool found = hr == S_OK;
  const LONGLONG code = found ? find.GetInt64(0) : 0;
  find.Finalize();

  CStationRow row;
  row.station_name = name;
  row.iepg_station_name = std::string(pel::CutToCp932Bytes(item.iepg_name, kNameBytes));
  row.channel_number = static_cast<DWORD>(item.channel);
  row.media = MediaCodeFromKind(item.kind);
  row.ruvur_channel_code = static_cast<DWORD>(item.ruvur_code);
  row.preset_number = static_cast<DWORD>(item.preset);
  return found ? row.Update(session, 0, "station_code", code) : row.Insert(session, 0);
}

}  // namespace

int KindFromMediaCode(DWORD media) {
  if (media == 8) return kKindFM;
  for (const MediaKind& m : kMedia)
    if (m.media == media) return m.kind;
  return kKindNone;
}

DWORD MediaCodeFromKind(int kind) {
  for (const MediaKind& m : kMedia)
    if (m.kind == kind) return m.media;
  return 0;
}

bool LoadStationList(CStationList& list) {
  CDBConnection db;
  CStationRow row;
  if (FAILED(QueryPresetStations(db, row))) return false;
  std::deque<std::unique_ptr<CStationItem>> loaded;
  for (;;) {
    const HRESULT hr = row.MoveNext();
    if (hr != S_OK) {
      if (FAILED(hr)) return false;
      break;
    }
    auto item = std::make_unique<CStationItem>();
    item->name = row.station_name;
    item->iepg_name = row.iepg_station_name;
    item->channel = static_cast<int>(row.channel_number);
    item->kind = KindFromMediaCode(row.media);
    item->ruvur_code = static_cast<int>(row.ruvur_channel_code);
    item->preset = static_cast<int>(row.preset_number);
    loaded.push_back(std::move(item));
  }
  for (auto& item : loaded) list.items.push_back(std::move(item));
  return true;
}

bool HasNoPresetStations() {
  CDBConnection db;
  CStationRow row;
  if (FAILED(QueryPresetStations(db, row))) return true;
  return row.MoveNext() != S_OK;
}

int GetDeviceOrderCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceOrderKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 1;
  DWORD num = 0, size = sizeof num, type = 0;
  const LSTATUS rc =
      RegQueryValueExA(key, pel::reg::kTunerCount.name, nullptr, &type, reinterpret_cast<BYTE*>(&num), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || num == 0xFFFFFFFFu) return 0;
  return static_cast<int>(num);
}

bool SaveStationList(const CStationList& list) {
  CDBConnection db;
  pel::db::CConnection* session = db.Session();
  if (!session || FAILED(session->Execute("UPDATE station_data SET preset_number = 0")))
    return false;
  bool all = true;
  for (const auto& item : list.items)
    if (FAILED(WriteStation(*session, *item))) all = false;
  return all;
}

void AssignPresetNumbers(CStationList& list) {
  list.MaxPreset = 99;
  std::array<bool, 100> channelUsed{};
  for (auto& item : list.items) item->preset = 0;
  int n = 0;
  for (auto& item : list.items) {
    if (item->kind != kKindTV || item->channel < 0 || item->channel > 99 ||
        channelUsed[item->channel])
      continue;
    channelUsed[item->channel] = true;
    item->preset = item->channel;
    ++n;
  }
  // Stations on channels 13 and up fill the free numbers from 1 upward in channel order;
  // those that do not fit below 13 follow on from 13. Each station is numbered once, so
  // a number handed out is never taken for a channel later; there are at most 87 such
  // channels beside the 12 below them, so nothing is numbered past 99.
  std::vector<CStationItem*> uhf;
  for (int channel = 13; channel <= 99; ++channel)
    for (auto& item : list.items)
      if (item->kind == kKindTV && item->preset == channel && item->channel == channel) uhf.push_back(item.get());
  int next = 1;
  for (CStationItem* item : uhf) {
    item->preset = 0;
    while (next < 13 && Taken(list, next)) ++next;
    if (next > list.MaxPreset) break;
    item->preset = next++;
  }
  FillFree(list, {kKindCATV});
  FillFree(list, {kKindFM});
  FillFree(list, {kKindVideo, kKindSVideo});
}

bool LoadDeviceSettings(CWizardSettings& settings) {
  settings.stations.MaxPreset = 99;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  using namespace pel::reg;
  settings.audio_capture_device = ReadSetting(key, kAudioCaptureDevice.name);
  settings.audio_capture_pin = ReadSetting(key, kAudioCapturePin.name);
  if (settings.model_name.empty())
    settings.model_name = ReadSetting(key, kVideoCaptureDevice.name);
  settings.directsound_device = ReadSetting(key, kDirectSoundDevice.name);
  settings.mixer_device = ReadSetting(key, kMixerDevice.name);
  settings.mixer_control = ReadSetting(key, kMixerLine.name);
  settings.pref = ReadSetting(key, kPref.name);
  settings.region = ReadSetting(key, kRegion.name);
  RegCloseKey(key);
  return true;
}

bool SaveDeviceSettings(const CWizardSettings& settings) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  using namespace pel::reg;
  bool ok = WriteSetting(key, kDirectSoundDevice.name, settings.directsound_device) &&
            WriteSetting(key, kMixerDevice.name, settings.mixer_device) &&
            WriteSetting(key, kMixerLine.name, settings.mixer_control) &&
            WriteSetting(key, kPref.name, settings.pref) &&
            WriteSetting(key, kRegion.name, settings.region);
  RegCloseKey(key);
  return SaveStationList(settings.stations) && ok;
}

}  // namespace pelsetup
