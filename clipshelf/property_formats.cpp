/*
 * Builds display texts from stored numbers, dates and strings. The functions keep no state and can
 * be called in any order; those that format numbers go through Printf, and bit rates, frame rates
 * and sampling frequencies share Thousandths. Input that cannot be shown gives a fixed mark or an
 * empty text instead of an error.
 */
#include "clipshelf/property_formats.h"

#include "platform/win/win_time.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace clipshelf {

namespace {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // vsnprintf cuts longer text at 255 bytes and still ends it with a zero.
  char buf[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// ", 6Mbps", ", 6.5Mbps", ", 6.25Mbps", ", 6.125Mbps" of a value in thousandths of the
// unit (trailing zeros of the fraction left out).
std::string Thousandths(int v, const char* unit) {
  const int whole = v / 1000, rest = v % 1000;
  if (rest == 0) return Printf(", %d%s", whole, unit);
  if (rest % 100 == 0) return Printf(", %d.%d%s", whole, rest / 100, unit);
  // The padding keeps zeros after the point: 29970 has rest 970 and gives 29.97, 6050 has rest 50
  // and gives 6.05.
  if (rest % 10 == 0) return Printf(", %d.%02d%s", whole, rest / 10, unit);
  return Printf(", %d.%03d%s", whole, rest, unit);
}

}  // namespace

std::string FormatFileSize(std::int64_t size) {
  if (size < 0) return "--";
  // The largest unit that is not 0, and the rest as a decimal fraction of it.
  struct Unit {
    int shift;
    const char* name;
  };
  for (const Unit u : {Unit{30, "GByte"}, Unit{20, "MByte"}, Unit{10, "KByte"}}) {
    const std::int64_t whole = size >> u.shift;
    if (whole == 0) continue;
    const std::int64_t rest = size & ((std::int64_t{1} << u.shift) - 1);
    // Cut, not rounded: 1500 bytes are 1 KByte with 476 left, and 476000 >> 10 is 464. 2047 bytes
    // give 1.999, so the fraction never reaches 1000. The product stays below 2^40.
    const std::int64_t thousandths = (rest * 1000) >> u.shift;
    return Printf("%lld.%03lld %s", static_cast<long long>(whole), static_cast<long long>(thousandths), u.name);
  }
  return Printf("%lld Byte", static_cast<long long>(size));
}

std::string FormatFileSizeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "--";
  // stat works without read permission on the file, so it is opened as well to prove that it can
  // be read.
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return "--";
  return FormatFileSize(static_cast<std::int64_t>(st.st_size));
}

std::string VoiceMultipleText(int value) {
  switch (value) {
    case 0: return "-";
    case 1: return "主音声";
    case 2: return "副音声";
    case 3: return "主・副";
    default: return {};
  }
}

std::string AspectText(int value) {
  switch (value) {
    case 0: return "4:3";
    case 1: return "16:9";
    case 2: return "1:1";
    default: return {};
  }
}

std::string FormatVideoAttributes(const ContentFileInfo& f) {
  std::string out = f.codec_video;
  if (f.video_height != 0 && f.video_width != 0) out += Printf(", %dx%d", f.video_width, f.video_height);
  if (f.video_bitrate != 0) {
    // The rate is held in Kbps: 800 stays 800Kbps, 6500 becomes 6.5Mbps.
    if (f.video_bitrate < 1000)
      out += Printf(", %dKbps", f.video_bitrate);
    else
      out += Thousandths(f.video_bitrate, "Mbps");
  }
  if (f.frame_rate != 0) out += Thousandths(f.frame_rate, "fps");
  // Here 0 is a real ratio (4:3), unlike the fields above, where 0 leaves the part out.
  if (f.aspect_rate < 3) out += ", " + AspectText(f.aspect_rate);
  return out;
}

std::string FormatAudioAttributes(const ContentFileInfo& f) {
  std::string out = f.codec_audio;
  if (f.audio_bitrate != 0) out += Printf(", %dKbps", f.audio_bitrate);
  // Held in Hz: 44100 gives 44.1KHz, 48000 gives 48KHz.
  if (f.sample_frequency != 0) out += Thousandths(f.sample_frequency, "KHz");
  if (f.sampling_rate != 0) out += Printf(", %dbit", f.sampling_rate);
  if (f.channel_count == 1) out += ", Monaural";
  if (f.channel_count == 2) out += ", Stereo";
  return out;
}

std::string FormatChannel(const ContentInfo& c) {
  if (c.import_form == 1) return "-";
  return Printf("%d: %s", c.preset_number, c.station_name.c_str());
}

std::string FormatRecordingStart(DATE date) {
  // wDayOfWeek counts from Sunday as 0, which fixes the order of this table.
  static const char* const kDays[7] = {"日", "月", "火", "水", "木", "金", "土"};
  SYSTEMTIME st{};
  if (!pel::DateToSystemTime(date, st)) return {};
  return Printf("%04u/%02u/%02u(%s) %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, kDays[st.wDayOfWeek % 7], st.wHour,
                st.wMinute, st.wSecond);
}

std::string FormatDuration(DATE length) {
  // A DATE counts days, and most seconds are no exact binary fraction of a day, so the total is
  // rounded before it is split: 0.0625 is 5400 seconds, 1 hour 30 minutes. Less than half a second
  // gives an empty text.
  const long long total = std::llround(std::fabs(length) * 86400.0);
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  std::string out;
  if (h) out += Printf("%lld時間", h);
  if (m) out += Printf("%lld分", m);
  if (s) out += Printf("%lld秒", s);
  return out;
}

std::string LoadedDetail(const ContentInfo& c) {
  std::string out;
  for (const std::string* part : {&c.content_subtitle, &c.synopsis_short, &c.synopsis_long}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out;
}

}  // namespace clipshelf
