// Registry speed: a warm DWORD read (open the key, query the value, close the key),
// as the suite's code does it for every setting it reads; a DWORD write; listing a key
// of 10^6 values and one of 10^5 subkeys by index, and the .reg export of the large key.
#include "platform/win/product_registry.h"
#include "platform/win/reg_file.h"
#include "platform/win/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {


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
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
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
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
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
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, KEY_ALL_ACCESS, &key);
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

const std::string kManyValues = pel::reg::ProductSubkey("ManyValues");
const std::string kManyKeys = pel::reg::ProductSubkey("ManyKeys");
constexpr int kValueCount = 1000000;
constexpr int kKeyCount = 100000;

void PrepareLarge() {
  Prepare();
  static bool done = false;
  if (done) return;
  done = true;
  pel::RegistryTransaction(HKEY_LOCAL_MACHINE, [] {
    pel::CUniqueHKey key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kManyValues.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    for (int i = 0; i < kValueCount; ++i) {
      const std::string name = "Value" + std::to_string(i);
      const DWORD v = static_cast<DWORD>(i);
      RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    pel::CUniqueHKey keys;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kManyKeys.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, keys.put(), nullptr);
    for (int i = 0; i < kKeyCount; ++i) {
      pel::CUniqueHKey sub;
      RegCreateKeyExA(keys.get(), ("Key" + std::to_string(i)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      sub.put(), nullptr);
    }
    return ERROR_SUCCESS;
  });
}

// Every value of a key of 10^6 values by index, from 0 to ERROR_NO_MORE_ITEMS.
void BM_ListMillionValues(benchmark::State& state) {
  PrepareLarge();
  for (auto _ : state) {
    pel::CUniqueHKey key;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kManyValues.c_str(), 0, KEY_READ, key.put());
    DWORD count = 0;
    for (DWORD i = 0;; ++i) {
      char name[64];
      DWORD len = sizeof name, v = 0, size = sizeof v;
      const LONG e = RegEnumValueA(key.get(), i, name, &len, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
      if (e != ERROR_SUCCESS) break;
      ++count;
    }
    if (count != kValueCount) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_ListMillionValues)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListHundredThousandSubkeys(benchmark::State& state) {
  PrepareLarge();
  for (auto _ : state) {
    pel::CUniqueHKey key;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kManyKeys.c_str(), 0, KEY_READ, key.put());
    DWORD count = 0;
    for (DWORD i = 0;; ++i) {
      char name[64];
      DWORD len = sizeof name;
      if (RegEnumKeyExA(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      ++count;
    }
    if (count != kKeyCount) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_ListHundredThousandSubkeys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportMillionValues(benchmark::State& state) {
  PrepareLarge();
  for (auto _ : state) {
    std::string bytes;
    if (pel::RegExportKey(HKEY_LOCAL_MACHINE, kManyValues.c_str(), pel::RegFileFormat::Unicode, bytes) != ERROR_SUCCESS)
      state.SkipWithError("export failed");
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_ExportMillionValues)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
