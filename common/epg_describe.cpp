// The text description of EPG files: parse, write, dump, and a generated guide.
#include "common/epg_describe.h"

#include "platform/win/codepage.h"
#include "platform/win/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ruvur {
namespace {

// Splits off `count` space-separated fields; rest receives what follows the last one
// (after one space), or empty.
bool SplitFields(std::string_view line, std::size_t count, std::vector<std::string_view>& fields,
                 std::string_view& rest) {
  fields.clear();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pos >= line.size()) return false;
    std::size_t sp = line.find(' ', pos);
    if (sp == std::string_view::npos) sp = line.size();
    if (sp == pos) return false;
    fields.push_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  rest = pos < line.size() ? line.substr(pos) : std::string_view();
  return true;
}

bool ParseUnsigned(std::string_view s, ULONGLONG max, ULONGLONG& v) {
  if (s.empty() || s.size() > 20) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const ULONGLONG d = static_cast<ULONGLONG>(c - '0');
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

bool ParseDate(std::string_view s, SYSTEMTIME& st) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  const std::string str(s);
  if (std::sscanf(str.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 2000 || y > 2099 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  return true;
}

bool ParseClock(std::string_view s, int& h, int& m, int* sec, int maxHour) {
  const std::string str(s);
  char tail = 0;
  int n = 0;
  if (sec != nullptr) n = std::sscanf(str.c_str(), "%2d:%2d:%2d%c", &h, &m, sec, &tail);
  else
    n = std::sscanf(str.c_str(), "%2d:%2d%c", &h, &m, &tail);
  const int want = sec != nullptr ? 3 : 2;
  if (n != want || h < 0 || h > maxHour || m < 0 || m > 59) return false;
  return sec == nullptr || (*sec >= 0 && *sec <= 59);
}

bool ParseDateTime(std::string_view rest, SYSTEMTIME& st) {
  std::vector<std::string_view> f;
  std::string_view tail;
  if (!SplitFields(rest, 2, f, tail) || !tail.empty()) return false;
  int h = 0, m = 0;
  if (!ParseDate(f[0], st) || !ParseClock(f[1], h, m, nullptr, 23)) return false;
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(m);
  return true;
}

std::string FormatDate(const SYSTEMTIME& st) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
  return buf;
}

std::string FormatDateTime(const SYSTEMTIME& st) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02u:%02u", FormatDate(st).c_str(), st.wHour, st.wMinute);
  return buf;
}

bool WriteBytes(const std::string& path, const ByteArray& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

ByteArray ToBytes(std::string_view s) { return ByteArray(s.begin(), s.end()); }

std::string ProgramLine(const EpgProgramRecord& r) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "program %02u:%02u:%02u %02u:%02u:%02u %llu %llu %s %u %u", r.startHour,
                r.startMinute, r.startSecond, r.endHour, r.endMinute, r.endSecond,
                static_cast<unsigned long long>(r.programId1), static_cast<unsigned long long>(r.programId2),
                EscapeEpgText(std::string_view(r.genreCode, 2), true).c_str(), r.scrambleFlag, r.extensionFlag);
  return std::string(buf) + " " + EscapeEpgText(r.text);
}

// One "keyword text" line per line of a body.
void AppendBodyLines(std::ostringstream& s, const std::string& keyword, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    s << keyword << " " << EscapeEpgText(text.substr(pos, nl - pos)) << "\n";
    pos = nl + 1;
  }
}

bool UnpackFailure(const char* what, HRESULT hr, std::string& error) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "not a %s file (0x%08X)", what, static_cast<unsigned>(hr));
  error = buf;
  return false;
}

}  // namespace

std::string EscapeEpgText(std::string_view cp932, bool field) {
  std::string out;
  std::size_t i = 0;
  while (i < cp932.size()) {
    const auto b = static_cast<unsigned char>(cp932[i]);
    if (field && b == ' ') {  // a space would end the field
      out += "\\x20";
      ++i;
      continue;
    }
    if (b == '\t') {
      out += "\\t";
      ++i;
      continue;
    }
    if (b == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    const std::size_t len = (pel::IsCp932LeadByte(b) && i + 1 < cp932.size()) ? 2 : 1;
    std::string utf8;
    if (b >= 0x20 && b != 0x7F && pel::Cp932ToUtf8(cp932.substr(i, len), utf8)) {
      out += utf8;
    } else {
      for (std::size_t k = 0; k < len; ++k) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(cp932[i + k]));
        out += hex;
      }
    }
    i += len;
  }
  return out;
}

