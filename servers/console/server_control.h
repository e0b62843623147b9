// Running the two remote viewing services. On this system they are user units of the
// service manager: "MRL Servers" is mrlmedia.service, "mrllive" is mrllive.service; starting
// them automatically is enabling the unit, starting on demand is disabling it.
//
// The console keeps itself in the autorun list (the value "mrlmedia_manager" under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run) while the services run.
#pragma once

#include <string>

namespace mrlconsole {

enum class ServiceState { Missing, Stopped, Running, Pending };

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  virtual ServiceState Query(const std::string& unit) = 0;
  virtual bool SetAutomatic(const std::string& unit, bool automatic) = 0;
  virtual bool Start(const std::string& unit) = 0;
  virtual bool Stop(const std::string& unit) = 0;
};

// systemctl --user, with an argument vector.
class CUserServiceManager final : public IServiceManager {
 public:
  ServiceState Query(const std::string& unit) override;
  bool SetAutomatic(const std::string& unit, bool automatic) override;
  bool Start(const std::string& unit) override;
  bool Stop(const std::string& unit) override;
};

inline constexpr const char kMediaUnit[] = "mrlmedia.service";
inline constexpr const char kLiveUnit[] = "mrllive.service";
inline constexpr const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char kAutorunValue[] = "mrlmedia_manager";

ServiceState QueryServerState(IServiceManager& services);
bool StartServers(IServiceManager& services, const std::string& consolePath);
bool StopServers(IServiceManager& services);

void SetAutorun(const std::string& consolePath);
void ClearAutorun();
bool HasAutorun();
// The desktop's own autorun list: an XDG autostart entry "mrlmedia_manager.desktop" in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart), written and removed with the value.
std::string AutostartEntryPath();

}  // namespace mrlconsole
