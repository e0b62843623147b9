#include "platform/db/database.h"

#include "platform/win/paths.h"
#include "platform/win/win_time.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <utility>
#include <strings.h>
#include <thread>

namespace pel::db {

namespace {

// Runs a step of opening again while another process holds the file in a state that
// SQLite reports as busy without waiting in its busy handler (the switch to WAL mode,
// the recovery of the WAL index), up to the busy time-out.
template <typename F>
HRESULT RetryWhileBusy(F&& step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    const HRESULT hr = step();
    if (hr != DB_E_BUSY || std::chrono::steady_clock::now() >= deadline) return hr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::filesystem::path DatabasePath() {
  return pel::FolderPath(pel::Folder::CommonAppData) / kDatabaseFileName;
}

std::string DateToColumn(DATE date) { return pel::DateToText(date); }

bool ColumnToDate(std::string_view text, DATE& date) { return pel::TextToDate(text, date); }

std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool IsSqlName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

HRESULT HResultFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
      return S_OK;
    case SQLITE_DONE:
      return S_FALSE;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DB_E_BUSY;
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    case SQLITE_CONSTRAINT:
      return DB_E_INTEGRITYVIOLATION;
    case SQLITE_MISMATCH:
      return DB_E_CANTCONVERTVALUE;
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      return E_INVALIDARG;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
      return E_ACCESSDENIED;
    case SQLITE_FULL:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
      return E_FAIL;
  }
}

// ---------------------------------------------------------------------------------------
// CConnection

namespace detail {

// Statements of one connection that no CStatement holds, most recently returned last.
struct StatementCache {
  static constexpr std::size_t kMaxIdle = 16;
  bool open = true;
  std::vector<std::pair<std::string, sqlite3_stmt*>> idle;

  void FinalizeAll() {
    for (auto& [text, stmt] : idle) sqlite3_finalize(stmt);
    idle.clear();
  }
  sqlite3_stmt* Take(std::string_view text) {
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if (it->first == text) {
        sqlite3_stmt* stmt = it->second;
        idle.erase(std::next(it).base());
        return stmt;
      }
    }
    return nullptr;
  }
  void Give(std::string text, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    idle.emplace_back(std::move(text), stmt);
    if (idle.size() > kMaxIdle) {
      sqlite3_finalize(idle.front().second);
      idle.erase(idle.begin());
    }
  }
};

}  // namespace detail

CConnection::~CConnection() { Close(); }

CConnection::CConnection(CConnection&& other) noexcept : m_db(other.m_db), m_cache(std::move(other.m_cache)) {
  other.m_db = nullptr;
}

CConnection& CConnection::operator=(CConnection&& other) noexcept {
  if (this != &other) {
    Close();
    m_db = other.m_db;
    m_cache = std::move(other.m_cache);
    other.m_db = nullptr;
  }
  return *this;
}

HRESULT CConnection::Open(const std::filesystem::path& file, bool create) {
  Close();
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (db) sqlite3_close_v2(db);
    return E_FAIL;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  m_db = db;
  m_cache = std::make_shared<detail::StatementCache>();
  // The first read of the file tells whether it is a database at all; journal_mode=WAL
  // is kept in the file, so later opens find it set.
  HRESULT hr = RetryWhileBusy([this] { return Execute("PRAGMA journal_mode=WAL"); });
  if (SUCCEEDED(hr)) hr = Execute("PRAGMA synchronous=NORMAL");
  if (FAILED(hr)) {
    Close();
    return hr == DB_E_BUSY ? hr : E_FAIL;
  }
  return S_OK;
}

void CConnection::Close() {
  if (m_cache) {
    // Statements still held elsewhere are finalized by their holders from now on.
    m_cache->open = false;
    m_cache->FinalizeAll();
    m_cache.reset();
  }
  if (m_db) {
    // A statement left in the middle of its rows keeps the automatic transaction of the
    // connection open; writes made meanwhile would be rolled back by the close. Resetting
    // every statement ends it, so they are kept. Statements still owned by a CStatement
    // stay valid until it goes.
    for (sqlite3_stmt* s = sqlite3_next_stmt(m_db, nullptr); s; s = sqlite3_next_stmt(m_db, s)) sqlite3_reset(s);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  }
}

HRESULT CConnection::Execute(std::string_view sql) {
  if (!m_db) return E_FAIL;
  std::string text(sql);
  int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? S_OK : HResultFromSqlite(rc);
}