bool UnescapeEpgText(std::string_view text, std::string& cp932) {
  cp932.clear();
  std::string run;  // UTF-8 waiting for conversion
  auto flush = [&] {
    std::string bytes;
    if (!pel::Utf8ToCp932(run, bytes)) return false;
    cp932 += bytes;
    run.clear();
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      run += text[i];
      continue;
    }
    if (!flush() || i + 1 >= text.size()) return false;
    const char c = text[++i];
    if (c == 't') cp932 += '\t';
    else if (c == '\\')
      cp932 += '\\';
    else if (c == 'x' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      cp932 += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return flush();
}

bool ParseEpgDescription(std::string_view text, EpgDescription& desc, std::string& error) {
  desc = EpgDescription{};
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') {
      if (nl == text.size()) break;
      continue;
    }
    auto fail = [&](const char* what) {
      error = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    std::vector<std::string_view> f;
    std::string_view rest;
    if (!SplitFields(line, 1, f, rest)) return fail("no keyword");
    const std::string_view key = f[0];
    ULONGLONG v = 0;
    std::string bytes;
    if (key == "encoding") {
      if (!ParseUnsigned(rest, 1, v)) return fail("encoding is 0 or 1");
      desc.encoding = static_cast<int>(v);
    } else if (key == "stamp") {
      if (!ParseDateTime(rest, desc.stamp)) return fail("stamp is YYYY-MM-DD hh:mm (2000-2099)");
    } else if (key == "serial" || key == "station" || key == "number") {
      if (!ParseUnsigned(rest, 9999, v)) return fail("a number of at most four digits");
      if (key == "serial") desc.serial = static_cast<USHORT>(v);
      else if (key == "station")
        desc.header.stationCode = static_cast<USHORT>(v);
      else
        desc.header.number = static_cast<USHORT>(v);
    } else if (key == "name") {
      if (!UnescapeEpgText(rest, bytes) || bytes.size() > kEpgStationNameMax)
        return fail("name: at most 20 CP932 bytes");
      std::memset(desc.header.stationName, 0, sizeof desc.header.stationName);
      std::memcpy(desc.header.stationName, bytes.data(), bytes.size());
    } else if (key == "day") {
      if (!ParseDate(rest, desc.header.date)) return fail("day is YYYY-MM-DD (2000-2099)");
    } else if (key == "edit") {
      if (!ParseDateTime(rest, desc.header.editTime)) return fail("edit is YYYY-MM-DD hh:mm");
    } else if (key == "program") {
      if (!SplitFields(rest, 7, f, rest)) return fail("program needs start end id1 id2 genre flag flag text");
      EpgProgramRecord r;
      int h = 0, m = 0, s = 0;
      if (!ParseClock(f[0], h, m, &s, 99)) return fail("start is hh:mm:ss");
      r.startHour = static_cast<BYTE>(h), r.startMinute = static_cast<BYTE>(m), r.startSecond = static_cast<BYTE>(s);
      if (!ParseClock(f[1], h, m, &s, 99)) return fail("end is hh:mm:ss");
      r.endHour = static_cast<BYTE>(h), r.endMinute = static_cast<BYTE>(m), r.endSecond = static_cast<BYTE>(s);
      if (!ParseUnsigned(f[2], 0xFFFFFFFFFFFFull, r.programId1) ||
          !ParseUnsigned(f[3], 0xFFFFFFFFFFFFull, r.programId2))
        return fail("programme ids are 48-bit numbers");
      if (!UnescapeEpgText(f[4], bytes) || bytes.size() != 2) return fail("genre code is two bytes");
      r.genreCode[0] = bytes[0];
      r.genreCode[1] = bytes[1];
      ULONGLONG sf = 0, ef = 0;
      if (!ParseUnsigned(f[5], 3, sf) || !ParseUnsigned(f[6], 3, ef)) return fail("flags are 0 to 3");
      r.scrambleFlag = static_cast<BYTE>(sf);
      r.extensionFlag = static_cast<BYTE>(ef);
      if (!UnescapeEpgText(rest, r.text) || r.text.size() > kEpgMaxProgramText ||
          r.text.find('\n') != std::string::npos)
        return fail("programme text: at most 1023 CP932 bytes");
      desc.programs.push_back(std::move(r));
    } else if (key == "ext") {
      if (!SplitFields(rest, 1, f, rest) || !ParseUnsigned(f[0], 0xFFFFFFFFFFFFull, v))
        return fail("ext needs a 48-bit id and a text");
      if (!UnescapeEpgText(rest, bytes) || bytes.size() > kEpgMaxExtText || bytes.find('\n') != std::string::npos)
        return fail("long text: at most 1014 CP932 bytes");
      desc.ext.emplace_back(v, std::move(bytes));
    } else if (key == "third") {
      if (!UnescapeEpgText(rest, bytes)) return fail("bad text");
      desc.third += bytes + "\n";
    } else if (key == "genre") {
      if (!SplitFields(rest, 1, f, rest) || !UnescapeEpgText(f[0], bytes) || bytes.size() != 2)
        return fail("genre needs a two-byte pair and a name");
      GenreTableEntry e;
      e.code[0] = bytes[0];
      e.code[1] = bytes[1];
      if (!UnescapeEpgText(rest, e.name) || e.name.size() > kEpgGenreNameMax) return fail("genre name: at most 28 bytes");
      desc.genres.push_back(std::move(e));
    } else if (key == "table") {
      if (!SplitFields(rest, 1, f, rest) || (f[0] != "TCT" && f[0] != "MTT") || !UnescapeEpgText(rest, bytes))
        return fail("table needs TCT or MTT and a text");
      (f[0] == "TCT" ? desc.tct : desc.mtt) += bytes + "\n";
    } else {
      return fail("unknown keyword");
    }
    if (nl == text.size()) break;
  }
  if (desc.header.stationCode == 0 && (!desc.programs.empty() || !desc.ext.empty()))
    return error = "no station (or station 0)", false;
  if (desc.header.date.wYear == 0 && desc.header.stationCode != 0) return error = "no day", false;
  if (desc.stamp.wYear == 0) desc.stamp = desc.header.date;
  if (desc.header.editTime.wYear == 0) desc.header.editTime = desc.stamp;
  return true;
}

