// The statements of the video list's content queries: a statement text with '?'
// placeholders and the values bound to them, and the builders of the selections that
// several operations share (content list, count, file details, the clauses of
// conditions and categories). No value ever enters a statement text.
#pragma once

#include "clipshelf/content_records.h"
#include "platform/win/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pel::db {
class CStatement;
}

struct SqlValue {
  enum Kind { Null, Int, Real, Text } kind = Null;
  std::int64_t i = 0;
  double d = 0.0;
  std::string s;
};

class CSqlStatement {
 public:
  CSqlStatement() = default;
  explicit CSqlStatement(std::string_view text) : m_text(text) {}

  CSqlStatement& Add(std::string_view text) {
    m_text += text;
    return *this;
  }
  // Adds "?" and its value.
  CSqlStatement& Int(std::int64_t v);
  CSqlStatement& Real(double v);
  CSqlStatement& Text(std::string_view v);

  const std::string& Sql() const { return m_text; }
  const std::vector<SqlValue>& Values() const { return m_values; }
  bool Empty() const { return m_text.empty(); }
  // Binds every value to the prepared statement.
  HRESULT BindTo(pel::db::CStatement& statement) const;

 private:
  std::string m_text;
  std::vector<SqlValue> m_values;
};

// The drive of a file_uri column (DriveOfPath in SQL); NULL for a NULL path.
std::string DriveSql(std::string_view column);
// The weekday number of a date-time column: 0 Saturday, 1 Sunday ... 6 Friday.
std::string WeekdaySql(std::string_view column);
// The weekday number of a DATE (same numbering).
int WeekdayNumber(DATE date);

// Which tables a condition's clauses may name directly.
enum class ClauseTables {
  Joined,       // content_data t_cd joined with file_data t_fd
  ContentOnly,  // content_data alone (file_uri through a sub-query)
  FileOnly,     // file_data alone (content columns through a sub-query)
};

// The condition's comparisons joined by the joiner (" AND " or " OR "), in brackets, put
// after " WHERE " or the joiner. False (nothing added) when no flag is set.
bool AppendConditionClauses(const ContentCondition& condition, CSqlStatement& statement, ClauseTables tables,
                            bool& hasWhere, const char* joiner);
// The filter's criteria, joined by AND. False for CATEGORY_NONE and CATEGORY_GROUP
// (nothing added); true otherwise. now is the present moment (FILTER_RECENT).
bool AppendFilterClauses(const CategoryFilter& filter, CSqlStatement& statement, bool& hasWhere, DATE now);

// The content list; false when the filter's kind gives no statement.
bool BuildContentListStatement(const CategoryFilter* filter, const ContentCondition* condition, DATE now,
                               CSqlStatement& out);
// COUNT(*) AS content_num over the same selection.
bool BuildContentCountStatement(const CategoryFilter* filter, const ContentCondition* condition, DATE now,
                                CSqlStatement& out);
// One row per file of the selected contents.
bool BuildFileDetailStatement(const ContentCondition& condition, CSqlStatement& out);
// The recorded (not imported) bytes on the folder's drive; false for a folder without one.
bool BuildDriveUsageStatement(std::string_view folder, CSqlStatement& out);
// preset_number and station_name of one station.
bool BuildStationStatement(std::int32_t stationCode, CSqlStatement& out);
// subgenre_no and subgenre_name of one genre.
bool BuildSubgenreStatement(std::int32_t genreNo, CSqlStatement& out);

// "YYYY-MM-DD" of a DATE's day followed by the given time text, as date-time columns
// compare ("2026-12-19" + " 00:00:00.000").
std::string DayText(DATE date, const char* timeOfDay);
