// The settings of one download run: the registry values below the product key, the
// region's host station from StationDB.ini, and the account and server of the EPG
// service.
//
// The account (user name, password) and the server's address live in the user's
// configuration file "guidefetch.conf" (mode 0600, next to the user hive):
//   ServerURL=https://epg.example.net:443/
//   UserName=velmora
//   Password=........
// The password is never logged or shown.
#pragma once

#include "platform/win/registry.h"
#include "platform/win/types.h"

#include <string>

namespace gfetch {

inline constexpr const char* kDefaultRegion = "23\xE5\x8C\xBA";  // 23区
inline constexpr const char* kAgentPrefix = "RUVUR-EPG-Loader/VELMORA/VEL-RUVUR-EPGLoader/1.0/";

// One string value of an open key, with a first buffer of initialSize bytes doubled on
// ERROR_MORE_DATA, at most attempts queries; empty when it gives up.
void ReadRegString(HKEY key, const char* name, std::string& target, DWORD initialSize, int attempts);
// The "stationcode" of the last region section (p-r, p 1..47, r 1.. without gaps) whose
// "name" is the region; empty when none.
std::string FindStationCode(const std::string& stationDbPath, const std::string& region);

class CLoaderSettings {
 public:
  CLoaderSettings();

  void SetUserId(const std::string& id);
  void SetHostStation(const std::string& code) { hostStation_ = code; }
  void SetDays(int days) { days_ = days; }
  void SetSaveDirectory(const std::string& dir);
  // The account and server from the user's configuration file; false (with why) when it
  // cannot be read. Missing values keep their defaults.
  bool LoadConfiguration(std::string* why = nullptr);
  // The base address given directly (tests, the tool).
  bool SetServerUrl(const std::string& url);

  const std::string& UserName() const { return userName_; }
  const std::string& Password() const { return password_; }
  const std::string& UserId() const { return userId_; }
  const std::string& HostStation() const { return hostStation_; }
  int Days() const { return days_; }
  int WorkerCount() const { return workerCount_; }
  const std::string& SaveDirectory() const { return saveDirectory_; }
  const std::string& ServerHost() const { return serverHost_; }
  WORD ServerPort() const { return serverPort_; }
  const std::string& Scheme() const { return scheme_; }
  const std::string& UserAgent() const { return userAgent_; }

 private:
  std::string userName_ = "velmora";
  std::string password_;
  std::string userId_;
  std::string hostStation_;
  int days_ = -1;
  int workerCount_ = 6;
  std::string saveDirectory_;
  std::string scheme_ = "http";
  std::string serverHost_;
  WORD serverPort_ = 80;
  std::string userAgent_;
};

// The configuration file's path (created by nobody here; the settings dialog writes it).
std::string ConfigurationPath();

}  // namespace gfetch
