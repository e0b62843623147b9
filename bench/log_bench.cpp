// LogPrintf from several threads at once: calls per second. The writer's worker writes
// once a second; no call touches the disk.
#include "foundation/log/log.h"

#include "platform/win/paths.h"
#include "platform/win/product_registry.h"
#include "platform/win/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// An instance root of its own with "Logging" = 0x80000001, set before the first log call.
struct BenchRoot {
  static std::string& made() {
    static std::string dir;
    return dir;
  }
  BenchRoot() {
    if (std::getenv("PELORIN_ROOT") == nullptr) {
      std::string dir = (std::filesystem::temp_directory_path() / "pelorin-log-bench-XXXXXX").string();
      if (::mkdtemp(dir.data()) != nullptr) {
        ::setenv("PELORIN_ROOT", dir.c_str(), 1);
        made() = dir;
        // registered before the log's own exit step, so it runs after the log is closed
        std::atexit([] {
          std::error_code ec;
          std::filesystem::remove_all(made(), ec);
        });
      }
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const DWORD value = 0x80000001;
      RegSetValueExA(key, "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
      RegCloseKey(key);
    }
  }
};

void BM_LogPrintf(benchmark::State& state) {
  static BenchRoot root;
  int n = 0;
  for (auto _ : state) {
    Utlo::Log::LogPrintf(0x80000000, 10000001, "step %d of thread %d failed: %s", n++,
                         static_cast<int>(state.thread_index()), "no pin");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPrintf)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
