// The suite's database: one SQLite file shared by every program of the instance.
//
// - The file is "pelorin.db" in the common application data folder. It runs in WAL mode
//   (readers never wait for the writer) with a busy time-out, so that several processes
//   read and write it at once.
// - Every value reaches SQL as a bound parameter; statement texts hold only names that
//   come from the program's code and plain numbers.
// - Writes that must hold together run in a CTransaction, which begins with
//   BEGIN IMMEDIATE: the write lock is taken at the start, so two writers never both
//   read and then fail to upgrade.
// - The key of a row just inserted is read back on the same connection
//   (CConnection::LastInsertKey), never as "the last row" of the table, which another
//   process may have added in the meantime.
// - Date-time columns: every table keeps a date-time as the text
//   "YYYY-MM-DD HH:MM:SS.mmm" in local time (pel::DateToText / pel::TextToDate): it sorts
//   and compares as text in time order, reads well in the sqlite3 shell and keeps
//   milliseconds. A length of time (duration, play position) is kept the same way as the
//   length added to the zero date, "1899-12-30 00:00:00.000". DateToColumn and
//   ColumnToDate are the conversions to and from OLE DATE.
// - Texts are UTF-8 in the database. Widths that the row classes give are widths of the
//   ANSI (CP932) buffers of the row, terminator included: a text bound with width N
//   holds at most N-1 bytes in CP932 and is cut at a character boundary.
// - Errors are HRESULTs: the OLE DB codes below where one fits, E_FAIL otherwise.
#pragma once

#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Results of the database layer (the values OLE DB gives them).
inline constexpr HRESULT DB_S_ENDOFROWSET = H(0x00040EC6);
inline constexpr HRESULT DB_E_CANTCONVERTVALUE = H(0x80040E07);
inline constexpr HRESULT DB_E_BADCOLUMNID = H(0x80040E11);
inline constexpr HRESULT DB_E_ERRORSINCOMMAND = H(0x80040E14);
inline constexpr HRESULT DB_E_INTEGRITYVIOLATION = H(0x80040E2F);
inline constexpr HRESULT DB_E_NOTABLE = H(0x80040E37);
inline constexpr HRESULT DB_E_ERRORSOCCURRED = H(0x80040E21);
inline constexpr HRESULT DB_E_NOTREENTRANT = H(0x80040E31);
inline constexpr HRESULT DB_E_OBJECTOPEN = H(0x80040E05);
// The database file is locked by another writer beyond the busy time-out.
inline constexpr HRESULT DB_E_BUSY = HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION);

namespace pel::db {

// How long a statement waits for another process's write lock before it fails.
inline constexpr int kBusyTimeoutMs = 30000;

// The name of the database file and its full path in the instance.
inline constexpr const char* kDatabaseFileName = "pelorin.db";
std::filesystem::path DatabasePath();

// The zero date of lengths of time and the text form of date-time columns.
inline constexpr const char* kZeroDateText = "1899-12-30 00:00:00.000";
std::string DateToColumn(DATE date);                     // empty outside the DATE range
bool ColumnToDate(std::string_view text, DATE& date);    // false for anything else

// A LIKE pattern that matches the text literally: '\', '%' and '_' get a '\' in front.
// Use it with kLikeEscape after the pattern parameter ("col LIKE ? ESCAPE '\'").
std::string EscapeLike(std::string_view text);
inline constexpr const char* kLikeEscape = " ESCAPE '\\'";

// A name that may enter a statement text: letters, digits and '_', not starting with a
// digit, 1 to 64 characters. Table and column names are checked with it.
bool IsSqlName(std::string_view name);

// The HRESULT of a SQLite result code.
HRESULT HResultFromSqlite(int rc);

class CStatement;

namespace detail {
struct StatementCache;
}

// One connection to a database file. Not shared between threads. Statements that a
// connection prepared go back to it when their CStatement lets go of them, and the next
// Prepare of the same text takes them up again instead of compiling the text anew.
class CConnection {
 public:
  CConnection() = default;
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;
  CConnection(CConnection&& other) noexcept;
  CConnection& operator=(CConnection&& other) noexcept;

