// FindProgramInfoAt over a week of guide data for 40 stations (files cached after the
// first touch, as in a running viewer), and FindProgramAt for comparison. The removal of
// outdated files, which reads only the container headers, against reading and
// unpacking every file of the folder to get the same dates.
#include "common/epg_describe.h"
#include "common/epg_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

struct Guide {
  std::filesystem::path dir;
  ruvur::CEPGStore store;
  std::vector<USHORT> stations;
  COleDateTime first;

  Guide() {
    char tmpl[] = "/tmp/epg_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    for (USHORT s = 1; s <= 40; ++s) stations.push_back(static_cast<USHORT>(100 + s));
    SYSTEMTIME today{};
    GetLocalTime(&today);
    today.wHour = today.wMinute = today.wSecond = today.wMilliseconds = 0;
    first = COleDateTime(today);
    std::string error;
    if (!ruvur::WriteSampleGuide(dir.string(), today, 7, stations, ruvur::EpgScrambleKey{}, error)) std::abort();
    store.SetFolder(dir.string());
  }
  ~Guide() { std::filesystem::remove_all(dir); }
};

Guide& TheGuide() {
  static Guide guide;
  return guide;
}

// Query times spread over the week, 06:00 to 28:00 of each day: recordings of one
// programme that start two minutes early and end four minutes late.
struct Query {
  USHORT station;
  DATE from;
  DATE to;
};

std::vector<Query> MakeQueries(const Guide& g, std::size_t n) {
  std::mt19937 rng(42);
  std::vector<Query> q;
  for (std::size_t i = 0; i < n; ++i) {
    const int day = static_cast<int>(rng() % 7);
    const int hour = 6 + static_cast<int>(rng() % 22);
    const COleDateTime from = g.first + COleDateTimeSpan(day, hour, -2, 0);
    const COleDateTime to = from + COleDateTimeSpan(0, 1, 6, 0);
    q.push_back({g.stations[rng() % g.stations.size()], from.m_dt, to.m_dt});
  }
  return q;
}

void BM_FindProgramInfoAt(benchmark::State& state) {
  Guide& g = TheGuide();
  ruvur::CEPGStoreAccess access(g.store);
  const std::vector<Query> queries = MakeQueries(g, 4096);
  for (const Query& q : queries) {  // warm the store's cache
    ruvur::CProgramInfo info;
    access.FindProgramInfoAt(q.station, info, &q.from, &q.to);
  }
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    ruvur::CProgramInfo info;
    access.FindProgramInfoAt(q.station, info, &q.from, state.range(0) ? &q.to : nullptr);
    found += info.programId1 != 0;
    benchmark::DoNotOptimize(info);
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
  state.counters["cachedFiles"] = static_cast<double>(g.store.CachedFileCount());
}
BENCHMARK(BM_FindProgramInfoAt)->Arg(0)->Arg(1);

void BM_FindProgramAt(benchmark::State& state) {
  Guide& g = TheGuide();
  ruvur::CEPGStoreAccess access(g.store);
  const std::vector<Query> queries = MakeQueries(g, 4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    std::string title;
    DATE s = 0, e = 0;
    access.FindProgramAt(q.station, q.from, title, s, e);
    benchmark::DoNotOptimize(title);
  }
}
BENCHMARK(BM_FindProgramAt);

// Nothing is outdated on the first day of the guide, so every run sees the whole folder.
void BM_RemoveOutdatedFromHeaders(benchmark::State& state) {
  Guide& g = TheGuide();
  SYSTEMTIME now{};
  g.first.GetAsSystemTime(now);
  for (auto _ : state) ruvur::RemoveOutdatedProgramFiles(g.dir.string(), now);
  state.counters["files"] = static_cast<double>(std::distance(std::filesystem::directory_iterator(g.dir), {}));
}
BENCHMARK(BM_RemoveOutdatedFromHeaders)->Unit(benchmark::kMillisecond);

void BM_DatesByUnpackingEveryFile(benchmark::State& state) {
  Guide& g = TheGuide();
  for (auto _ : state) {
    int days = 0;
    for (const auto& e : std::filesystem::directory_iterator(g.dir)) {
      if (ruvur::EpgKindFromFileName(e.path().filename().string()) == ruvur::kEpgKindNone) continue;
      ruvur::ByteArray file, body;
      ruvur::EpgFileInfo info{};
      if (SUCCEEDED(ruvur::ReadEpgFile(e.path().string(), file)) && SUCCEEDED(ruvur::UnpackEpgFile(file, body, info)))
        days += info.day;
    }
    benchmark::DoNotOptimize(days);
  }
}
BENCHMARK(BM_DatesByUnpackingEveryFile)->Unit(benchmark::kMillisecond);

}  // namespace
