/*
 * Runs the SQL of the content database through one connection and one current recordset, both held
 * in the object. For reading, QuerySelect opens the connection and stands on the first row, the
 * GetField methods read that row, MoveNext advances and Close ends it; ForEachRow wraps this whole
 * cycle. For inserting, QueryCreate picks an existing table, then AddNew, the SetField methods and
 * Update write one row at a time. QueryExecute runs a single statement and closes again.
 * Initialize must come first, since opening the connection fails without it.
 */
#include "clipshelf/content_db.h"

#include "platform/win/trace.h"
#include "platform/win/win_time.h"

#include <sqlite3.h>

#include <limits>

PEL_TRACE_CHANNEL(clipshelf);

CContentDB::CContentDB() = default;

CContentDB::~CContentDB() { Close(); }

// A clock set in m_clock replaces the local time, which lets date-dependent results be repeated.
DATE CContentDB::Now() const { return m_clock ? m_clock() : pel::CurrentLocalDate(); }

// Only raises the flag that OpenConnection checks; the database itself is opened by each query.
HRESULT CContentDB::Initialize() {
  m_initialized = true;
  return S_OK;
}

HRESULT CContentDB::Release() {
  const HRESULT hr = Close();
  m_initialized = false;
  return hr;
}

// Resets the read and insert state together. The flags make a second call harmless, so error paths
// and ForEachRow can call it without checking first.
HRESULT CContentDB::Close() {
  // The rowset goes before the connection, because a SQLite statement belongs to the connection
  // that prepared it.
  if (m_recordsetOpen) m_rowset.Finalize();
  m_recordsetOpen = false;
  m_eof = true;
  m_adding = false;
  m_newRow.clear();
  m_createTable.clear();
  if (m_connectionOpen) m_connection.Close();
  m_connectionOpen = false;
  return S_OK;
}

// Returns the code it was given, so a caller can trace and return in one statement. Call it before
// Close, since the database's error text is read only while the connection is open.
HRESULT CContentDB::ReportError(HRESULT hr, const char* where) const {
  PEL_TRACE(clipshelf, "%s failed: %08x %s", where, static_cast<unsigned>(hr),
            m_connectionOpen ? m_connection.LastErrorText().c_str() : "");
  return hr;
}

HRESULT CContentDB::OpenConnection() {
  if (!m_initialized) return ReportError(E_FAIL, "open (not initialised)");
  const HRESULT hr = pel::db::OpenDatabase(m_connection);
  if (FAILED(hr)) return ReportError(hr, "open");
  m_connectionOpen = true;
  return S_OK;
}

// An empty result is a success with m_eof set, so callers must test IsEOF before reading a field.
// On failure after opening, everything is closed again.
HRESULT CContentDB::QuerySelect(const CSqlStatement* statement) {
  if (!statement) return E_POINTER;
  HRESULT hr = OpenConnection();
  if (FAILED(hr)) return hr;
  hr = m_connection.Prepare(statement->Sql(), m_rowset);
  if (SUCCEEDED(hr)) hr = statement->BindTo(m_rowset);
  if (SUCCEEDED(hr)) hr = m_rowset.Step();
  if (FAILED(hr)) {
    ReportError(hr, statement->Sql().c_str());
    Close();
    return hr;
  }
  // Step gives S_OK for a row and another success code when there are no more.
  m_eof = hr != S_OK;
  m_recordsetOpen = true;
  return S_OK;
}

// Stepping past the last row still returns S_OK and sets m_eof; only a further call after that
// fails. A failed step leaves the recordset open for the caller to close.
HRESULT CContentDB::MoveNext() {
  if (!m_recordsetOpen || m_eof) return E_FAIL;
  const HRESULT hr = m_rowset.Step();
  if (FAILED(hr)) return ReportError(hr, "next row");
  m_eof = hr != S_OK;
  return S_OK;
}

// Creates no table, despite the name: it checks that the table exists and remembers it for Update.
// A missing table gives E_FAIL.
HRESULT CContentDB::QueryCreate(const char* table) {
  if (!table) return E_POINTER;
  // Update joins this name into the SQL text, where a table name cannot be a bound parameter, so
  // it has to pass as a plain name first.
  if (!pel::db::IsSqlName(table)) return E_FAIL;
  HRESULT hr = OpenConnection();
  if (FAILED(hr)) return hr;
  // A table that exists takes new rows.
  pel::db::CStatement probe;
  hr = m_connection.Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", probe);
  if (SUCCEEDED(hr)) hr = probe.BindText(1, table);
  if (SUCCEEDED(hr)) hr = probe.Step();
  // Anything but S_OK ends here: a failure code is passed on, while a successful step without a
  // row means there is no such table.
  if (hr != S_OK) {
    ReportError(FAILED(hr) ? hr : E_FAIL, table);
    Close();
    return FAILED(hr) ? hr : E_FAIL;
  }
  m_createTable = table;
  m_recordsetOpen = true;
  return S_OK;
}

