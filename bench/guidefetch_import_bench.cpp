// The import of a week of guide data for 50 stations (the sample guide epgmake writes)
// into program_information, as one GuideFetch call ends; rows per second are reported.
// And the daily run once the cache is current: both list files, every file asked for again
// with If-Modified-Since (nginx answers 304), then the import. Goal: under 1 s.
#include "common/epg_describe.h"
#include "guidefetch/epg_loader.h"
#include "guidefetch/program_import.h"
#include "guidefetch/tests/guidefetch_fixture.h"
#include "platform/db/database.h"
#include "platform/win/win_time.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

// The server's tree of the sample guide: list/bench/epglist.dat and required.dat, the
// programme files below data/<station>/ and the code tables below data/etc/, served by
// nginx as the download tests serve theirs.
struct Server {
  int port = gftest::FreePort();
  std::unique_ptr<gftest::Nginx> nginx;
  Server(const std::filesystem::path& root, const std::filesystem::path& guide) {
    namespace fs = std::filesystem;
    const fs::path www = root / "www";
    fs::create_directories(www / "list" / "bench");
    std::ofstream list(www / "list" / "bench" / "epglist.dat", std::ios::binary);
    for (const auto& e : fs::directory_iterator(guide)) {
      const std::string name = e.path().filename().string();
      const std::string folder = name.size() == 12 && name.rfind("KC", 0) != 0 && name.rfind("MA", 0) != 0
                                     ? name.substr(0, 4) : std::string("etc");
      fs::create_directories(www / "data" / folder);
      fs::copy_file(e.path(), www / "data" / folder / name, fs::copy_options::overwrite_existing);
      list << "data/" << folder << "/" << name << "\r\n";
    }
    std::ofstream(www / "list" / "bench" / "required.dat", std::ios::binary) << "";
    nginx = std::make_unique<gftest::Nginx>(www.string(), port);
  }
};

void BM_DailyRunWithTheCacheCurrent(benchmark::State& state) {
  static Cache cache;
  if (!std::filesystem::exists("/usr/sbin/nginx")) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  static Server server(cache.root, cache.root / "cache" / "RUVUREPG");
  const std::string fetched = (cache.root / "fetched").string();
  gfetch::CEPGLoader::SetCacheFolder(fetched);
  gfetch::CLoaderSettings settings;
  settings.SetUserId("bench@example.com");
  settings.SetHostStation("bench");
  settings.SetServerUrl("http://127.0.0.1:" + std::to_string(server.port) + "/");
  {
    gfetch::CEPGLoader first(settings, nullptr);  // the cache is filled once, untimed
    if (first.Run() != 0) state.SkipWithError("the first run failed");
  }
  for (auto _ : state) {
    gfetch::CEPGLoader run(settings, nullptr);
    if (run.Run() != 0) state.SkipWithError("the run failed");
    gfetch::OpenEPGStore(fetched);
    if (!gfetch::ImportProgramInformation()) state.SkipWithError("import failed");
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fetched + "/RUVUREPG")) ++files;
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_DailyRunWithTheCacheCurrent)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
