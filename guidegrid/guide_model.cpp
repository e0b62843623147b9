#include "guidegrid/guide_model.h"

#include "common/epg_text.h"
#include "guidegrid/guide_registry.h"
#include "platform/win/codepage.h"
#include "platform/win/registry.h"
#include "guidegrid/keyword_fold.h"
#include "platform/win/trace.h"
#include "scheduler/programme_markup.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(guidegrid);

namespace guidegrid {

// ---- the host slot ----

namespace {
IUnknown* g_hostSlot = nullptr;
}

void SetHostSlot(IUnknown* host) { g_hostSlot = host; }
IUnknown* HostSlot() { return g_hostSlot; }

CComPtr<IGuideHost> QueryGuideHost() {
  CComPtr<IGuideHost> host;
  if (g_hostSlot != nullptr &&
      FAILED(g_hostSlot->QueryInterface(IID_IGuideHost, reinterpret_cast<void**>(&host))))
    host.Release();
  return host;
}

namespace {
// BeginAccess and EndAccess around one group of host calls.
class CHostGroup {
 public:
  explicit CHostGroup(IGuideHost* host) : host_(host) { host_->BeginAccess(); }
  ~CHostGroup() { host_->EndAccess(); }
  CHostGroup(const CHostGroup&) = delete;
  CHostGroup& operator=(const CHostGroup&) = delete;

