// The graph with small test filters: connection, states in every order, end of stream,
// flushing, seeking through pass-through filters, allocator negotiation and stopping
// while a sink holds every buffer.
#include "platform/win/kernel_objects.h"
#include "platform/win/loop/message_queue.h"
#include "test_filters.h"

#include "platform/win/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace testf;

namespace {

struct Chain {
  CComPtr<IGraphBuilder> graph;
  CComPtr<IMediaControl> control;
  CComPtr<IMediaEventEx> events;
  CComPtr<IMediaSeeking> seeking;
  CNumberSource* source = nullptr;
  CAddTransform* transform = nullptr;
  CDoubleInPlace* inplace = nullptr;
  CRecordingRenderer* renderer = nullptr;

  // source -> transform -> in-place -> renderer; without a clock unless `clock`.
  explicit Chain(DWORD count, bool clock = false) {
    EXPECT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComPtr<IMediaControl>::From(graph.Get());
    events = CComPtr<IMediaEventEx>::From(graph.Get());
    seeking = CComPtr<IMediaSeeking>::From(graph.Get());
    source = CNumberSource::Create(count);
    transform = CAddTransform::Create();
    inplace = CDoubleInPlace::Create();
    renderer = CRecordingRenderer::Create();
    EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(transform, u"Transform"), S_OK);
    EXPECT_EQ(graph->AddFilter(inplace, u"InPlace"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer, u"Renderer"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(source->Out(), transform->In(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(transform->Out(), inplace->In(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(inplace->Out(), renderer->In(), nullptr), S_OK);
    if (!clock) {
      CComPtr<IMediaFilter> mf = CComPtr<IMediaFilter>::From(graph.Get());
      EXPECT_EQ(mf->SetSyncSource(nullptr), S_OK);
    }
  }
  ~Chain() {
    control->Stop();
    source->Release();
    transform->Release();
    inplace->Release();
    renderer->Release();
  }
  std::vector<DWORD> Expected(DWORD from, DWORD to) {
    std::vector<DWORD> v;
    for (DWORD i = from; i < to; ++i) v.push_back((i + 1000) * 2);
    return v;
  }
};

TEST(Graph, RunsToTheEndAndCompletesOnce) {
  Chain c(50);
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  LONG code = 0;
  ASSERT_EQ(c.events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  EXPECT_EQ(c.renderer->Numbers(), c.Expected(0, 50));
  EXPECT_TRUE(c.renderer->Taken().front().discontinuity);
  // Only one EC_COMPLETE reaches the application.
  LONG ev = 0;
  LONG_PTR a = 0, b = 0;
  while (c.events->GetEvent(&ev, &a, &b, 0) == S_OK) EXPECT_NE(ev, EC_COMPLETE);
}

TEST(Graph, CompleteWaitsForEveryRenderer) {
  // Two sources, two renderers: EC_COMPLETE only after both end.
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  auto* s1 = CNumberSource::Create(3);
  auto* s2 = CNumberSource::Create(300);
  auto* r1 = CRecordingRenderer::Create();
  auto* r2 = CRecordingRenderer::Create();
  g->AddFilter(s1, u"a");
  g->AddFilter(s2, u"b");
  g->AddFilter(r1, u"c");
  g->AddFilter(r2, u"d");
  ASSERT_EQ(g->ConnectDirect(s1->Out(), r1->In(), nullptr), S_OK);
  ASSERT_EQ(g->ConnectDirect(s2->Out(), r2->In(), nullptr), S_OK);
  CComPtr<IMediaFilter>::From(g.Get())->SetSyncSource(nullptr);
  auto control = CComPtr<IMediaControl>::From(g.Get());
  auto events = CComPtr<IMediaEventEx>::From(g.Get());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitEvent(events, EC_COMPLETE));
  EXPECT_EQ(r1->Numbers().size(), 3u);
  EXPECT_EQ(r2->Numbers().size(), 300u);
  control->Stop();
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{s1, s2, r1, r2}) f->Release();
}

TEST(Graph, AnUnconnectedRendererDoesNotHoldBackCompletion) {
  Chain c(5);
  CRecordingRenderer* idle = CRecordingRenderer::Create();
  ASSERT_EQ(c.graph->AddFilter(idle, u"Idle renderer"), S_OK);
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  LONG code = 0;
  EXPECT_EQ(c.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(c.renderer->Numbers(), c.Expected(0, 5));
  c.control->Stop();
  // Run again after Stop: it counts as complete again, once.
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  EXPECT_EQ(c.events->WaitForCompletion(10000, &code), S_OK);
  c.control->Stop();
  ASSERT_EQ(c.graph->RemoveFilter(idle), S_OK);
  idle->Release();
}

// The stop position moves while the source's thread fills buffers: the stream ends at the
// last stop set (and, under ThreadSanitizer, no access to the positions races).
TEST(Graph, StopPositionMovesWhileStreaming) {
  Chain c(1000000, true);  // on the clock: 25 samples a second
  auto seeking = Query<IMediaSeeking>(c.source->Out());
  ASSERT_TRUE(seeking);
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  ASSERT_TRUE(c.renderer->WaitRendered(5));
  for (int i = 0; i < 200; ++i) {
    LONGLONG stop = (900000 - i) * kFrame;
    ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  }
  const LONGLONG last = static_cast<LONGLONG>(c.renderer->Numbers().size()) + 10;
  LONGLONG stop = last * kFrame;
  ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  LONG code = 0;
  ASSERT_EQ(c.events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  for (DWORD n : c.renderer->Numbers()) ASSERT_LT(static_cast<LONGLONG>(n / 2 - 1000), last);
}

TEST(Graph, StateChangesInEveryOrder) {
  Chain c(1000000);
  struct Step {
    int op;  // 0 stop, 1 pause, 2 run
    OAFilterState want;
  };
  const std::vector<Step> steps = {{1, State_Paused}, {2, State_Running}, {1, State_Paused}, {0, State_Stopped},
                                   {2, State_Running}, {0, State_Stopped}, {0, State_Stopped}, {1, State_Paused},
                                   {1, State_Paused},  {2, State_Running}, {2, State_Running}, {0, State_Stopped}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    HRESULT hr = steps[i].op == 0 ? c.control->Stop() : steps[i].op == 1 ? c.control->Pause() : c.control->Run();
    ASSERT_TRUE(SUCCEEDED(hr));
    OAFilterState s = -1;
    ASSERT_EQ(c.control->GetState(INFINITE, &s), S_OK);
    EXPECT_EQ(s, steps[i].want);
    FILTER_STATE fs;
    for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{c.source, c.transform, c.inplace, c.renderer}) {
      f->GetState(0, &fs);
      EXPECT_EQ(fs, static_cast<FILTER_STATE>(steps[i].want));
    }
  }
}

TEST(Graph, PauseIsIntermediateUntilASampleArrives) {
  // A renderer alone (no source feeding it) cannot complete a pause.
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  auto* t = CAddTransform::Create();
  auto* r = CRecordingRenderer::Create();
  auto* s = CNumberSource::Create(5);
  g->AddFilter(s, u"s");
  g->AddFilter(t, u"t");
  g->AddFilter(r, u"r");
  ASSERT_EQ(g->ConnectDirect(s->Out(), t->In(), nullptr), S_OK);
  ASSERT_EQ(g->ConnectDirect(t->Out(), r->In(), nullptr), S_OK);
  // Break the chain at the source side: the transform's input is unconnected, so it
  // sends end of stream and the pause completes; a plain renderer without a peer does too.
  auto control = CComPtr<IMediaControl>::From(g.Get());
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  OAFilterState st;
  ASSERT_EQ(control->GetState(INFINITE, &st), S_OK);
  EXPECT_EQ(st, State_Paused);
  EXPECT_TRUE(r->HasSample()) << "paused: the first sample waits in the renderer";
  EXPECT_TRUE(r->Numbers().empty());
  control->Stop();

  // Renderer connected but fed by nobody: Pause stays intermediate within the time-out.
  CComPtr<IGraphBuilder> g2;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g2)), S_OK);
  auto* sink = CRecordingRenderer::Create();
  auto* idle = CNumberSource::Create(0);
  g2->AddFilter(idle, u"idle");
  g2->AddFilter(sink, u"sink");
  ASSERT_EQ(g2->ConnectDirect(idle->Out(), sink->In(), nullptr), S_OK);
  FILTER_STATE fs;
  ASSERT_EQ(sink->Pause(), S_OK);  // the renderer on its own: nothing comes
  EXPECT_EQ(sink->GetState(10, &fs), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(fs, State_Paused);
  ASSERT_EQ(sink->EndOfStream(), S_OK);
  EXPECT_EQ(sink->GetState(0, &fs), S_OK);
  sink->Stop();
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{s, t, r, sink, idle}) f->Release();
}

TEST(Graph, FlushInTheMiddleOfStreaming) {
  // On the clock the stream takes a while: seek back and forth while it plays.
  Chain c(30, /*clock=*/true);
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  ASSERT_TRUE(c.renderer->WaitRendered(2));
  LONGLONG start = 25 * kFrame;
  ASSERT_EQ(c.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  // What was drawn: 0..k from the first run, then 25..29 after the flush, which
  // starts with a discontinuity; nothing queued before the flush came through.
  auto taken = c.renderer->Taken();
  size_t restart = 0;
  for (size_t i = 1; i < taken.size(); ++i)
    if (taken[i].discontinuity) restart = i;
  ASSERT_GE(restart, 2u);
  for (size_t i = 0; i < restart; ++i) EXPECT_EQ(taken[i].number, (i + 1000) * 2);
  std::vector<DWORD> tail;
  for (size_t i = restart; i < taken.size(); ++i) tail.push_back(taken[i].number);
  EXPECT_EQ(tail, c.Expected(25, 30));
  EXPECT_EQ(taken[restart].start, 0);
}

TEST(Graph, SeekingPassesUpstreamThroughEveryFilter) {
  Chain c(100);
  DWORD caps = 0;
  ASSERT_EQ(c.seeking->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  LONGLONG duration = 0;
  ASSERT_EQ(c.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 100 * kFrame);
  EXPECT_EQ(c.seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(c.seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
  GUID format{};
  ASSERT_EQ(c.seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);

  LONGLONG start = 90 * kFrame;
  ASSERT_EQ(c.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  LONGLONG stop = 0;
  ASSERT_EQ(c.seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, 100 * kFrame);
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  EXPECT_EQ(c.renderer->Numbers(), c.Expected(90, 100));
  // Times start again at 0 after the seek; the current position is the media time.
  EXPECT_EQ(c.renderer->Taken().front().start, 0);
  LONGLONG current = 0;
  ASSERT_EQ(c.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 100 * kFrame);

  // A seek while running restarts the stream there and completes again.
  c.renderer->Clear();
  start = 95 * kFrame;
  ASSERT_EQ(c.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  EXPECT_EQ(c.renderer->Numbers(), c.Expected(95, 100));
  EXPECT_TRUE(c.renderer->Taken().front().discontinuity);

  double rate = 0;
  ASSERT_EQ(c.seeking->SetRate(2.0), S_OK);
  ASSERT_EQ(c.seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(c.seeking->SetRate(0.0), E_INVALIDARG);
}

TEST(Graph, RendererPresentsOnTheClock) {
  Chain c(5, /*clock=*/true);
  CComPtr<IReferenceClock> clock;
  ASSERT_EQ(CComPtr<IMediaFilter>::From(c.graph.Get())->GetSyncSource(&clock), S_OK);
  EXPECT_FALSE(clock) << "the clock is chosen at the first pause";
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  ASSERT_EQ(CComPtr<IMediaFilter>::From(c.graph.Get())->GetSyncSource(&clock), S_OK);
  ASSERT_TRUE(clock);
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  auto taken = c.renderer->Taken();
  ASSERT_EQ(taken.size(), 5u);
  // Each sample was drawn no earlier than its time (late >= 0) and quality messages
  // reached the transform upstream.
  for (auto& r : taken) EXPECT_GE(r.late, 0);
  EXPECT_GE(c.transform->qualityMessages_.load(), 5);
  EXPECT_EQ(c.renderer->FramesDrawn(), 5);
}

TEST(Graph, StopWhileASinkHoldsEveryBuffer) {
  for (LONG buffers : {1, 3}) {
    SCOPED_TRACE(buffers);
    CComPtr<IGraphBuilder> g;
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
    auto* s = CNumberSource::Create(1000000, 1);
    auto* sink = CHoldingSink::Create(buffers);
    g->AddFilter(s, u"s");
    g->AddFilter(sink, u"sink");
    ASSERT_EQ(g->ConnectDirect(s->Out(), sink->In(), nullptr), S_OK);
    // The sink's requirements decided the count.
    ALLOCATOR_PROPERTIES p{};
    ASSERT_EQ(s->Stream()->Allocator()->GetProperties(&p), S_OK);
    EXPECT_EQ(p.cBuffers, buffers);
    auto control = CComPtr<IMediaControl>::From(g.Get());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitHeld(static_cast<size_t>(buffers)));
    // The source now waits for a buffer; Stop must not wait for the sink.
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(sink->Held(), static_cast<size_t>(buffers));
    sink->ReleaseAll();
    // And the graph streams again afterwards.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitHeld(static_cast<size_t>(buffers)));
    ASSERT_EQ(control->Stop(), S_OK);
    sink->ReleaseAll();
    s->Release();
    sink->Release();
  }
}

TEST(Graph, NamesAndMembership) {
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  auto* a = CRecordingRenderer::Create();
  auto* b = CRecordingRenderer::Create();
  auto* s = CNumberSource::Create(1);
  EXPECT_EQ(g->AddFilter(a, u"Video Renderer"), S_OK);
  EXPECT_EQ(g->AddFilter(b, u"Video Renderer"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(g->AddFilter(a, u"Again"), VFW_E_DUPLICATE_NAME);
  CComPtr<IBaseFilter> found;
  ASSERT_EQ(g->FindFilterByName(u"Video Renderer 0001", &found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b));
  FILTER_INFO info{};
  ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Video Renderer 0001");
  info.pGraph->Release();
  CComPtr<IBaseFilter> none;
  EXPECT_EQ(g->FindFilterByName(u"nobody", &none), VFW_E_NOT_FOUND);
  // A filter outside the graph cannot be connected through it.
  EXPECT_EQ(g->ConnectDirect(s->Out(), a->In(), nullptr), VFW_E_NOT_IN_GRAPH);
  g->AddFilter(s, u"src");
  ASSERT_EQ(g->ConnectDirect(s->Out(), a->In(), nullptr), S_OK);
  EXPECT_EQ(g->ConnectDirect(s->Out(), b->In(), nullptr), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(g->Reconnect(a->In()), S_OK);
  EXPECT_TRUE(a->InputPin()->IsConnected());
  // Enumeration, removal (which disconnects).
  CComPtr<IEnumFilters> e;
  ASSERT_EQ(g->EnumFilters(&e), S_OK);
  IBaseFilter* list[4] = {};
  ULONG got = 0;
  EXPECT_EQ(e->Next(4, list, &got), S_FALSE);
  EXPECT_EQ(got, 3u);
  for (ULONG i = 0; i < got; ++i) list[i]->Release();
  ASSERT_EQ(g->RemoveFilter(a), S_OK);
  EXPECT_FALSE(a->InputPin()->IsConnected());
  EXPECT_EQ(g->RemoveFilter(a), VFW_E_NOT_FOUND);
  EXPECT_EQ(a->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  a->Release();
  b->Release();
  s->Release();
}

TEST(Graph, EventsQueueAndDefaultHandling) {
  Chain c(2);
  // A window of this thread: the graph posts to it, PeekMessage takes what was posted.
  HWND window = pel::CreateMessageWindow("GraphEvents", "", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  ASSERT_NE(window, nullptr);
  auto posted = [&] {
    std::vector<MSG> v;
    MSG m{};
    while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) v.push_back(m);
    return v;
  };
  ASSERT_EQ(c.events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), WM_APP + 1, 77), S_OK);
  auto sink = CComPtr<IMediaEventSink>::From(c.graph.Get());
  ASSERT_TRUE(WaitEvent(c.events, EC_CLOCK_CHANGED, nullptr, 0));  // from choosing no clock
  ASSERT_EQ(sink->Notify(EC_USERABORT, 0, 0), S_OK);
  ASSERT_EQ(sink->Notify(EC_REPAINT, 0, 0), S_OK);
  ASSERT_EQ(sink->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  LONG code;
  LONG_PTR a, b;
  for (LONG want : {EC_USERABORT, EC_REPAINT, EC_ERRORABORT}) {
    ASSERT_EQ(c.events->GetEvent(&code, &a, &b, 0), S_OK);
    EXPECT_EQ(code, want);
  }
  EXPECT_EQ(a, E_FAIL);
  EXPECT_EQ(c.events->GetEvent(&code, &a, &b, 0), E_ABORT);
  {
    const std::vector<MSG> got = posted();
    ASSERT_EQ(got.size(), 3u) << "one message per queued event";
    for (const MSG& m : got) {
      EXPECT_EQ(m.hwnd, window);
      EXPECT_EQ(m.message, WM_APP + 1);
      EXPECT_EQ(m.wParam, 0u);
      EXPECT_EQ(m.lParam, 77);
    }
  }
  // Without default handling each renderer's EC_COMPLETE arrives as it is.
  ASSERT_EQ(c.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  LONG_PTR p1 = 0;
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE, &p1));
  EXPECT_EQ(p1, S_OK);
  // No window, no messages.
  c.events->SetNotifyWindow(0, 0, 0);
  posted();
  ASSERT_EQ(sink->Notify(EC_REPAINT, 0, 0), S_OK);
  EXPECT_TRUE(posted().empty());
  // Not running: WaitForCompletion refuses.
  c.control->Stop();
  EXPECT_EQ(c.events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
  DestroyWindow(window);
}

// The graph's event handle is a kernel event: set while events wait, clear once they are
// taken, and any thread may wait on it with WaitForSingleObject.
TEST(Graph, EventHandleIsAWaitableKernelEvent) {
  Chain c(3);
  OAEVENT handle = 0;
  ASSERT_EQ(c.events->GetEventHandle(&handle), S_OK);
  HANDLE event = reinterpret_cast<HANDLE>(handle);
  ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "EC_CLOCK_CHANGED waits; error " << GetLastError();
  LONG code;
  LONG_PTR a, b;
  while (c.events->GetEvent(&code, &a, &b, 0) == S_OK) {
  }
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0); });
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  waiter.join();
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
}

TEST(Graph, DroppedSamplesRaiseOneQualityChange) {
  Chain c(10);
  c.transform->drop_ = true;
  ASSERT_TRUE(SUCCEEDED(c.control->Run()));
  int quality = 0;
  for (;;) {
    LONG code;
    LONG_PTR a, b;
    ASSERT_EQ(c.events->GetEvent(&code, &a, &b, 20000), S_OK);
    if (code == EC_QUALITY_CHANGE) ++quality;
    if (code == EC_COMPLETE) break;
  }
  EXPECT_EQ(quality, 1);
  EXPECT_EQ(c.renderer->Numbers().size(), 5u);
}

}  // namespace

namespace {

TEST(Graph, AllocatorsAreAgreedAlongTheChain) {
  Chain c(3);
  // The transform's output and the in-place filter's both end in one allocator that
  // the renderer also knows: the in-place filter passes samples without copying.
  IMemAllocator* transformOut = c.transform->OutputPin()->Allocator();
  ASSERT_NE(transformOut, nullptr);
  EXPECT_EQ(c.inplace->InputPin()->Allocator(), transformOut);
  EXPECT_EQ(c.inplace->OutputPin()->Allocator(), transformOut);
  EXPECT_EQ(c.renderer->InputPin()->Allocator(), transformOut);
  EXPECT_FALSE(c.inplace->UsingDifferentAllocators());
  // The source's allocator is a different one, sized by the source.
  IMemAllocator* sourceOut = c.source->Stream()->Allocator();
  EXPECT_NE(sourceOut, transformOut);
  ALLOCATOR_PROPERTIES p{};
  ASSERT_EQ(sourceOut->GetProperties(&p), S_OK);
  EXPECT_EQ(p.cBuffers, 2);
  EXPECT_GE(p.cbBuffer, 4);
  // Disconnecting gives the allocators up.
  c.graph->Disconnect(c.inplace->Out());
  c.graph->Disconnect(c.renderer->In());
  EXPECT_EQ(c.inplace->OutputPin()->Allocator(), nullptr);
  EXPECT_EQ(c.renderer->InputPin()->Allocator(), nullptr);
}

// With PELORIN_DEBUG=+dshow a refused connection and a dropped sample leave a line each.
TEST(Graph, RefusedConnectionsAndDroppedSamplesAreTraced) {
  const char* root = std::getenv("PELORIN_ROOT");
  const std::string log = std::string(root ? root : "/tmp") + "/dshow-trace.log";
  std::remove(log.c_str());
  setenv("PELORIN_DEBUG_LOG", log.c_str(), 1);
  setenv("PELORIN_DEBUG", "+dshow", 1);
  pel::ResetTraceChannels();
  {
    CComPtr<IGraphBuilder> g;
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
    auto* s = CNumberSource::Create(1);
    auto* t = CAddTransform::Create();
    g->AddFilter(s, u"s");
    g->AddFilter(t, u"t");
    CMediaType audio(MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_PCM);
    audio.SetFormatType(&FORMAT_None);
    EXPECT_TRUE(FAILED(g->ConnectDirect(s->Out(), t->In(), &audio)));
    s->Release();
    t->Release();
  }
  {
    Chain c(4);
    c.transform->drop_ = true;
    ASSERT_TRUE(SUCCEEDED(c.control->Run()));
    ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  }
  unsetenv("PELORIN_DEBUG");
  unsetenv("PELORIN_DEBUG_LOG");
  pel::ResetTraceChannels();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("pelorin:dshow:"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("connection refused"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("sample dropped"), std::string::npos) << text.str();
}

TEST(Graph, ConnectionRefusesWhatDoesNotFit) {
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  auto* s = CNumberSource::Create(1);
  auto* t = CAddTransform::Create();
  auto* r = CRecordingRenderer::Create();
  g->AddFilter(s, u"s");
  g->AddFilter(t, u"t");
  g->AddFilter(r, u"r");
  // Output before input of the transform: it has no types yet.
  EXPECT_TRUE(FAILED(g->ConnectDirect(t->Out(), r->In(), nullptr)));
  // A type the receiver refuses.
  CMediaType audio(MEDIATYPE_Audio);
  audio.SetSubtype(&MEDIASUBTYPE_PCM);
  audio.SetFormatType(&FORMAT_None);
  EXPECT_TRUE(FAILED(g->ConnectDirect(s->Out(), t->In(), &audio)));
  EXPECT_FALSE(t->InputPin()->IsConnected());
  EXPECT_FALSE(s->Stream()->IsConnected());
  // Wrong directions.
  EXPECT_EQ(g->ConnectDirect(t->In(), s->Out(), nullptr), VFW_E_INVALID_DIRECTION);
  // A partial type that matches is completed from the pins' own types.
  CMediaType partial;
  partial.majortype = MEDIATYPE_Video;
  ASSERT_EQ(g->ConnectDirect(s->Out(), t->In(), &partial), S_OK);
  CMediaType agreed;
  ASSERT_EQ(t->In()->ConnectionMediaType(&agreed), S_OK);
  EXPECT_EQ(agreed.subtype, kSubtypeNumbers);
  // Not while running.
  auto control = CComPtr<IMediaControl>::From(g.Get());
  CComPtr<IMediaFilter>::From(g.Get())->SetSyncSource(nullptr);
  control->Pause();
  EXPECT_EQ(g->ConnectDirect(t->Out(), r->In(), nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(t->In()->Disconnect(), VFW_E_NOT_STOPPED);
  control->Stop();
  ASSERT_EQ(g->ConnectDirect(t->Out(), r->In(), nullptr), S_OK);
  // Pin enumeration and lookup by id.
  CComPtr<IPin> found;
  ASSERT_EQ(t->FindPin(u"XForm Out", &found), S_OK);
  EXPECT_EQ(found.Get(), t->Out());
  CComPtr<IPin> none;
  EXPECT_EQ(t->FindPin(u"nothing", &none), VFW_E_NOT_FOUND);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(t->Out()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mts[2] = {};
  ULONG got = 0;
  EXPECT_EQ(types->Next(2, mts, &got), S_FALSE);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(mts[0]->subtype, kSubtypeNumbers);
  DeleteMediaType(mts[0]);
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{s, t, r}) f->Release();
}

}  // namespace

namespace {

// A sink on the rendered-input-pin base: it only counts samples.
class CCountingSink : public CBaseFilter {
 public:
  static CCountingSink* Create() {
    auto* f = new CCountingSink();
    f->NonDelegatingAddRef();
    return f;
  }
  ~CCountingSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  std::atomic<int> received{0};

 private:
  class Pin : public CRenderedInputPin {
   public:
    Pin(CCountingSink* f, HRESULT* hr) : CRenderedInputPin("count", f, &f->lock_, hr, u"Input"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT ReceiveCanBlock() override { return S_FALSE; }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr == S_OK) ++f_->received;
      return hr;
    }
    CCountingSink* f_;
  };
  CCountingSink() : CBaseFilter("counting sink", nullptr, &lock_, GUID_NULL) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  CCritSec lock_;
  Pin* pin_;
};

TEST(Graph, RenderedInputPinCompletesOnlyWhenRunning) {
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  auto* s = CNumberSource::Create(4);
  auto* sink = CCountingSink::Create();
  g->AddFilter(s, u"s");
  g->AddFilter(sink, u"sink");
  ASSERT_EQ(g->ConnectDirect(s->Out(), sink->In(), nullptr), S_OK);
  CComPtr<IMediaFilter>::From(g.Get())->SetSyncSource(nullptr);
  auto control = CComPtr<IMediaControl>::From(g.Get());
  auto events = CComPtr<IMediaEventEx>::From(g.Get());
  ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  // Paused, the source runs to its end (the sink does not block), but the end is only
  // reported once the graph runs.
  ASSERT_EQ(control->Pause(), S_OK);
  for (int i = 0; i < 20000 && sink->received < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(sink->received.load(), 4);
  LONG code;
  LONG_PTR a, b;
  while (events->GetEvent(&code, &a, &b, 0) == S_OK) EXPECT_NE(code, EC_COMPLETE);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitEvent(events, EC_COMPLETE));
  EXPECT_EQ(events->GetEvent(&code, &a, &b, 0), E_ABORT) << "only once";
  control->Stop();
  s->Release();
  sink->Release();
}

}  // namespace

namespace {


TEST(Graph, AFailedPauseLeavesEveryFilterStopped) {
  // A source with two streams whose second cannot start: the first stream's thread,
  // already started, must not be left running.
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  auto* s = CNumberSource::Create(1000000);
  HRESULT hr = S_OK;
  auto* second = new CNumberStream(s, &hr, 1000000, 2);
  auto* sink1 = CHoldingSink::Create(2);
  auto* sink2 = CHoldingSink::Create(2);
  g->AddFilter(s, u"s");
  g->AddFilter(sink1, u"sink1");
  g->AddFilter(sink2, u"sink2");
  ASSERT_EQ(g->ConnectDirect(s->Out(), sink1->In(), nullptr), S_OK);
  ASSERT_EQ(g->ConnectDirect(second, sink2->In(), nullptr), S_OK);
  // Without buffers the second stream's allocator cannot commit.
  ALLOCATOR_PROPERTIES zero{0, 0, 1, 0}, got{};
  ASSERT_EQ(second->Allocator()->SetProperties(&zero, &got), S_OK);
  auto control = CComPtr<IMediaControl>::From(g.Get());
  EXPECT_TRUE(FAILED(control->Pause()));
  OAFilterState st;
  ASSERT_EQ(control->GetState(0, &st), S_OK);
  EXPECT_EQ(st, State_Stopped);
  FILTER_STATE fs;
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{s, sink1, sink2}) {
    f->GetState(0, &fs);
    EXPECT_EQ(fs, State_Stopped);
  }
  EXPECT_FALSE(s->Stream()->ThreadExists()) << "the first stream's thread was left running";
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{s, sink1, sink2}) f->Release();
}

}  // namespace

namespace {

TEST(Graph, GetStateAnswersIntermediateUntilTheRendererHasASample) {
  Chain c(5);
  CAMEvent gate(true);
  c.source->Stream()->gate = &gate;
  EXPECT_EQ(c.control->Pause(), S_FALSE) << "the change completes later";
  OAFilterState st = -1;
  EXPECT_EQ(c.control->GetState(10, &st), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(st, State_Paused);
  gate.Set();
  EXPECT_EQ(c.control->GetState(INFINITE, &st), S_OK);
  EXPECT_EQ(st, State_Paused);
  EXPECT_TRUE(c.renderer->HasSample());
  // Running from there completes; stopping and pausing again waits again.
  ASSERT_EQ(c.control->Run(), S_OK) << "the pause had completed";
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  EXPECT_EQ(c.renderer->Numbers(), c.Expected(0, 5));
  ASSERT_EQ(c.control->Stop(), S_OK);
  gate.Reset();
  EXPECT_EQ(c.control->Pause(), S_FALSE);
  EXPECT_EQ(c.control->GetState(0, &st), VFW_S_STATE_INTERMEDIATE);
  gate.Set();
  EXPECT_EQ(c.control->GetState(INFINITE, &st), S_OK);
}

TEST(Graph, RunAnswersFalseWhileItsPauseIsIntermediate) {
  Chain c(5);
  CAMEvent gate(true);
  c.source->Stream()->gate = &gate;
  EXPECT_EQ(c.control->Run(), S_FALSE) << "no sample has reached the renderer";
  OAFilterState st = -1;
  EXPECT_EQ(c.control->GetState(10, &st), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(st, State_Running);
  gate.Set();
  EXPECT_EQ(c.control->GetState(INFINITE, &st), S_OK);
  EXPECT_EQ(st, State_Running);
  ASSERT_TRUE(WaitEvent(c.events, EC_COMPLETE));
  EXPECT_EQ(c.renderer->Numbers(), c.Expected(0, 5));
  EXPECT_EQ(c.control->Run(), S_OK) << "already running";
  // Paused and complete first: Run answers S_OK at once.
  ASSERT_EQ(c.control->Stop(), S_OK);
  ASSERT_TRUE(SUCCEEDED(c.control->Pause()));
  ASSERT_EQ(c.control->GetState(INFINITE, &st), S_OK);
  EXPECT_EQ(c.control->Run(), S_OK);
}

}  // namespace

namespace {

TEST(Graph, ASampleCarryingANewTypeChangesOrStopsTheStream) {
  // The transform's input refuses a sample of another subtype, stops with a run-time
  // error and tells the graph. (An empty source: nothing else streams meanwhile.)
  Chain c(0);
  ASSERT_TRUE(SUCCEEDED(c.control->Pause()));
  CMemAllocator* a = CMemAllocator::Create();
  ALLOCATOR_PROPERTIES want{1, 4, 1, 0}, got{};
  a->SetProperties(&want, &got);
  a->Commit();
  IMediaSample* s = nullptr;
  ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  CMediaType other(MEDIATYPE_Video);
  other.SetSubtype(&MEDIASUBTYPE_YUY2);
  s->SetMediaType(&other);
  CComPtr<IMemInputPin> in = CComPtr<IMemInputPin>::From(c.transform->In());
  EXPECT_EQ(in->Receive(s), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(in->Receive(s), VFW_E_RUNTIME_ERROR) << "refused until the stream is flushed or stopped";
  ASSERT_TRUE(WaitEvent(c.events, EC_ERRORABORT));
  // A pin that accepts the new type takes it on from that sample.
  auto* sink = CHoldingSink::Create(1);
  ASSERT_EQ(sink->Pause(), S_OK);
  CComPtr<IMemInputPin> sinkIn = CComPtr<IMemInputPin>::From(sink->In());
  EXPECT_EQ(sinkIn->Receive(s), S_OK);
  EXPECT_EQ(sink->GetPin(0)->CurrentMediaType().subtype, MEDIASUBTYPE_YUY2);
  sink->Stop();
  sink->ReleaseAll();
  sink->Release();
  s->Release();
  a->Decommit();
  a->Release();
}

}  // namespace
