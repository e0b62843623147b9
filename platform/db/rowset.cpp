/*
 * Moves rows between C++ fields and SQLite columns through lists of bindings, each holding a
 * column name, a type and a pointer to the field. Reading goes from a prepared SELECT through the
 * rowset, which looks up the column positions once at opening and then converts each row column by
 * column into the fields. Writing builds an INSERT or UPDATE text from the names of one binding
 * group and binds the field values in the same order. A row class rebuilds its list for each call,
 * so MapColumns has to give the same columns in the same order from opening to the last read.
 */
#include "platform/db/rowset.h"

#include "platform/win/codepage.h"

#include <cstdint>

namespace pel::db {

// The map keeps the name pointer and the field's address without copying either, so both have to
// stay valid and in place while the map is in use. Width matters for texts; the other kinds store
// 0.
void CColumnMap::Text(const char* name, std::string& value, std::size_t width, int group) {
  m_columns.push_back({name, ColumnType::Text, &value, width, group});
}
void CColumnMap::Int32(const char* name, std::int32_t& value, int group) {
  m_columns.push_back({name, ColumnType::Int32, &value, 0, group});
}
void CColumnMap::UInt32(const char* name, std::uint32_t& value, int group) {
  m_columns.push_back({name, ColumnType::UInt32, &value, 0, group});
}
void CColumnMap::Int64(const char* name, std::int64_t& value, int group) {
  m_columns.push_back({name, ColumnType::Int64, &value, 0, group});
}
void CColumnMap::UInt64(const char* name, std::uint64_t& value, int group) {
  m_columns.push_back({name, ColumnType::UInt64, &value, 0, group});
}
void CColumnMap::Double(const char* name, double& value, int group) {
  m_columns.push_back({name, ColumnType::Double, &value, 0, group});
}
void CColumnMap::Date(const char* name, DATE& value, int group) {
  m_columns.push_back({name, ColumnType::Date, &value, 0, group});
}

// The returned pointers lead into m_columns, so they hold until another binding is added or the
// map goes away.
std::vector<const ColumnBinding*> CColumnMap::Group(int group) const {
  std::vector<const ColumnBinding*> out;
  for (const auto& c : m_columns)
    if (c.group == group) out.push_back(&c);
  return out;
}

// Width 0 means no limit. With width 8, 7 CP932 bytes remain beside the terminator: "ニュース" takes 8
// there, so its last character goes and 6 bytes are left.
std::string CutToWidth(std::string_view text, std::size_t width) {
  if (width == 0) return std::string(text);
  // No character takes more bytes in CP932 than in UTF-8, so a text that fits in UTF-8
  // bytes fits in the buffer without measuring it.
  if (text.size() < width) return std::string(text);
  return std::string(pel::CutToCp932Bytes(text, width - 1));
}

HRESULT BindField(CStatement& statement, int index, const ColumnBinding& b) {
  switch (b.type) {
    case ColumnType::Text:
      return statement.BindText(index, CutToWidth(*static_cast<const std::string*>(b.value), b.width));
    case ColumnType::Int32:
      return statement.BindInt32(index, *static_cast<const std::int32_t*>(b.value));
    case ColumnType::UInt32:
      return statement.BindUInt32(index, *static_cast<const std::uint32_t*>(b.value));
    case ColumnType::Int64:
      return statement.BindInt64(index, *static_cast<const std::int64_t*>(b.value));
    case ColumnType::UInt64:
      // Kept as the same 64 bits in the signed column.
      return statement.BindInt64(index, static_cast<std::int64_t>(*static_cast<const std::uint64_t*>(b.value)));
    case ColumnType::Double:
      return statement.BindDouble(index, *static_cast<const double*>(b.value));
    case ColumnType::Date:
      return statement.BindDate(index, *static_cast<const DATE*>(b.value));
  }
  // Reached when the type is none of the listed ones; nothing has been bound then.
  return E_INVALIDARG;
}

void ClearField(const ColumnBinding& b) {
  switch (b.type) {
    case ColumnType::Text: static_cast<std::string*>(b.value)->clear(); break;
    case ColumnType::Int32: *static_cast<std::int32_t*>(b.value) = 0; break;
    case ColumnType::UInt32: *static_cast<std::uint32_t*>(b.value) = 0; break;
    case ColumnType::Int64: *static_cast<std::int64_t*>(b.value) = 0; break;
    case ColumnType::UInt64: *static_cast<std::uint64_t*>(b.value) = 0; break;
    case ColumnType::Double: *static_cast<double*>(b.value) = 0.0; break;
    case ColumnType::Date: *static_cast<DATE*>(b.value) = 0.0; break;
  }
}

HRESULT ReadField(const CStatement& statement, int column, const ColumnBinding& b) {
  // NULL is settled before any conversion: GetDate returns false for NULL, so a NULL date would
  // otherwise fail as unconvertible instead of giving the zero date.
  if (statement.IsNull(column)) {
    ClearField(b);
    return S_OK;
  }
  switch (b.type) {
    case ColumnType::Text:
      *static_cast<std::string*>(b.value) = CutToWidth(statement.GetText(column), b.width);
      return S_OK;
    case ColumnType::Int32:
    case ColumnType::UInt32: {
      // A 32-bit field takes a value that fits 32 bits either signed or unsigned (-1 and
      // 4294967295 are the same bits); a wider value would be read wrongly, so it is refused.
      const std::int64_t v = statement.GetInt64(column);
      // A stored 4294967295 passes and arrives in a signed field as -1. 4294967296 is refused: its
      // low 32 bits are all 0, so the field would show 0.
      if (v < INT32_MIN || v > static_cast<std::int64_t>(UINT32_MAX)) return DB_E_CANTCONVERTVALUE;
      if (b.type == ColumnType::Int32)
        *static_cast<std::int32_t*>(b.value) = statement.GetInt32(column);
      else
        *static_cast<std::uint32_t*>(b.value) = statement.GetUInt32(column);
      return S_OK;
    }
    case ColumnType::Int64: *static_cast<std::int64_t*>(b.value) = statement.GetInt64(column); return S_OK;
    case ColumnType::UInt64:
      *static_cast<std::uint64_t*>(b.value) = static_cast<std::uint64_t>(statement.GetInt64(column));
      return S_OK;
    case ColumnType::Double: *static_cast<double*>(b.value) = statement.GetDouble(column); return S_OK;
    case ColumnType::Date: {
      // Converted into a local first, so that a text that is no date leaves the field unchanged.
      DATE d = 0.0;
      if (!statement.GetDate(column, d)) return DB_E_CANTCONVERTVALUE;
      *static_cast<DATE*>(b.value) = d;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// The positions are gathered in a local list and the statement is moved in last. When a column is
// missing, the rowset is therefore closed and the caller still holds the statement.
HRESULT CRowset::Open(CStatement&& statement, const CColumnMap& map) {
  Close();
  if (!statement.IsPrepared()) return E_FAIL;
  std::vector<int> positions;
  positions.reserve(map.Columns().size());
  for (const auto& c : map.Columns()) {
    const int pos = statement.ColumnIndex(c.name);
    if (pos < 0) return DB_E_BADCOLUMNID;
    positions.push_back(pos);
  }
  m_statement = std::move(statement);
  m_positions = std::move(positions);
  // Close leaves this flag alone, so a rowset that was read to its end needs it cleared here
  // before it can be read again.
  m_atEnd = false;
  return S_OK;
}

void CRowset::Close() {
  m_statement.Finalize();
  m_positions.clear();
}

HRESULT CRowset::MoveNext(const CColumnMap& map) {
  if (!IsOpen()) return E_FAIL;
  // Position i goes with binding i, so the map must list its bindings in the order that Open saw.
  // A different number of them is refused before the statement steps.
  if (map.Columns().size() != m_positions.size()) return E_UNEXPECTED;
  // Without this flag the next call would step the reset statement, which starts the query over
  // from its first row.
  if (m_atEnd) return DB_S_ENDOFROWSET;
  const HRESULT hr = m_statement.Step();
  if (hr == S_FALSE) {
    m_statement.Reset();  // done: the statement no longer holds the read open
    m_atEnd = true;
    return DB_S_ENDOFROWSET;
  }
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  // A column that fails does not stop the others: the rest of the row is still read and the first
  // failure is returned. The row is used up all the same, and the next call steps on from it.
  for (std::size_t i = 0; i < m_positions.size(); ++i) {
    const HRESULT r = ReadField(m_statement, m_positions[i], map.Columns()[i]);
    if (FAILED(r) && SUCCEEDED(result)) result = r;
  }
  return result;
}

// Covers the bindings of all groups. A field that MapColumns does not list keeps its value.
void CRowClass::ClearRow() {
  CColumnMap map;
  MapColumns(map);
  for (const auto& c : map.Columns()) ClearField(c);
}

// The buffer is cleared before the statement is tried, so a failed open leaves an empty row and no
// rowset instead of values from the previous query.
HRESULT CRowClass::OpenRowset(CStatement&& statement) {
  m_rowset.Close();
  ClearRow();
  CColumnMap map;
  MapColumns(map);
  return m_rowset.Open(std::move(statement), map);
}

// The fresh map points at the fields of this object, while the column positions found at opening
// stay in m_rowset.
HRESULT CRowClass::MoveNext() {
  CColumnMap map;
  MapColumns(map);
  return m_rowset.MoveNext(map);
}

HRESULT CRowClass::Insert(CConnection& connection, int group, LONGLONG* key) {
  CColumnMap map;
  MapColumns(map);
  return InsertRow(connection, GetTableName(), map, group, key);
}

HRESULT CRowClass::Update(CConnection& connection, int group, const char* keyColumn, LONGLONG key, int* changed) {
  CColumnMap map;
  MapColumns(map);
  return UpdateRow(connection, GetTableName(), map, group, keyColumn, key, changed);
}

namespace {

// Prepares the statement and binds the fields to its first parameters, in order.
HRESULT PrepareWithFields(CConnection& connection, const std::string& sql,
                          const std::vector<const ColumnBinding*>& columns, CStatement& st) {
  HRESULT hr = connection.Prepare(sql, st);
  // Parameters count from 1, so the field at position 0 goes to parameter 1. The first failure
  // ends the loop and is returned.
  for (std::size_t i = 0; SUCCEEDED(hr) && i < columns.size(); ++i)
    hr = BindField(st, static_cast<int>(i) + 1, *columns[i]);
  return hr;
}

}  // namespace

HRESULT InsertRow(CConnection& connection, std::string_view table, const CColumnMap& map, int group,
                  LONGLONG* key) {
  if (!connection.IsOpen()) return E_FAIL;
  if (!IsSqlName(table)) return E_INVALIDARG;
  const auto columns = map.Group(group);
  std::string sql = "INSERT INTO ";
  sql.append(table);
  // SQLite has no INSERT with an empty column list, so a group without bindings adds a row made of
  // the column defaults.
  if (columns.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string values;
    sql += " (";
    // Names and question marks grow side by side, which keeps their numbers equal: columns a and b
    // give "(a, b) VALUES (?, ?)".
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!IsSqlName(columns[i]->name)) return E_INVALIDARG;
      if (i) {
        sql += ", ";
        values += ", ";
      }
      sql += columns[i]->name;
      values += "?";
    }
    sql += ") VALUES (" + values + ")";
  }
  CStatement st;
  HRESULT hr = PrepareWithFields(connection, sql, columns, st);
  if (FAILED(hr)) return hr;
  hr = st.Step();
  if (FAILED(hr)) return hr;
  // Read before this connection can insert anything else. After a failure *key keeps what it had.
  if (key) *key = connection.LastInsertKey();
  return S_OK;
}

HRESULT UpdateRow(CConnection& connection, std::string_view table, const CColumnMap& map, int group,
                  std::string_view keyColumn, LONGLONG key, int* changed) {
  // Zeroed ahead of the checks, so that a failing call does not leave an old count behind.
  if (changed) *changed = 0;
  if (!connection.IsOpen()) return E_FAIL;
  if (!IsSqlName(table) || !IsSqlName(keyColumn)) return E_INVALIDARG;
  const auto columns = map.Group(group);
  // SET needs at least one column, so an empty group is refused here, unlike in InsertRow.
  if (columns.empty()) return E_INVALIDARG;
  std::string sql = "UPDATE ";
  sql.append(table);
  sql += " SET ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!IsSqlName(columns[i]->name)) return E_INVALIDARG;
    if (i) sql += ", ";
    sql += columns[i]->name;
    sql += " = ?";
  }
  sql += " WHERE ";
  sql.append(keyColumn);
  sql += " = ?";
  CStatement st;
  HRESULT hr = PrepareWithFields(connection, sql, columns, st);
  if (FAILED(hr)) return hr;
  // The key's mark follows those of SET: with two columns they take parameters 1 and 2, and the
  // key takes 3.
  hr = st.BindInt64(static_cast<int>(columns.size()) + 1, key);
  if (FAILED(hr)) return hr;
  hr = st.Step();
  if (FAILED(hr)) return hr;
  // Asked for after a successful step, as the count belongs to the connection's last change. A key
  // that matches no row gives 0 and still S_OK.
  if (changed) *changed = connection.Changes();
  return S_OK;
}

}  // namespace pel::db
