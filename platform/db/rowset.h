// Row classes: a row buffer whose fields are bound to columns by name, in numbered
// groups (the accessors of a table), and the rowset that fills the buffer row by row.
//
// A row class lists its bindings in MapColumns each time they are needed, so a row class
// can be copied or moved without leaving bindings pointing at the old buffer. The column
// of each binding is looked up by name in the statement's result when the rowset is
// opened; the row class does not depend on the table's column order. Texts are cut to
// the binding's width less one, measured in CP932 bytes, at a character boundary, both
// when a row is read and when one is written.
#pragma once

#include "platform/db/database.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pel::db {

enum class ColumnType { Text, Int32, UInt32, Int64, UInt64, Double, Date };

struct ColumnBinding {
  const char* name;
  ColumnType type;
  void* value;        // std::string*, std::int32_t*, ... as the type says
  std::size_t width;  // texts: buffer width in CP932 bytes, terminator included
  int group;
};

// The bindings of one row buffer.
class CColumnMap {
 public:
  void Text(const char* name, std::string& value, std::size_t width, int group = 0);
  void Int32(const char* name, std::int32_t& value, int group = 0);
  void UInt32(const char* name, std::uint32_t& value, int group = 0);
  void Int64(const char* name, std::int64_t& value, int group = 0);
  void UInt64(const char* name, std::uint64_t& value, int group = 0);
  void Double(const char* name, double& value, int group = 0);
  // A date-time column (the text form of database.h) into an OLE DATE.
  void Date(const char* name, DATE& value, int group = 0);

  const std::vector<ColumnBinding>& Columns() const { return m_columns; }
  // The bindings of one group, in binding order.
  std::vector<const ColumnBinding*> Group(int group) const;

 private:
  std::vector<ColumnBinding> m_columns;
};

// A text cut to a buffer of the given width (terminator included) in CP932 bytes.
std::string CutToWidth(std::string_view text, std::size_t width);

// Binds the field's value to a statement parameter (texts cut to the width).
HRESULT BindField(CStatement& statement, int index, const ColumnBinding& binding);
// Reads a column of the current row into the field. NULL gives 0, an empty text or the
// zero date. DB_E_CANTCONVERTVALUE (the field left as it was) for a date-time column that
// holds no date-time text and for a value a 32-bit field cannot hold.
HRESULT ReadField(const CStatement& statement, int column, const ColumnBinding& binding);
// Sets the field to 0, an empty text or the zero date.
void ClearField(const ColumnBinding& binding);

// A forward rowset over one prepared SELECT, with the column positions of a map.
class CRowset {
 public:
  // Takes over the statement and looks up every binding of the map by name:
  // DB_E_BADCOLUMNID when the result lacks one (the rowset stays closed).
  HRESULT Open(CStatement&& statement, const CColumnMap& map);
  void Close();
  bool IsOpen() const { return m_statement.IsPrepared(); }

  // Moves to the next row and reads every bound column into the map's fields:
  // S_OK, DB_S_ENDOFROWSET after the last row, or the failure.
  HRESULT MoveNext(const CColumnMap& map);
  CStatement& Statement() { return m_statement; }

 private:
  CStatement m_statement;
  std::vector<int> m_positions;
  bool m_atEnd = false;
};

// The base of a row class: table name, bindings, buffer clearing, and its rowset.
class CRowClass {
 public:
  CRowClass() = default;
  // A copy holds the same buffer values and no rowset.
  CRowClass(const CRowClass&) {}
  CRowClass& operator=(const CRowClass&) { return *this; }
  virtual ~CRowClass() = default;
  virtual const char* GetTableName() const = 0;
  virtual void MapColumns(CColumnMap& map) = 0;
  // Zero-fills the buffer (texts empty, numbers 0, dates the zero date).
  void ClearRow();

  // Closes the held rowset, attaches the statement, clears the buffer and binds the
  // columns: S_OK when every column bound.
  HRESULT OpenRowset(CStatement&& statement);
  // The next row into the buffer: S_OK, DB_S_ENDOFROWSET, or the failure (E_FAIL
  // without a rowset).
  HRESULT MoveNext();
  void CloseRowset() { m_rowset.Close(); }
  bool HasRowset() const { return m_rowset.IsOpen(); }
  CRowset& Rowset() { return m_rowset; }

  // Inserts the fields of one group as a new row and gives its key (read back on the
  // same connection).
  HRESULT Insert(CConnection& connection, int group, LONGLONG* key = nullptr);
  // Writes the fields of one group into the row whose key column holds key; *changed
  // receives the number of rows written (0 when no row has that key).
  HRESULT Update(CConnection& connection, int group, const char* keyColumn, LONGLONG key, int* changed = nullptr);

 private:
  CRowset m_rowset;
};

// "INSERT INTO table (columns of the group) VALUES (?, ...)" with the group's fields;
// the key of the new row in *key.
HRESULT InsertRow(CConnection& connection, std::string_view table, const CColumnMap& map, int group,
                  LONGLONG* key);
// "UPDATE table SET c = ?, ... WHERE keyColumn = ?".
HRESULT UpdateRow(CConnection& connection, std::string_view table, const CColumnMap& map, int group,
                  std::string_view keyColumn, LONGLONG key, int* changed);

}  // namespace pel::db
