// The reservation table files: one tab-separated line per reservation, CP932 text,
// CR LF line ends. schedule.tbl holds the reservations of users and clients (12 fields),
// retrieved.tbl those of the keyword rules (14 fields: the rule index and the
// programme key follow).
//
// Every TAB is a separator, so an empty title stays a field of its own. Control
// characters never reach a line: the writer turns TAB, CR, LF and the other C0
// characters of titles and genres into blanks, and the reader refuses a line whose text
// still holds one. A line is at most kMaxLineBytes bytes before its line end: the
// writer shortens the title (at a character boundary) to keep it there, the reader
// refuses a longer line whole instead of reading it as several.
//
// Both files are written next to their places under temporary names, flushed to the
// disk and then renamed over the old ones, so a crash leaves either the old tables or
// the new ones, never a part of either.
#pragma once

#include "scheduler/reservation.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

inline constexpr std::size_t kMaxLineBytes = 1022;

// One line as read, before it becomes a reservation.
struct TableLine {
  std::uint32_t id = 0;
  std::string title;  // UTF-8
  std::string genre;  // UTF-8
  Time start = 0;
  Time stop = 0;
  std::uint32_t daysMask = 0;
  std::int32_t quality = 0;
  std::int32_t sound = 0;
  std::uint32_t server = 0;
  std::uint32_t channelWord = 0;
  std::int32_t extend = 0;
  std::int32_t kind = RK_Manual;
  std::int32_t tuner = 0;
  std::int32_t ruleIndex = -1;  // negative: a manual reservation
  std::uint64_t programmeKey = 0;
};

// The line (CP932, without its line end) for a reservation; retrieved adds the rule
// index and the programme key.
std::string FormatTableLine(const CReservation& r, bool retrieved);
// Parses one line (CP932, with or without its line end); nullopt for a line to skip.
std::optional<TableLine> ParseTableLine(std::string_view line);

// Field readers, as the lines use them.
std::int32_t ParseTableNumber(std::string_view field);
std::optional<Time> ParseTableDate(std::string_view field);
std::optional<std::uint32_t> ParseTableDays(std::string_view field);
std::uint64_t ParseTableKey(std::string_view field);  // 0 for anything else
std::string FormatTableDate(Time t);

// Writes both files from the reservations in order (skipping those without times or
// with channel key 0); keyword ones go to retrieved. False, with neither file changed,
// when either cannot be written.
bool WriteTables(const std::filesystem::path& schedule, const std::filesystem::path& retrieved,
                 const std::vector<ReservationPtr>& reservations);
// Reads the lines of one file that parse; nullopt when it cannot be opened. *skipped
// (when given) receives the number of lines that held text but did not parse.
std::optional<std::vector<TableLine>> ReadTableFile(const std::filesystem::path& file, std::size_t* skipped = nullptr);
// Copies a table to the first free name of "<file>.unread", "<file>.unread.1", ... beside it
// (never over an earlier copy); the copy's path, or empty when it could not be made.
std::filesystem::path SetTableAside(const std::filesystem::path& file);

}  // namespace quillon
