// The configuration program's side of the station table (station_data): the station list
// the channel wizard edits, loading the stations that carry a preset number, writing the
// edited list back, the rule that hands out preset numbers, and the wizard's device and
// region choices under the settings key. Nothing here shows a window: every operation
// answers a result and its callers decide what to tell the user.
#pragma once

#include "interface/pelsetup2_lib.h"
#include "platform/win/types.h"

#include <deque>
#include <memory>
#include <string>

namespace pelsetup {

// The kind of a station in the wizard.
enum StationKind : int {
  kKindNone = 0,
  kKindTV = 2,
  kKindCATV = 3,
  kKindVideo = 4,
  kKindSVideo = 5,
  kKindFM = 6
};

// station_data media codes. FM is written as 9, the code every station reader of the suite
// takes for FM; rows that carry the older FM code 8 still read back as FM.
int KindFromMediaCode(DWORD media);
DWORD MediaCodeFromKind(int kind);

struct CStationItem {
  int kind = kKindNone;
  int preset = 0;   // 0: none
  int channel = 0;  // TV/CATV channel, FM frequency in Hz, or the input number
  std::string name, iepg_name;
  int ruvur_code = 0;
  int frequency = 0;          // Hz last set by fine tuning; 0 for a loaded item
  int names_from_region = 0;  // 1 when a scanned station took its names from the region's list
};

struct CStationList {
  std::deque<std::unique_ptr<CStationItem>> items;  // in the order they were added
  int MaxPreset = 99;
  CStationItem& Add(CStationItem item) {
    items.push_back(std::make_unique<CStationItem>(std::move(item)));
    return *items.back();
  }
};

// The channel wizard's shared settings: made by the tuner dialog before the wizard runs and
// destroyed after it has closed; every page holds a pointer to it. The string fields up to
// region are the ones saved with the stations.
struct CWizardSettings {
  CWizardSettings() = default;
  CWizardSettings(const CWizardSettings&) = delete;
  CWizardSettings& operator=(const CWizardSettings&) = delete;
  // Finalises the engine when one was made, then releases engine, station database and
  // factory in that order (wizard_sheet.cpp).
  ~CWizardSettings();

  std::string model_name, directsound_device, mixer_device, mixer_control, audio_capture_device,
      audio_capture_pin, pref, region;
  CStationList stations;

  std::string device_path;     // the chosen tuner's device path, the engine's capture device id
  std::string unmuted_device;  // mixer of the source line the wizard unmuted last (not saved)
  CStationList defaults;       // the region's default TV and FM stations
  bool auto_detect = false;    // the user chose the automatic scan (cleared once it starts)
  bool scanning = false;
  bool came_from_region = false;
  bool loaded_from_table = false;
  bool defaults_restored = false;
  bool ex_vision_1500tv = false;  // that model gets no Video input station
  int capture_type = 0;           // 0 keep, 1 by processor class, 2 for DVD writing

  // The engine library's objects, each made on first use (null when that fails).
  IPelsetup2Factory* Factory();
  IStationDB* StationDB();
  // Makes the engine without initialising it; the region page does that once.
  IAppEngine2* Engine();
  bool HasEngine() const { return static_cast<bool>(engine); }

  CComPtr<IPelsetup2Factory> factory;
  CComPtr<IStationDB> station_db;
  CComPtr<IAppEngine2> engine;
};

// Appends an item for every row with a preset number, in ascending preset order. False
// (list unchanged) when the query fails.
bool LoadStationList(CStationList& list);
// True when the table cannot be queried or no station has a preset number.
bool HasNoPresetStations();
// DeviceOrder "num": 0 when missing, not a DWORD or all bits set; 1 when the key cannot be
// opened.
int GetDeviceOrderCount();
// Clears every preset number, then writes each item (the row of that name updated, else a
// new row). True only when the clearing and every write succeeded.
bool SaveStationList(const CStationList& list);
// Hands out the preset numbers: TV channels 1-12 keep their channel, higher TV channels
// fill the free numbers from 1 up in channel order, then CATV, FM, and Video/S-Video
// inputs fill what is left, each kind in list order; never above 99.
void AssignPresetNumbers(CStationList& list);
bool LoadDeviceSettings(CWizardSettings& settings);
bool SaveDeviceSettings(const CWizardSettings& settings);

}  // namespace pelsetup
