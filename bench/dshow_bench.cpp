// Samples per second through source -> transform -> renderer, without a clock.
#include "platform/dshow/tests/test_filters.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SourceTransformRenderer(benchmark::State& state) {
  const DWORD count = static_cast<DWORD>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    CComPtr<IGraphBuilder> graph;
    CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph));
    auto* source = testf::CNumberSource::Create(count, 4);
    auto* transform = testf::CAddTransform::Create();
    auto* renderer = testf::CRecordingRenderer::Create();
    graph->AddFilter(source, u"Source");
    graph->AddFilter(transform, u"Transform");
    graph->AddFilter(renderer, u"Renderer");
    graph->ConnectDirect(source->Out(), transform->In(), nullptr);
    graph->ConnectDirect(transform->Out(), renderer->In(), nullptr);
    CComPtr<IMediaFilter>::From(graph.Get())->SetSyncSource(nullptr);
    auto control = CComPtr<IMediaControl>::From(graph.Get());
    auto events = CComPtr<IMediaEventEx>::From(graph.Get());
    state.ResumeTiming();

    control->Run();
    LONG code = 0;
    events->WaitForCompletion(-1, &code);

    state.PauseTiming();
    control->Stop();
    if (renderer->Numbers().size() != count) state.SkipWithError("samples lost");
    graph->RemoveFilter(source);
    graph->RemoveFilter(transform);
    graph->RemoveFilter(renderer);
    source->Release();
    transform->Release();
    renderer->Release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_SourceTransformRenderer)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
