#include "scheduler/reservation_table.h"

#include "platform/win/codepage.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

// A title or genre as the tables carry it: CP932, control characters as blanks, a
// character CP932 cannot hold as '?'.
std::string TableText(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t n = pel::DecodeUtf8Char(utf8, i, cp);
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) {
      out += ' ';
    } else {
      std::string one;
      if (pel::Utf8ToCp932(utf8.substr(i, n), one)) {
        out += one;
      } else {
        out += '?';
      }
    }
    i += n;
  }
  return out;
}

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int Num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes bytes to a new temporary file beside target, flushed to the disk.
bool WriteTemp(const std::filesystem::path& temp, const std::string& bytes) {
  pel::CUniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd.Get()) == 0;
}

void SyncFolder(const std::filesystem::path& folder) {
  pel::CUniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

}  // namespace

std::string FormatTableDate(Time t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatTableLine(const CReservation& r, bool retrieved) {
  std::string genre = TableText(r.GetGenre());
  std::string title = TableText(r.title);
  char days[8];
  for (int i = 0; i < 7; ++i) days[i] = static_cast<char>('0' + ((r.daysMask >> i) & 1));
  days[7] = 0;
  char tail[160];
  std::snprintf(tail, sizeof tail, "\t%s\t%s\t%s\t%d\t%d\t%08X%08X\t%d\t%d\t%d", FormatTableDate(r.start).c_str(),
                FormatTableDate(r.stop).c_str(), days, r.GetQuality(), r.GetSound(), r.server, r.channelWord,
                r.extend, r.kind, r.tuner);
  std::string end = tail;
  if (retrieved) {
    const auto* k = dynamic_cast<const CKeywordReservation*>(&r);
    char more[64];
    std::snprintf(more, sizeof more, "\t%u\t%08X%08X", r.Rule() ? r.Rule()->GetIndex() : 0u,
                  static_cast<unsigned>((k ? k->programmeKey : 0) >> 32),
                  static_cast<unsigned>((k ? k->programmeKey : 0) & 0xFFFFFFFFu));
    end += more;
  }
  const std::string head = std::to_string(r.id) + "\t";
  // The title gives way first, then the genre, so that the line fits the reader.
  const std::size_t fixed = head.size() + 1 + end.size();
  if (fixed + genre.size() > kMaxLineBytes) genre.resize(pel::Cp932CutLength(genre, kMaxLineBytes - fixed));
  const std::size_t room = kMaxLineBytes - fixed - genre.size();
  if (title.size() > room) {
    PEL_TRACE(quillon, "title of reservation %u cut to %zu bytes", r.id, room);
    title.resize(pel::Cp932CutLength(title, room));
  }
  return head + title + "\t" + genre + end;
}

std::int32_t ParseTableNumber(std::string_view field) {
  if (field.empty()) return 0;
  if (field.front() == '-') return -1;
  std::uint32_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    v = v * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return static_cast<std::int32_t>(v);
}

std::optional<Time> ParseTableDate(std::string_view f) {
  if ((f.size() != 12 && f.size() != 14) || !AllDigits(f)) return std::nullopt;
  const int year = Num(f.substr(0, 4)), month = Num(f.substr(4, 2)), day = Num(f.substr(6, 2));
  const int hour = Num(f.substr(8, 2)), minute = Num(f.substr(10, 2));
  const int second = f.size() == 14 ? Num(f.substr(12, 2)) : 0;
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 59 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<Time>(t);
}

std::optional<std::uint32_t> ParseTableDays(std::string_view f) {
  if (f.size() != 7) return std::nullopt;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < 7; ++i) {
    if (f[i] == '1') {
      mask |= 1u << i;
    } else if (f[i] != '0') {
      return std::nullopt;
    }
  }
  return mask;
}

