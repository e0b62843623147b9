// One statement on the instance's database for a test's checks: the first column of
// every row joined with '|', "<no database>" or "<the database's message>" on failure.
// Header-only: only tests that link pel_db include it.
#pragma once

#include "platform/db/database.h"

#include <string>

namespace pel::testkit {

inline std::string Sql(const std::string& sql) {
  pel::db::CConnection c;
  if (FAILED(pel::db::OpenDatabase(c))) return "<no database>";
  pel::db::CStatement st;
  if (FAILED(c.Prepare(sql, st))) return "<" + c.LastErrorText() + ">";
  std::string out;
  while (st.Step() == S_OK) {
    if (!out.empty()) out += "|";
    out += st.GetText(0);
  }
  return out;
}

}  // namespace pel::testkit
