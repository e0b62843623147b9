// The EPG store, its caches and the programme queries.
#include "common/epg_store.h"

#include "common/epg_settings.h"
#include "common/epg_text.h"
#include "platform/win/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_set>

namespace ruvur {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

const char* const kTableNames[3] = {kGenreTableName, kTctTableName, kMttTableName};

// The month and day digits of a body header (bytes 7-10) as month * 100 + day.
int BodyHeaderDate(const ByteArray& body) {
  int v = 0;
  for (int i = 7; i < 11; ++i) v = v * 10 + (body[i] - '0');
  return v;
}

// Whole seconds on a continuous time line; false for a value that is not valid.
bool ToSeconds(const COleDateTime& t, long long& seconds) {
  if (t.GetStatus() != COleDateTime::valid) return false;
  seconds = std::llround(pel::DateToLinearDays(t.m_dt) * 86400.0);
  return true;
}

COleDateTime RecordTime(const SYSTEMTIME& day, int hour, int minute, int second) {
  COleDateTime t;
  if (hour >= 24) {
    if (t.SetDateTime(day.wYear, day.wMonth, day.wDay, hour - 24, minute, second) == 0) t += COleDateTimeSpan(1, 0, 0, 0);
  } else {
    t.SetDateTime(day.wYear, day.wMonth, day.wDay, hour, minute, second);
  }
  return t;
}

int DateKey(const COleDateTime& t) { return t.GetMonth() * 100 + t.GetDay(); }

}  // namespace

// ---- store ----

HRESULT CEPGStore::GetTable(int slot, const BYTE** data, int* size) {
  TableSlot& t = tables_[slot];
  if (t.body.empty() || t.loadCount == 0) {
    ByteArray file;
    if (SUCCEEDED(ReadEpgFile(pel::PathJoin(folder_, kTableNames[slot]), file))) {
      t.body.clear();
      BYTE kind = 0;
      if (FAILED(UnpackEpgTable(file, t.body, kind, key_))) t.body.clear();
      ++t.loadCount;
    }
  }
  if (data != nullptr) *data = t.body.empty() ? nullptr : t.body.data();
  if (size != nullptr) *size = static_cast<int>(t.body.size());
  return S_OK;
}

