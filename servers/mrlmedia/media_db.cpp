#include "servers/mrlmedia/media_db.h"

#include "platform/db/database.h"
#include "platform/win/win_time.h"
#include "servers/mrlmedia/server_log.h"

#include <chrono>
#include <thread>

namespace mrl {

namespace {

pel::db::CConnection& ThreadConnection() {
  thread_local pel::db::CConnection connection;
  return connection;
}

HRESULT Bind(pel::db::CStatement& statement, const SqlParams& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    HRESULT hr = std::holds_alternative<std::int64_t>(params[i])
                     ? statement.BindInt64(index, std::get<std::int64_t>(params[i]))
                     : statement.BindText(index, std::get<std::string>(params[i]));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Run(const std::string& sql, const SqlParams& params, Recordset& out) {
  pel::db::CConnection& connection = ThreadConnection();
  pel::db::CStatement statement;
  HRESULT hr = connection.Prepare(sql, statement);
  if (SUCCEEDED(hr)) hr = Bind(statement, params);
  if (FAILED(hr)) return hr;
  const int columns = statement.ColumnCount();
  for (;;) {
    hr = statement.Step();
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    std::vector<std::string> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(statement.IsNull(c) ? std::string() : statement.GetText(c));
    out.rows.push_back(std::move(row));
  }
}

}  // namespace

std::string RecordsetText(const Recordset& set) {
  std::string text;
  for (const auto& row : set.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) text += '\t';
      text += row[c];
    }
    text += '\r';
  }
  return text;
}

int ConnectDatabase(int pauseMs) {
  pel::db::CConnection& connection = ThreadConnection();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (connection.IsOpen()) return 1;
    const HRESULT hr = pel::db::OpenDatabase(connection);
    if (SUCCEEDED(hr)) return 1;
    MRL_LOG_ERROR("%s#ConnectDatabase", connection.IsOpen() ? connection.LastErrorText().c_str() : "open failed");
    connection.Close();
    if (attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return -1;
}

int CloseDatabase() {
  pel::db::CConnection& connection = ThreadConnection();
  if (connection.IsOpen()) {
    connection.Close();
    MRL_LOG_INFO("Close Connect");
  }
  return 0;
}

int ExecuteQuery(const std::string& main, const SqlParams& mainParams, const std::string& count,
                 const SqlParams& countParams, Recordset& out, long& rowCount) {
  out.rows.clear();
  rowCount = -1;
  if (!count.empty()) {
    Recordset counted;
    if (FAILED(Run(count, countParams, counted))) {
      MRL_LOG_WARN("%s#ExecuteQuery", ThreadConnection().LastErrorText().c_str());
      return -1;
    }
    rowCount = counted.rows.empty() || counted.rows[0].empty() ? 0 : std::stol(counted.rows[0][0]);
  }
  if (FAILED(Run(main, mainParams, out))) {
    MRL_LOG_WARN("%s#ExecuteQuery", ThreadConnection().LastErrorText().c_str());
    out.rows.clear();
    return -1;
  }
  return 1;
}

long GetDBData(const std::string& main, const SqlParams& mainParams, const std::string& count,
               const SqlParams& countParams, Recordset& out, bool rootMetadata) {
  out.rows.clear();
  if (ConnectDatabase(1000) != 1) {
    MRL_LOG_ERROR("Connect Database failed#GetDBData");
    return -2;
  }
  long rowCount = -1;
  if (ExecuteQuery(main, mainParams, count, countParams, out, rowCount) != 1) {
    if (rootMetadata) return -1;
    MRL_LOG_ERROR("Get record failed#GetDBData");
    return -2;
  }
  if (out.rows.empty()) {
    MRL_LOG_WARN("Record is Nothing#GetDBData");
    return -1;
  }
  // The rows read are the count that matters (the count query may have raced a writer).
  return static_cast<long>(out.rows.size());
}

int GetFilePathFromIndex(const std::string& query, const SqlParams& params, std::string& path) {
  path.clear();
  Recordset set;
  long rowCount = -1;
  if (ConnectDatabase(200) != 1 || ExecuteQuery(query, params, {}, {}, set, rowCount) != 1) {
    MRL_LOG_ERROR("Get File URI failed#GetFilePathFromIndex");
    return -2;
  }
  if (set.rows.empty() || set.rows[0].empty()) return -1;
  path = set.rows[0][0];
  return 0;
}

int UpdateRecord(const std::string& statement, const SqlParams& params) {
  if (ConnectDatabase(200) != 1) {
    MRL_LOG_ERROR("Database Connect failed#UpdateRecord");
    return -2;
  }
  Recordset none;
  if (FAILED(Run(statement, params, none))) {
    MRL_LOG_ERROR("%s#ExecuteUpdateQuery", ThreadConnection().LastErrorText().c_str());
    MRL_LOG_ERROR("Update record failed#UpdateRecord");
    return -1;
  }
  return 1;
}

int CountPlay(std::int64_t contentId) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  DATE date = 0;
  ::SystemTimeToVariantTime(&now, &date);
  return UpdateRecord(
      "UPDATE content_data SET play_times = play_times + 1, view_last_date = ? WHERE content_id = ?",
      {pel::db::DateToColumn(date), contentId});
}

}  // namespace mrl
