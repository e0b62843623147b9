#include "mover/migration_db.h"

#include "platform/db/database.h"
#include "platform/win/trace.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <type_traits>

PEL_TRACE_CHANNEL(mover);

namespace mover {

struct CMigrationDatabase::Impl {
  std::unique_ptr<pel::db::CConnection> db;
  bool initialized = false;
};

namespace {

constexpr const char* kDxNames[] = {"DBDX_TinyInt", "DBDX_SmallInt", "DBDX_Int", "DBDX_BigInt",
                                    "DBDX_String", "DBDX_DateTime", "DBDX_DateTimeSpan"};

HRESULT Bind(pel::db::CStatement& st, const DbParams& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const HRESULT hr = std::holds_alternative<std::int64_t>(params[i])
                           ? st.BindInt64(index, std::get<std::int64_t>(params[i]))
                           : st.BindText(index, std::get<std::string>(params[i]));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads one column of the current result row into a field; absent, NULL or a value of
// another kind leaves it unset.
template <typename T>
bool ReadField(const pel::db::CStatement& st, int column, Dx kind, DbField<T>& f) {
  f.isSet = false;
  if (column < 0 || st.IsNull(column)) return column >= 0;
  const int type = sqlite3_column_type(st.Handle(), column);
  if constexpr (std::is_same_v<T, std::string>) {
    if (type != SQLITE_TEXT) return true;
    f.Set(st.GetText(column));
  } else if constexpr (std::is_same_v<T, DbDate>) {
    DATE d = 0;
    if (type != SQLITE_TEXT || !st.GetDate(column, d)) return true;
    f.Set(DbDate{d, true});
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (type != SQLITE_INTEGER) return true;
    f.Set(st.GetInt64(column));
  } else {
    if (type != SQLITE_INTEGER) return true;
    f.Set(st.GetInt32(column));
  }
  (void)kind;
  return true;
}

template <typename T>
HRESULT BindField(pel::db::CStatement& st, int index, Dx kind, const DbField<T>& f) {
  if constexpr (std::is_same_v<T, std::string>) {
    return st.BindText(index, f.value);
  } else if constexpr (std::is_same_v<T, DbDate>) {
    if (!f.value.valid) return st.BindNull(index);
    if (kind == Dx::DateTimeSpan) {
      // A span beyond 3,615,897 days either way is no span.
      if (f.value.days > 3615897.0 || f.value.days < -3615897.0) return DB_E_CANTCONVERTVALUE;
    }
    return st.BindDate(index, f.value.days);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return st.BindInt64(index, f.value);
  } else {
    return st.BindInt32(index, f.value);
  }
}

// The set fields of a row: "a, b, c" and their count.
template <typename Row>
std::vector<std::string> SetColumns(Row& row) {
  std::vector<std::string> names;
  row.Visit([&](const char* name, Dx, auto& f) {
    if (f.isSet) names.emplace_back(name);
  });
  return names;
}

template <typename Row>
HRESULT BindSetFields(pel::db::CStatement& st, Row& row, int first) {
  HRESULT hr = S_OK;
  int index = first;
  row.Visit([&](const char*, Dx kind, auto& f) {
    if (!f.isSet || FAILED(hr)) return;
    hr = BindField(st, index++, kind, f);
  });
  return hr;
}

}  // namespace

std::string EscapeLikeParameter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '[' || c == ']' || c == '_' || c == '%') out += '\\';
    out += c;
  }
  return out;
}

CMigrationDatabase::CMigrationDatabase() : impl_(new Impl()) {}
CMigrationDatabase::~CMigrationDatabase() { delete impl_; }

HRESULT CMigrationDatabase::Initialize() {
  impl_->initialized = true;
  return S_OK;
}

HRESULT CMigrationDatabase::Release() {
  impl_->db.reset();
  errors_.clear();
  return S_OK;
}

