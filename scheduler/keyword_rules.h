// The ten keyword rules with their file "searchkey.ini", and the genre code table that
// is the vocabulary of their genre condition.
//
// searchkey.ini is a profile file in CP932 with the sections "Key01" .. "Key10"; the
// section numbered n holds the rule of index n - 1 (so the order of the sections is the
// order of priority) with the keys Title, Enable, DayOfWeek, TimeZone, KeyCode,
// Operation, KeyString01 .. KeyString05, ExceptionKeyString, Quality, Sound and Tuner.
#pragma once

#include "scheduler/reservation.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// One line of the genre code table: genre letter, sub-genre letter ('*' for the line
// that names the genre itself), name (UTF-8; at most 28 CP932 bytes in the file).
struct GenreCodeEntry {
  char genre = 0;
  char subGenre = 0;
  std::string name;
};

// The lines of a genre code table body (KC000001.KCT): as many entries as the body has
// line feeds; a name longer than 28 bytes is cut and the rest of its line is read as
// the next entry.
std::vector<GenreCodeEntry> ParseGenreCodeTable(std::string_view body);

class CKeywordRuleSet {
 public:
  // The rules are the scheduler's, ten of them; tuners bounds the Tuner values read.
  CKeywordRuleSet(std::vector<std::unique_ptr<CKeywordRule>>& rules, int tuners) : rules_(rules), tuners_(tuners) {}

  // InstallPath of the product key + "work\searchkey.ini" (the folder made when missing),
  // or the work folder of the instance's install folder when InstallPath cannot be read
  // (the folder of the table files then).
  static std::filesystem::path DefaultPath();
  void SetPath(std::filesystem::path path) { path_ = std::move(path); }
  const std::filesystem::path& Path() const { return path_; }

  // Titles and indexes are set anew; without the file every other field keeps its value.
  // A key that is missing keeps the field's value. False when the file cannot be read
  // (it then changes nothing but the titles).
  bool Load();
  // Writes all ten sections with all their keys. False when the file cannot be written.
  bool Save() const;

  // The genre code table from a KCT body (none: the table becomes empty).
  void LoadGenreTable(std::optional<std::string_view> body);
  // From the EPG store of the cache folder.
  void LoadGenreTable();
  const std::vector<GenreCodeEntry>& GenreTable() const { return genres_; }
  // The i-th genre (UTF-8 name) and its letter; nullopt when there are fewer.
  std::optional<std::string> GenreAt(int i, char& letter) const;
  // The i-th sub-genre of the g-th genre.
  std::optional<std::string> SubGenreAt(int g, int i, char& letter) const;
  // "genre::sub-genre" of a two-letter code; "未設定" stands for a name not found.
  std::string GenreText(const char* code) const;

  CKeywordRule& Rule(int i) { return *rules_[static_cast<std::size_t>(i)]; }
  int Count() const { return static_cast<int>(rules_.size()); }
  // Swaps the priority of two rules (array positions and indexes), as the keyword page's
  // priority buttons do; the next save writes them into each other's section.
  void SwapPriority(int a, int b);

 private:
  std::vector<std::unique_ptr<CKeywordRule>>& rules_;
  int tuners_;
  std::filesystem::path path_;
  std::vector<GenreCodeEntry> genres_;
};

}  // namespace quillon
