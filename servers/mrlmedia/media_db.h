// The media server's access to the recordings database.
//
// Each thread that asks has a connection of its own (opened on first use, reused after,
// retried up to three times with a pause when the database cannot be opened), so callers
// on different threads never see each other's results. A result comes back whole, as rows
// of column texts (NULL as an empty text); RecordsetText gives the TAB/CR text form of it.
// Every value taken from a request is a bound parameter; statement texts are the server's
// own.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mrl {

using SqlValue = std::variant<std::int64_t, std::string>;
using SqlParams = std::vector<SqlValue>;

struct Recordset {
  std::vector<std::vector<std::string>> rows;
};

// The rows as text: columns separated by TAB, each row ended by CR.
std::string RecordsetText(const Recordset& set);

// Opens this thread's connection when it is not open yet: up to 3 attempts with pauseMs
// between them. 1 opened, -1 failed (logged).
int ConnectDatabase(int pauseMs);
// Closes this thread's connection ("Close Connect"); 0.
int CloseDatabase();

// Runs the count query (when not empty; its first column is the row count) and then the
// main query. 1 or -1 (logged as "<message>#ExecuteQuery").
int ExecuteQuery(const std::string& main, const SqlParams& mainParams, const std::string& count,
                 const SqlParams& countParams, Recordset& out, long& rowCount);

// Connect (1000 ms pauses) and run: the row count (> 0), -1 for no rows, -2 for a failure.
// rootMetadata: a failing main query then counts as "no rows".
long GetDBData(const std::string& main, const SqlParams& mainParams, const std::string& count,
               const SqlParams& countParams, Recordset& out, bool rootMetadata = false);

// Connect (200 ms pauses) and run; 0 with the first column of the first row, -1 when the
// query has no rows, -2 when the database cannot be reached or the query fails.
int GetFilePathFromIndex(const std::string& query, const SqlParams& params, std::string& path);

// Connect (200 ms pauses) and run the statement: 1 done, -1 failed, -2 no connection.
int UpdateRecord(const std::string& statement, const SqlParams& params);

// Adds one play to the content: play_times + 1 and view_last_date = now.
int CountPlay(std::int64_t contentId);

}  // namespace mrl