DWORD CMigrationDatabase::EnsureServiceRunning() {
  // The database "service" is there when an installation left its database file.
  std::error_code ec;
  if (!std::filesystem::exists(pel::db::DatabasePath(), ec)) return 1060;  // ERROR_SERVICE_DOES_NOT_EXIST
  return pel::db::EnsureDatabaseService() ? 0 : 1060;
}

void CMigrationDatabase::RecordError(const std::string& context, HRESULT hr, const std::string& message) {
  PEL_TRACE(mover, "%s: %08x %s", context.c_str(), static_cast<unsigned>(hr), message.c_str());
  if (errors_.size() < kMaxErrors) errors_.push_back({context, hr, message});
}

HRESULT CMigrationDatabase::Open(const char* context) {
  impl_->db = std::make_unique<pel::db::CConnection>();
  const HRESULT hr = pel::db::OpenDatabase(*impl_->db);
  if (FAILED(hr)) {
    RecordError(context, hr);
    impl_->db.reset();
  }
  return hr;
}

HRESULT CMigrationDatabase::Execute(std::string_view statement, const DbParams& params) {
  HRESULT hr = Open("QueryExecute - m_pConnection->Open()");
  if (FAILED(hr)) return hr;
  pel::db::CStatement st;
  hr = impl_->db->Prepare(statement, st);
  if (SUCCEEDED(hr)) hr = Bind(st, params);
  if (SUCCEEDED(hr)) hr = st.Step();
  if (FAILED(hr)) RecordError("QueryExecute - m_pConnection->Execute()", hr, impl_->db->LastErrorText());
  st.Finalize();
  impl_->db.reset();
  return FAILED(hr) ? hr : S_OK;
}

template <typename Row>
HRESULT CMigrationDatabase::Select(std::string_view statement, const DbParams& params, std::vector<Row>& rows,
                                   const char* operation) {
  rows.clear();
  HRESULT hr = Open("QuerySelect - m_pConnection->Open()");
  if (FAILED(hr)) return hr;
  pel::db::CStatement st;
  hr = impl_->db->Prepare(statement, st);
  if (SUCCEEDED(hr)) hr = Bind(st, params);
  if (FAILED(hr)) {
    RecordError("QuerySelect - m_pRecordset->Open()", hr, impl_->db->LastErrorText());
    impl_->db.reset();
    return hr;
  }
  Row working;
  while ((hr = st.Step()) == S_OK) {
    working.Clear();
    working.Visit([&](const char* name, Dx kind, auto& f) {
      if (!ReadField(st, st.ColumnIndex(name), kind, f))
        RecordError(std::string("GetVariantData:") + name, DB_E_BADCOLUMNID);
    });
    rows.push_back(working);
  }
  // A failure while moving on ends the loop with the rows read so far.
  if (FAILED(hr)) RecordError(operation, hr, impl_->db->LastErrorText());
  st.Finalize();
  impl_->db.reset();
  return S_OK;
}

template <typename Row>
HRESULT CMigrationDatabase::SelectOne(std::string_view statement, const DbParams& params, Row& row,
                                      const char* operation) {
  std::vector<Row> rows;
  const HRESULT hr = Select(statement, params, rows, operation);
  if (!rows.empty()) row = rows.front();
  else row.valid = false;
  return hr;
}

