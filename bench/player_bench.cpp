// The player's two latencies: from the play request (Start) to the first picture the
// renderer presents, and one skip tick (the jump of fast forward while paused: a seek and
// the paused graph settling on its new picture) against the 250 ms tick period. Run in an instance root
// (scripts/test-root) with the playback modules registered by the benchmark itself.
#include "engine/player/player.h"
#include "engine/player/video_display.h"
#include "filters/VELVIEW/velview_interfaces.h"
#include "interface/app_callback.h"
#include "interface/null_app_controller.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/dshow/system_filters.h"
#include "testkit/testkit.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

class Controller final : public CNullAppController {};

class Callback final : public IPlaybackCallback {
 public:
  void Notify(DWORD) override {}
  void OnPlaybackStarted(bool, bool) override {}
  void OnPlaybackEnded(bool) override {}
  void OnVideoAreaChanged() override {}
  HRESULT RecordCurrentStation() override { return E_NOTIMPL; }
};

// Ticks only when told.
class ManualClock : public IPlayClock {
 public:
  DWORD TickCount() override { return 0; }
  UINT_PTR StartTimer(DWORD, std::function<void()> fn) override {
    tick = std::move(fn);
    return 1;
  }
  void StopTimer(UINT_PTR) override { tick = nullptr; }
  void Sleep(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  std::function<void()> tick;
};

DWORD Frames(IFilterGraph* graph) {
  CComPtr<IBaseFilter> renderer;
  if (!graph || FAILED(graph->FindFilterByName(u"VELMORA Video Renderer", &renderer))) return 0;
  CComPtr<IVideoRendererControl> control;
  renderer->QueryInterface(IVideoRendererControl::kIid, reinterpret_cast<void**>(&control));
  DWORD n = 0;
  if (control) control->GetFrameCount(&n);
  return n;
}

void WaitFrameAfter(IFilterGraph* graph, DWORD count) {
  for (int i = 0; i < 2000 && Frames(graph) <= count; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Setup {
  Setup() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    pel::RegisterSystemFilters();
    for (const char* m : {"muxlab/muxlab.so", "mpegcodec/filter/mpegcodec.so", "filters/shiftfile/shiftfile.so",
                          "filters/VELVIEW/VELVIEW.so", "platform/media/pelmedia.so"})
      pel::RegisterModule(std::string(PEL_BINARY_DIR_BENCH) + "/" + m);
    clip = pel::testkit::RootPath("bench.mpg");
    pel::testkit::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=720x480:rate=30000/1001", "-f", "lavfi", "-i", "sine", "-t", "30",
                              "-c:v", "mpeg2video", "-b:v", "6M", "-g", "15", "-c:a", "mp2", "-f", "vob", clip});
    settings.waitMuteOn = 0;
    settings.delayMuteOff = 0;
    window.resize(640, 480);
    window.show();
    display.SetOwnerWindow(reinterpret_cast<HWND>(&window));
  }
  std::string clip;
  CSettings settings;
  Controller controller;
  Callback callback;
  ManualClock clock;
  CVideoDisplay display{&controller};
  QWidget window;
};

Setup& S() {
  static Setup s;
  return s;
}

void BM_PlayToFirstPicture(benchmark::State& state) {
  Setup& s = S();
  for (auto _ : state) {
    CPlayGraph player(&s.controller, &s.callback, &s.display, nullptr, s.settings, s.clock);
    player.OpenFiles({s.clip});
    player.Start(0);
    WaitFrameAfter(player.GetFilterGraph(), 0);
    state.PauseTiming();
    player.Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlayToFirstPicture)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SkipTick(benchmark::State& state) {
  Setup& s = S();
  CPlayGraph player(&s.controller, &s.callback, &s.display, nullptr, s.settings, s.clock);
  player.OpenFiles({s.clip});
  player.Start(0);
  player.FFBase();
  for (auto _ : state) {
    if (s.clock.tick) s.clock.tick();
    // The tick is done when the paused graph has its new picture (the pause completes).
    CComPtr<IMediaControl> control;
    player.GetFilterGraph()->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&control));
    OAFilterState fs = 0;
    for (int i = 0; control && i < 2000 && control->GetState(0, &fs) != S_OK; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (player.State() != PS_FF) {
      state.PauseTiming();
      const REFERENCE_TIME head = 0;
      player.SetPosition(&head);
      player.FFBase();
      state.ResumeTiming();
    }
  }
  state.counters["tick_period_ms"] = 250;
  player.Close();
}
BENCHMARK(BM_SkipTick)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
