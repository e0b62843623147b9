// The application engine object's tree: the TV graph and channel manager objects it makes
// with itself, handed out as the same objects with a reference each, the links its engine
// objects reach each other by, and objects a client keeps after the engine has gone.
#include "tvengine/play_graph_obj.h"
#include "tvengine/tune_objects.h"
#include "tvengine/tv_graph_obj.h"

#include "tvengine/tests/tv_fixture.h"

namespace {

using namespace tvgraphtest;

ULONG Refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST_F(TVGraphTest, TheEngineObjectHandsOutItsSubObjects) {
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(CreateObject<CAppEngineObj>(IAppEngine2::kIid, reinterpret_cast<void**>(&app)), S_OK);
  auto* obj = static_cast<CAppEngineObj*>(app.Get());
  EXPECT_EQ(app->get_TVGraph(nullptr), E_POINTER);
  EXPECT_EQ(app->get_ChannelManager(nullptr), E_POINTER);
  EXPECT_EQ(app->get_PlayGraph(nullptr), E_POINTER);

  CComPtr<ITVGraph2> tv1, tv2;
  ASSERT_EQ(app->get_TVGraph(&tv1), S_OK);
  ASSERT_TRUE(tv1);
  const ULONG held = Refs(tv1);
  ASSERT_EQ(app->get_TVGraph(&tv2), S_OK);
  EXPECT_EQ(tv1.Get(), tv2.Get());
  EXPECT_EQ(Refs(tv1), held + 1);
  CComPtr<IChannelManager2> c1, c2;
  ASSERT_EQ(app->get_ChannelManager(&c1), S_OK);
  ASSERT_EQ(app->get_ChannelManager(&c2), S_OK);
  ASSERT_TRUE(c1);
  EXPECT_EQ(c1.Get(), c2.Get());
  CComPtr<IPlayGraph2> p1, p2;
  ASSERT_EQ(app->get_PlayGraph(&p1), S_OK);
  ASSERT_EQ(app->get_PlayGraph(&p2), S_OK);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1.Get(), p2.Get());

  // The engine objects reach each other through the engine's links.
  EngineLinks& links = obj->Engine().Links();
  EXPECT_EQ(links.tv, &static_cast<CTVGraphObj*>(tv1.Get())->Engine());
  EXPECT_EQ(links.channels, &static_cast<CChManagerObj*>(c1.Get())->Engine());
  EXPECT_EQ(links.play, &static_cast<CPlayGraphObj*>(p1.Get())->Engine());
  EXPECT_EQ(links.display, obj->Display());
  EXPECT_NE(links.display, nullptr);

  // Released first, the engine leaves the objects a client holds working on their own.
  tv2.Release();
  c2.Release();
  p2.Release();
  app.Release();
  EXPECT_EQ(tv1->Stop2(), 2) << "a TV graph of its own, not built";
  ENABLE_FLAGS_TV flags{};
  EXPECT_EQ(tv1->get_EnableFlags(&flags), S_OK);
  CComPtr<ITVAutoTune2> scan;
  EXPECT_EQ(tv1->get_TVAutoTune(&scan), S_OK);
  EXPECT_TRUE(scan);
  LONG index = -1;
  EXPECT_EQ(c1->get_PresetIndex(&index), S_OK);
  // The play graph too, on an engine of its own: nothing to play, a live pause finds no
  // live picture, its state answers.
  EXPECT_EQ(p1->Start2(), 5);
  EXPECT_EQ(p1->Pause2(), 5);
  PlayGraphState state{};
  EXPECT_EQ(p1->get_State(&state), S_OK);
  EXPECT_EQ(p1->Stop2(), 5);
}

TEST_F(TVGraphTest, TheEngineObjectPreviewsThroughItsOwnDisplay) {
  Cards({"mini"});
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(CreateObject<CAppEngineObj>(IAppEngine2::kIid, reinterpret_cast<void**>(&app)), S_OK);
  auto* obj = static_cast<CAppEngineObj*>(app.Get());
  CComPtr<ITVGraph2> tv;
  ASSERT_EQ(app->get_TVGraph(&tv), S_OK);
  ASSERT_EQ(app->SetVideoOwnerWindow2(static_cast<LONG>(window_->winId())), S_OK);
  WriteTable(kTable);
  CLiveTVGraph& graph = static_cast<CTVGraphObj*>(tv.Get())->Engine();
  graph.Initialize(TablePath());
  ASSERT_EQ(tv->Start2(), S_OK);
  EXPECT_EQ(obj->Engine().ActiveSource(), kActiveLiveTV);
  CComPtr<IGraphBuilder> g;
  ASSERT_EQ(graph.Graph()->QueryInterface(IGraphBuilder::kIid, reinterpret_cast<void**>(&g)), S_OK);
  CComPtr<IVideoRendererControl> renderer;
  ASSERT_EQ(obj->Display()->FindRenderer(g, &renderer), S_OK);
  EXPECT_TRUE(PumpUntil([&] {
    DWORD n = 0;
    renderer->GetFrameCount(&n);
    return n >= 2;
  }));
  ENABLE_FLAGS_TV flags{};
  ASSERT_EQ(tv->get_EnableFlags(&flags), S_OK);
  EXPECT_NE(flags & Bit(EFT_Channel), 0u);
  EXPECT_EQ(app->Finalize2(), S_OK);
  EXPECT_EQ(graph.Graph(), nullptr) << "taken down with the engine";
}

}  // namespace
