// The import of the programme files of the EPG cache into program_information: one row
// per programme of every station and broadcast date whose programme file (".EPT") and
// long-text file (".EP1") are both there.
#pragma once

#include "foundation/db_connection.h"
#include "platform/db/rowset.h"
#include "platform/win/types.h"

#include <string>
#include <vector>

namespace ruvur {
class CEPGStore;
}

namespace gfetch {

// The program_information row as the import binds it: accessor 0 the twelve columns
// written, accessor 1 the key.
class CProgramInformationRow : public pel::db::CRowClass {
 public:
  const char* GetTableName() const override { return "program_information"; }
  void MapColumns(pel::db::CColumnMap& map) override;

  DWORD id = 0;
  ULONGLONG program_id1 = 0;
  ULONGLONG program_id2 = 0;
  std::int32_t scramble_flag = 0;
  std::int32_t extension_flag = 0;
  DWORD ruvur_channel_code = 0;
  DATE start_date = 0.0;
  DATE end_date = 0.0;
  DATE edit_date = 0.0;
  std::string synopsis_short;  // 1024
  std::string synopsis_long;   // 1024
  DWORD genre_no = 0;
  DWORD subgenre_no = 0;
};

struct GenreCodeEntry {
  char code[2];
  DWORD genreNo;
  DWORD subgenreNo;
};
using GenreCodeMap = std::vector<GenreCodeEntry>;

// Points the library's store at the folder "RUVUREPG" below the cache folder; every
// call makes the store anew, so each import reads the folder as it is now.
void OpenEPGStore(const std::string& cacheFolder);
ruvur::CEPGStore* ImportStore();
// Rebuilds program_information from the store's files, all in one transaction: readers
// see the old rows or the new ones, never a half table, and a failure keeps the old rows.
// True on success or when there is nothing to import.
bool ImportProgramInformation();
// The genre code table's codes with their genre and sub-genre numbers (rows added to
// genre and sub_genre for names the tables lack); false without a table.
bool BuildGenreCodeMap(CDBConnection& connection, GenreCodeMap& map);

}  // namespace gfetch
