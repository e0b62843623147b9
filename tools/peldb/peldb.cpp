// peldb: the database of the instance, for installers and people.
//
//   peldb init                     creates the database with its tables and genre rows
//                                  (nothing changes when it exists)
//   peldb path                     prints the path of the database file
//   peldb sql "<statement>" [values...]
//                                  runs one statement; each value binds the next '?'
//                                  (as text, or as an integer when it is one); rows are
//                                  printed tab-separated under a line of column names
//
// Exit status: 0 done, 1 the database or the statement failed, 2 wrong usage.
#include "platform/db/database.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: peldb init\n"
               "       peldb path\n"
               "       peldb sql \"<statement>\" [values...]\n");
  return 2;
}

int Fail(const char* what, HRESULT hr, const pel::db::CConnection* c = nullptr) {
  std::fprintf(stderr, "peldb: %s failed (%#010x)%s%s\n", what, static_cast<unsigned>(hr), c ? ": " : "",
               c ? c->LastErrorText().c_str() : "");
  return 1;
}

bool ParseInteger(const char* text, long long& value) {
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return errno == 0 && *end == '\0' && !(text[0] == '0' && text[1] != '\0') && text[0] != '+';
}

// Tabs and line ends inside a value would break the table; they are shown escaped.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

int Init() {
  pel::db::CConnection c;
  const HRESULT hr = pel::db::OpenDatabase(c);
  if (FAILED(hr)) return Fail("opening the database", hr);
  std::printf("%s\n", pel::db::DatabasePath().c_str());
  return 0;
}

int Sql(int argc, char** argv) {
  pel::db::CConnection c;
  HRESULT hr = pel::db::OpenDatabase(c);
  if (FAILED(hr)) return Fail("opening the database", hr);
  pel::db::CStatement st;
  hr = c.Prepare(argv[0], st);
  if (FAILED(hr)) return Fail("preparing the statement", hr, &c);
  if (argc - 1 != st.ParameterCount()) {
    std::fprintf(stderr, "peldb: the statement takes %d values, %d given\n", st.ParameterCount(), argc - 1);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    long long v = 0;
    hr = ParseInteger(argv[i], v) ? st.BindInt64(i, v) : st.BindText(i, argv[i]);
    if (FAILED(hr)) return Fail("binding a value", hr, &c);
  }
  const int columns = st.ColumnCount();
  if (columns > 0) {
    for (int i = 0; i < columns; ++i) std::printf("%s%s", i ? "\t" : "", Printable(st.ColumnName(i)).c_str());
    std::printf("\n");
  }
  while ((hr = st.Step()) == S_OK) {
    for (int i = 0; i < columns; ++i) {
      const std::string v = st.IsNull(i) ? "NULL" : Printable(st.GetText(i));
      std::printf("%s%s", i ? "\t" : "", v.c_str());
    }
    std::printf("\n");
  }
  if (FAILED(hr)) return Fail("running the statement", hr, &c);
  if (columns == 0) std::printf("%d rows changed\n", c.Changes());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  if (command == "init" && argc == 2) return Init();
  if (command == "path" && argc == 2) {
    std::printf("%s\n", pel::db::DatabasePath().c_str());
    return 0;
  }
  if (command == "sql" && argc >= 3) return Sql(argc - 2, argv + 2);
  return Usage();
}
