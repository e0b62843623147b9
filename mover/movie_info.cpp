#include "mover/movie_info.h"

#include "platform/win/ascii.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/win_time.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mover {
namespace {

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A text value cut to the key's limit in CP932 bytes (the earlier version's buffers).
std::string Text(const pel::CIniFile& ini, const char* key, size_t limit) {
  const std::string v = ini.GetString(kMovieSection, key, "");
  return std::string(pel::CutToCp932Bytes(v, limit - 1));
}

// The decimal fraction between the last ',' before `at` and `at`; nullopt without a ','.
bool NumberBefore(const std::string& text, size_t at, double* value) {
  const size_t comma = text.rfind(',', at == 0 ? 0 : at - 1);
  if (comma == std::string::npos || comma >= at) return false;
  *value = std::atof(text.substr(comma + 1, at - comma - 1).c_str());
  return true;
}

void SetIfNotZero(DbField<std::int32_t>& f, long long v) {
  if (v != 0) f.Set(static_cast<std::int32_t>(v));
}

void BitRate(const std::string& lower, DbField<std::int32_t>& f) {
  size_t at = lower.find("mbps");
  double unit = 1000000;
  if (at == std::string::npos) {
    at = lower.find("kbps");
    unit = 1000;
  }
  double v = 0;
  if (at != std::string::npos && NumberBefore(lower, at, &v)) SetIfNotZero(f, static_cast<long long>(v * unit));
}

DbDate Span(const std::string& seconds) {
  const long long s = std::atoll(seconds.c_str());
  return DbDate{static_cast<double>(s) / 86400.0, true};
}

}  // namespace

bool MovieInfo::Load(const std::string& iniPath) {
  if (iniPath.empty()) return false;
  *this = MovieInfo();
  path = iniPath;
  if (!FileExists(pel::ToNativePath(iniPath))) return true;
  pel::CIniFile ini;
  if (FAILED(ini.Load(pel::ToNativePath(iniPath), pel::IniEncoding::Cp932))) return true;
  title = Text(ini, "title", 2048);
  genre = Text(ini, "genre", 512);
  date = Text(ini, "date", 64);
  endDate = Text(ini, "end date", 64);
  duration = Text(ini, "duration", 32);
  channelName = Text(ini, "channel name", 64);
  quality = Text(ini, "quality", 32);
  sound = Text(ini, "sound", 32);
  videoCodec = Text(ini, "video codec", 2048);
  audioCodec = Text(ini, "audio codec", 2048);
  position = Text(ini, "position", 32);
  recording = static_cast<int>(ini.GetInt(kMovieSection, "recording", -1));
  everPlay = static_cast<int>(ini.GetInt(kMovieSection, "ever play", 0));
  ext = Text(ini, "ext", 16);
  retrieved = static_cast<int>(ini.GetInt(kMovieSection, "retrieved", -1));
  recordedTuner = static_cast<int>(ini.GetInt(kMovieSection, "recorded tuner", -1));
  locking = static_cast<int>(ini.GetInt(kMovieSection, "locking", -1));
  return true;
}

std::string MovieInfo::VideoPath() const {
  std::string base = path;
  const size_t slash = base.find_last_of("/\\");
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + (!ext.empty() && ext[0] == '.' ? ext : "." + ext);
}

double ParseMovieDate(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  const int n = std::sscanf(text.c_str(), "%d%c%d%c%d %d:%d:%d", &y, &sep1, &mo, &sep2, &d, &h, &mi, &s);
  if (n < 5 || sep1 != sep2 || (sep1 != '/' && sep1 != '-') || (n > 5 && n < 7)) return 0;
  const SYSTEMTIME st = pel::MakeSystemTime(y, mo, d, h, mi, s);
  DATE date = 0;
  if (!SystemTimeToVariantTime(&st, &date)) return 0;
  return date;
}

