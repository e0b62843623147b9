// The viewer's connection to the suite's database and the select builder that every
// row reader of the viewer uses.
//
// A CDBConnection lives for one unit of work on the stack of its user: it opens in its
// constructor and closes in its destructor. When the database cannot be reached it has
// no session, and every query on it fails with E_FAIL.
#pragma once

#include "platform/db/database.h"
#include "platform/db/rowset.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <string>

// OLE DB comparison codes that the callers of the select builder pass.
inline constexpr DWORD DBCOMPAREOPS_EQ = 2;
inline constexpr DWORD DBCOMPAREOPS_NE = 7;

class CDBConnection {
 public:
  CDBConnection() { Open(); }
  ~CDBConnection() = default;
  CDBConnection(const CDBConnection&) = delete;
  CDBConnection& operator=(const CDBConnection&) = delete;

  // Connects; afterwards the session is either open or absent. Failures are silent.
  void Open();
  bool HasSession() const { return m_session.IsOpen(); }
  // The session, or null when the connection is not open.
  pel::db::CConnection* Session() { return m_session.IsOpen() ? &m_session : nullptr; }

 private:
  pel::db::CConnection m_session;
};

// The statement text of BuildSelectQuery: "SELECT * FROM %s WHERE %s %s %u", with "!="
// for compare code 7 and "=" for any other, then " ORDER BY %s %s" ("DESC" when
// orderDescending is 1, else "ASC") when an order column is given. Empty when a name is
// not a plain SQL name (names come from the program's code, never from outside).
std::string BuildSelectText(const char* table, const char* whereColumn, DWORD whereValue, DWORD compareCode,
                            const char* orderColumn, DWORD orderDescending);

// Runs that select for the row class's table on the connection and binds the rowset to
// the row class, positioned before the first row (the caller moves with MoveNext).
// E_FAIL without a session (nothing is sent), E_INVALIDARG for a name that is not a
// plain SQL name, the database's error for a rejected command (the row class then keeps
// no rowset), else the binding's result.
HRESULT BuildSelectQuery(CDBConnection& connection, pel::db::CRowClass& rows, const char* whereColumn,
                         DWORD whereValue, DWORD compareCode, const char* orderColumn, DWORD orderDescending);
