// Small builders of RUVUR-EPG files for the tests.
#pragma once

#include "common/epg_file.h"
#include "platform/win/codepage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ruvur::test {

// UTF-8 to the CP932 bytes the files carry.
inline std::string Sj(std::string_view utf8) {
  std::string out;
  pel::Utf8ToCp932(utf8, out);
  return out;
}

// One programme as ProgramBody takes it. The members up to text have no default, so a brace list
// gives them in this order and may stop after text. genre must point to at least two characters,
// since ProgramBody reads exactly genre[0] and genre[1].
struct Prog {
  int sh, sm, ss, eh, em, es;
  ULONGLONG id1;
  std::string text;  // CP932
  const char* genre = "AB";
  BYTE scramble = 0;
  BYTE extension = 0;
  ULONGLONG id2 = 0;
};

inline EpgBodyHeader MakeHeader(USHORT station, int year, int month, int day, const char* name = "TEST") {
  EpgBodyHeader h{};
  h.stationCode = station;
  h.number = 1;
  // The third SYSTEMTIME field is the day of the week; it stays 0 whatever the date, so nothing
  // may rely on it.
  h.date = {static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day), 0, 0, 0, 0};
  h.editTime = {static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day), 9, 30, 0, 0};
  // Copies at most kEpgStationNameMax bytes and no terminator; the rest of the field keeps the
  // zeros from h{}. The bytes go in as given, so a Japanese name has to pass through Sj first.
  std::memcpy(h.stationName, name, std::min(std::strlen(name), kEpgStationNameMax));
  return h;
}

// Records are appended in the order of progs, without sorting or checks. The casts keep the low
// byte only: hour 25 stays 25, but 256 becomes 0.
inline ByteArray ProgramBody(const EpgBodyHeader& h, const std::vector<Prog>& progs) {
  ByteArray area;
  for (const Prog& p : progs) {
    EpgProgramRecord r;
    r.startHour = static_cast<BYTE>(p.sh);
    r.startMinute = static_cast<BYTE>(p.sm);
    r.startSecond = static_cast<BYTE>(p.ss);
    r.endHour = static_cast<BYTE>(p.eh);
    r.endMinute = static_cast<BYTE>(p.em);
    r.endSecond = static_cast<BYTE>(p.es);
    r.programId1 = p.id1;
    r.programId2 = p.id2;
    r.genreCode[0] = p.genre[0];
    r.genreCode[1] = p.genre[1];
    r.scrambleFlag = p.scramble;
    r.extensionFlag = p.extension;
    r.text = p.text;
    AppendEpgProgramRecord(area, r);
  }
  return BuildEpgBody(h, area);
}

inline ByteArray ExtBody(const EpgBodyHeader& h, const std::vector<std::pair<ULONGLONG, std::string>>& texts) {
  ByteArray area;
  for (const auto& [id, text] : texts) AppendEpgExtRecord(area, id, text);
  return BuildEpgBody(h, area);
}

// The container's info for a body of header h; stamp defaults to the day before at 10:30.
inline EpgFileInfo MakeInfo(const EpgBodyHeader& h, BYTE kind, SYSTEMTIME stamp = {}) {
  EpgFileInfo info{};
  if (stamp.wYear == 0) stamp = {h.date.wYear, h.date.wMonth, 0, h.date.wDay, 10, 30, 0, 0};
  info.stamp = stamp;
  info.stationCode = h.stationCode;
  // Differs from the 1 that MakeHeader sets, so a test can tell which of the two numbers it got.
  info.number = 7;
  info.month = static_cast<BYTE>(h.date.wMonth);
  info.day = static_cast<BYTE>(h.date.wDay);
  info.kind = kind;
  return info;
}

inline void WriteFile(const std::filesystem::path& path, const ByteArray& data) {
  // Binary mode keeps Windows from turning each 0x0A byte into 0x0D 0x0A. The folder must already
  // exist, since ofstream creates none.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::filesystem::path FreshFolder(const std::string& name) {
  const char* root = std::getenv("PELORIN_ROOT");
  std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / "epgtest" / name;
  // Clears what an earlier run left behind; a missing folder is no error here. Tests that run at
  // the same time need different names, or one deletes the other's files.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace ruvur::test
