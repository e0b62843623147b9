/*
 * Moves the rules between memory and their INI file and answers lookups in the genre table. The
 * rules are owned elsewhere and held by reference; a rule's index picks its section, so Load and
 * SwapPriority set the index to match the position. The genre table is a flat list in file order:
 * a '*' line opens a genre and the lines up to the next '*' are its sub-genres. GenreAt and
 * SubGenreAt count along that order, while GenreText compares the letters.
 */
#include "scheduler/keyword_rules.h"

#include "common/epg_store.h"
#include "platform/win/codepage.h"
#include "platform/win/ini_profile.h"
#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"
#include "platform/win/trace.h"

#include <cstdio>

PEL_TRACE_CHANNEL(quillon);

namespace quillon {
namespace {

std::string SectionOf(const CKeywordRule& r) {
  char name[16];
  std::snprintf(name, sizeof name, "Key%02u", r.GetIndex() + 1);
  return name;
}

std::string KeyStringName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "KeyString%02d", i + 1);
  return name;
}

std::string ToUtf8(std::string_view cp932) {
  std::string out;
  // Bytes that cannot be converted give an empty text, so the entry stays in the table without a
  // name.
  if (!pel::Cp932ToUtf8(cp932, out)) out.clear();
  return out;
}

}  // namespace

std::vector<GenreCodeEntry> ParseGenreCodeTable(std::string_view body) {
  std::vector<GenreCodeEntry> out;
  std::size_t lines = 0;
  for (char c : body) lines += c == '\n' ? 1 : 0;
  std::size_t at = 0;
  // The number of line feeds is fixed beforehand and bounds the loop: the remainder of a cut name
  // uses up one of the counted entries.
  for (std::size_t n = 0; n < lines && at < body.size(); ++n) {
    GenreCodeEntry e;
    e.genre = body[at];
    e.subGenre = at + 1 < body.size() ? body[at + 1] : '\0';
    // substr throws when it starts past the end. A body of one line feed has size 1, so at + 2 is
    // brought down to 1 and the name is empty.
    const std::size_t nameAt = std::min(at + 2, body.size());
    std::size_t lf = body.find('\n', nameAt);
    if (lf == std::string_view::npos) lf = body.size();
    std::string_view name = body.substr(nameAt, lf - nameAt);
    if (name.size() > 28) {
      name = name.substr(0, pel::Cp932CutLength(name, 28));
      // The step is 29 whatever length the cut gave. Of a 40-byte name the 29th byte is skipped,
      // and the 30th and 31st become the two letters of the next entry.
      at = nameAt + 29;
    } else {
      at = lf + 1;
    }
    // Lines may end in CR LF; the search stops at the LF and leaves the CR in the name.
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    e.name = ToUtf8(name);
    out.push_back(std::move(e));
  }
  return out;
}

std::filesystem::path CKeywordRuleSet::DefaultPath() {
  // No drive C: here: the rules live in the work folder of the install folder, as the
  // table files do.
  const std::filesystem::path work = pel::InstallFolder() / "work";
  pel::EnsureDirectory(work);
  return work / "searchkey.ini";
}

