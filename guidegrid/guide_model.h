// The guide control's programme model: the guide data of the chosen broadcast date (station
// codes, dates, station names, one day list per loaded programme file, the MTT text and
// the genre colour table), the programme objects of the search with their collectors, and
// the host calls that fill both.
//
// Texts taken from the EPG files stay CP932 bytes here; the windows turn them into UTF-8
// when they show them. Everything runs on the user-interface thread.
#pragma once

#include "common/epg_file.h"
#include "common/epg_store.h"
#include "foundation/guide_host.h"
#include "platform/win/product_registry.h"
#include "platform/win/win_time.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace guidegrid {

// ---- the host slot ----

// The module-wide pointer handed over with SetAEPGIF, held without a reference.
void SetHostSlot(IUnknown* host);
IUnknown* HostSlot();
// The slot's IGuideHost, or null when the slot is empty or the object does not answer it.
CComPtr<IGuideHost> QueryGuideHost();

// ---- the grid's day lists ----

struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Height() const { return bottom - top; }
  bool operator==(const CellRect&) const = default;
};

struct StationDayHeader {
  USHORT stationCode = 0;
  USHORT number = 0;
  COleDateTime date;      // the file's date at 0:00
  COleDateTime editTime;  // the edit stamp; an hour of 24 or more rolls to the next day
  std::string stationName;  // CP932
  std::string second;       // kept empty
  void Clear();
  void From(const ruvur::EpgBodyHeader& header);
};

struct GridProgramme {
  CellRect cell;
  bool pinned = false;
  const StationDayHeader* header = nullptr;
  bool flag1 = false, flag2 = false;
  ULONGLONG programId1 = 0, programId2 = 0;
  COleDateTime start, end;
  char genre[3] = {};
  std::string title;   // CP932, markup and marks as in the file
  std::string detail;  // CP932

  // The title without markup (the cells and the highlight draw the marks themselves).
  std::string DisplayTitle() const;
  // The title and the detail text without markup and with the marks written out.
  std::string CleanTitle() const;
  std::string CleanDetail() const;
};

struct StationDayList {
  StationDayHeader header;
  std::vector<std::unique_ptr<GridProgramme>> items;
  void Add(const ruvur::EpgProgramRecord& record);
};

// Date-time of a broadcast date with an hour that may be 24 or more (the next day then).
COleDateTime BroadcastTime(int year, int month, int day, int hour, int minute, int second);

// ---- programme objects of the search ----

namespace FMT {
struct CTVPrg {
  bool scrambled = false;
  bool extended = false;
  ULONGLONG programId1 = 0, programId2 = 0;
  COleDateTime start, end, edited;
  std::string genreCode;  // two characters
  std::string text;       // CP932
  std::string longText;   // CP932
  std::int32_t stationCode = 0;

  CTVPrg();
  void Reset();
  void From(const ruvur::EpgBodyHeader& header, const ruvur::EpgProgramRecord& record);
  bool SameProgramme(const CTVPrg& other) const {
    return programId1 == other.programId1 && programId2 == other.programId2 && stationCode == other.stationCode;
  }
};
}  // namespace FMT

using ProgrammeList = std::vector<std::unique_ptr<FMT::CTVPrg>>;
using SharedProgrammeList = std::shared_ptr<ProgrammeList>;
using ProgrammeIndex = std::unordered_map<std::string, SharedProgrammeList>;

// The text the keyword search sees: the kind-0 text with comments removed, tags reduced
// to their display part and the marks expanded (CP932).
std::string GetSearchText(const FMT::CTVPrg& programme);

// Calls OnProgramFile once per programme file of every date and station the host offers.
class CProgramWalker {
 public:
  virtual ~CProgramWalker() = default;
  virtual void OnProgramFile(const ruvur::EpgProgramList& list) = 0;
  // The walk over the host's files; the result of EndAccess, or E_FAIL when the lists
  // cannot be had.
  HRESULT WalkProgramFiles(IGuideHost* host);
  // With the slot's host, when it answers.
  void WalkWithHost();
};

