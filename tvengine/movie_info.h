// The recording information file: path base + ".INI", one section "Movie Information",
// CP932 text written with profile-file semantics (other keys and sections stay). The
// recording writes the start keys once its graph is built and the end keys when it stops;
// the playback engine updates "position" and "ever play"; the video file store reads
// "recording", "title", "video codec" and "ext".
#pragma once

#include "platform/win/types.h"

#include <string>

namespace pelsetup2 {

inline constexpr char kMovieSection[] = "Movie Information";

// What the start keys are made of: the capture preset's fields, the recording's channel
// information and the moment the keys are written.
struct MovieInfoStart {
  // Capture preset.
  std::string codecName;         // FormatType: "AVI", "MPEG2 Video", "Windows Media Video 8", ...
  std::string codecDescription;  // AVICodec
  std::string frameRate;         // "29.97"
  int width = 0, height = 0;
  long videoBitrate = 0;  // kbit/s
  int audioBitrate = 0;   // kbit/s
  int sampleRateKHz = 0;  // whole kHz: 44 stands for 44.1
  int bitsPerSample = 0;
  bool stereo = false;
  std::string presetTitle;  // the preset's "Title"
  // Channel information.
  int presetNumber = 0;
  std::string userStationName, epgStationName;
  std::string title, genre, subGenre;
  // The live graph's TV audio mode (0 normal, 1 main, 2 sub, 3 dual).
  int audioMode = 0;
  std::string extension;  // "AVI", "WMV", "MPG" or "NUL"
  SYSTEMTIME now{};
};

std::string MovieSampleRateText(int kHz);
std::string MovieVideoCodecText(const MovieInfoStart& s);
std::string MovieAudioCodecText(const MovieInfoStart& s);
std::string MovieStationName(const MovieInfoStart& s);
std::string MovieTitleText(const MovieInfoStart& s);
std::string MovieGenreText(const MovieInfoStart& s);
std::string MovieSoundText(int audioMode);
std::string MovieDateText(const SYSTEMTIME& t);

// The thirteen start keys, "Title" first and "position" last. False when a key could not
// be written (each key stands alone; the others are still written).
bool WriteMovieInfoStart(const std::string& pathBase, const MovieInfoStart& s);
// "end date", "duration", "recording" = "0"; only into a file that exists (false otherwise).
bool WriteMovieInfoEnd(const std::string& pathBase, LONG durationSeconds, const SYSTEMTIME& now);
// A recording that failed to start: its information file and path base + "." + extension.
void DeleteMovieFiles(const std::string& pathBase, const std::string& extension);
// Whole seconds of a length in 100-ns units, rounded to nearest (59.5 s gives 60).
LONG RoundedSeconds(LONGLONG hundredNs);

// Reads a string key of the section (CP932 file), cut to maxChars characters.
std::string ReadMovieString(const std::string& iniPath, const char* key, const std::string& def,
                            std::size_t maxChars = 259);
int ReadMovieInt(const std::string& iniPath, const char* key, int def);
bool WriteMovieString(const std::string& iniPath, const char* key, const std::string& value);

}  // namespace pelsetup2
