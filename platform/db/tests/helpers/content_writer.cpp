// Inserts content rows into the instance's database, one write transaction per row, and
// prints the key of each row it inserted, one per line.
// Usage: content_writer <rows> <title prefix>
#include "platform/db/database.h"
#include "platform/db/rowset.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ContentRow {
  std::string title;
  std::uint32_t status = 2;
  std::int32_t tuner = 0;
  DATE created = 0.0;
  void Map(pel::db::CColumnMap& map) {
    map.Text("content_title", title, 256);
    map.UInt32("status_flag", status);
    map.Int32("tuner", tuner);
    map.Date("created_date", created);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int rows = std::atoi(argv[1]);
  const std::string prefix = argv[2];
  pel::db::CConnection connection;
  HRESULT hr = pel::db::OpenDatabase(connection);
  if (FAILED(hr)) {
    std::fprintf(stderr, "open failed %#x\n", static_cast<unsigned>(hr));
    return 1;
  }
  for (int i = 0; i < rows; ++i) {
    ContentRow row;
    row.title = prefix + " " + std::to_string(i);
    row.created = 46000.5 + i / 86400.0;
    pel::db::CColumnMap map;
    row.Map(map);
    pel::db::CTransaction tx(connection);
    LONGLONG key = 0;
    hr = tx.Begin();
    if (SUCCEEDED(hr)) hr = pel::db::InsertRow(connection, "content_data", map, 0, &key);
    if (SUCCEEDED(hr)) hr = tx.Commit();
    if (FAILED(hr)) {
      std::fprintf(stderr, "insert %d failed %#x: %s\n", i, static_cast<unsigned>(hr),
                   connection.LastErrorText().c_str());
      return 1;
    }
    std::printf("%lld %s\n", static_cast<long long>(key), row.title.c_str());
  }
  return 0;
}