bool FillContentRow(const MovieInfo& info, ContentDataRow& row, int stationCode, int genreNo, int subgenreNo) {
  row.Clear();
  if (!FileExists(pel::ToNativePath(info.VideoPath()))) return false;
  row.content_title.Set(info.title);
  row.synopsis_short.Set(info.title);
  row.created_date.Set(DbDate{ParseMovieDate(info.date), true});
  row.duration.Set(Span(info.duration));
  if (stationCode > 0) row.station_code.Set(stationCode);
  row.genre_no.Set(genreNo);
  row.subgenre_no.Set(subgenreNo);
  row.import_form.Set(stationCode != 0 ? 3 : 1);
  row.play_times.Set(info.everPlay);
  if (info.everPlay == 0) row.play_position.Set(Span(info.position));
  const std::string sound = pel::AsciiLower(info.sound);
  if (sound == "主音声") row.voice_multiple.Set(1);
  else if (sound == "副音声") row.voice_multiple.Set(2);
  else if (sound == "主・副") row.voice_multiple.Set(3);
  return true;
}

bool FillFileRow(int contentId, const MovieInfo& info, FileDataRow& row) {
  row.Clear();
  if (contentId == 0) return false;
  row.content_id.Set(contentId);
  const std::string video = info.VideoPath();
  const std::string native = pel::ToNativePath(video);
  if (!FileExists(native)) return false;
  row.file_uri.Set(video);
  std::error_code ec;
  const auto size = std::filesystem::file_size(native, ec);
  {
    std::ifstream probe(native, std::ios::binary);
    if (!probe || ec) return false;
  }
  row.file_size.Set(static_cast<std::int64_t>(size));

  const size_t vComma = info.videoCodec.find(',');
  if (info.videoCodec.empty() || vComma == std::string::npos) return false;
  row.codec_video.Set(info.videoCodec.substr(0, vComma));
  static const std::pair<const char*, const char*> kFormats[] = {
      {"mpeg1", "MPEG1"}, {"mpeg2", "MPEG2"}, {"mpeg4", "MPEG4"}, {"windows media video 7", "WMV7"},
      {"windows media video 8", "WMV8"}, {"windows media video 9", "WMV9"}, {"divx", "DivX"}};
  const std::string codecLower = pel::AsciiLower(row.codec_video.value);
  row.file_format.Set("その他");
  for (const auto& [pattern, name] : kFormats) {
    if (codecLower.find(pattern) != std::string::npos) {
      row.file_format.Set(name);
      break;
    }
  }
  const std::string v = pel::AsciiLower(info.videoCodec);
  BitRate(v, row.video_bitrate);
  for (size_t x = v.find('x'); x != std::string::npos; x = v.find('x', x + 1)) {
    double w = 0;
    if (!NumberBefore(v, x, &w) || static_cast<long long>(w) == 0) continue;
    const size_t end = v.find(',', x + 1);
    const long long h = std::atoll(v.substr(x + 1, end == std::string::npos ? std::string::npos : end - x - 1).c_str());
    if (h == 0) continue;
    row.video_width.Set(static_cast<std::int32_t>(w));
    row.video_height.Set(static_cast<std::int32_t>(h));
    break;
  }
  if (const size_t fps = v.find("fps"); fps != std::string::npos) {
    double r = 0;
    if (NumberBefore(v, fps, &r)) SetIfNotZero(row.frame_rate, static_cast<long long>(r * 1000));
  }

  const size_t aComma = info.audioCodec.find(',');
  if (info.audioCodec.empty() || aComma == std::string::npos) return false;
  row.codec_audio.Set(info.audioCodec.substr(0, aComma));
  const std::string a = pel::AsciiLower(info.audioCodec);
  BitRate(a, row.audio_bitrate);
  if (const size_t bit = a.find("bit"); bit != std::string::npos) {
    double b = 0;
    if (NumberBefore(a, bit, &b)) SetIfNotZero(row.sampling_rate, static_cast<long long>(b));
  }
  if (const size_t khz = a.find("khz"); khz != std::string::npos) {
    double k = 0;
    if (NumberBefore(a, khz, &k)) SetIfNotZero(row.sample_frequency, static_cast<long long>(k) * 1000);
  }
  if (a.find("stereo") != std::string::npos || a.find("dual channel") != std::string::npos ||
      a.find("ステレオ") != std::string::npos)
    row.channel_count.Set(2);
  else if (a.find("monoral") != std::string::npos || a.find("monaural") != std::string::npos ||
           a.find("モノラル") != std::string::npos)
    row.channel_count.Set(1);
  return true;
}

}  // namespace mover