 private:
  IGuideHost* host_;
};
}  // namespace

// ---- day lists ----

COleDateTime BroadcastTime(int year, int month, int day, int hour, int minute, int second) {
  if (hour < 24) return COleDateTime(year, month, day, hour, minute, second);
  COleDateTime t(year, month, day, hour - 24, minute, second);
  if (t.GetStatus() == COleDateTime::valid) t = t + COleDateTimeSpan(1, 0, 0, 0);
  return t;
}

void StationDayHeader::Clear() {
  stationCode = 0;
  number = 0;
  date = COleDateTime();
  editTime = COleDateTime();
  stationName.clear();
  second.clear();
}

void StationDayHeader::From(const ruvur::EpgBodyHeader& h) {
  stationCode = h.stationCode;
  number = h.number;
  date = COleDateTime(h.date.wYear, h.date.wMonth, h.date.wDay, 0, 0, 0);
  editTime = BroadcastTime(h.editTime.wYear, h.editTime.wMonth, h.editTime.wDay, h.editTime.wHour,
                           h.editTime.wMinute, 0);
  stationName = h.stationName;
  second.clear();
}

std::string GridProgramme::DisplayTitle() const {
  std::string t = title;
  quillon::StripProgrammeMarkup(t);
  return t;
}

std::string GridProgramme::CleanTitle() const {
  std::string t = title;
  quillon::StripProgrammeMarkup(t);
  quillon::ReplaceProgrammeMarks(t);
  return t;
}

std::string GridProgramme::CleanDetail() const {
  std::string t = detail;
  quillon::StripProgrammeMarkup(t);
  quillon::ReplaceProgrammeMarks(t);
  return t;
}

void StationDayList::Add(const ruvur::EpgProgramRecord& r) {
  auto p = std::make_unique<GridProgramme>();
  const int y = header.date.GetYear(), m = header.date.GetMonth(), d = header.date.GetDay();
  p->start = BroadcastTime(y, m, d, r.startHour, r.startMinute, r.startSecond);
  p->end = BroadcastTime(y, m, d, r.endHour, r.endMinute, r.endSecond);
  p->title = r.text;
  p->detail = r.extText;
  std::memcpy(p->genre, r.genreCode, 2);
  p->genre[2] = '\0';
  p->flag1 = r.scrambleFlag != 0;
  p->flag2 = r.extensionFlag != 0;
  p->programId1 = r.programId1;
  p->programId2 = r.programId2;
  p->header = &header;
  items.push_back(std::move(p));
}

// ---- programme objects ----

namespace FMT {

CTVPrg::CTVPrg() { Reset(); }

void CTVPrg::Reset() {
  scrambled = extended = false;
  programId1 = programId2 = 0;
  start.SetStatus(COleDateTime::null);
  end.SetStatus(COleDateTime::null);
  edited.SetStatus(COleDateTime::null);
  genreCode.clear();
  text.clear();
  longText.clear();
  stationCode = 0;
}

void CTVPrg::From(const ruvur::EpgBodyHeader& h, const ruvur::EpgProgramRecord& r) {
  Reset();
  scrambled = r.scrambleFlag == 2;
  extended = r.extensionFlag == 2;
  programId1 = r.programId1;
  programId2 = r.programId2;
  start = BroadcastTime(h.date.wYear, h.date.wMonth, h.date.wDay, r.startHour, r.startMinute, r.startSecond);
  end = BroadcastTime(h.date.wYear, h.date.wMonth, h.date.wDay, r.endHour, r.endMinute, r.endSecond);
  edited = BroadcastTime(h.editTime.wYear, h.editTime.wMonth, h.editTime.wDay, h.editTime.wHour,
                         h.editTime.wMinute, 0);
  genreCode.assign(r.genreCode, strnlen(r.genreCode, 2));
  text = r.text;
  longText = r.extText;
  stationCode = h.stationCode;
}

}  // namespace FMT

std::string GetSearchText(const FMT::CTVPrg& programme) {
  std::string t = ruvur::CleanEpgText(programme.text);
  ruvur::ExpandEpgMarks(t);
  return t;
}

HRESULT CProgramWalker::WalkProgramFiles(IGuideHost* host) {
  if (host == nullptr) return E_FAIL;
  const USHORT* dates = nullptr;
  const USHORT* codes = nullptr;
  int dateCount = 0, codeCount = 0;
  if (FAILED(host->GetDates(&dates, &dateCount)) || FAILED(host->GetStationCodes(&codes, &codeCount))) return E_FAIL;
  // The lists may be replaced by a later call: walk copies.
  const std::vector<USHORT> dateList(dates, dates + (dates ? std::max(dateCount, 0) : 0));
  const std::vector<USHORT> codeList(codes, codes + (codes ? std::max(codeCount, 0) : 0));
  host->BeginAccess();
  for (USHORT date : dateList) {
    for (USHORT code : codeList) {
      const BYTE* ept = nullptr;
      const BYTE* ep1 = nullptr;
      const BYTE* ep2 = nullptr;
      int eptSize = 0, ep1Size = 0, ep2Size = 0;
      DWORD info[6] = {};
      if (FAILED(host->GetProgramFile0(code, date, &ept, &eptSize, info))) continue;
      if (FAILED(host->GetProgramFile7(code, date, &ep1, &ep1Size, info))) ep1 = nullptr, ep1Size = 0;
      // The kind-8 body is asked for as the file set has it; nothing here reads it.
      if (FAILED(host->GetProgramFile8(code, date, &ep2, &ep2Size, info))) ep2 = nullptr, ep2Size = 0;
      ruvur::EpgProgramList list;
      ruvur::ParseEpgProgramBodies(list, ept, eptSize, ep1, ep1Size);
      OnProgramFile(list);
    }
  }
  return host->EndAccess();
}

void CProgramWalker::WalkWithHost() {
  if (CComPtr<IGuideHost> host = QueryGuideHost()) WalkProgramFiles(host.Get());
}

void CAllProgramCollector::OnProgramFile(const ruvur::EpgProgramList& list) {
  for (const auto& r : list.records) {
    auto p = std::make_unique<FMT::CTVPrg>();
    p->From(list.header, r);
    list_.push_back(std::move(p));
  }
}

namespace {
bool FoldText(std::string_view utf8, std::string& out) { return FoldJapanese(utf8, out); }
}  // namespace

void CAllProgramCollector::FindProgramsByKeyword(const std::string& keywordUtf8, ProgrammeList& out) const {
  out.clear();
  const std::string trimmed = TrimKeyword(keywordUtf8);
  std::string foldedKey;
  const bool keyFolded = !trimmed.empty() && FoldText(trimmed, foldedKey);
  for (const auto& p : list_) {
    std::string text;
    pel::Cp932ToUtf8(GetSearchText(*p), text);
    std::string folded;
    const bool textFolded = keyFolded && !text.empty() && FoldText(text, folded);
    const bool found = (keyFolded && textFolded) ? folded.find(foldedKey) != std::string::npos
                                                 : text.find(trimmed) != std::string::npos;
    if (found) out.push_back(std::make_unique<FMT::CTVPrg>(*p));
  }
}

CGenreProgramIndex::CGenreProgramIndex(const std::vector<ruvur::GenreTableEntry>& genreTable, IGuideHost* host) {
  for (const auto& e : genreTable) index_[std::string(e.code, 2)] = std::make_shared<ProgrammeList>();
  index_["??"] = std::make_shared<ProgrammeList>();
  if (host != nullptr) WalkProgramFiles(host);
  else WalkWithHost();
}

void CGenreProgramIndex::OnProgramFile(const ruvur::EpgProgramList& list) {
  for (const auto& r : list.records) {
    std::string key(r.genreCode, strnlen(r.genreCode, 2));
    if (key.empty()) key = "??";
    auto p = std::make_unique<FMT::CTVPrg>();
    p->From(list.header, r);
    auto it = index_.find(key);
    if (it == index_.end()) it = index_.find(key[0] == 'F' ? "F*" : "??");
    if (it != index_.end()) it->second->push_back(std::move(p));
  }
}

const ProgrammeList* CGenreProgramIndex::Find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second.get();
}