template <typename Row>
HRESULT CMigrationDatabase::Create(std::vector<Row>& rows, const char* operation, UINT message) {
  HRESULT hr = Open("QueryCreate - m_pConnection->Open()");
  if (FAILED(hr)) return hr;
  pel::db::CConnection& db = *impl_->db;
  for (Row& row : rows) {
    const std::vector<std::string> columns = SetColumns(row);
    std::string sql = std::string("INSERT INTO ") + Row::kTable;
    if (columns.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (const auto& c : columns) {
        names += (names.empty() ? "" : ", ") + c;
        marks += marks.empty() ? "?" : ", ?";
      }
      sql += " (" + names + ") VALUES (" + marks + ")";
    }
    pel::db::CStatement st;
    hr = db.Prepare(sql, st);
    if (SUCCEEDED(hr)) hr = BindSetFields(st, row, 1);
    if (SUCCEEDED(hr)) hr = st.Step();
    st.Finalize();
    const bool added = SUCCEEDED(hr);
    if (!added) RecordError(operation, hr, db.LastErrorText());
    // The record just added is read back: its key and the defaults the database gave.
    if (added) {
      pel::db::CStatement back;
      HRESULT r = db.Prepare(std::string("SELECT * FROM ") + Row::kTable + " WHERE " + Row::kKey + " = ?", back);
      if (SUCCEEDED(r)) r = back.BindInt64(1, db.LastInsertKey());
      if (SUCCEEDED(r) && (r = back.Step()) == S_OK) {
        row.Visit([&](const char* name, Dx kind, auto& f) { ReadField(back, back.ColumnIndex(name), kind, f); });
      } else {
        RecordError(operation, FAILED(r) ? r : E_FAIL);
      }
    }
    row.valid = added;
    if (message && notify_) {
      if constexpr (std::is_same_v<Row, ContentDataRow>) notify_(message, 1, row.content_title.value.c_str());
      if constexpr (std::is_same_v<Row, FileDataRow>) notify_(message, 1, row.file_uri.value.c_str());
    }
  }
  impl_->db.reset();
  return S_OK;
}

HRESULT CMigrationDatabase::UpdateFileData(std::string_view statement, const DbParams& params, FileDataRow& row) {
  std::vector<FileDataRow> found;
  HRESULT hr = Select(statement, params, found, "UpdateFileData");
  if (FAILED(hr)) return hr;
  if (found.empty() || !found.front().file_no.isSet) {
    row.valid = false;
    return S_OK;
  }
  const std::int32_t key = found.front().file_no.value;
  hr = Open("QuerySelect - m_pConnection->Open()");
  if (FAILED(hr)) return hr;
  pel::db::CConnection& db = *impl_->db;
  FileDataRow changes = row;
  changes.file_no.isSet = false;  // the key is never rewritten
  const std::vector<std::string> columns = SetColumns(changes);
  if (!columns.empty()) {
    std::string sql = "UPDATE file_data SET ";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i] + " = ?";
    sql += " WHERE file_no = ?";
    pel::db::CStatement st;
    hr = db.Prepare(sql, st);
    if (SUCCEEDED(hr)) hr = BindSetFields(st, changes, 1);
    if (SUCCEEDED(hr)) hr = st.BindInt32(static_cast<int>(columns.size() + 1), key);
    if (SUCCEEDED(hr)) hr = st.Step();
    if (FAILED(hr)) {
      RecordError("UpdateFileData", hr, db.LastErrorText());
      row.valid = false;
    }
  }
  pel::db::CStatement back;
  HRESULT r = db.Prepare("SELECT * FROM file_data WHERE file_no = ?", back);
  if (SUCCEEDED(r)) r = back.BindInt32(1, key);
  if (SUCCEEDED(r) && back.Step() == S_OK)
    row.Visit([&](const char* name, Dx kind, auto& f) { ReadField(back, back.ColumnIndex(name), kind, f); });
  impl_->db.reset();
  return S_OK;
}

template <typename T>
HRESULT CMigrationDatabase::GetAggregate(std::string_view statement, const DbParams& params, const char* column,
                                         Dx kind, const char* operation, T* out) {
  if (!out) return E_POINTER;
  HRESULT hr = Open("QuerySelect - m_pConnection->Open()");
  if (FAILED(hr)) return hr;
  pel::db::CStatement st;
  hr = impl_->db->Prepare(statement, st);
  if (SUCCEEDED(hr)) hr = Bind(st, params);
  if (FAILED(hr)) {
    RecordError("QuerySelect - m_pRecordset->Open()", hr, impl_->db->LastErrorText());
    impl_->db.reset();
    return hr;
  }
  hr = st.Step();
  if (hr == S_OK) {
    DbField<T> f;
    if (!ReadField(st, st.ColumnIndex(column), kind, f)) RecordError(operation, DB_E_BADCOLUMNID);
    else *out = f.isSet ? f.value : 0;
  } else if (FAILED(hr)) {
    RecordError(operation, hr, impl_->db->LastErrorText());
  }
  st.Finalize();
  impl_->db.reset();
  return S_OK;
}

