/*
 * Turns a recording's preset, channel and time data into display texts and keeps them as string
 * keys in the INI file beside the movie. WriteMovieInfoStart builds the texts with the
 * Movie...Text functions and sends them through WriteMovieString; WriteMovieInfoEnd later
 * overwrites "duration" and "recording" and adds the end date, so it has to come after the start
 * call. No state is held between calls: the path base, which must be the same each time, is the
 * only link.
 */
#include "tvengine/movie_info.h"

#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/trace.h"

#include <cstdio>
#include <filesystem>
#include <vector>

PEL_TRACE_CHANNEL(movieinfo);

namespace pelsetup2 {

namespace {

// The result is cut at 511 bytes. Arguments go to a C varargs call, so a std::string has to be
// passed as c_str().
std::string Format(const char* fmt, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// This and the next two tests compare whole names. A codec name that matches none of them keeps
// its bare name as video text and gets an empty audio text.
bool IsAviLike(const std::string& codec) {
  return codec == "AVI" || codec == "その他";
}
bool IsMpeg(const std::string& codec) {
  return codec == "MPEG2 Video" || codec == "MPEG1 Video";
}
bool IsWmv(const std::string& codec) {
  return codec == "Windows Media Video 7" || codec == "Windows Media Video 8" ||
         codec == "Windows Media Video 9";
}

std::string IniPath(const std::string& pathBase) {
  return pathBase + ".INI";
}

// The error_code overload makes a failed query read as "not there" instead of throwing.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(pel::ToNativePath(path), ec);
}

}  // namespace

std::string MovieSampleRateText(int kHz) {
  switch (kHz) {
    case 44:
      return "44.1";
    case 22:
      return "22.05";
    case 11:
      return "11.025";
    default:
      return std::to_string(kHz);
  }
}

std::string MovieVideoCodecText(const MovieInfoStart& s) {
  std::string text = s.codecName;
  if (IsAviLike(s.codecName)) {
    text += Format(", %s, %sfps, %dx%d", s.codecDescription.c_str(), s.frameRate.c_str(), s.width,
                   s.height);
  } else if (IsMpeg(s.codecName) || IsWmv(s.codecName)) {
    // kbit/s are split into whole thousands and two decimals, cut and not rounded: 4567 gives 4
    // and 567 / 10 = 56, so "4.56"; 4050 needs the zero padding to give "4.05".
    text += Format(", %ld.%02dMBps, %sfps, %dx%d", s.videoBitrate / 1000,
                   static_cast<int>((s.videoBitrate % 1000) / 10), s.frameRate.c_str(), s.width,
                   s.height);
  }
  return text;
}

std::string MovieAudioCodecText(const MovieInfoStart& s) {
  const std::string rate = MovieSampleRateText(s.sampleRateKHz);
  const char* channels = s.stereo ? "Stereo" : "Monoral";
  if (IsAviLike(s.codecName))
    return Format("%sKHz, %dbit, %s, PCM", rate.c_str(), s.bitsPerSample, channels);
  if (IsMpeg(s.codecName))
    return Format("MPEG-1 Audio Layer-2, %dKBps, %sKHz, %dbits, %s", s.audioBitrate, rate.c_str(),
                  s.bitsPerSample, channels);
  // The last character is the version digit, so "Windows Media Video 8" gives "Windows Media Audio
  // 8". IsWmv has already ruled out an empty name, on which back() would be undefined.
  if (IsWmv(s.codecName))
    return Format("Windows Media Audio %c, %sKHz, %dbit, %s", s.codecName.back(), rate.c_str(),
                  s.bitsPerSample, channels);
  return {};
}

std::string MovieStationName(const MovieInfoStart& s) {
  return s.userStationName.empty() ? s.epgStationName : s.userStationName;
}

std::string MovieTitleText(const MovieInfoStart& s) {
  if (!s.title.empty()) return s.title;
  // Without a title, start time and station stand in: 7 March, 9:05 gives "3/7 09:05 " and the
  // station name.
  return Format("%d/%d %02d:%02d %s", s.now.wMonth, s.now.wDay, s.now.wHour, s.now.wMinute,
                MovieStationName(s).c_str());
}

std::string MovieGenreText(const MovieInfoStart& s) {
  // One missing half is enough to make the whole pair read as not set.
  if (s.genre.empty() || s.subGenre.empty()) return "未設定::未設定";
  return s.genre + "::" + s.subGenre;
}

std::string MovieSoundText(int audioMode) {
  if (audioMode == 2) return "副音声";
  if (audioMode == 3) return "主・副";
  return "主音声";
}

std::string MovieDateText(const SYSTEMTIME& t) {
  return Format("%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
}

bool WriteMovieString(const std::string& iniPath, const char* key, const std::string& value) {
  const BOOL ok = pel::WritePrivateProfileStringA(pel::IniEncoding::Cp932, kMovieSection, key,
                                                  value.c_str(), iniPath.c_str());
  if (!ok)
    PEL_TRACE(movieinfo, "%s: \"%s\" not written (%u)", iniPath.c_str(), key, GetLastError());
  return ok != FALSE;
}

std::string ReadMovieString(const std::string& iniPath, const char* key, const std::string& def,
                            std::size_t maxChars) {
  std::vector<char> buf(4096, '\0');
  pel::GetPrivateProfileStringA(pel::IniEncoding::Cp932, kMovieSection, key, def.c_str(),
                                buf.data(), static_cast<DWORD>(buf.size()), iniPath.c_str());
  // The text ends at the first NUL in the buffer. A default taken for a missing key comes through
  // the same buffer, so it is cut to maxChars too.
  std::string text(buf.data());
  // Cut to maxChars characters of the ANSI code page (a double-byte character counts 2).
  return std::string(pel::CutToCp932Bytes(text, maxChars));
}

int ReadMovieInt(const std::string& iniPath, const char* key, int def) {
  return static_cast<int>(pel::GetPrivateProfileIntA(pel::IniEncoding::Cp932, kMovieSection, key,
                                                     def, iniPath.c_str()));
}

bool WriteMovieInfoStart(const std::string& pathBase, const MovieInfoStart& s) {
  const std::string path = IniPath(pathBase);
  const std::pair<const char*, std::string> keys[] = {
      {"Title", MovieTitleText(s)},  // not a registry value: a key of the movie file
      {"genre", MovieGenreText(s)},
      {"date", MovieDateText(s.now)},
      {"channel name", Format("%d:%s", s.presetNumber, MovieStationName(s).c_str())},
      {"ext", s.extension},
      {"quality", s.presetTitle},
      {"sound", MovieSoundText(s.audioMode)},
      {"video codec", MovieVideoCodecText(s)},
      {"audio codec", MovieAudioCodecText(s)},
      {"recording", "1"},
      {"duration", "0"},
      {"ever play", "0"},
      {"position", "0"},
  };
  bool all = true;
  // The write stands before "&& all" on purpose: the other way round, the first failure would
  // short-circuit and skip the remaining keys.
  for (const auto& [key, value] : keys) all = WriteMovieString(path, key, value) && all;
  return all;
}

bool WriteMovieInfoEnd(const std::string& pathBase, LONG durationSeconds, const SYSTEMTIME& now) {
  const std::string path = IniPath(pathBase);
  // A profile write creates a missing file, so without this test a deleted recording would get a
  // new file holding just the three end keys.
  if (!Exists(path)) return false;
  bool all = WriteMovieString(path, "end date", MovieDateText(now));
  all =
      WriteMovieString(path, "duration", Format("%ld", static_cast<long>(durationSeconds))) && all;
  all = WriteMovieString(path, "recording", "0") && all;
  return all;
}

void DeleteMovieFiles(const std::string& pathBase, const std::string& extension) {
  // Errors are collected here and dropped; a file that is already gone does not stop the second
  // removal.
  std::error_code ec;
  std::filesystem::remove(pel::ToNativePath(IniPath(pathBase)), ec);
  std::filesystem::remove(pel::ToNativePath(pathBase + "." + extension), ec);
}

LONG RoundedSeconds(LONGLONG hundredNs) {
  if (hundredNs < 0) hundredNs = 0;
  // Adding half a second before the integer division rounds to nearest: 594999999 becomes
  // 599999999 and gives 59. Negative lengths were raised to 0 above.
  return static_cast<LONG>((hundredNs + 5000000) / 10000000);
}

}  // namespace pelsetup2