HRESULT CConnection::Prepare(std::string_view sql, CStatement& statement) {
  statement.Finalize();
  if (!m_db) return E_FAIL;
  if (sqlite3_stmt* cached = m_cache ? m_cache->Take(sql) : nullptr) {
    statement.m_stmt = cached;
    statement.m_cache = m_cache;
    statement.m_text.assign(sql);
    return S_OK;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              &tail);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    const HRESULT hr = HResultFromSqlite(rc);
    return hr == E_FAIL ? DB_E_ERRORSINCOMMAND : hr;
  }
  if (!stmt) return DB_E_ERRORSINCOMMAND;  // only blanks or comments
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
      sqlite3_finalize(stmt);
      return E_INVALIDARG;  // one statement at a time
    }
  }
  statement.m_stmt = stmt;
  statement.m_cache = m_cache;
  statement.m_text.assign(sql);
  return S_OK;
}

LONGLONG CConnection::LastInsertKey() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

int CConnection::Changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

std::string CConnection::LastErrorText() const { return m_db ? sqlite3_errmsg(m_db) : "database not open"; }

// ---------------------------------------------------------------------------------------
// CStatement

CStatement::~CStatement() { Finalize(); }

CStatement::CStatement(CStatement&& other) noexcept
    : m_stmt(other.m_stmt), m_cache(std::move(other.m_cache)), m_text(std::move(other.m_text)) {
  other.m_stmt = nullptr;
}

CStatement& CStatement::operator=(CStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    m_stmt = other.m_stmt;
    m_cache = std::move(other.m_cache);
    m_text = std::move(other.m_text);
    other.m_stmt = nullptr;
  }
  return *this;
}