class CAllProgramCollector : public CProgramWalker {
 public:
  CAllProgramCollector() { WalkWithHost(); }
  explicit CAllProgramCollector(IGuideHost* host) { WalkProgramFiles(host); }
  void OnProgramFile(const ruvur::EpgProgramList& list) override;
  const ProgrammeList& Programmes() const { return list_; }
  // Copies of the programmes whose search text holds the keyword (both folded to
  // full-width upper case); an empty or blank keyword finds every programme.
  void FindProgramsByKeyword(const std::string& keywordUtf8, ProgrammeList& out) const;

 private:
  ProgrammeList list_;
};

class CGenreProgramIndex : public CProgramWalker {
 public:
  // genreTable: the KCT entries (empty when the host has none).
  explicit CGenreProgramIndex(const std::vector<ruvur::GenreTableEntry>& genreTable, IGuideHost* host = nullptr);
  void OnProgramFile(const ruvur::EpgProgramList& list) override;
  const ProgrammeIndex& Index() const { return index_; }
  // The list under key, or null.
  const ProgrammeList* Find(const std::string& key) const;

 private:
  ProgrammeIndex index_;
};

class CTagProgramIndex : public CProgramWalker {
 public:
  explicit CTagProgramIndex(IGuideHost* host = nullptr);
  void OnProgramFile(const ruvur::EpgProgramList& list) override;
  void AddToTagIndex(const std::string& tag, const ruvur::EpgBodyHeader& header, const ruvur::EpgProgramRecord& record);
  const ProgrammeIndex& Index() const { return index_; }

 private:
  ProgrammeIndex index_;
};

// The first valid markup tag at or after from: positions of '<', ';' and '>', or false.
bool FindProgramTag(const std::string& text, std::size_t from, std::size_t& lt, std::size_t& semi, std::size_t& gt);

// ---- genre colours ----

struct GenreEntry {
  DWORD color = 0xFFFFFF;  // COLORREF
  char code[3] = {};
  std::string name;  // CP932
};

class GenreColorTable {
 public:
  void SetGenres(const std::vector<ruvur::GenreTableEntry>& entries);
  void LoadColors();
  void SaveColors();
  void SetDefaultColors();
  DWORD ColorOf(char letter) const;
  void SetColor(char letter, DWORD color);
  const std::vector<GenreEntry>& Entries() const { return entries_; }

 private:
  std::vector<GenreEntry> entries_;
};

// ---- the guide data ----

class CGuideData {
 public:
  int ReloadGuideData();
  int EnsureGuideData();
  void ClearProgramData();
  int LoadProgramDate(USHORT stationCode, const COleDateTime& date);
  StationDayList* FindStationEntry(USHORT stationCode, const COleDateTime& date) const;
  void ReloadMttText();

  const std::vector<USHORT>& StationCodes() const { return stationCodes_; }
  const std::vector<USHORT>& Dates() const { return dates_; }  // (month << 8) | day
  const std::string& MttText() const { return mtt_; }
  const std::map<USHORT, std::string>& StationNames() const { return stationNames_; }
  const std::vector<std::unique_ptr<StationDayList>>& DayLists() const { return dayLists_; }
  GenreColorTable& Genres() { return genres_; }
  const std::vector<ruvur::GenreTableEntry>& GenreCodeTable() const { return genreCodes_; }
  bool Loaded() const { return loaded_; }

  // The host groups (each runs only when the slot's host answers IGuideHost).
  void LoadGuideData();
  void LoadProgramFile(USHORT stationCode, int year2, int month, int day);

 private:
  std::vector<USHORT> stationCodes_;
  std::vector<USHORT> dates_;
  std::map<USHORT, std::string> stationNames_;
  std::vector<std::unique_ptr<StationDayList>> dayLists_;
  std::string mtt_;
  GenreColorTable genres_;
  std::vector<ruvur::GenreTableEntry> genreCodes_;
  bool loaded_ = false;
};

// The module's one guide data object.
CGuideData& GuideData();

// The product key below HKCU and HKLM.
using pel::reg::kProductKey;

}  // namespace guidegrid