// Starts an empty row and drops fields left from one that was not written. Needs a successful
// QueryCreate, as Close clears the table name.
HRESULT CContentDB::AddNew() {
  if (m_createTable.empty()) return E_FAIL;
  m_newRow.clear();
  m_adding = true;
  return S_OK;
}

// Fields are collected in call order and reach the database only in Update, which also checks the
// column names.
void CContentDB::SetField(const char* column, std::int64_t value) {
  SqlValue v;
  v.kind = SqlValue::Int;
  v.i = value;
  m_newRow.emplace_back(column, std::move(v));
}

void CContentDB::SetFieldReal(const char* column, double value) {
  SqlValue v;
  v.kind = SqlValue::Real;
  v.d = value;
  m_newRow.emplace_back(column, std::move(v));
}

void CContentDB::SetFieldText(const char* column, const std::string& value) {
  SqlValue v;
  v.kind = SqlValue::Text;
  v.s = value;
  m_newRow.emplace_back(column, std::move(v));
}

// A date that cannot be turned into column text adds no field, so the caller must check the result
// before going on to Update.
HRESULT CContentDB::SetFieldDate(const char* column, DATE value) {
  const std::string text = pel::db::DateToColumn(value);
  if (text.empty()) return DB_E_CANTCONVERTVALUE;
  SetFieldText(column, text);
  return S_OK;
}

// Builds one INSERT from the collected fields. Both loops walk the same vector, so the column and
// value lists stay in step. After a failure the row is kept and Update may be called again; after
// success the next row needs a new AddNew, while table and connection stay ready.
HRESULT CContentDB::Update(LONGLONG* key) {
  if (!m_adding || m_newRow.empty()) return E_FAIL;
  CSqlStatement s("INSERT INTO " + m_createTable + " (");
  for (std::size_t i = 0; i < m_newRow.size(); ++i) {
    if (!pel::db::IsSqlName(m_newRow[i].first)) return E_INVALIDARG;
    s.Add(i ? ", " : "").Add(m_newRow[i].first);
  }
  s.Add(") VALUES (");
  for (std::size_t i = 0; i < m_newRow.size(); ++i) {
    s.Add(i ? ", " : "");
    const SqlValue& v = m_newRow[i].second;
    if (v.kind == SqlValue::Int) s.Int(v.i);
    else if (v.kind == SqlValue::Real) s.Real(v.d);
    else s.Text(v.s);
  }
  s.Add(")");
  pel::db::CStatement st;
  HRESULT hr = m_connection.Prepare(s.Sql(), st);
  if (SUCCEEDED(hr)) hr = s.BindTo(st);
  if (SUCCEEDED(hr)) hr = st.Step();
  if (FAILED(hr)) return ReportError(hr, s.Sql().c_str());
  // Read straight after the insert, because another insert on this connection would replace the
  // key.
  if (key) *key = m_connection.LastInsertKey();
  m_adding = false;
  m_newRow.clear();
  return S_OK;
}

// Takes a single step, which completes a statement that returns no rows; rows from a SELECT would
// not be kept.
HRESULT CContentDB::QueryExecute(const CSqlStatement* statement) {
  if (!statement) return E_POINTER;
  HRESULT hr = OpenConnection();
  if (FAILED(hr)) return hr;
  pel::db::CStatement st;
  hr = m_connection.Prepare(statement->Sql(), st);
  if (SUCCEEDED(hr)) hr = statement->BindTo(st);
  if (SUCCEEDED(hr)) hr = st.Step();
  if (FAILED(hr)) {
    ReportError(hr, statement->Sql().c_str());
    Close();
    return hr;
  }
  return Close();
}

// --- Readers ------------------------------------------------------------------------

int CContentDB::Column(const char* name) const {
  // Without a current row the answer is -1, the same as for an unknown column, and the readers
  // turn both into an error.
  if (!m_recordsetOpen || m_eof || !m_rowset.IsPrepared()) return -1;
  return m_rowset.ColumnIndex(name);
}

namespace {

// SQLite types belong to the value, not the column. NULL, reals and text are refused here, where
// sqlite3_column_int64 would quietly convert them.
bool IntegerValue(sqlite3_stmt* st, int column, std::int64_t& v) {
  const int type = sqlite3_column_type(st, column);
  if (type == SQLITE_INTEGER) {
    v = sqlite3_column_int64(st, column);
    return true;
  }
  return false;
}

}  // namespace

// Accepts -2147483648 to 4294967295. Values above the signed range keep their 32 bits, so
// 4294967295 comes out as -1.
HRESULT CContentDB::GetFieldInt(const char* column, std::int32_t& value) const {
  const int c = Column(column);
  std::int64_t v = 0;
  if (c < 0 || !IntegerValue(m_rowset.Handle(), c, v)) return ReportError(E_FAIL, column);
  // 8-, 16- and 32-bit values, signed or unsigned.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::uint32_t>::max())
    return ReportError(E_FAIL, column);
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return S_OK;
}

