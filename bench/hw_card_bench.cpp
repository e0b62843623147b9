// What a simulated capture card costs: drawing one 720x480 test card, and a card run
// live in a graph (video and audio into null renderers) for a stretch of seconds, with
// the share of one core that the process used meanwhile (counter "core_percent").
#include "platform/dshow/graph.h"
#include "platform/dshow/system_filters.h"
#include "platform/hw/sim_filters.h"
#include "platform/hw/test_card.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace pel::hw;

void BM_DrawTestCard(benchmark::State& state) {
  CSimCard card(*FindCardModel("1500TV"), 0, 0);
  card.AddTvStation(1, "NHK G");
  CTestCard picture(720, 480);
  std::vector<std::uint8_t> frame(720 * 480 * 2);
  const CSimCard::Signal s = card.Current();
  std::int64_t n = 0;
  for (auto _ : state) {
    picture.Draw(frame.data(), 720 * 2, s, n++);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawTestCard);

// The same with a Japanese station name, drawn from the bitmap the card keeps for it.
void BM_DrawTestCardJapaneseStation(benchmark::State& state) {
  CSimCard card(*FindCardModel("1500TV"), 0, 0);
  card.AddTvStation(1, "総合テレビ");
  CTestCard picture(720, 480);
  std::vector<std::uint8_t> frame(720 * 480 * 2);
  const CSimCard::Signal s = card.Current();
  std::int64_t n = 0;
  for (auto _ : state) {
    picture.Draw(frame.data(), 720 * 2, s, n++);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawTestCardJapaneseStation);

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_LiveCard(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  pel::RegisterSystemFilters();
  auto card = std::make_shared<CSimCard>(*FindCardModel("1500TV"), 0, 0);
  card->AddTvStation(1, "NHK G");
  for (auto _ : state) {
    CComPtr<IGraphBuilder> graph;
    CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
    CComPtr<IBaseFilter> capture, video, audio;
    CreateCaptureFilter(card, IBaseFilter::kIid, reinterpret_cast<void**>(&capture));
    video.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER);
    audio.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER);
    graph->AddFilter(capture, u"capture");
    graph->AddFilter(video, u"video");
    graph->AddFilter(audio, u"audio");
    IPin *vOut = nullptr, *aOut = nullptr, *vIn = nullptr, *aIn = nullptr;
    capture->FindPin(u"Video Capture", &vOut);
    capture->FindPin(u"Audio Capture", &aOut);
    CComPtr<IEnumPins> e;
    video->EnumPins(&e);
    e->Next(1, &vIn, nullptr);
    e.Release();
    audio->EnumPins(&e);
    e->Next(1, &aIn, nullptr);
    graph->ConnectDirect(vOut, vIn, nullptr);
    graph->ConnectDirect(aOut, aIn, nullptr);
    for (IPin* p : {vOut, aOut, vIn, aIn})
      if (p) p->Release();
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    CComPtr<IMediaControl>::From(graph.Get())->Run();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    CComPtr<IMediaControl>::From(graph.Get())->Stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["core_percent"] = (CpuSeconds() - cpu0) / wall * 100.0;
  }
}
BENCHMARK(BM_LiveCard)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
