// What thumbshot is asked to do: the video to take a picture of and the picture to write,
// and the moment of the video to take it at.
//
// Callers start the program with an argument array: VIDEO PICTURE. A caller that hands
// the whole argument text as one argument ("video" "picture", each in double quotes, one
// blank between) is understood too: that text is read by counting the double quotes seen
// (text before the first quote fails, the text inside the first pair is the video, inside
// the second pair the picture, everything else is ignored). No argument at all gives two
// empty paths.
#pragma once

#include "platform/win/product_registry.h"
#include "platform/win/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace thumbshot {

struct Arguments {
  std::string video;
  std::string picture;
};

// Longest path taken from the command line, in bytes (the system's PATH_MAX less its
// terminator).
inline constexpr std::size_t kMaxPathBytes = 4095;

// The quoted argument text; nothing when it does not parse or a path is too long.
std::optional<Arguments> ParseArgumentText(std::string_view text);
// The program's arguments after its name.
std::optional<Arguments> ParseArguments(int argc, const char* const* argv);

// Where the settings of the picture moment are kept (HKEY_CURRENT_USER).
using pel::reg::kSettingKey;
inline constexpr const char* kStillCaptureTimeValue = pel::reg::kStillCaptureTime.name;
inline constexpr DWORD kDefaultStillCaptureSeconds = pel::reg::kStillCaptureTime.numberDefault;

// Seconds from the start of the video at which the picture is taken: the setting, 30 when
// it is absent (or not a DWORD), a random 0 to 119 when it is 0.
DWORD ReadStillCaptureSeconds();

// The position to seek to, in 100-ns units: the setting's seconds, or half the duration
// when that moment is less than 3 seconds before the end (a duration of 0, one that
// cannot be read, seeks to 0).
LONGLONG SeekPosition(DWORD seconds, LONGLONG duration);

}  // namespace thumbshot