std::vector<std::string> CEPGStore::ListProgramFiles() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (MatchesEpgFilePattern(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<EpgFileEntry> CEPGStore::LoadEpgFileEntry(const std::string& name) const {
  ByteArray file;
  if (FAILED(ReadEpgFile(pel::PathJoin(folder_, name), file))) return nullptr;
  auto entry = std::make_unique<EpgFileEntry>();
  if (FAILED(UnpackEpgFile(file, entry->body, entry->info, key_))) return nullptr;
  entry->name = name;
  return entry;
}

const EpgFileEntry* CEPGStore::CachedByName(const std::string& name) const {
  for (const auto& e : fileCache_)
    if (e->name == name) return e.get();
  return nullptr;
}

const EpgFileEntry* CEPGStore::FindProgramFile(USHORT code, int date, BYTE kind) {
  for (const auto& e : fileCache_) {
    if (e->info.stationCode != code) continue;
    if (kind != kEpgKindAny && e->info.kind != kind) continue;
    if (date != 0 && (e->info.month != date / 100 || e->info.day != date % 100)) continue;
    if (e->body.size() < kEpgMinBodySize) continue;
    if (date != 0 && BodyHeaderDate(e->body) != date) continue;
    return e.get();
  }
  // A file whose container fields (station, day, kind) disagree with its name, or whose
  // body is short, is not found by the fields above; the cache also knows it by its name,
  // so that it is read and decoded only once.
  std::unique_ptr<EpgFileEntry> loaded;
  if (date != 0) {
    // The name carries the date as four digits; anything else names no file of ours.
    if (date < 0 || date > 9999) return nullptr;
    const BYTE kinds[3] = {kEpgKindProgram, kEpgKindExtText, kEpgKindThird};
    for (BYTE k : kinds) {
      if (kind != kEpgKindAny && k != kind) continue;
      const std::string name = MakeEpgFileName(code, date, k);
      if (const EpgFileEntry* cached = CachedByName(name))
        return cached->body.size() >= kEpgMinBodySize && BodyHeaderDate(cached->body) == date ? cached : nullptr;
      loaded = LoadEpgFileEntry(name);
      if (loaded) break;
    }
    if (loaded && (loaded->body.size() < kEpgMinBodySize || BodyHeaderDate(loaded->body) != date)) {
      // Kept, so that the next request answers from the cache without reading it again.
      fileCache_.push_back(std::move(loaded));
      return nullptr;
    }
  } else {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04d", static_cast<int>(code));
    for (const std::string& name : ListProgramFiles()) {
      if (name.compare(0, 4, prefix) != 0) continue;
      if (kind != kEpgKindAny && EpgKindFromFileName(name) != kind) continue;
      if (const EpgFileEntry* cached = CachedByName(name)) return cached;
      loaded = LoadEpgFileEntry(name);
      if (loaded) break;
    }
  }
  if (!loaded) return nullptr;
  fileCache_.push_back(std::move(loaded));
  return fileCache_.back().get();
}

HRESULT CEPGStore::GetProgramFile(USHORT code, int date, BYTE kind, const BYTE** data, int* size,
                                  EpgFileInfo* info) {
  const EpgFileEntry* e = FindProgramFile(code, date, kind);
  if (e == nullptr) return E_FAIL;
  if (data != nullptr) *data = e->body.data();
  if (size != nullptr) *size = static_cast<int>(e->body.size());
  if (info != nullptr) *info = e->info;
  return S_OK;
}

void CEPGStore::ScanStations(std::vector<USHORT>& codes) const {
  codes.clear();
  std::unordered_set<USHORT> seen;
  for (const std::string& name : ListProgramFiles()) {
    EpgFileName parsed;
    if (!ParseEpgFileName(name, parsed) || parsed.stationCode == 0) continue;
    if (seen.insert(parsed.stationCode).second) codes.push_back(parsed.stationCode);
  }
}

void CEPGStore::ScanDates() {
  dates_.clear();
  std::unordered_set<USHORT> seen;
  for (const std::string& name : ListProgramFiles()) {
    EpgFileName parsed;
    if (ParseEpgFileName(name, parsed) && seen.insert(parsed.date).second) dates_.push_back(parsed.date);
  }
}

HRESULT CEPGStore::GetEPGStoreInfo(const USHORT** codes, int* count) {
  if (stationCodes_.empty()) ScanStations(stationCodes_);
  if (codes != nullptr) *codes = stationCodes_.empty() ? nullptr : stationCodes_.data();
  if (count != nullptr) *count = static_cast<int>(stationCodes_.size());
  return S_OK;
}

HRESULT CEPGStore::GetDates(const USHORT** dates, int* count) {
  if (dates_.empty()) ScanDates();
  if (dates != nullptr) *dates = dates_.empty() ? nullptr : dates_.data();
  if (count != nullptr) *count = static_cast<int>(dates_.size());
  return S_OK;
}

HRESULT CEPGStore::GetEPGEntryText(USHORT code, char* buffer, int bufferSize) {
  if (stationNames_.empty()) {
    std::vector<USHORT> codes;
    ScanStations(codes);
    for (USHORT c : codes) {
      const EpgFileEntry* first = nullptr;
      for (const auto& e : fileCache_)
        if (e->info.stationCode == c && e->body.size() >= kEpgMinBodySize) {
          first = e.get();
          break;
        }
      if (first == nullptr) first = FindProgramFile(c, 0, kEpgKindAny);
      std::string name;
      EpgBodyHeader header;
      if (first != nullptr && ParseEpgBodyHeader(first->body.data(), first->body.size(), header) != nullptr)
        name = header.stationName;
      stationNames_.emplace(c, std::move(name));
    }
  }
  const auto it = stationNames_.find(code);
  if (it == stationNames_.end()) return E_FAIL;
  if (buffer == nullptr || bufferSize <= 0) return E_INVALIDARG;
  // The name and the buffer are counted in CP932 bytes, as the file holds the name.
  const std::string& name = it->second;
  if (name.size() + 1 <= static_cast<std::size_t>(bufferSize)) {
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return S_OK;
  }
  // Cut to at most bufferSize - 1 bytes, never inside a two-byte character.
  const std::size_t cut = pel::Cp932CutLength(name, static_cast<std::size_t>(bufferSize) - 1);
  std::memcpy(buffer, name.data(), cut);
  buffer[cut] = '\0';
  return kInsufficientBuffer;
}

HRESULT CEPGStore::ReloadEPG() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return ReloadEPGAt(now);
}

HRESULT CEPGStore::ReloadEPGAt(const SYSTEMTIME& now) {
  fileCache_.clear();
  RemoveOutdatedProgramFiles(folder_, now);
  ScanDates();
  return S_OK;
}

void RemoveOutdatedProgramFiles(const std::string& folder, const SYSTEMTIME& now) {
  const CEPGStore lister(folder, EpgScrambleKey{});
  COleDateTime threshold;
  threshold.SetDate(now.wYear, now.wMonth, now.wDay);
  threshold -= COleDateTimeSpan(2, 0, 0, 0);
  for (const std::string& name : lister.ListProgramFiles()) {
    if (EpgKindFromFileName(name) == kEpgKindNone) continue;
    // The dates sit in the container header: the body is neither read nor inflated.
    const std::string path = pel::PathJoin(folder, name);
    ByteArray head;
    std::uint64_t length = 0;
    EpgFileInfo info{};
    if (FAILED(ReadEpgFileHead(path, kEpgFileHeaderSize, head, length)) ||
        FAILED(ReadEpgFileHeader(head, length, info)))
      continue;
    // Programme file names carry no year: the day belongs to the stamp's year, or to the
    // next one when the stamp's month is later (a December file for a day in January).
    const int year = info.stamp.wYear + (info.stamp.wMonth > info.month ? 1 : 0);
    COleDateTime day;
    if (day.SetDate(year, info.month, info.day) != 0) continue;
    if (day <= threshold) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
}

HRESULT CEPGStoreAccess::GetCacheFolder(const char** path) {
  if (path != nullptr) *path = GetEpgCacheFolder();
  return S_OK;
}

HRESULT CEPGStoreAccess::GetRegistryKey(const char** path) {
  if (path != nullptr) *path = pel::reg::kProductKey;
  return S_OK;
}

CEPGStoreAccess* GetEPGStore() {
  static CEPGStore store;
  static CEPGStoreAccess* access = [] {
    std::string root;
    GetCacheRoot(root);  // no sink: a missing CachePath is not logged
    store.SetFolder(pel::PathJoin(root, kEpgSubfolder));
    store.SetScrambleKey(ReadEpgSettings().key);
    return new CEPGStoreAccess(store);
  }();
  return access;
}

// ---- programme lists ----

bool SameBodyHeader(const EpgBodyHeader& a, const EpgBodyHeader& b) {
  return a.stationCode == b.stationCode && a.date.wYear == b.date.wYear && a.date.wMonth == b.date.wMonth &&
         a.date.wDay == b.date.wDay && a.editTime.wYear == b.editTime.wYear &&
         a.editTime.wMonth == b.editTime.wMonth && a.editTime.wDay == b.editTime.wDay &&
         a.editTime.wHour == b.editTime.wHour && a.editTime.wMinute == b.editTime.wMinute;
}

void ParseEpgProgramBodies(EpgProgramList& list, const BYTE* ept, int eptSize, const BYTE* ep1, int ep1Size) {
  if (ept == nullptr || eptSize < static_cast<int>(kEpgMinBodySize)) return;
  EpgBodyHeader header;
  if (ParseEpgBodyHeader(ept, static_cast<std::size_t>(eptSize), header) == nullptr) return;
  if (list.header.stationCode == 0) list.header = header;
  else if (!SameBodyHeader(header, list.header))
    return;
  const BYTE* p = nullptr;
  const BYTE* end = nullptr;
  EpgRecordArea(ept, static_cast<std::size_t>(eptSize), header, p, end);
  std::vector<EpgProgramRecord> records = WalkEpgProgramRecords(p, end);
  list.records.insert(list.records.end(), std::make_move_iterator(records.begin()),
                      std::make_move_iterator(records.end()));

  if (ep1 == nullptr || ep1Size < static_cast<int>(kEpgMinBodySize)) return;
  EpgBodyHeader extHeader;
  if (ParseEpgBodyHeader(ep1, static_cast<std::size_t>(ep1Size), extHeader) == nullptr ||
      !SameBodyHeader(extHeader, list.header))
    return;
  EpgRecordArea(ep1, static_cast<std::size_t>(ep1Size), extHeader, p, end);
  for (const EpgExtText& t : WalkEpgExtRecords(p, end))
    for (EpgProgramRecord& r : list.records)
      if (r.programId1 == t.programId) r.extText = t.text;
}

COleDateTime EpgRecordStart(const EpgBodyHeader& header, const EpgProgramRecord& r) {
  return RecordTime(header.date, r.startHour, r.startMinute, r.startSecond);
}

COleDateTime EpgRecordEnd(const EpgBodyHeader& header, const EpgProgramRecord& r) {
  return RecordTime(header.date, r.endHour, r.endMinute, r.endSecond);
}

// ---- programme info ----

void CProgramInfo::Reset() {
  scrambled = extended = false;
  programId1 = programId2 = 0;
  for (COleDateTime* t : {&start, &end, &editTime}) {
    *t = 0.0;
    t->SetStatus(COleDateTime::null);
  }
  genreCode.clear();
  text.clear();
  extText.clear();
  stationCode = 0;
}

namespace {
std::string Readable(const std::string& raw) {
  std::string s = CleanEpgText(raw);
  return EpgTextToUtf8(ExpandEpgMarks(s));
}
}  // namespace

std::string CProgramInfo::GetText() const { return Readable(text); }
std::string CProgramInfo::GetExtText() const { return Readable(extText); }

// ---- queries ----

void CEPGStoreAccess::FindProgramAt(USHORT stationCode, DATE t, std::string& title, DATE& start, DATE& end) {
  title.clear();
  start = end = 0.0;
  const COleDateTime at(t);
  long long tSec = 0;
  if (!ToSeconds(at, tSec)) return;
  for (int d = 0; d < 2; ++d) {
    const COleDateTime day = at - COleDateTimeSpan(d, 0, 0, 0);
    const BYTE* body = nullptr;
    int size = 0;
    if (FAILED(store_.GetProgramFile(stationCode, DateKey(day), kEpgKindProgram, &body, &size, nullptr))) continue;
    EpgProgramList list;
    ParseEpgProgramBodies(list, body, size, nullptr, 0);
    for (const EpgProgramRecord& r : list.records) {
      const COleDateTime s = EpgRecordStart(list.header, r);
      const COleDateTime e = EpgRecordEnd(list.header, r);
      long long sSec = 0, eSec = 0;
      if (!ToSeconds(s, sSec) || !ToSeconds(e, eSec)) continue;
      if (sSec <= tSec && tSec <= eSec) {
        std::string raw = r.text;
        ExpandEpgMarks(raw);
        title = EpgTextToUtf8(CleanEpgText(raw));
        start = s.m_dt;
        end = e.m_dt;
        return;
      }
    }
  }
}

void CEPGStoreAccess::FindProgramInfoAt(USHORT stationCode, CProgramInfo& info, const DATE* from, const DATE* to) {
  info.Reset();
  const COleDateTime t1 = (from != nullptr && *from != 0.0) ? COleDateTime(*from) : COleDateTime::GetCurrentTime();
  const bool recording = to != nullptr && *to != 0.0;
  const COleDateTime t2 = recording ? COleDateTime(*to) : t1;
  const long long lead = recording ? 181 : 0;
  const long long lag = recording ? 361 : 0;
  long long t1Sec = 0, t2Sec = 0;
  if (!ToSeconds(t1, t1Sec) || !ToSeconds(t2, t2Sec)) return;
  for (int d = 0; d < 2; ++d) {
    const int key = DateKey(t1 - COleDateTimeSpan(d, 0, 0, 0));
    const BYTE* ept = nullptr;
    const BYTE* ep1 = nullptr;
    int eptSize = 0, ep1Size = 0;
    if (FAILED(store_.GetProgramFile(stationCode, key, kEpgKindProgram, &ept, &eptSize, nullptr)) ||
        FAILED(store_.GetProgramFile(stationCode, key, kEpgKindExtText, &ep1, &ep1Size, nullptr)))
      continue;
    EpgProgramList list;
    ParseEpgProgramBodies(list, ept, eptSize, ep1, ep1Size);
    for (EpgProgramRecord& r : list.records) {
      const COleDateTime s = EpgRecordStart(list.header, r);
      const COleDateTime e = EpgRecordEnd(list.header, r);
      long long sSec = 0, eSec = 0;
      if (!ToSeconds(s, sSec) || !ToSeconds(e, eSec)) continue;
      if (!(sSec - lead <= t1Sec && t1Sec < eSec && sSec < t2Sec && t2Sec <= eSec + lag)) continue;
      info.scrambled = r.scrambleFlag == 2;
      info.extended = r.extensionFlag == 2;
      info.programId1 = r.programId1;
      info.programId2 = r.programId2;
      info.start = s;
      info.end = e;
      const SYSTEMTIME& et = list.header.editTime;
      info.editTime = RecordTime(et, et.wHour, et.wMinute, 0);
      info.genreCode = r.genreCode;
      info.text = std::move(r.text);
      info.extText = std::move(r.extText);
      info.stationCode = list.header.stationCode;
      return;
    }
  }
}

// ---- genre names ----

void LookupGenreNames(CEPGStoreAccess& store, const char code[2], std::string& genreName, std::string& subGenreName) {
  genreName.clear();
  subGenreName.clear();
  const BYTE* data = nullptr;
  int size = 0;
  store.GetKCTData(&data, &size);
  if (data == nullptr || size <= 0) return;
  std::string genre, sub;
  for (const GenreTableEntry& e : ParseGenreTable(ByteSpan(data, static_cast<std::size_t>(size)))) {
    if (e.code[0] == code[0] && e.code[1] == '*') genre = e.name;
    if (e.code[0] == code[0] && e.code[1] == code[1]) sub = e.name;
  }
  genreName = EpgTextToUtf8(genre);
  subGenreName = EpgTextToUtf8(sub);
}

void LookupGenreNames(const char code[2], std::string& genreName, std::string& subGenreName) {
  LookupGenreNames(*GetEPGStore(), code, genreName, subGenreName);
}

}  // namespace ruvur
