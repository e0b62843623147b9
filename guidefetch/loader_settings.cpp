#include "guidefetch/loader_settings.h"

#include "foundation/stationfile/station_file.h"
#include "guidefetch/text_routines.h"
#include "platform/win/codepage.h"
#include "platform/win/ascii.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace gfetch {

void ReadRegString(HKEY key, const char* name, std::string& target, DWORD initialSize, int attempts) {
  target.clear();
  DWORD size = initialSize;
  for (int i = 0; i < attempts; ++i) {
    std::vector<BYTE> buffer(size);
    DWORD type = 0, got = size;
    const LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, buffer.data(), &got);
    if (rc == ERROR_SUCCESS) {
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        if (got == 0) return;  // a value without data reads as empty
        if (buffer[got - 1] == 0) {
          target.assign(reinterpret_cast<const char*>(buffer.data()), got - 1);
          return;
        }
      }
      continue;
    }
    if (rc == ERROR_MORE_DATA) size *= 2;
    else return;  // the value is not there: nothing more to ask
  }
}

std::string FindStationCode(const std::string& stationDbPath, const std::string& region) {
  pel::CIniFile ini;
  if (pel::LoadStationFile(stationDbPath, ini) != S_OK) return {};
  // Both values count as far as 63 bytes of the file's text.
  const auto value = [&](const std::string& section, const char* key) {
    return std::string(pel::CutToCp932Bytes(ini.GetString(section, key, ""), 63));
  };
  std::string result;
  for (int p = 1; p <= 47; ++p) {
    for (int r = 1;; ++r) {
      const std::string section = std::to_string(p) + "-" + std::to_string(r);
      const std::string name = value(section, "name");
      if (name.empty()) break;
      if (region == name) result = value(section, "stationcode");
    }
  }
  return result;
}

CLoaderSettings::CLoaderSettings() { SetUserId(""); }

void CLoaderSettings::SetUserId(const std::string& id) {
  userId_ = TrimBlanks(id);
  userAgent_ = std::string(kAgentPrefix) + userId_;
}

void CLoaderSettings::SetSaveDirectory(const std::string& dir) { saveDirectory_ = AddBackslash(dir); }

bool CLoaderSettings::SetServerUrl(const std::string& url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string scheme = pel::AsciiLower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return false;
  WORD port = scheme == "https" ? 443 : 80;
  std::string host = rest;
  const std::size_t portColon = rest.rfind(':');
  if (portColon != std::string::npos && rest.find(']') == std::string::npos) {
    host = rest.substr(0, portColon);
    const std::string digits = rest.substr(portColon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const unsigned long n = std::stoul(digits);
    if (n == 0 || n > 65535) return false;
    port = static_cast<WORD>(n);
  }
  if (host.empty()) return false;
  scheme_ = scheme;
  serverHost_ = host;
  serverPort_ = port;
  return true;
}

std::string ConfigurationPath() { return (pel::FolderPath(pel::Folder::UserHive) / "guidefetch.conf").string(); }

bool CLoaderSettings::LoadConfiguration(std::string* why) {
  const std::string path = ConfigurationPath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = path + ": " + ErrorText(static_cast<DWORD>(errno));
    return false;
  }
  struct stat st{};
  // The file holds a password: only its owner may read it.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = TrimBlanks(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = TrimBlanks(line.substr(0, eq));
    const std::string value = TrimBlanks(line.substr(eq + 1));
    if (pel::AsciiEqualNoCase(key, "ServerURL")) {
      if (!SetServerUrl(value)) {
        if (why) *why = path + ": ServerURL is no http or https address";
        return false;
      }
    } else if (pel::AsciiEqualNoCase(key, "UserName")) {
      userName_ = value;
    } else if (pel::AsciiEqualNoCase(key, "Password")) {
      password_ = value;
    }
  }
  return true;
}

}  // namespace gfetch
