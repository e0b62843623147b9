/*
 * Builds a SELECT with one condition, prepares it on the connection's session and hands the
 * statement to a row class for reading. Table and column names are pasted into the text, so each
 * must pass IsSqlName first. A refused name travels on as an empty text.
 */
#include "foundation/db_connection.h"

void CDBConnection::Open() {
  m_session.Close();
  // A failure leaves the session closed; the next query reports it.
  pel::db::OpenDatabase(m_session);
}

std::string BuildSelectText(const char* table, const char* whereColumn, DWORD whereValue, DWORD compareCode,
                            const char* orderColumn, DWORD orderDescending) {
  using pel::db::IsSqlName;
  if (!table || !whereColumn || !IsSqlName(table) || !IsSqlName(whereColumn)) return {};
  if (orderColumn && !IsSqlName(orderColumn)) return {};
  std::string text = "SELECT * FROM ";
  text += table;
  text += " WHERE ";
  text += whereColumn;
  text += compareCode == DBCOMPAREOPS_NE ? " != " : " = ";
  text += std::to_string(whereValue);  // DWORD: always written unsigned
  if (orderColumn) {
    text += " ORDER BY ";
    text += orderColumn;
    text += orderDescending == 1 ? " DESC" : " ASC";
  }
  return text;
}

HRESULT BuildSelectQuery(CDBConnection& connection, pel::db::CRowClass& rows, const char* whereColumn,
                         DWORD whereValue, DWORD compareCode, const char* orderColumn, DWORD orderDescending) {
  const std::string text =
      BuildSelectText(rows.GetTableName(), whereColumn, whereValue, compareCode, orderColumn, orderDescending);
  // Tested before the text, so without a session even a bad name gives E_FAIL.
  pel::db::CConnection* session = connection.Session();
  if (!session) return E_FAIL;
  if (text.empty()) return E_INVALIDARG;
  pel::db::CStatement statement;
  const HRESULT hr = session->Prepare(text, statement);
  if (FAILED(hr)) {
    // Drops a rowset left from an earlier query, so that old rows cannot be read after a failed
    // prepare.
    rows.CloseRowset();
    return hr;
  }
  return rows.OpenRowset(std::move(statement));
}