bool FindProgramTag(const std::string& text, std::size_t from, std::size_t& lt, std::size_t& semi, std::size_t& gt) {
  // '<', ';' and '>' are never the second byte of a CP932 character.
  lt = text.find('<', from);
  semi = text.find(';', from);
  gt = text.find('>', from);
  const auto npos = std::string::npos;
  if (lt == npos || semi == npos || gt == npos || semi < lt + 3 || gt < semi + 3) return false;
  static constexpr std::string_view kLetters = "CcYyDdFfSsEeVvPp";
  const auto in = [](char c) { return kLetters.find(c) != std::string_view::npos; };
  return in(text[lt + 1]) && in(text[lt + 2]) && in(text[gt - 1]) && in(text[gt - 2]);
}

CTagProgramIndex::CTagProgramIndex(IGuideHost* host) {
  if (host != nullptr) WalkProgramFiles(host);
  else WalkWithHost();
}

void CTagProgramIndex::OnProgramFile(const ruvur::EpgProgramList& list) {
  for (const auto& r : list.records) {
    for (const std::string* text : {&r.text, &r.extText}) {
      std::size_t at = 0, lt, semi, gt;
      while (at < text->size() && FindProgramTag(*text, at, lt, semi, gt)) {
        AddToTagIndex(text->substr(lt, gt + 1 - lt), list.header, r);
        at = gt + 1;
      }
    }
  }
}

void CTagProgramIndex::AddToTagIndex(const std::string& tag, const ruvur::EpgBodyHeader& header,
                                     const ruvur::EpgProgramRecord& record) {
  auto p = std::make_unique<FMT::CTVPrg>();
  p->From(header, record);
  auto it = index_.find(tag);
  if (it != index_.end()) {
    for (const auto& q : *it->second)
      if (q->SameProgramme(*p)) return;
    it->second->push_back(std::move(p));
    return;
  }
  auto fresh = std::make_shared<ProgrammeList>();
  fresh->push_back(std::move(p));
  index_.emplace(tag, std::move(fresh));
}

// ---- genre colours ----

namespace {
struct DefaultColor {
  char letter;
  DWORD color;
};
constexpr DefaultColor kDefaultColors[] = {{'B', 0x7FCCFF}, {'C', 0xD8D8D8}, {'D', 0xD8D8CC}, {'E', 0xBDBD7A},
                                           {'F', 0x7FE5B2}, {'G', 0x7F99FF}, {'H', 0xCC99FF}, {'I', 0xCCFFFF},
                                           {'J', 0xFF997F}, {'K', 0xD8D8D8}, {'L', 0xD8D8D8}};
using pel::reg::kEpgGenreColorKey;
}  // namespace

void GenreColorTable::SetGenres(const std::vector<ruvur::GenreTableEntry>& table) {
  entries_.clear();
  for (const auto& t : table) {
    GenreEntry e;
    e.code[0] = t.code[0];
    e.code[1] = t.code[1];
    e.name = t.name;
    entries_.push_back(std::move(e));
  }
  LoadColors();
}

void GenreColorTable::SetDefaultColors() {
  for (const auto& d : kDefaultColors) SetColor(d.letter, d.color);
}

void GenreColorTable::LoadColors() {
  {
    pel::CUniqueHKey probe;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kEpgGenreColorKey, 0, KEY_READ, probe.put()) != ERROR_SUCCESS) {
      SetDefaultColors();
      SaveColors();
    }
  }
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kEpgGenreColorKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS)
    return;  // neither there nor creatable: the colours stay as they are
  DWORD values = 0;
  if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS ||
      values == 0) {
    SetDefaultColors();
    SaveColors();
  }
  for (DWORD i = 0;; ++i) {
    char name[8] = {};
    DWORD nameLength = sizeof name;
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegEnumValueA(key.get(), i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
        ERROR_SUCCESS)
      break;
    if (name[0] != '\0') SetColor(name[0], data);
  }
}

void GenreColorTable::SaveColors() {
  pel::CUniqueHKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kEpgGenreColorKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS)
    return;
  for (const auto& e : entries_) {
    if (e.code[1] != '*') continue;
    const char name[2] = {e.code[0], '\0'};
    if (RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&e.color), sizeof e.color) !=
        ERROR_SUCCESS) {
      PEL_TRACE(guidegrid, "genre colour %s could not be written", name);
      return;
    }
  }
}

