#include "servers/console/server_control.h"

#include "platform/win/registry.h"

#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace mrlconsole {

namespace {
int Systemctl(const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + args);
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished(1000);
    return -1;
  }
  if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
}  // namespace

ServiceState CUserServiceManager::Query(const std::string& unit) {
  QString state;
  Systemctl({QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState,ActiveState"), QStringLiteral("--value"),
             QString::fromStdString(unit)},
            &state);
  const QStringList values = state.split('\n');
  if (values.size() < 2 || values[0] != QLatin1String("loaded")) return ServiceState::Missing;
  const QString active = values[1].trimmed();
  if (active == QLatin1String("active")) return ServiceState::Running;
  if (active == QLatin1String("inactive") || active == QLatin1String("failed")) return ServiceState::Stopped;
  return ServiceState::Pending;
}

bool CUserServiceManager::SetAutomatic(const std::string& unit, bool automatic) {
  return Systemctl({automatic ? QStringLiteral("enable") : QStringLiteral("disable"), QString::fromStdString(unit)}) == 0;
}

bool CUserServiceManager::Start(const std::string& unit) {
  return Systemctl({QStringLiteral("start"), QString::fromStdString(unit)}) == 0;
}

bool CUserServiceManager::Stop(const std::string& unit) {
  return Systemctl({QStringLiteral("stop"), QString::fromStdString(unit)}) == 0;
}

ServiceState QueryServerState(IServiceManager& services) { return services.Query(kMediaUnit); }

bool StartServers(IServiceManager& services, const std::string& consolePath) {
  const ServiceState media = services.Query(kMediaUnit);
  if (media == ServiceState::Missing) return false;
  if (media == ServiceState::Stopped && services.SetAutomatic(kMediaUnit, true)) {
    SetAutorun(consolePath);
    services.Start(kMediaUnit);
  }
  const ServiceState live = services.Query(kLiveUnit);
  if (live == ServiceState::Stopped) {
    services.SetAutomatic(kLiveUnit, true);
    return services.Start(kLiveUnit);
  }
  return true;
}

bool StopServers(IServiceManager& services) {
  const ServiceState media = services.Query(kMediaUnit);
  if (media == ServiceState::Missing) return false;
  if (media != ServiceState::Running) return true;
  if (!services.SetAutomatic(kMediaUnit, false)) return true;
  ClearAutorun();
  services.Stop(kMediaUnit);
  services.SetAutomatic(kLiveUnit, false);
  return services.Stop(kLiveUnit);
}

std::string AutostartEntryPath() {
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') config = x;
  else if (const char* home = std::getenv("HOME"); home && *home) config = std::string(home) + "/.config";
  if (config.empty()) return {};
  return config + "/autostart/" + kAutorunValue + ".desktop";
}

namespace {

// A path as one argument of an entry's Exec key: quoted, with the characters the quotes
// reserve escaped.
std::string ExecArgument(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The autostart entry, written whole (through a temporary file) so that the desktop never
// reads half of one.
void WriteAutostartEntry(const std::string& consolePath) {
  const std::string path = AutostartEntryPath();
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string temp = path + ".new";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return;
  const std::string text = "[Desktop Entry]\nType=Application\nName=MRL Console\nExec=" + ExecArgument(consolePath) +
                           "\nX-GNOME-Autostart-enabled=true\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
}

}  // namespace

void SetAutorun(const std::string& consolePath) {
  // The desktops of this system read their autostart folder; the value is kept for the
  // programs that look for it.
  WriteAutostartEntry(consolePath);
  if (HasAutorun()) return;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, kAutorunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(consolePath.c_str()),
                 static_cast<DWORD>(consolePath.size() + 1));
  RegCloseKey(key);
}

void ClearAutorun() {
  if (const std::string entry = AutostartEntryPath(); !entry.empty()) std::remove(entry.c_str());
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, kAutorunValue);
  RegCloseKey(key);
}

bool HasAutorun() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  const bool there = RegQueryValueExA(key, kAutorunValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return there;
}

}  // namespace mrlconsole