  // Opens the file (creating it when create is true), WAL mode and the busy time-out.
  // A file that is not a database fails with E_FAIL and is left as it is.
  HRESULT Open(const std::filesystem::path& file, bool create = true);
  void Close();
  bool IsOpen() const { return m_db != nullptr; }
  sqlite3* Handle() const { return m_db; }

  // Runs statements without parameters and without rows (the schema, PRAGMAs).
  HRESULT Execute(std::string_view sql);
  // Prepares one statement; text after it is refused (E_INVALIDARG).
  HRESULT Prepare(std::string_view sql, CStatement& statement);

  // The key of the last row this connection inserted.
  LONGLONG LastInsertKey() const;
  // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
  int Changes() const;
  // The database's message for the last failure of this connection.
  std::string LastErrorText() const;

 private:
  sqlite3* m_db = nullptr;
  std::shared_ptr<detail::StatementCache> m_cache;
};

// A prepared statement. Parameters are numbered from 1; columns from 0.
class CStatement {
 public:
  CStatement() = default;
  ~CStatement();
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;
  CStatement(CStatement&& other) noexcept;
  CStatement& operator=(CStatement&& other) noexcept;

  bool IsPrepared() const { return m_stmt != nullptr; }
  void Finalize();

  HRESULT BindInt32(int index, std::int32_t value);
  HRESULT BindUInt32(int index, std::uint32_t value);
  HRESULT BindInt64(int index, std::int64_t value);
  HRESULT BindDouble(int index, double value);
  HRESULT BindText(int index, std::string_view value);
  HRESULT BindBlob(int index, const void* data, std::size_t size);
  HRESULT BindNull(int index);
  // A date-time as its column text; a DATE outside the range fails with
  // DB_E_CANTCONVERTVALUE, so that no wrong value is written.
  HRESULT BindDate(int index, DATE value);
  int ParameterCount() const;

  // S_OK with a row, S_FALSE when the statement is done, or the failure.
  HRESULT Step();
  // Back to the start, keeping the bound values; ClearBindings sets them all to NULL.
  HRESULT Reset();
  HRESULT ClearBindings();

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  // The position of the named column (case-insensitive, as SQL names are), -1 when the
  // result has no such column.
  int ColumnIndex(std::string_view name) const;

  bool IsNull(int column) const;
  std::int64_t GetInt64(int column) const;
  std::int32_t GetInt32(int column) const;   // the low 32 bits of the stored integer
  std::uint32_t GetUInt32(int column) const;
  double GetDouble(int column) const;
  std::string GetText(int column) const;
  std::vector<std::uint8_t> GetBlob(int column) const;
  // False when the column is NULL or not a date-time text.
  bool GetDate(int column, DATE& date) const;

  sqlite3_stmt* Handle() const { return m_stmt; }

 private:
  friend class CConnection;
  HRESULT Check(int rc) const;
  sqlite3_stmt* m_stmt = nullptr;
  std::shared_ptr<detail::StatementCache> m_cache;  // where the statement goes back to
  std::string m_text;                                 // the text it was prepared from
};

// A write transaction: BEGIN IMMEDIATE at Begin, rolled back at destruction unless
// committed.
class CTransaction {
 public:
  explicit CTransaction(CConnection& connection) : m_connection(connection) {}
  ~CTransaction();
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;

  HRESULT Begin();
  HRESULT Commit();
  HRESULT Rollback();
  bool IsActive() const { return m_active; }

 private:
  CConnection& m_connection;
  bool m_active = false;
};

// The schema of the suite (the tables, their keys and indexes) and the rows the
// installer puts into genre and sub_genre.
std::string_view SchemaSql();
std::string_view SeedSql();
// The schema version that a complete database carries in PRAGMA user_version.
inline constexpr int kSchemaVersion = 1;

// Creates the tables and the genre and sub_genre rows when the database does not have
// them yet (in one write transaction, so that two programs starting at once do it once).
HRESULT EnsureSchema(CConnection& connection);

// Opens the instance's database, creating the file and its schema when missing. This is
// the one way every program reaches the database.
HRESULT OpenDatabase(CConnection& connection);

// The database service of the suite: true when the database opens and has its schema
// (created when missing); false when it cannot be reached (for example a folder that
// cannot be written, or a file that is not a database).
bool EnsureDatabaseService();

}  // namespace pel::db
