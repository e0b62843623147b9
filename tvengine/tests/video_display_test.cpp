// The video display with the suite's renderer and the simulated cards: graphs rendered
// into the owner window (again on a graph that has the renderer already), overlays that
// follow only a visible owner, the live picture shown and hidden with its sound on the
// simulated mixer, still series from the right graph, and graphs let go.
#include "tvengine/tests/tv_fixture.h"

#include "engine/graph/graph_helpers.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/hw/sim_filters.h"

#include <filesystem>

namespace {

using namespace tvgraphtest;
namespace fs = std::filesystem;

class VideoDisplay : public TVGraphTest {
 protected:
  // A second graph of its own: a simulated card's capture filter rendered by the display
  // without a pin category (as the play graph's sources are).
  void MakeOtherGraph(const char* model, const char16_t* name) {
    other_ = std::make_shared<CSimCard>(*pel::hw::FindCardModel(model), 0, 9);
    ASSERT_EQ(CFilterGraph::Create(IGraphBuilder::kIid, reinterpret_cast<void**>(&graph_)), S_OK);
    ASSERT_EQ(pel::CreateCaptureGraphBuilder(ICaptureGraphBuilder2::kIid, reinterpret_cast<void**>(&builder_)), S_OK);
    ASSERT_EQ(builder_->SetFiltergraph(graph_), S_OK);
    ASSERT_EQ(pel::hw::CreateCaptureFilter(other_, IBaseFilter::kIid, reinterpret_cast<void**>(&source_)), S_OK);
    ASSERT_EQ(graph_->AddFilter(source_, name), S_OK);
  }
  void TearDown() override {
    if (graph_) {
      CComPtr<IMediaControl> mc;
      graph_->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&mc));
      if (mc) mc->Stop();
      if (display_) display_->Detach(graph_);
    }
    source_.Release();
    builder_.Release();
    graph_.Release();
    TVGraphTest::TearDown();
  }
  int Renderers(IGraphBuilder* g) {
    CComPtr<IEnumFilters> e;
    g->EnumFilters(&e);
    IBaseFilter* f = nullptr;
    int n = 0;
    while (e->Next(1, &f, nullptr) == S_OK) {
      CLSID c{};
      f->GetClassID(&c);
      n += c == CLSID_VelmoraVideoRenderer2;
      f->Release();
    }
    return n;
  }
  std::shared_ptr<CSimCard> other_;
  CComPtr<IGraphBuilder> graph_;
  CComPtr<ICaptureGraphBuilder2> builder_;
  CComPtr<IBaseFilter> source_;
};

TEST_F(VideoDisplay, RenderingAgainReusesTheRendererAndConnectsTheFirstOutputItTakes) {
  Cards({"mini"});
  Make();
  MakeOtherGraph("1000TV", u"Other Source");
  EXPECT_EQ(display_->Render(nullptr, graph_, source_, nullptr, nullptr, nullptr, nullptr), 7);
  EXPECT_EQ(display_->Render(builder_, graph_, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(display_->Render(builder_, graph_, source_, nullptr, nullptr, nullptr, nullptr), S_OK) << round;
    EXPECT_EQ(Renderers(graph_), 1) << round;
    // Of the card's three outputs (video, sound, program stream) the first, the video.
    CComPtr<IPin> to;
    IPin* video = GetOutPin(source_, 0);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->ConnectedTo(&to), S_OK) << round;
    PIN_INFO info{};
    to->QueryPinInfo(&info);
    CLSID c{};
    info.pFilter->GetClassID(&c);
    info.pFilter->Release();
    EXPECT_EQ(c, CLSID_VelmoraVideoRenderer2);
    CComPtr<IPin> audio;
    EXPECT_NE(GetOutPin(source_, 1)->ConnectedTo(&audio), S_OK);
  }
  EXPECT_EQ(display_->TrackedGraphs(), 1u);
  CComPtr<IVideoRendererControl> control;
  ASSERT_EQ(display_->FindRenderer(graph_, &control), S_OK);
  CComPtr<IMediaControl> mc;
  graph_->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&mc));
  ASSERT_EQ(SetGraphState(mc, State_Running), S_OK);
  EXPECT_TRUE(PumpUntil([&] {
    DWORD n = 0;
    control->GetFrameCount(&n);
    return n >= 3;
  }));

  // Let go: the renderer stops drawing into the window and the graph is no longer tracked.
  display_->Detach(graph_);
  BOOL enabled = TRUE;
  control->GetDisplayEnabled(&enabled);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(display_->TrackedGraphs(), 0u);
}

