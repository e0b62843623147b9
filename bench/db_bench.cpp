// Content rows in the database: 10,000 inserted in one write transaction, then each read
// back by its key.
#include "foundation/db_connection.h"
#include "platform/db/database.h"
#include "platform/db/rowset.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 10000;

struct ContentRow : pel::db::CRowClass {
  const char* GetTableName() const override { return "content_data"; }
  void MapColumns(pel::db::CColumnMap& map) override {
    map.Text("content_title", title, 256);
    map.Date("created_date", created);
    map.UInt32("station_code", station);
    map.UInt32("genre_no", genre);
    map.UInt32("subgenre_no", subgenre);
    map.UInt32("status_flag", status);
    map.UInt32("voice_multiple", voice);
    map.Int32("tuner", tuner);
    map.UInt32("import_form", importForm);
    map.Text("synopsis_short", synopsis, 1024);
    map.Text("synopsis_long", synopsisLong, 1024);
    map.Text("person", person, 64);
    map.Text("leave_condition", leave, 64);
    map.UInt32("content_id", id, 3);
  }
  std::string title = "ニュース７ 天気予報とスポーツ";
  DATE created = 46010.5;
  std::uint32_t station = 12, genre = 3, subgenre = 40, status = 2, voice = 1, importForm = 3, id = 0;
  std::int32_t tuner = 0;
  std::string synopsis = std::string(200, 'a'), synopsisLong = std::string(600, 'b');
  std::string person = "山田\t鈴木", leave;
};

void FreshDatabase() {
  if (!std::getenv("PELORIN_ROOT")) {
    static std::string root = [] {
      char tmpl[] = "/tmp/pelorin-bench.XXXXXX";
      return std::string(mkdtemp(tmpl));
    }();
    setenv("PELORIN_ROOT", root.c_str(), 1);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path p = pel::db::DatabasePath();
    p += suffix;
    std::filesystem::remove(p);
  }
  pel::db::EnsureDatabaseService();
}

// Through the row class: one INSERT statement prepared per row, as the viewer inserts.
std::vector<LONGLONG> InsertAll(pel::db::CConnection& c) {
  std::vector<LONGLONG> keys;
  keys.reserve(kRows);
  ContentRow row;
  pel::db::CTransaction tx(c);
  if (FAILED(tx.Begin())) return {};
  for (int i = 0; i < kRows; ++i) {
    row.station = static_cast<std::uint32_t>(i % 40);
    LONGLONG key = 0;
    if (FAILED(row.Insert(c, 0, &key))) return {};
    keys.push_back(key);
  }
  if (FAILED(tx.Commit())) return {};
  return keys;
}

void BM_Insert10000InOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FreshDatabase();
    pel::db::CConnection c;
    if (FAILED(pel::db::OpenDatabase(c))) state.SkipWithError("no database");
    state.ResumeTiming();
    const auto keys = InsertAll(c);
    if (keys.size() != kRows) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10000InOneTransaction)->Unit(benchmark::kMillisecond);

// One prepared statement, rebound for every row.
void BM_Insert10000PreparedOnce(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FreshDatabase();
    pel::db::CConnection c;
    if (FAILED(pel::db::OpenDatabase(c))) state.SkipWithError("no database");
    ContentRow row;
    pel::db::CColumnMap map;
    row.MapColumns(map);
    const auto group = map.Group(0);
    std::string sql = "INSERT INTO content_data (", values;
    for (std::size_t i = 0; i < group.size(); ++i) {
      sql += std::string(i ? ", " : "") + group[i]->name;
      values += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + values + ")";
    state.ResumeTiming();
    pel::db::CTransaction tx(c);
    pel::db::CStatement st;
    if (FAILED(tx.Begin()) || FAILED(c.Prepare(sql, st))) state.SkipWithError("prepare failed");
    for (int i = 0; i < kRows; ++i) {
      for (std::size_t k = 0; k < group.size(); ++k) pel::db::BindField(st, static_cast<int>(k) + 1, *group[k]);
      if (st.Step() != S_FALSE) state.SkipWithError("insert failed");
      st.Reset();
    }
    if (FAILED(tx.Commit())) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert10000PreparedOnce)->Unit(benchmark::kMillisecond);

// Every row read back by its key through the select builder (a statement per key, every
// column bound by name), as the viewer reads one content.
void BM_Select10000ByKeyWithBuilder(benchmark::State& state) {
  FreshDatabase();
  std::vector<LONGLONG> keys;
  {
    pel::db::CConnection c;
    pel::db::OpenDatabase(c);
    keys = InsertAll(c);
  }
  CDBConnection connection;
  ContentRow row;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (LONGLONG key : keys) {
      if (BuildSelectQuery(connection, row, "content_id", static_cast<DWORD>(key), DBCOMPAREOPS_EQ, nullptr, 0) !=
              S_OK ||
          row.MoveNext() != S_OK)
        state.SkipWithError("select failed");
      sum += row.id;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_Select10000ByKeyWithBuilder)->Unit(benchmark::kMillisecond);

// The same with one prepared statement and a bound key.
void BM_Select10000ByKeyPreparedOnce(benchmark::State& state) {
  FreshDatabase();
  std::vector<LONGLONG> keys;
  pel::db::CConnection c;
  pel::db::OpenDatabase(c);
  keys = InsertAll(c);
  pel::db::CStatement st;
  c.Prepare("SELECT content_title, station_code FROM content_data WHERE content_id = ?", st);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (LONGLONG key : keys) {
      st.BindInt64(1, key);
      if (st.Step() != S_OK) state.SkipWithError("select failed");
      sum += st.GetUInt32(1) + st.GetText(0).size();
      st.Reset();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_Select10000ByKeyPreparedOnce)->Unit(benchmark::kMillisecond);

}  // namespace
