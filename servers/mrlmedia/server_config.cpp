#include "servers/mrlmedia/server_config.h"

#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>

namespace mrl {

std::filesystem::path ServerFolder() { return pel::FolderPath(pel::Folder::Install); }
std::string MirelleIniPath() { return (ServerFolder() / "Mirelle.ini").string(); }
std::string ProductInfoIniPath() { return (ServerFolder() / "ProductInfo.ini").string(); }
std::string MacListPath() { return (ServerFolder() / "mrl_data").string(); }
std::filesystem::path LogFolder() { return ServerFolder() / "log"; }

std::string ComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "MirelleTV Server";
  return name;
}

namespace {
std::string ReadIni(const std::string& file, const char* section, const char* key, const char* def,
                    std::size_t maxBytes) {
  pel::CIniFile ini;
  if (FAILED(ini.Load(file))) return def;
  std::string value = ini.GetString(section, key, def);
  if (value.size() > maxBytes) value.resize(maxBytes);
  return value;
}
}  // namespace

std::string ProductVersion() { return ReadIni(ProductInfoIniPath(), "MirelleTV", "version", "", 63); }

std::string ProductToken() { return "MirelleTV Media Server/" + ProductVersion(); }

std::string ReadDisplayName() {
  // At most 128 bytes in the ANSI code page (the console's limit), cut at a character.
  const std::string name(pel::CutToCp932Bytes(ReadIni(MirelleIniPath(), "DisplayName", "name", "", 4096), 128));
  return name.empty() ? ComputerName() : name;
}

std::string MakeRandomId() {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned> value(0, 0x7FFF);
  char text[80];
  std::snprintf(text, sizeof text, "%x%x-%x-%x%x%x%x%x", value(generator), value(generator), value(generator),
                value(generator), value(generator), value(generator), value(generator), value(generator));
  return text;
}

std::string EnsureIdentity(const char* key) {
  std::string id = ReadIni(MirelleIniPath(), "Number", key, "", 79);
  if (!id.empty()) return id;
  id = MakeRandomId();
  pel::EnsureDirectory(ServerFolder());
  pel::UpdateIniFile(MirelleIniPath(), pel::IniEncoding::Utf8, [&](pel::CIniFile& ini) -> HRESULT {
    // Another process may have written one in the meantime: keep that one.
    const std::string there = ini.GetString("Number", key, "");
    if (!there.empty()) {
      id = there.substr(0, 79);
      return S_FALSE;
    }
    return ini.Set("Number", key, id);
  });
  return id;
}

bool AccessControlOn() { return ReadIni(MirelleIniPath(), "Security", "control", "0", 64) == "1"; }
bool AllowListMode() { return ReadIni(MirelleIniPath(), "Security", "allow", "1", 64) != "0"; }

}  // namespace mrl