bool CKeywordRuleSet::Load() {
  for (int i = 0; i < Count(); ++i) {
    CKeywordRule& r = Rule(i);
    // The index comes first, since SectionOf builds the section name from it in the second loop.
    r.SetIndex(static_cast<std::uint32_t>(i));
    char title[32];
    std::snprintf(title, sizeof title, "おまかせ %d", i + 1);
    r.SetTitle(title);
  }
  if (path_.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return true;  // the next save makes the file
  pel::CIniFile ini;
  const HRESULT hr = ini.Load(path_.string(), pel::IniEncoding::Cp932);
  if (FAILED(hr)) {
    PEL_TRACE(quillon, "%s cannot be read [%08X]; the rules keep their values", path_.c_str(),
              static_cast<unsigned>(hr));
    return false;
  }
  for (int i = 0; i < Count(); ++i) {
    CKeywordRule& r = Rule(i);
    const std::string section = SectionOf(r);
    auto integer = [&](const char* key, std::int32_t current) {
      // The current value serves as the default, which is how a missing key leaves the field
      // alone.
      return static_cast<std::int32_t>(ini.GetInt(section, key, current));
    };
    if (auto t = ini.Get(section, "Title")) r.SetTitle(*t);  // not a registry value: a key of the INI file
    r.SetEnabled(integer("Enable", r.IsEnabled() ? 1 : 0) != 0);
    r.SetDayOfWeek(static_cast<std::uint16_t>(integer("DayOfWeek", r.DayOfWeek())));
    r.SetTimeZone(integer("TimeZone", r.TimeZone()));  // not a registry value: a key of the rules file
    // A code is two bytes, the genre letter and the sub-genre letter; GenreText reads a code the
    // same way.
    if (auto c = ini.Get(section, "KeyCode")) r.SetKeyCode(std::string(pel::CutToCp932Bytes(*c, 2)));
    r.SetOperation(integer("Operation", r.Operation()));
    for (int k = 0; k < 5; ++k) {
      if (auto v = ini.Get(section, KeyStringName(k))) r.SetKeyword(k, *v);
    }
    if (auto v = ini.Get(section, "ExceptionKeyString")) r.SetExceptionKeyword(*v);
    r.SetQuality(integer("Quality", r.GetQuality()));
    r.SetSound(integer("Sound", r.GetSound()));
    std::int32_t tuner = integer("Tuner", r.GetTuner());
    // Tuners count from 0: with two tuners a stored 1 stays and a stored 2 becomes 0.
    if (tuner >= tuners_) tuner = 0;
    r.SetTuner(tuner);
  }
  return true;
}

bool CKeywordRuleSet::Save() const {
  if (path_.empty()) return false;
  const HRESULT hr = pel::UpdateIniFile(path_.string(), pel::IniEncoding::Cp932, [this](pel::CIniFile& ini) {
    HRESULT result = S_OK;
    // Every value is written in a form the file holds, so that no text keeps the other
    // rules from being saved.
    auto set = [&](const std::string& section, const std::string& key, const std::string& value) {
      const HRESULT h = ini.Set(section, key, HoldableInCp932(value));
      // The first failure is kept as the result, and the values after it are still set.
      if (FAILED(h) && SUCCEEDED(result)) result = h;
    };
    for (const auto& rule : rules_) {
      const CKeywordRule& r = *rule;
      const std::string s = SectionOf(r);
      set(s, "Title", r.GetTitle());  // not a registry value: a key of the INI file
      set(s, "Enable", std::to_string(r.IsEnabled() ? 1 : 0));
      set(s, "DayOfWeek", std::to_string(r.DayOfWeek()));
      set(s, "TimeZone", std::to_string(r.TimeZone()));  // not a registry value
      set(s, "KeyCode", r.KeyCode());
      set(s, "Operation", std::to_string(r.Operation()));
      for (int k = 0; k < 5; ++k) set(s, KeyStringName(k), r.Keyword(k));
      set(s, "ExceptionKeyString", r.ExceptionKeyword());
      set(s, "Quality", std::to_string(r.GetQuality()));
      set(s, "Sound", std::to_string(r.GetSound()));
      set(s, "Tuner", std::to_string(r.GetTuner()));
    }
    return result;
  });
  if (FAILED(hr)) {
    PEL_TRACE(quillon, "%s cannot be written [%08X]", path_.c_str(), static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void CKeywordRuleSet::LoadGenreTable(std::optional<std::string_view> body) {
  genres_ = body ? ParseGenreCodeTable(*body) : std::vector<GenreCodeEntry>{};
}

void CKeywordRuleSet::LoadGenreTable() {
  const BYTE* data = nullptr;
  int size = 0;
  // A size below zero must not reach the cast further down, where it would become a huge length.
  // The parser copies the names, so the table keeps no pointer into the store's data.
  if (FAILED(ruvur::GetEPGStore()->GetKCTData(&data, &size)) || !data || size <= 0) {
    LoadGenreTable(std::nullopt);
    return;
  }
  LoadGenreTable(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
}

std::optional<std::string> CKeywordRuleSet::GenreAt(int i, char& letter) const {
  int n = 0;
  for (const auto& e : genres_) {
    // Only '*' lines are counted: in A*, AA, AB, B* the genre of i = 1 is B. When nothing is
    // found, letter is not written.
    if (e.subGenre != '*') continue;
    if (n++ == i) {
      letter = e.genre;
      return e.name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> CKeywordRuleSet::SubGenreAt(int g, int i, char& letter) const {
  int n = -1;
  std::size_t at = 0;
  for (; at < genres_.size(); ++at) {
    // n starts at -1 and grows on '*' lines only, so the first genre is number 0. For A*, AA, AB,
    // B* with g = 0 and i = 1 the result is AB, and i = 2 ends at B* with nullopt.
    if (genres_[at].subGenre == '*' && ++n == g) break;
  }
  if (at >= genres_.size()) return std::nullopt;
  int k = 0;
  for (++at; at < genres_.size() && genres_[at].subGenre != '*'; ++at) {
    if (k++ == i) {
      letter = genres_[at].subGenre;
      return genres_[at].name;
    }
  }
  return std::nullopt;
}

std::string CKeywordRuleSet::GenreText(const char* code) const {
  std::string genre, sub = "未設定";
  for (const auto& e : genres_) {
    if (e.genre != code[0]) continue;
    if (e.subGenre == '*') {
      genre = e.name;
    } else if (e.subGenre == code[1]) {
      sub = e.name;
      // The loop ends early only when both names are known; a sub-genre line that precedes its '*'
      // line lets the search go on for the genre.
      if (!genre.empty()) break;
    }
  }
  if (genre.empty()) genre = "未設定";
  return genre + "::" + sub;
}

void CKeywordRuleSet::SwapPriority(int a, int b) {
  if (a < 0 || b < 0 || a >= Count() || b >= Count() || a == b) return;
  // The pointers are swapped, not the rules, so a CKeywordRule* held elsewhere still points to the
  // same rule. After a swap of 0 and 2, the rule that was third has index 0 and is saved as Key01.
  std::swap(rules_[static_cast<std::size_t>(a)], rules_[static_cast<std::size_t>(b)]);
  Rule(a).SetIndex(static_cast<std::uint32_t>(a));
  Rule(b).SetIndex(static_cast<std::uint32_t>(b));
}

}  // namespace quillon
