// The EPG store: the process's one access point to the EPG cache folder. It reads files
// only when asked, keeps what it read for the rest of the run (programme files until the
// next ReloadEPG), lists stations and days, gives station names, deletes past days and
// answers which programme a station broadcasts at a given time.
//
// Single-threaded: every caller runs on the user-interface thread; nothing here locks.
// Texts handed out are UTF-8 unless a field says it holds the file's CP932 bytes.
#pragma once

#include "common/epg_file.h"
#include "platform/win/win_time.h"

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruvur {

// One loaded programme file.
struct EpgFileEntry {
  std::string name;  // the file name it was read from: a file is read once per ReloadEPG period
  ByteArray body;
  EpgFileInfo info{};
};

class CEPGStore {
 public:
  CEPGStore() = default;
  CEPGStore(std::string folder, const EpgScrambleKey& key) : folder_(std::move(folder)), key_(key) {}

  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  void SetScrambleKey(const EpgScrambleKey& key) { key_ = key; }
  const std::string& Folder() const { return folder_; }

  HRESULT GetKCTData(const BYTE** data, int* size) { return GetTable(0, data, size); }
  HRESULT GetTCTData(const BYTE** data, int* size) { return GetTable(1, data, size); }
  HRESULT GetMTTData(const BYTE** data, int* size) { return GetTable(2, data, size); }
  HRESULT GetEPGStoreInfo(const USHORT** codes, int* count);
  // The name the reservation manager's and the downloader's builds use for the same list.
  HRESULT GetStationCodes(const USHORT** codes, int* count) { return GetEPGStoreInfo(codes, count); }
  // The station name as the file holds it, in CP932 bytes (at most 20), with its NUL:
  // bufferSize counts those bytes. A short buffer gets the name cut at a character
  // boundary and 0x8007007A. EpgTextToUtf8 turns the name into the program's UTF-8.
  HRESULT GetEPGEntryText(USHORT code, char* buffer, int bufferSize);
  HRESULT GetDates(const USHORT** dates, int* count);
  HRESULT GetProgramFile(USHORT code, int date, BYTE kind, const BYTE** data, int* size, EpgFileInfo* info);
  // Drops the loaded programme files, deletes the files of days up to two days before
  // today (local time) and rebuilds the date list.
  HRESULT ReloadEPG();
  // The same with "today" given, for the callers that know the time.
  HRESULT ReloadEPGAt(const SYSTEMTIME& now);

  std::size_t CachedFileCount() const { return fileCache_.size(); }

 private:
  friend void RemoveOutdatedProgramFiles(const std::string&, const SYSTEMTIME&);
  struct TableSlot {
    ByteArray body;
    DWORD loadCount = 0;
  };
  HRESULT GetTable(int slot, const BYTE** data, int* size);
  std::unique_ptr<EpgFileEntry> LoadEpgFileEntry(const std::string& name) const;
  const EpgFileEntry* FindProgramFile(USHORT code, int date, BYTE kind);
  // The cached entry read from this file name, or null.
  const EpgFileEntry* CachedByName(const std::string& name) const;
  // Names in the folder that match "????????.EP?", sorted so that "directory order" is
  // the same on every file system.
  std::vector<std::string> ListProgramFiles() const;
  void ScanStations(std::vector<USHORT>& codes) const;
  void ScanDates();

  std::string folder_;
  EpgScrambleKey key_;
  std::unordered_map<USHORT, std::string> stationNames_;  // CP932 bytes
  bool namesLoaded_ = false;
  std::vector<USHORT> stationCodes_;
  TableSlot tables_[3];
  std::list<std::unique_ptr<EpgFileEntry>> fileCache_;
  std::vector<USHORT> dates_;
};

// Deletes from folder the programme files (".EPT", ".EP1", ".EP2") whose programme day is
// two days before now's date or earlier. Only the container header is read: files whose
// header does not pass the container checks, and days that are no dates, are kept. The
// programme day's year is the stamp's, or the next one when the stamp's month is later
// than the day's month.
void RemoveOutdatedProgramFiles(const std::string& folder, const SYSTEMTIME& now);

// One programme taken from the store.
class CProgramInfo {
 public:
  CProgramInfo() { Reset(); }
  void Reset();
  std::string GetGenreCode() const { return genreCode; }
  // text and extText made readable (comments and alternatives resolved, marks expanded),
  // in UTF-8.
  std::string GetText() const;
  std::string GetExtText() const;

  bool scrambled = false;
  bool extended = false;
  ULONGLONG programId1 = 0;
  ULONGLONG programId2 = 0;
  COleDateTime start;
  COleDateTime end;
  COleDateTime editTime;
  std::string genreCode;
  std::string text;     // CP932 bytes as read
  std::string extText;  // CP932 bytes as read, empty when none
  USHORT stationCode = 0;
};

// The programmes of one station and day.
struct EpgProgramList {
  EpgBodyHeader header{};  // stationCode 0 until a header was taken
  std::vector<EpgProgramRecord> records;
};

// Adds the programmes of an .EPT body and the long texts of an optional .EP1 body.
void ParseEpgProgramBodies(EpgProgramList& list, const BYTE* ept, int eptSize, const BYTE* ep1, int ep1Size);
// True when station code, date and edit time (to the minute) agree.
bool SameBodyHeader(const EpgBodyHeader& a, const EpgBodyHeader& b);
// Start and end of a record on the list's day; hours of 24 or more count on the next day.
COleDateTime EpgRecordStart(const EpgBodyHeader& header, const EpgProgramRecord& record);
COleDateTime EpgRecordEnd(const EpgBodyHeader& header, const EpgProgramRecord& record);

// The access object through which the program reaches the store.
class CEPGStoreAccess {
 public:
  explicit CEPGStoreAccess(CEPGStore& store) : store_(store) {}
  CEPGStore& Store() { return store_; }

  HRESULT GetKCTData(const BYTE** data, int* size) { return store_.GetKCTData(data, size); }
  HRESULT GetTCTData(const BYTE** data, int* size) { return store_.GetTCTData(data, size); }
  HRESULT GetMTTData(const BYTE** data, int* size) { return store_.GetMTTData(data, size); }
  HRESULT GetEPGStoreInfo(const USHORT** codes, int* count) { return store_.GetEPGStoreInfo(codes, count); }
  HRESULT GetEPGEntryText(USHORT code, char* buffer, int bufferSize) {
    return store_.GetEPGEntryText(code, buffer, bufferSize);
  }
  HRESULT GetDates(const USHORT** dates, int* count) { return store_.GetDates(dates, count); }
  HRESULT GetProgramFile(USHORT code, int date, BYTE kind, const BYTE** data, int* size, EpgFileInfo* info) {
    return store_.GetProgramFile(code, date, kind, data, size, info);
  }
  HRESULT ReloadEPG() { return store_.ReloadEPG(); }
  // The cache root (not the EPG folder) and the product key path, kept from the first call.
  static HRESULT GetCacheFolder(const char** path);
  static HRESULT GetRegistryKey(const char** path);

  // The programme on air at t: title cleaned, marks expanded, in UTF-8; empty title and
  // both times 0.0 when none.
  void FindProgramAt(USHORT stationCode, DATE t, std::string& title, DATE& start, DATE& end);
  // The programme at *from (now when null or 0.0), or the one a recording from *from to
  // *to covers, allowing it to start 181 s early and end 361 s late.
  void FindProgramInfoAt(USHORT stationCode, CProgramInfo& info, const DATE* from, const DATE* to);

 private:
  CEPGStore& store_;
};

// The process's access object; the store is created and pointed at the EPG folder on the
// first call. Never null here (allocation failure ends the program in C++).
CEPGStoreAccess* GetEPGStore();

// The genre and sub-genre names (UTF-8) of a genre code from the genre table.
void LookupGenreNames(CEPGStoreAccess& store, const char code[2], std::string& genreName, std::string& subGenreName);
void LookupGenreNames(const char code[2], std::string& genreName, std::string& subGenreName);

}  // namespace ruvur
