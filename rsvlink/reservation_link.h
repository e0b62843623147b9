// The working parts of the reservation link library: the file of remembered ids, the
// station map of reserMailDB.ini, the station lookup and the link's state from RM_Init
// to RM_End with the reservation manager's event sink.
#pragma once

#include "rsvlink/rsvlink.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rsvlink {

// Results of the exported functions.
inline constexpr LONG kOk = 0;
inline constexpr LONG kNoManager = 1;
inline constexpr LONG kRefused = 2;
inline constexpr LONG kNoChannel = 4;
inline constexpr LONG kNotFound = 9;

inline constexpr const char* kRemoteGenre = "リモート予約";

// work/remotemap.tbl of the install folder (pel::InstallFolder).
std::string IdFilePath();
// reserMailDB.ini of the install folder.
std::string StationMapPath();

// One id per line: the digits at the start of each piece of up to 1023 characters.
// Lines that give no id (no digits, or 0) are skipped. A missing file gives none.
std::vector<std::uint32_t> ReadIdFile(const std::string& path);
// Replaces the file with one "%u\n" line per id; false when it cannot be written.
bool WriteIdFile(const std::string& path, const std::vector<std::uint32_t>& ids);

// (station name, RUVUR-EPG code) in file order.
using StationMap = std::vector<std::pair<std::string, int>>;
// Section "ReserMail" of a CP932 INI file: "code=name" lines; code 0 or an empty name
// is skipped; the section is read up to 30000 bytes, each line up to 1023 characters.
StationMap ReadStationMap(const std::string& path);

// The channel word (input 2 << 16 | channel) of a station name (UTF-8): the codes the
// map gives for exactly that name, each looked up among the stations with a preset (in
// preset order); the first station with a channel above 0 gives it. False when none does.
bool ChannelForStation(const StationMap& map, const std::string& name, LONG* channelWord);

// The state the exports share, on the caller's thread.
class CLink {
 public:
  static CLink& Instance();
  LONG Init(RM_CALLBACK callback);
  LONG End();
  LONG SetReservation(LONG* id, RM_RESERVATION* res);
  LONG GetReservation(LONG id, RM_RESERVATION* res);
  // ITaskSchedulerEvents::Update from the kept object.
  void OnUpdate(ULONG code);

  const std::vector<std::uint32_t>& RememberedIds() const { return ids_; }

 private:
  class CSink;
  std::vector<std::uint32_t> ids_;
  StationMap stations_;
  RM_CALLBACK callback_ = nullptr;
  struct Held;
  Held* held_ = nullptr;
  bool connected_ = false;
};

}  // namespace rsvlink