std::uint64_t ParseTableKey(std::string_view f) {
  if (f.size() != 16 && f.size() != 17) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int d = HexDigit(f[i]);
    if (d < 0) return 0;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::optional<TableLine> ParseTableLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxLineBytes) return std::nullopt;
  std::vector<std::string_view> f;
  for (std::size_t pos = 0;;) {
    const std::size_t tab = line.find('\t', pos);
    f.push_back(line.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos));
    if (tab == std::string_view::npos || f.size() == 14) break;
    pos = tab + 1;
  }
  if (f.size() < 9) return std::nullopt;
  for (const auto& field : f) {
    if (HasControl(field)) return std::nullopt;
  }
  TableLine out;
  out.id = static_cast<std::uint32_t>(ParseTableNumber(f[0]));
  if (!pel::Cp932ToUtf8(f[1], out.title) || !pel::Cp932ToUtf8(f[2], out.genre)) return std::nullopt;
  const auto start = ParseTableDate(f[3]), stop = ParseTableDate(f[4]);
  const auto days = ParseTableDays(f[5]);
  const std::uint64_t key = ParseTableKey(f[8]);
  if (!start || !stop || !days || key == 0) return std::nullopt;
  out.start = *start;
  out.stop = *stop;
  out.daysMask = *days;
  out.quality = ParseTableNumber(f[6]);
  out.sound = ParseTableNumber(f[7]);
  out.server = static_cast<std::uint32_t>(key >> 32);
  out.channelWord = static_cast<std::uint32_t>(key);
  if (f.size() > 9) out.extend = ParseTableNumber(f[9]);
  if (f.size() > 10) out.kind = ParseTableNumber(f[10]);
  if (f.size() > 11) out.tuner = ParseTableNumber(f[11]);
  if (f.size() > 12) out.ruleIndex = ParseTableNumber(f[12]);
  if (f.size() > 13) out.programmeKey = ParseTableKey(f[13]);
  if (out.kind > RK_ManualHigh || out.ruleIndex >= static_cast<std::int32_t>(kKeywordRuleCount)) return std::nullopt;
  return out;
}

bool WriteTables(const std::filesystem::path& schedule, const std::filesystem::path& retrieved,
                 const std::vector<ReservationPtr>& reservations) {
  std::string manual, keyword;
  for (const auto& r : reservations) {
    if (!r || r->start == 0 || r->stop == 0 || r->GetChannelKey() == 0) continue;
    const bool isKeyword = r->IsKeyword() && r->Rule() != nullptr;
    (isKeyword ? keyword : manual) += FormatTableLine(*r, isKeyword) + "\r\n";
  }
  const std::filesystem::path scheduleTemp = schedule.string() + ".new";
  const std::filesystem::path retrievedTemp = retrieved.string() + ".new";
  if (!WriteTemp(scheduleTemp, manual) || !WriteTemp(retrievedTemp, keyword)) {
    PEL_TRACE(quillon, "the reservation tables cannot be written in %s", schedule.parent_path().c_str());
    std::error_code ec;
    std::filesystem::remove(scheduleTemp, ec);
    std::filesystem::remove(retrievedTemp, ec);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(scheduleTemp, schedule, ec);
  if (ec) return false;
  std::filesystem::rename(retrievedTemp, retrieved, ec);
  SyncFolder(schedule.parent_path());
  if (retrieved.parent_path() != schedule.parent_path()) SyncFolder(retrieved.parent_path());
  return !ec;
}

std::optional<std::vector<TableLine>> ReadTableFile(const std::filesystem::path& file, std::size_t* skipped) {
  if (skipped) *skipped = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<TableLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (auto parsed = ParseTableLine(line)) {
      lines.push_back(std::move(*parsed));
    } else if (!line.empty() && line != "\r") {
      PEL_TRACE(quillon, "a line of %s is skipped", file.c_str());
      if (skipped) ++*skipped;
    }
  }
  return lines;
}

std::filesystem::path SetTableAside(const std::filesystem::path& file) {
  for (int n = 0; n < 1000; ++n) {
    std::filesystem::path aside = file.string() + ".unread" + (n == 0 ? std::string() : "." + std::to_string(n));
    std::error_code ec;
    if (std::filesystem::exists(aside, ec) || ec) continue;
    // copy_file without overwrite refuses a name taken meanwhile.
    if (std::filesystem::copy_file(file, aside, std::filesystem::copy_options::none, ec)) return aside;
    if (!std::filesystem::exists(aside, ec)) break;
  }
  return {};
}

}  // namespace quillon
