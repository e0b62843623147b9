// Registry speed: a warm DWORD read (open the key, query the value, close the key),
// as the suite's code does it for every setting it reads.
#include "platform/win/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr char kKey[] = "SOFTWARE\\VELMORA\\pelorin\\1.0\\Setting";

// A private instance root for the run, removed at exit.
struct BenchRoot {
  std::filesystem::path dir;
  BenchRoot() {
    char tmpl[] = "/tmp/pelorin-bench.XXXXXX";
    if (const char* d = mkdtemp(tmpl)) {
      dir = d;
      setenv("PELORIN_ROOT", d, 1);
    }
  }
  ~BenchRoot() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

void Prepare() {
  static BenchRoot root;
  static bool done = false;
  if (done) return;
  done = true;
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (int i = 0; i < 200; ++i) {
    const std::string name = "Value" + std::to_string(i);
    const DWORD v = static_cast<DWORD>(i);
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  const DWORD logging = 0x80000001;
  RegSetValueExA(key, "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&logging), sizeof logging);
  RegCloseKey(key);
}

void BM_WarmDwordRead(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
    DWORD v = 0, size = sizeof v, type = 0;
    const LONG e = RegQueryValueExA(key, "Logging", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || v != 0x80000001) {
      state.SkipWithError("query failed");
      break;
    }
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_WarmDwordRead);

void BM_DwordWrite(benchmark::State& state) {
  Prepare();
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    if (RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) != ERROR_SUCCESS) {
      state.SkipWithError("write failed");
      break;
    }
  }
  RegCloseKey(key);
}
BENCHMARK(BM_DwordWrite);

}  // namespace