// The fallback covers NULL, other types and values out of range. A missing column or no current
// row is still an error, and so it is in the other Or readers.
HRESULT CContentDB::GetFieldIntOr(const char* column, std::int32_t& value, std::int32_t fallback) const {
  const int c = Column(column);
  if (c < 0) return ReportError(E_FAIL, column);
  std::int64_t v = 0;
  if (!IntegerValue(m_rowset.Handle(), c, v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::uint32_t>::max())
    value = fallback;
  else
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return S_OK;
}

HRESULT CContentDB::GetFieldShortOr(const char* column, std::int32_t& value, std::int32_t fallback) const {
  const int c = Column(column);
  if (c < 0) return ReportError(E_FAIL, column);
  std::int64_t v = 0;
  // Small integers only; anything wider gives the default.
  if (!IntegerValue(m_rowset.Handle(), c, v) || v < -32768 || v > 65535)
    value = fallback;
  else
    value = static_cast<std::int32_t>(v);
  return S_OK;
}

HRESULT CContentDB::GetFieldByte(const char* column, std::uint8_t& value) const {
  const int c = Column(column);
  std::int64_t v = 0;
  if (c < 0 || !IntegerValue(m_rowset.Handle(), c, v) || v < -32768 || v > 65535) return ReportError(E_FAIL, column);
  // Keeps only the low byte: 300 gives 44 and -1 gives 255.
  value = static_cast<std::uint8_t>(v & 0xFF);
  return S_OK;
}

HRESULT CContentDB::GetFieldByteOr(const char* column, std::uint8_t& value, std::uint8_t fallback) const {
  const int c = Column(column);
  if (c < 0) return ReportError(E_FAIL, column);
  std::int64_t v = 0;
  if (!IntegerValue(m_rowset.Handle(), c, v) || v < -32768 || v > 65535)
    value = fallback;
  else
    value = static_cast<std::uint8_t>(v & 0xFF);
  return S_OK;
}

HRESULT CContentDB::GetFieldInt64(const char* column, std::int64_t& value) const {
  const int c = Column(column);
  if (c < 0) return ReportError(E_FAIL, column);
  sqlite3_stmt* st = m_rowset.Handle();
  std::int64_t v = 0;
  if (IntegerValue(st, c, v)) {
    value = v;
    return S_OK;
  }
  if (sqlite3_column_type(st, c) == SQLITE_FLOAT) {
    // Sums of large integers may come back as whole reals.
    const double d = sqlite3_column_double(st, c);
    // Accepts a real only if it has no fraction: 3.0 gives 3, while 3.5 falls through to the
    // error.
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) {
      value = static_cast<std::int64_t>(d);
      return S_OK;
    }
  }
  return ReportError(E_FAIL, column);
}

// NULL is an error here; use GetFieldTextOr where the column may be empty of a value.
HRESULT CContentDB::GetFieldText(const char* column, std::string& value) const {
  const int c = Column(column);
  if (c < 0 || m_rowset.IsNull(c)) return ReportError(E_FAIL, column);
  value = m_rowset.GetText(c);
  return S_OK;
}

HRESULT CContentDB::GetFieldTextOr(const char* column, std::string& value, const std::string& fallback) const {
  const int c = Column(column);
  if (c < 0) return ReportError(E_FAIL, column);
  value = m_rowset.IsNull(c) ? fallback : m_rowset.GetText(c);
  return S_OK;
}

HRESULT CContentDB::GetFieldDateOr(const char* column, DATE& value, DATE fallback) const {
  const int c = Column(column);
  if (c < 0) return ReportError(E_FAIL, column);
  if (m_rowset.IsNull(c)) {
    value = fallback;
    return S_OK;
  }
  // Read into a local first, so the caller's value is unchanged when the stored date cannot be
  // read.
  DATE d = 0.0;
  if (!m_rowset.GetDate(c, d)) return ReportError(E_FAIL, column);
  value = d;
  return S_OK;
}

// Calls readRow once per row, with the GetField methods reading the current one. The callback must
// not start another query on this object, as that would replace the recordset being walked. Its
// first failure code stops the loop, closes and is returned; with no rows it is not called at all.
HRESULT CContentDB::ForEachRow(const CSqlStatement& statement, const std::function<HRESULT()>& readRow) {
  if (statement.Empty()) return E_FAIL;
  // Ends whatever recordset or insert was still open, so that the new query starts from a closed
  // state.
  Close();
  HRESULT hr = QuerySelect(&statement);
  if (FAILED(hr)) return hr;
  while (!IsEOF()) {
    hr = readRow();
    if (SUCCEEDED(hr)) hr = MoveNext();
    if (FAILED(hr)) {
      Close();
      return hr;
    }
  }
  return Close();
}