std::vector<std::string> WriteEpgDescriptionFiles(const EpgDescription& desc, const std::string& folder,
                                                  const EpgScrambleKey& key, std::string& error) {
  std::vector<std::string> names;
  auto put = [&](const std::string& name, const ByteArray& data) {
    if (!WriteBytes(pel::PathJoin(folder, name), data)) {
      error = "cannot write " + pel::PathJoin(folder, name);
      return false;
    }
    names.push_back(name);
    return true;
  };
  if (desc.header.stationCode != 0) {
    EpgFileInfo info{};
    info.stamp = desc.stamp;
    info.stationCode = desc.header.stationCode;
    info.number = desc.serial;
    info.month = static_cast<BYTE>(desc.header.date.wMonth);
    info.day = static_cast<BYTE>(desc.header.date.wDay);
    const int date = info.month * 100 + info.day;
    ByteArray area;
    for (const EpgProgramRecord& r : desc.programs) AppendEpgProgramRecord(area, r);
    info.kind = kEpgKindProgram;
    if (!put(MakeEpgFileName(info.stationCode, date, info.kind),
             BuildEpgFile(info, BuildEpgBody(desc.header, area), desc.encoding, key)))
      return {};
    if (!desc.ext.empty()) {
      area.clear();
      for (const auto& [id, text] : desc.ext) AppendEpgExtRecord(area, id, text);
      info.kind = kEpgKindExtText;
      if (!put(MakeEpgFileName(info.stationCode, date, info.kind),
               BuildEpgFile(info, BuildEpgBody(desc.header, area), desc.encoding, key)))
        return {};
    }
    if (!desc.third.empty()) {
      info.kind = kEpgKindThird;
      if (!put(MakeEpgFileName(info.stationCode, date, info.kind),
               BuildEpgFile(info, BuildEpgBody(desc.header, ToBytes(desc.third)), desc.encoding, key)))
        return {};
    }
  }
  if (!desc.genres.empty() && !put(kGenreTableName, BuildEpgTable(4, BuildGenreTable(desc.genres), desc.encoding, key)))
    return {};
  if (!desc.tct.empty() && !put(kTctTableName, BuildEpgTable(5, ToBytes(desc.tct), desc.encoding, key))) return {};
  if (!desc.mtt.empty() && !put(kMttTableName, BuildEpgTable(6, ToBytes(desc.mtt), desc.encoding, key))) return {};
  return names;
}

