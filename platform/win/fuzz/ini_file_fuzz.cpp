// Parses arbitrary bytes as an INI file in both encodings. Nothing may crash; a file
// that parses serializes to its own bytes while untouched; every section and key it
// lists reads; a value set in it reads back after a serialize and a new parse, and the
// other keys keep their values.
#include "platform/win/ini_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const pel::IniEncoding encoding : {pel::IniEncoding::Utf8, pel::IniEncoding::Cp932}) {
    pel::CIniFile ini;
    if (ini.Parse(bytes, encoding) != S_OK) continue;
    std::string out;
    if (FAILED(ini.Serialize(out)) || out != bytes) std::abort();
    const std::vector<std::string> sections = ini.Sections();
    for (const std::string& section : sections) {
      if (!ini.HasSection(section)) std::abort();
      for (const std::string& key : ini.Keys(section))
        if (!ini.Get(section, key)) std::abort();
      ini.SectionLines(section);
    }
    const std::string section = sections.empty() ? std::string("Fuzz") : sections.front();
    const std::vector<std::string> keys = ini.Keys(section);
    if (FAILED(ini.Set(section, "FuzzKey", "value"))) continue;
    if (FAILED(ini.Serialize(out))) std::abort();
    pel::CIniFile again;
    if (again.Parse(out, encoding) != S_OK) std::abort();
    if (again.Get(section, "FuzzKey") != std::optional<std::string>("value")) std::abort();
    for (const std::string& key : keys)
      if (key != "FuzzKey" && again.Get(section, key) != ini.Get(section, key)) std::abort();
  }
  return 0;
}
