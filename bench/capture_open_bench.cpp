// From the device factory's call to the first picture the renderer presents, per card
// model of the device table with a class (1000TV, 1500TV, miniHW) on its simulated card:
// CreateCaptureDevice, the preview road the recorder takes (build, format, device
// settings, connections, tune, run), then the wait for the renderer's first frame. The
// time is measured by hand around all of it (manual time, milliseconds); the counter
// "factory_ms" is the share of CreateCaptureDevice alone. The target is under 2 s.
#include "engine/devices/capture_device_base.h"
#include "engine/devices/device_factory.h"
#include "engine/graph/device_lookup.h"
#include "engine/player/playback_graph.h"
#include "engine/runtime/capture_runtime.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "foundation/record_request.h"
#include "interface/capture_device.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_models.h"
#include "platform/hw/sim_card.h"
#include "platform/hw/sim_devices.h"
#include "platform/win/paths.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

constexpr const char* kModels[] = {"1000TV", "1500TV", "miniHW"};
std::vector<std::shared_ptr<pel::hw::CSimCard>> g_cards;
std::string g_madeRoot;  // removed at the end when this program made it

// An instance root of its own with the shipped tables and the helper libraries installed.
void SetUpInstance() {
  char dir[] = "/tmp/pelorin-bench.XXXXXX";
  if (!getenv("PELORIN_ROOT") && mkdtemp(dir)) {
    setenv("PELORIN_ROOT", dir, 1);
    g_madeRoot = dir;
  }
  const std::filesystem::path install = pel::FolderPath(pel::Folder::Install);
  std::filesystem::create_directories(install);
  const auto over = std::filesystem::copy_options::overwrite_existing;
  for (const char* f : {"HWSET.INI", "FREQUENCY.INI", "PELORIN.ini"})
    std::filesystem::copy_file(std::filesystem::path(PEL_SOURCE_DIR) / "data" / f, install / f, over);
  for (const char* f : {"AverHelper1000.so", "AverHelper1500.so"})
    std::filesystem::copy_file(std::filesystem::path(PEL_BUILD_DIR) / "platform/hw" / f, install / f, over);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  capdev::RegisterCaptureRuntime();
  for (const char* key : kModels) {
    auto card = std::make_shared<pel::hw::CSimCard>(*pel::hw::FindCardModel(key), 0, static_cast<int>(g_cards.size()));
    card->AddTvStation(1, "総合テレビ");
    g_cards.push_back(card);
  }
  pel::hw::RegisterSimulatedCards(g_cards);
}

DWORD FramesPresented(ICaptureDevice* device) {
  IBaseFilter* renderer = FindFilterByName(device->GetCaptureDevice()->Graph(), kSuiteRendererName);
  CComPtr<IVideoRendererControl> control;
  DWORD frames = 0;
  if (renderer && SUCCEEDED(renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control))))
    control->GetFrameCount(&frames);
  return frames;
}

void BM_OpenToFirstPicture(benchmark::State& state) {
  const auto& card = *g_cards[static_cast<size_t>(state.range(0))];
  const std::u16string path =
      pel::hw::DevicePath(card.Model(), card.Index(), "{65e8773d-8f56-11d0-a3b9-00a0c9223196}", "global");
  double factoryMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int result = -1;
    std::unique_ptr<ICaptureDevice> device(CreateCaptureDevice(path, result, 0, false));
    factoryMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result != 0 || FAILED(capdev::StartPreview(device.get(), 1, Input_Antenna, 1))) {
      state.SkipWithError("the preview did not start");
      return;
    }
    const auto limit = start + std::chrono::seconds(10);
    while (FramesPresented(device.get()) == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto first = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    capdev::StopPreview(device.get(), 1);
  }
  state.SetLabel(pel::hw::FindCardModel(kModels[state.range(0)])->tableName);
  state.counters["factory_ms"] = factoryMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenToFirstPicture)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpInstance();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_madeRoot.empty()) std::filesystem::remove_all(g_madeRoot);
  return 0;
}
