// The import of a week of guide data for 50 stations (the sample guide epgmake writes)
// into program_information, as one GuideFetch call ends; rows per second are reported.
#include "common/epg_describe.h"
#include "guidefetch/program_import.h"
#include "platform/db/database.h"
#include "platform/win/win_time.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct Cache {
  std::filesystem::path root;
  Cache() {
    char tmpl[] = "/tmp/guidefetch_bench_XXXXXX";
    root = mkdtemp(tmpl);
    setenv("PELORIN_ROOT", root.c_str(), 1);
    std::vector<USHORT> stations;
    for (USHORT s = 1; s <= 50; ++s) stations.push_back(static_cast<USHORT>(100 + s));
    SYSTEMTIME today{};
    GetLocalTime(&today);
    std::string error;
    const std::filesystem::path dir = root / "cache" / "RUVUREPG";
    std::filesystem::create_directories(dir);
    if (!ruvur::WriteSampleGuide(dir.string(), today, 7, stations, ruvur::EpgScrambleKey{}, error)) std::abort();
  }
  ~Cache() { std::filesystem::remove_all(root); }
};

void BM_ImportWeekOf50Stations(benchmark::State& state) {
  static Cache cache;
  long long rows = 0;
  for (auto _ : state) {
    gfetch::OpenEPGStore((cache.root / "cache").string());
    if (!gfetch::ImportProgramInformation()) state.SkipWithError("import failed");
    state.PauseTiming();
    pel::db::CConnection c;
    pel::db::OpenDatabase(c);
    pel::db::CStatement st;
    c.Prepare("SELECT COUNT(*) FROM program_information", st);
    if (st.Step() == S_OK) rows = st.GetInt64(0);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportWeekOf50Stations)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