HRESULT CMigrationDatabase::GetSum(std::string_view statement, const DbParams& params, std::int64_t* out) {
  return GetAggregate(statement, params, "sum_result", Dx::BigInt, "GetSum", out);
}

HRESULT CMigrationDatabase::GetCount(std::string_view statement, const DbParams& params, std::int32_t* out) {
  return GetAggregate(statement, params, "count_result", Dx::Int, "GetCount", out);
}

HRESULT CMigrationDatabase::CreateContentData(std::vector<ContentDataRow>& rows) {
  return Create(rows, "CreateContentData", kMsgContentAdded);
}
HRESULT CMigrationDatabase::CreateFileData(std::vector<FileDataRow>& rows) {
  return Create(rows, "CreateFileData", kMsgFileAdded);
}
HRESULT CMigrationDatabase::CreateGenre(std::vector<GenreDataRow>& rows) { return Create(rows, "CreateGenre", 0); }
HRESULT CMigrationDatabase::CreateSubgenre(std::vector<SubGenreDataRow>& rows) {
  return Create(rows, "CreateSubgenre", 0);
}
HRESULT CMigrationDatabase::CreateGenre(GenreDataRow& row) {
  std::vector<GenreDataRow> rows{row};
  const HRESULT hr = CreateGenre(rows);
  row = rows.front();
  return hr;
}
HRESULT CMigrationDatabase::CreateSubgenre(SubGenreDataRow& row) {
  std::vector<SubGenreDataRow> rows{row};
  const HRESULT hr = CreateSubgenre(rows);
  row = rows.front();
  return hr;
}

HRESULT CMigrationDatabase::SelectContentData(std::string_view s, const DbParams& p, std::vector<ContentDataRow>& r) {
  return Select(s, p, r, "SelectContentData");
}
HRESULT CMigrationDatabase::SelectContentData(std::string_view s, const DbParams& p, ContentDataRow& r) {
  return SelectOne(s, p, r, "SelectContentData");
}
HRESULT CMigrationDatabase::SelectFileData(std::string_view s, const DbParams& p, std::vector<FileDataRow>& r) {
  return Select(s, p, r, "SelectFileData");
}
HRESULT CMigrationDatabase::SelectStation(std::string_view s, const DbParams& p, std::vector<StationDataRow>& r) {
  return Select(s, p, r, "SelectStation");
}
HRESULT CMigrationDatabase::SelectStation(std::string_view s, const DbParams& p, StationDataRow& r) {
  return SelectOne(s, p, r, "SelectStation");
}
HRESULT CMigrationDatabase::SelectGenre(std::string_view s, const DbParams& p, std::vector<GenreDataRow>& r) {
  return Select(s, p, r, "SelectGenre");
}
HRESULT CMigrationDatabase::SelectGenre(std::string_view s, const DbParams& p, GenreDataRow& r) {
  return SelectOne(s, p, r, "SelectGenre");
}
HRESULT CMigrationDatabase::SelectSubgenre(std::string_view s, const DbParams& p, std::vector<SubGenreDataRow>& r) {
  return Select(s, p, r, "SelectSubgenre");
}
HRESULT CMigrationDatabase::SelectSubgenre(std::string_view s, const DbParams& p, SubGenreDataRow& r) {
  return SelectOne(s, p, r, "SelectSubgenre");
}

}  // namespace mover
