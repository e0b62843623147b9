// The texts the property dialog shows for a content and its files.
#pragma once

#include "clipshelf/content_records.h"

#include <cstdint>
#include <string>

namespace clipshelf {

// "--" for a file that cannot be opened; otherwise the size in the largest unit that is
// not 0, with three decimals: "1.500 GByte", "2.250 MByte", "1.464 KByte", "1000 Byte".
std::string FormatFileSize(std::int64_t size);
std::string FormatFileSizeOf(const std::string& path);
// "-", "主音声", "副音声", "主・副" for 0 to 3; empty for any other value (the field keeps
// what it showed).
std::string VoiceMultipleText(int value);
// "4:3", "16:9", "1:1" for 0 to 2; empty otherwise.
std::string AspectText(int value);
// codec, ", WxH", the bit rate, the frame rate and the aspect ratio.
std::string FormatVideoAttributes(const ContentFileInfo& file);
// codec, ", NKbps", the sampling frequency, ", Nbit", "Monaural"/"Stereo".
std::string FormatAudioAttributes(const ContentFileInfo& file);
// "%d: %s" with preset and station; "-" for an imported content.
std::string FormatChannel(const ContentInfo& content);
// "2026/12/19(土) 07:00:00".
std::string FormatRecordingStart(DATE date);
// "1時間30分", "45秒"; empty for 0.
std::string FormatDuration(DATE length);
// Subtitle, short and long synopsis joined by one blank (empty parts left out).
std::string LoadedDetail(const ContentInfo& content);

}  // namespace clipshelf