TEST_F(VideoDisplay, OverlaysFollowOnlyAVisibleOwner) {
  Cards({"mini"});
  Make();
  QWidget parent;
  parent.resize(400, 300);
  auto* child = new QWidget(&parent);
  child->setGeometry(10, 20, 200, 150);
  parent.show();
  Pump(20);
  display_->SetOwnerWindow(static_cast<LONG>(child->winId()));
  const RECT placed = display_->RecordedRect();
  EXPECT_EQ(placed.right - placed.left, 200);
  EXPECT_EQ(placed.bottom - placed.top, 150);

  struct Case {
    const char* what;
    bool parentHidden, childHidden;
    bool recorded;
  } cases[] = {{"parent hidden", true, false, false},
               {"owner hidden", false, true, false},
               {"both shown again", false, false, true}};
  for (const auto& c : cases) {
    parent.setVisible(!c.parentHidden);
    child->setVisible(!c.childHidden);
    display_->Tick();
    const RECT r = display_->RecordedRect();
    EXPECT_EQ(r.right - r.left != 0, c.recorded) << c.what;
  }
  // A move is followed on the next tick.
  child->move(30, 40);
  display_->Tick();
  const RECT moved = display_->RecordedRect();
  EXPECT_EQ(moved.left - placed.left, 20);
  EXPECT_EQ(moved.top - placed.top, 20);

  // A second owner replaces the first one.
  display_->SetOwnerWindow(static_cast<LONG>(window_->winId()));
  EXPECT_EQ(display_->OwnerWindow(), static_cast<LONG>(window_->winId()));
  display_->ClearOwnerWindow();
  EXPECT_EQ(display_->OwnerWindow(), 0);
}

TEST_F(VideoDisplay, HidingTheLivePictureMutesItsSoundEvenWithoutAWindow) {
  Cards({"mini"});
  Make();
  ASSERT_EQ(engine_->Mixer().Initialize3("PELORIN Simulated Mixer", "Line In", 1500), 0u);
  CMixerControlObj* master = engine_->Mixer().MasterVolumeControl();
  CMixerControlObj* line = engine_->Mixer().SelectedSpeaker();
  ASSERT_TRUE(master && line);
  display_->ClearOwnerWindow();
  for (bool show : {false, true, false}) {
    display_->ShowVideo(show);
    bool muted = show;
    EXPECT_EQ(master->GetMute(muted), 0u);
    EXPECT_EQ(muted, !show);
    muted = show;
    EXPECT_EQ(line->GetMute(muted), 0u);
    EXPECT_EQ(muted, !show);
    EXPECT_EQ(display_->ShowFlag(), show);
  }
}

TEST_F(VideoDisplay, StillSeriesComeFromTheLiveGraphOnlyWhileItIsShown) {
  Cards({"mini"});
  Make();
  Init();
  ASSERT_EQ(tv_->Start2(), 0);
  MakeOtherGraph("1500TV", u"Playback Source");
  ASSERT_EQ(display_->Render(builder_, graph_, source_, nullptr, nullptr, nullptr, nullptr), S_OK);
  CComPtr<IMediaControl> mc;
  graph_->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&mc));
  ASSERT_EQ(SetGraphState(mc, State_Running), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Frames() >= 2; }));

  const fs::path folder = pel::testkit::RootPath("stills");
  fs::create_directories(folder);
  struct Case {
    bool show;
    const char* prefix;
    const char* station;  // the picture's source
  } cases[] = {{true, "live", "live"}, {false, "other", "other"}};
  for (const auto& c : cases) {
    display_->ShowVideo(c.show);
    display_->StartSnapshotSeries((folder / c.prefix).string(), 1, 0);
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(folder / (std::string(c.prefix) + "001.BMP")); })) << c.prefix;
  }
  // The live graph's picture is 640 x 480 (its preview format), the other card's 720 x 480.
  QImage live(QString::fromStdString((folder / "live001.BMP").string()));
  QImage other(QString::fromStdString((folder / "other001.BMP").string()));
  EXPECT_EQ(live.width(), 640);
  EXPECT_EQ(other.width(), 720);
}

}  // namespace
