#include "thumbshot/command_line.h"

#include "platform/win/mm_timer.h"
#include "platform/win/registry.h"

#include <cstdlib>

namespace thumbshot {

std::optional<Arguments> ParseArgumentText(std::string_view text) {
  Arguments a;
  int quotes = 0;
  for (char c : text) {
    if (c == '"') {
      ++quotes;
      continue;
    }
    switch (quotes) {
      case 0:
        return std::nullopt;  // something before the first quote, a blank too
      case 1:
        a.video.push_back(c);
        break;
      case 3:
        a.picture.push_back(c);
        break;
      default:
        break;  // between the fields or after the second one
    }
  }
  if (a.video.size() > kMaxPathBytes || a.picture.size() > kMaxPathBytes) return std::nullopt;
  return a;
}

std::optional<Arguments> ParseArguments(int argc, const char* const* argv) {
  if (argc <= 1) return Arguments{};
  if (argc == 2) return ParseArgumentText(argv[1]);
  if (argc != 3) return std::nullopt;
  Arguments a{argv[1], argv[2]};
  if (a.video.size() > kMaxPathBytes || a.picture.size() > kMaxPathBytes) return std::nullopt;
  return a;
}

DWORD ReadStillCaptureSeconds() {
  DWORD seconds = kDefaultStillCaptureSeconds;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, kStillCaptureTimeValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
      seconds = value;
    RegCloseKey(key);
  }
  if (seconds == 0) {
    std::srand(GetTickCount());
    seconds = static_cast<DWORD>(std::rand() % 120);
  }
  return seconds;
}

LONGLONG SeekPosition(DWORD seconds, LONGLONG duration) {
  LONGLONG position = static_cast<LONGLONG>(seconds) * 10'000'000LL;
  if (position + 30'000'000LL >= duration) position = duration / 2;
  return position;
}

}  // namespace thumbshot