void CStatement::Finalize() {
  if (m_stmt) {
    if (m_cache && m_cache->open)
      m_cache->Give(std::move(m_text), m_stmt);
    else
      sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
  m_cache.reset();
  m_text.clear();
}

HRESULT CStatement::Check(int rc) const {
  if (!m_stmt) return E_FAIL;
  return rc == SQLITE_OK ? S_OK : HResultFromSqlite(rc);
}

HRESULT CStatement::BindInt32(int index, std::int32_t value) {
  return m_stmt ? Check(sqlite3_bind_int64(m_stmt, index, value)) : E_FAIL;
}

HRESULT CStatement::BindUInt32(int index, std::uint32_t value) {
  return m_stmt ? Check(sqlite3_bind_int64(m_stmt, index, static_cast<sqlite3_int64>(value))) : E_FAIL;
}

HRESULT CStatement::BindInt64(int index, std::int64_t value) {
  return m_stmt ? Check(sqlite3_bind_int64(m_stmt, index, value)) : E_FAIL;
}

HRESULT CStatement::BindDouble(int index, double value) {
  return m_stmt ? Check(sqlite3_bind_double(m_stmt, index, value)) : E_FAIL;
}

HRESULT CStatement::BindText(int index, std::string_view value) {
  if (!m_stmt) return E_FAIL;
  return Check(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

HRESULT CStatement::BindBlob(int index, const void* data, std::size_t size) {
  if (!m_stmt) return E_FAIL;
  if (!data && size) return E_POINTER;
  static const char kEmpty = 0;
  return Check(sqlite3_bind_blob64(m_stmt, index, data ? data : &kEmpty, size, SQLITE_TRANSIENT));
}

HRESULT CStatement::BindNull(int index) { return m_stmt ? Check(sqlite3_bind_null(m_stmt, index)) : E_FAIL; }

HRESULT CStatement::BindDate(int index, DATE value) {
  if (!m_stmt) return E_FAIL;
  const std::string text = DateToColumn(value);
  if (text.empty()) return DB_E_CANTCONVERTVALUE;
  return BindText(index, text);
}

int CStatement::ParameterCount() const { return m_stmt ? sqlite3_bind_parameter_count(m_stmt) : 0; }

HRESULT CStatement::Step() {
  if (!m_stmt) return E_FAIL;
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return S_OK;
  if (rc == SQLITE_DONE) return S_FALSE;
  // Reset brings the statement back and gives the precise error of the step.
  sqlite3_reset(m_stmt);
  return HResultFromSqlite(rc);
}

HRESULT CStatement::Reset() {
  if (!m_stmt) return E_FAIL;
  sqlite3_reset(m_stmt);  // its result repeats the last step's error, already reported
  return S_OK;
}

HRESULT CStatement::ClearBindings() { return m_stmt ? Check(sqlite3_clear_bindings(m_stmt)) : E_FAIL; }

int CStatement::ColumnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

std::string CStatement::ColumnName(int column) const {
  if (!m_stmt) return {};
  const char* name = sqlite3_column_name(m_stmt, column);
  return name ? name : "";
}

int CStatement::ColumnIndex(std::string_view name) const {
  const int n = ColumnCount();
  for (int i = 0; i < n; ++i) {
    const char* col = sqlite3_column_name(m_stmt, i);
    if (col && std::strlen(col) == name.size() && strncasecmp(col, name.data(), name.size()) == 0) return i;
  }
  return -1;
}

bool CStatement::IsNull(int column) const {
  return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t CStatement::GetInt64(int column) const { return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0; }

std::int32_t CStatement::GetInt32(int column) const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetInt64(column)));
}

std::uint32_t CStatement::GetUInt32(int column) const { return static_cast<std::uint32_t>(GetInt64(column)); }

double CStatement::GetDouble(int column) const { return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0; }

std::string CStatement::GetText(int column) const {
  if (!m_stmt) return {};
  const unsigned char* text = sqlite3_column_text(m_stmt, column);
  const int size = sqlite3_column_bytes(m_stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::uint8_t> CStatement::GetBlob(int column) const {
  if (!m_stmt) return {};
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
  const int size = sqlite3_column_bytes(m_stmt, column);
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

bool CStatement::GetDate(int column, DATE& date) const {
  if (IsNull(column)) return false;
  if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT) return false;
  return ColumnToDate(GetText(column), date);
}

// ---------------------------------------------------------------------------------------
// CTransaction

CTransaction::~CTransaction() {
  if (m_active) Rollback();
}

HRESULT CTransaction::Begin() {
  if (m_active) return DB_E_OBJECTOPEN;
  const HRESULT hr = m_connection.Execute("BEGIN IMMEDIATE");
  if (SUCCEEDED(hr)) m_active = true;
  return hr;
}

HRESULT CTransaction::Commit() {
  if (!m_active) return E_UNEXPECTED;
  const HRESULT hr = m_connection.Execute("COMMIT");
  if (SUCCEEDED(hr)) {
    m_active = false;
  } else if (m_connection.Handle() && sqlite3_get_autocommit(m_connection.Handle())) {
    m_active = false;  // the database rolled it back itself
  }
  return hr;
}

HRESULT CTransaction::Rollback() {
  if (!m_active) return S_FALSE;
  m_active = false;
  if (m_connection.Handle() && sqlite3_get_autocommit(m_connection.Handle())) return S_OK;
  return m_connection.Execute("ROLLBACK");
}

// ---------------------------------------------------------------------------------------
// Schema and the service stand-in

namespace {

HRESULT ReadUserVersion(CConnection& connection, int& version) {
  CStatement st;
  HRESULT hr = connection.Prepare("PRAGMA user_version", st);
  if (FAILED(hr)) return hr;
  hr = st.Step();
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  version = st.GetInt32(0);
  return S_OK;
}

}  // namespace

HRESULT EnsureSchema(CConnection& connection) {
  if (!connection.IsOpen()) return E_FAIL;
  int version = 0;
  HRESULT hr = RetryWhileBusy([&] { return ReadUserVersion(connection, version); });
  if (FAILED(hr)) return hr;
  if (version >= kSchemaVersion) return S_OK;

  CTransaction tx(connection);
  hr = RetryWhileBusy([&] { return tx.Begin(); });
  if (FAILED(hr)) return hr;
  // Another program may have made it while this one waited for the lock.
  hr = ReadUserVersion(connection, version);
  if (FAILED(hr)) return hr;
  if (version >= kSchemaVersion) return tx.Commit();
  hr = connection.Execute(SchemaSql());
  if (SUCCEEDED(hr)) hr = connection.Execute(SeedSql());
  if (SUCCEEDED(hr)) hr = connection.Execute("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  if (FAILED(hr)) return hr;
  return tx.Commit();
}

HRESULT OpenDatabase(CConnection& connection) {
  if (pel::EnsureFolderPath(pel::Folder::CommonAppData).empty()) return E_FAIL;
  HRESULT hr = connection.Open(DatabasePath(), true);
  if (FAILED(hr)) return hr;
  hr = EnsureSchema(connection);
  if (FAILED(hr)) {
    connection.Close();
    return hr;
  }
  return S_OK;
}

bool EnsureDatabaseService() {
  CConnection connection;
  return SUCCEEDED(OpenDatabase(connection));
}

}  // namespace pel::db