DWORD GenreColorTable::ColorOf(char letter) const {
  DWORD color = 0xFFFFFF;
  for (const auto& e : entries_)
    if (e.code[0] == letter) color = e.color;
  return color;
}

void GenreColorTable::SetColor(char letter, DWORD color) {
  for (auto& e : entries_)
    if (e.code[0] == letter) e.color = color;
}

// ---- the guide data ----

CGuideData& GuideData() {
  static CGuideData data;
  return data;
}

void CGuideData::ClearProgramData() {
  stationNames_.clear();
  dayLists_.clear();
}

void CGuideData::LoadGuideData() {
  CComPtr<IGuideHost> host = QueryGuideHost();
  if (!host) return;
  {
    CHostGroup group(host.Get());
    const USHORT* codes = nullptr;
    int count = 0;
    if (SUCCEEDED(host->GetStationCodes(&codes, &count)) && codes != nullptr)
      stationCodes_.insert(stationCodes_.end(), codes, codes + std::max(count, 0));
    const USHORT* dates = nullptr;
    count = 0;
    if (SUCCEEDED(host->GetDates(&dates, &count)) && dates != nullptr)
      for (int i = 0; i < count; ++i)
        dates_.push_back(static_cast<USHORT>(((dates[i] / 100) << 8) | (dates[i] % 100)));
  }
  mtt_.clear();
  {
    CHostGroup group(host.Get());
    const BYTE* data = nullptr;
    int size = 0;
    if (SUCCEEDED(host->GetMTTData(&data, &size)) && data != nullptr && size > 0)
      mtt_.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  }
  {
    CHostGroup group(host.Get());
    const BYTE* data = nullptr;
    int size = 0;
    if (SUCCEEDED(host->GetKCTData(&data, &size)) && data != nullptr) {
      genreCodes_ = ruvur::ParseGenreTable(ruvur::ByteSpan(data, static_cast<std::size_t>(std::max(size, 0))));
      genres_.SetGenres(genreCodes_);
    }
  }
}

int CGuideData::ReloadGuideData() {
  ClearProgramData();
  stationCodes_.clear();
  dates_.clear();
  mtt_.clear();
  LoadGuideData();
  loaded_ = true;
  return 0;
}

int CGuideData::EnsureGuideData() {
  if (!loaded_) ReloadGuideData();
  return 1;
}

void CGuideData::LoadProgramFile(USHORT stationCode, int /*year2*/, int month, int day) {
  CComPtr<IGuideHost> host = QueryGuideHost();
  if (!host) return;
  CHostGroup group(host.Get());
  const int date = month * 100 + day;
  const BYTE* ept = nullptr;
  const BYTE* ep1 = nullptr;
  int eptSize = 0, ep1Size = 0;
  DWORD info[6] = {};
  if (FAILED(host->GetProgramFile0(stationCode, date, &ept, &eptSize, info))) return;
  if (FAILED(host->GetProgramFile7(stationCode, date, &ep1, &ep1Size, info))) ep1 = nullptr, ep1Size = 0;
  ruvur::EpgProgramList list;
  ruvur::ParseEpgProgramBodies(list, ept, eptSize, ep1, ep1Size);
  if (list.records.empty()) return;
  stationNames_[list.header.stationCode] = list.header.stationName;
  auto day_ = std::make_unique<StationDayList>();
  day_->header.From(list.header);
  for (const auto& r : list.records) day_->Add(r);
  dayLists_.push_back(std::move(day_));
}

int CGuideData::LoadProgramDate(USHORT stationCode, const COleDateTime& date) {
  const int year = date.GetYear();
  LoadProgramFile(stationCode, year >= 2000 ? year - 2000 : year - 1900, date.GetMonth(), date.GetDay());
  return 1;
}

StationDayList* CGuideData::FindStationEntry(USHORT stationCode, const COleDateTime& date) const {
  for (const auto& d : dayLists_) {
    const COleDateTime& b = d->header.date;
    if (d->header.stationCode == stationCode && b.GetYear() == date.GetYear() && b.GetMonth() == date.GetMonth() &&
        b.GetDay() == date.GetDay())
      return d.get();
  }
  return nullptr;
}

void CGuideData::ReloadMttText() {
  mtt_.clear();
  if (CComPtr<IGuideHost> host = QueryGuideHost()) {
    CHostGroup group(host.Get());
    const BYTE* data = nullptr;
    int size = 0;
    if (SUCCEEDED(host->GetMTTData(&data, &size)) && data != nullptr && size > 0)
      mtt_.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  }
  std::string out;
  for (char c : mtt_) {
    if (c == '\n') out += '\r';
    out += c;
  }
  mtt_ = std::move(out);
}

}  // namespace guidegrid
