// Writes keys "<prefix>0" .. "<prefix>N-1" into section "Shared" of an INI file, one
// profile write each, so that a test can run it beside writes of its own.
#include "platform/win/ini_profile.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    const std::string key = std::string(argv[2]) + std::to_string(i);
    if (!WritePrivateProfileStringA("Shared", key.c_str(), "1", argv[1])) return 1;
  }
  return 0;
}