bool DumpEpgFile(const std::string& name, ByteSpan file, const EpgScrambleKey& key, std::string& out,
                 std::string& error) {
  std::ostringstream s;
  ByteArray body;
  const bool table = file.size > 0 && (file.data[0] >> 4) >= 4 && (file.data[0] >> 4) <= 6;
  if (table) {
    BYTE kind = 0;
    const HRESULT hr = UnpackEpgTable(file, body, kind, key);
    if (FAILED(hr)) return UnpackFailure("table", hr, error);
    s << "# " << name << ": table file kind " << int(kind) << ", " << file.size << " bytes, body " << body.size()
      << " bytes\n";
    s << "encoding " << (file.data[8] >> 4) << "\n";
    const bool genre = name.size() >= 12 && name.compare(name.size() - 12, 12, kGenreTableName) == 0;
    if (genre) {
      for (const GenreTableEntry& e : ParseGenreTable(body))
        s << "genre " << EscapeEpgText(std::string_view(e.code, 2), true) << " " << EscapeEpgText(e.name) << "\n";
    } else {
      AppendBodyLines(s, kind == 6 ? "table MTT" : "table TCT",
                      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }
    out = s.str();
    return true;
  }
  EpgFileInfo info{};
  const HRESULT hr = UnpackEpgFile(file, body, info, key);
  if (FAILED(hr)) return UnpackFailure("programme", hr, error);
  s << "# " << name << ": programme file kind " << int(info.kind) << ", " << file.size << " bytes, body "
    << body.size() << " bytes, file day " << int(info.month) << "-" << int(info.day) << "\n";
  s << "encoding " << (file.data[34] >> 4) << "\n";
  s << "stamp " << FormatDateTime(info.stamp) << "\n";
  s << "serial " << info.number << "\n";
  EpgBodyHeader h;
  if (ParseEpgBodyHeader(body.data(), body.size(), h) == nullptr) {
    s << "# body too short for its header\n";
    out = s.str();
    return true;
  }
  s << "station " << h.stationCode << "\n";
  s << "name " << EscapeEpgText(h.stationName) << "\n";
  s << "day " << FormatDate(h.date) << "\n";
  s << "edit " << FormatDateTime(h.editTime) << "\n";
  s << "number " << h.number << "\n";
  s << "# header " << h.headerLength << " bytes, record area " << h.areaLength << " bytes\n";
  const BYTE* p = nullptr;
  const BYTE* end = nullptr;
  EpgRecordArea(body.data(), body.size(), h, p, end);
  if (info.kind == kEpgKindProgram) {
    std::size_t skipped = 0;
    for (const EpgProgramRecord& r : WalkEpgProgramRecords(p, end, &skipped)) s << ProgramLine(r) << "\n";
    if (skipped != 0) s << "# " << skipped << " bytes passed over that hold no record\n";
  } else if (info.kind == kEpgKindExtText) {
    std::size_t skipped = 0;
    for (const EpgExtText& t : WalkEpgExtRecords(p, end, &skipped))
      s << "ext " << t.programId << " " << EscapeEpgText(t.text) << "\n";
    if (skipped != 0) s << "# " << skipped << " bytes left that hold no record\n";
  } else {
    AppendBodyLines(s, "third", std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
  }
  out = s.str();
  return true;
}

namespace {

// One programme for each of the eight hours of the cycle; the genre letters are those of
// the guide's filter (B ドラマ ... L その他).
constexpr SampleProgramme kSampleProgrammes[] = {
    {"ニュース", "JA", "青木一郎", "あおきいちろう"},
    {"「朝の情報」\tT", "KA", "井上花子", "いのうえはなこ"},
    {"ドラマ◇第1話", "BA", "上田次郎", "うえだじろう"},
    {"[再]映画劇場", "CA", "江藤美咲", "えとうみさき"},
    {"スポーツ中継", "DA", "小野健太", "おのけんた"},
    {"天気予報\tW", "JB", "加藤陽子", "かとうようこ"},
    {"アニメ「冒険」", "IA", "木村翔", "きむらしょう"},
    {"音楽の時間", "FA", "久保愛", "くぼあい"},
};

constexpr const char* kSampleGenres[][2] = {
    {"B*", "ドラマ"},       {"BA", "連続ドラマ"},   {"C*", "映画"},         {"CA", "洋画"},
    {"D*", "スポーツ"},     {"DA", "野球"},         {"E*", "芸能"},         {"F*", "音楽"},
    {"FA", "歌謡曲"},       {"G*", "バラエティー"}, {"H*", "教養"},         {"I*", "アニメ・人形劇"},
    {"IA", "国内アニメ"},   {"J*", "社会・報道"},   {"JA", "ニュース"},     {"JB", "天気"},
    {"K*", "趣味・暮らし"}, {"KA", "情報"},         {"L*", "その他"}};

}  // namespace

const SampleProgramme& SampleProgrammeAt(USHORT station, int day, int hour) {
  return kSampleProgrammes[(hour + station + day) % 8];
}

bool WriteSampleGuide(const std::string& folder, const SYSTEMTIME& firstDay, int days,
                      const std::vector<USHORT>& stations, const EpgScrambleKey& key, std::string& error,
                      const std::map<USHORT, std::string>* names) {
  EpgDescription genres;
  for (const auto& g : kSampleGenres) {
    GenreTableEntry e;
    e.code[0] = g[0][0];
    e.code[1] = g[0][1];
    pel::Utf8ToCp932(g[1], e.name);
    genres.genres.push_back(std::move(e));
  }
  if (WriteEpgDescriptionFiles(genres, folder, key, error).empty()) return false;

  for (USHORT station : stations) {
    for (int d = 0; d < days; ++d) {
      SYSTEMTIME day = firstDay;
      {
        // firstDay + d days, by the calendar.
        std::tm tm{};
        tm.tm_year = firstDay.wYear - 1900;
        tm.tm_mon = firstDay.wMonth - 1;
        tm.tm_mday = firstDay.wDay + d;
        tm.tm_hour = 12;
        std::mktime(&tm);
        day.wYear = static_cast<WORD>(tm.tm_year + 1900);
        day.wMonth = static_cast<WORD>(tm.tm_mon + 1);
        day.wDay = static_cast<WORD>(tm.tm_mday);
      }
      EpgDescription desc;
      desc.encoding = 1;
      desc.header.stationCode = station;
      desc.header.number = 1;
      desc.header.date = day;
      desc.header.editTime = day;
      desc.header.editTime.wHour = 4;
      desc.stamp = firstDay;
      desc.stamp.wHour = 3;
      char fallback[24];
      std::snprintf(fallback, sizeof fallback, "ST%04u", station);
      std::string name = fallback;
      if (names) {
        const auto it = names->find(station);
        std::string cp932;
        if (it != names->end() && !it->second.empty() &&
            pel::Utf8ToCp932(pel::CutToCp932Bytes(it->second, kEpgStationNameMax), cp932))
          name = cp932;
      }
      std::memcpy(desc.header.stationName, name.data(), std::min(name.size(), kEpgStationNameMax));
      for (int hour = 5; hour < 29; ++hour) {
        const SampleProgramme& p = SampleProgrammeAt(station, d, hour);
        EpgProgramRecord r;
        r.startHour = static_cast<BYTE>(hour);
        r.endHour = static_cast<BYTE>(hour + 1);
        r.programId1 = (ULONGLONG{station} << 24) | (static_cast<ULONGLONG>(d) << 8) | static_cast<ULONGLONG>(hour);
        r.programId2 = r.programId1 + 1;
        r.genreCode[0] = p.genre[0];
        r.genreCode[1] = p.genre[1];
        r.extensionFlag = 2;
        pel::Utf8ToCp932(p.title, r.text);
        std::string ext;
        pel::Utf8ToCp932(std::string(p.title) + "の詳しい内容です。出演者：<pp" + p.performer + ";" + p.reading + "pp>",
                         ext);
        desc.ext.emplace_back(r.programId1, ext);
        desc.programs.push_back(std::move(r));
      }
      if (WriteEpgDescriptionFiles(desc, folder, key, error).empty()) return false;
    }
  }
  return true;
}

}  // namespace ruvur
