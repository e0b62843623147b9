#include "guidefetch/program_import.h"

#include "common/epg_file.h"
#include "common/epg_store.h"
#include "common/epg_settings.h"
#include "common/epg_text.h"
#include "foundation/content/content_tables.h"
#include "platform/db/database.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/win_time.h"

#include <memory>

namespace gfetch {
namespace {

std::unique_ptr<ruvur::CEPGStore> g_store;

// Year, month and day of the header's broadcast date with the record's time; hours of
// 24 and more count on the next day. False for digits that form no time.
bool RecordTime(const SYSTEMTIME& day, BYTE hour, BYTE minute, BYTE second, DATE& out) {
  if (minute > 59 || second > 59 || hour > 47) return false;
  COleDateTime t(day.wYear, day.wMonth, day.wDay, hour % 24, minute, second);
  if (t.GetStatus() != COleDateTime::valid) return false;
  if (hour >= 24) t += COleDateTimeSpan(1, 0, 0, 0);
  if (t.GetStatus() != COleDateTime::valid) return false;
  out = t;
  return true;
}

// The readable programme text in UTF-8, at most 1023 CP932 bytes, cut at a character.
std::string RowText(const std::string& raw) {
  std::string text = ruvur::CleanEpgText(raw);
  ruvur::ExpandEpgMarks(text);
  text.resize(pel::Cp932CutLength(text, 1023));
  return ruvur::EpgTextToUtf8(text);
}

const GenreCodeEntry* Lookup(const GenreCodeMap& map, const char code[2]) {
  for (const auto& e : map)
    if (e.code[0] == code[0] && e.code[1] == code[1]) return &e;
  return nullptr;
}

}  // namespace

void CProgramInformationRow::MapColumns(pel::db::CColumnMap& map) {
  map.UInt64("program_id1", program_id1, 0);
  map.UInt64("program_id2", program_id2, 0);
  map.Int32("scramble_flag", scramble_flag, 0);
  map.Int32("extension_flag", extension_flag, 0);
  map.UInt32("ruvur_channel_code", ruvur_channel_code, 0);
  map.Date("start_date", start_date, 0);
  map.Date("end_date", end_date, 0);
  map.Date("edit_date", edit_date, 0);
  map.Text("synopsis_short", synopsis_short, 1024, 0);
  map.Text("synopsis_long", synopsis_long, 1024, 0);
  map.UInt32("genre_no", genre_no, 0);
  map.UInt32("subgenre_no", subgenre_no, 0);
  map.UInt32("id", id, 1);
}

void OpenEPGStore(const std::string& cacheFolder) {
  g_store = std::make_unique<ruvur::CEPGStore>();
  g_store->SetFolder(pel::PathJoin(cacheFolder, "RUVUREPG"));
  g_store->SetScrambleKey(ruvur::ReadEpgSettings().key);
}

ruvur::CEPGStore* ImportStore() { return g_store.get(); }

bool BuildGenreCodeMap(CDBConnection& connection, GenreCodeMap& map) {
  map.clear();
  const BYTE* data = nullptr;
  int size = 0;
  if (!g_store || FAILED(g_store->GetKCTData(&data, &size)) || !data) return false;
  const std::vector<ruvur::GenreTableEntry> lines = ruvur::ParseGenreTable({data, static_cast<std::size_t>(size)});
  ruvur::CEPGStoreAccess access(*g_store);
  for (const auto& line : lines) {
    std::string genre, sub;
    ruvur::LookupGenreNames(access, line.code, genre, sub);
    if (sub.empty()) continue;
    CGenreRow genreRow;
    if (FAILED(genreRow.LookupOrAdd(connection, genre))) continue;  // a failed select skips the line
    CSubGenreRow subRow;
    if (FAILED(subRow.LookupOrAdd(connection, sub, genreRow.genre_no))) continue;
    map.push_back({{line.code[0], line.code[1]}, genreRow.genre_no, subRow.subgenre_no});
  }
  return true;
}

bool ImportProgramInformation() {
  if (!g_store) return true;
  const USHORT* codes = nullptr;
  const USHORT* dates = nullptr;
  int codeCount = 0, dateCount = 0;
  g_store->GetEPGStoreInfo(&codes, &codeCount);
  g_store->GetDates(&dates, &dateCount);
  if (codeCount == 0 || dateCount == 0) return true;
  const std::vector<USHORT> stations(codes, codes + codeCount), days(dates, dates + dateCount);

  CDBConnection connection;
  pel::db::CConnection* session = connection.Session();
  if (!session) return false;
  pel::db::CTransaction transaction(*session);
  if (FAILED(transaction.Begin())) return false;
  if (FAILED(session->Execute("DELETE FROM program_information"))) return false;
  GenreCodeMap map;
  BuildGenreCodeMap(connection, map);
  CProgramInformationRow row;
  for (const USHORT station : stations) {
    for (const USHORT day : days) {
      const BYTE* ept = nullptr;
      const BYTE* ep1 = nullptr;
      int eptSize = 0, ep1Size = 0;
      if (FAILED(g_store->GetProgramFile(station, day, ruvur::kEpgKindProgram, &ept, &eptSize, nullptr))) continue;
      if (FAILED(g_store->GetProgramFile(station, day, ruvur::kEpgKindExtText, &ep1, &ep1Size, nullptr))) continue;
      ruvur::EpgProgramList list;
      ruvur::ParseEpgProgramBodies(list, ept, eptSize, ep1, ep1Size);
      const SYSTEMTIME& date = list.header.date;
      const SYSTEMTIME& edit = list.header.editTime;
      for (const auto& r : list.records) {
        row.ClearRow();
        if (!RecordTime(date, r.startHour, r.startMinute, r.startSecond, row.start_date) ||
            !RecordTime(date, r.endHour, r.endMinute, r.endSecond, row.end_date))
          continue;  // digits that form no time are not imported
        const COleDateTime edited(edit.wYear, edit.wMonth, edit.wDay, edit.wHour, edit.wMinute, 0);
        row.edit_date = edited.GetStatus() == COleDateTime::valid ? static_cast<DATE>(edited) : 0.0;
        row.program_id1 = r.programId1;
        row.program_id2 = r.programId2;
        row.scramble_flag = r.scrambleFlag == 2 ? 1 : 0;
        row.extension_flag = r.extensionFlag == 2 ? 1 : 0;
        row.ruvur_channel_code = station;
        row.synopsis_short = RowText(r.text);
        row.synopsis_long = RowText(r.extText);
        const GenreCodeEntry* g = Lookup(map, r.genreCode);
        row.genre_no = g ? g->genreNo : 0;
        row.subgenre_no = g ? g->subgenreNo : 0;
        row.Insert(*session, 0);  // a row the database refuses is skipped
      }
    }
  }
  return SUCCEEDED(transaction.Commit());
}

}  // namespace gfetch
