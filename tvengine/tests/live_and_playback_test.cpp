// Live TV and playback in one application engine object: a recording played while the
// preview runs takes the owner window (the preview pauses and hides), and the end of the
// playback brings the live picture back. Both graphs render through the engine's video
// display; the clip is made by ffmpeg.
#include "tvengine/play_graph_obj.h"
#include "tvengine/tv_graph_obj.h"

#include "platform/media/media_filters.h"
#include "tvengine/tests/tv_fixture.h"

#include <filesystem>

namespace {

using namespace tvgraphtest;

class LiveAndPlayback : public TVGraphTest {
 protected:
  void SetUp() override {
    TVGraphTest::SetUp();
    static const bool modules = [] {
      EXPECT_EQ(pel::RegisterMediaFileTypes(), S_OK);
      for (const char* m : {PEL_MUXLAB_MODULE, PEL_SHIFTFILE_MODULE, PEL_MEDIA_MODULE})
        EXPECT_EQ(pel::RegisterModule(m), S_OK) << m;
      return true;
    }();
    (void)modules;
  }
  static std::string MakeClip() {
    const std::string path = pel::testkit::RootPath("clip.mpg");
    const auto r = pel::testkit::RunProgram(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=352x240:rate=30000/1001",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "mpeg2video", "-b:v", "2M",
         "-c:a", "mp2", "-f", "vob", path});
    return r.exitCode == 0 ? path : std::string();
  }
  static DWORD FramesOf(CEngineVideoDisplay& display, IGraphBuilder* graph) {
    CComPtr<IVideoRendererControl> c;
    DWORD n = 0;
    if (graph && SUCCEEDED(display.FindRenderer(graph, &c)) && c) c->GetFrameCount(&n);
    return n;
  }
  static OAFilterState StateOf(IFilterGraph* graph) {
    CComPtr<IMediaControl> mc;
    OAFilterState s = -1;
    if (graph && SUCCEEDED(graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&mc)))) mc->GetState(1000, &s);
    return s;
  }
  static BOOL Shown(CEngineVideoDisplay& display, IGraphBuilder* graph) {
    CComPtr<IVideoRendererControl> c;
    BOOL on = FALSE;
    if (graph && SUCCEEDED(display.FindRenderer(graph, &c)) && c) c->GetDisplayEnabled(&on);
    return on;
  }
};

TEST_F(LiveAndPlayback, PlaybackTakesTheWindowAndItsEndBringsLiveTVBack) {
  const std::string clip = MakeClip();
  ASSERT_FALSE(clip.empty());
  Cards({"mini"});
  CComPtr<IAppEngine2> app;
  ASSERT_EQ(CreateObject<CAppEngineObj>(IAppEngine2::kIid, reinterpret_cast<void**>(&app)), S_OK);
  auto* obj = static_cast<CAppEngineObj*>(app.Get());
  CEngineVideoDisplay& display = *obj->Display();
  display.Start();
  ASSERT_EQ(app->SetVideoOwnerWindow2(static_cast<LONG>(window_->winId())), S_OK);
  CComPtr<ITVGraph2> tvObj;
  CComPtr<IPlayGraph2> playObj;
  ASSERT_EQ(app->get_TVGraph(&tvObj), S_OK);
  ASSERT_EQ(app->get_PlayGraph(&playObj), S_OK);
  CLiveTVGraph& tv = static_cast<CTVGraphObj*>(tvObj.Get())->Engine();
  CPlayGraph& play = static_cast<CPlayGraphObj*>(playObj.Get())->Engine();
  WriteTable(kTable);
  tv.Initialize(TablePath());
  play.LoadSettings(false);

  ASSERT_EQ(tvObj->Start2(), S_OK);
  CComPtr<IGraphBuilder> live;
  ASSERT_EQ(tv.Graph()->QueryInterface(IGraphBuilder::kIid, reinterpret_cast<void**>(&live)), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return FramesOf(display, live) >= 2; }));

  play.SetSinglePlayList(clip);
  ASSERT_EQ(playObj->Start2(), S_OK);
  ASSERT_TRUE(play.Graph());
  EXPECT_EQ(obj->Engine().ActiveSource(), kActivePlayback);
  EXPECT_EQ(display.TrackedGraphs(), 2u);
  EXPECT_TRUE(PumpUntil([&] { return FramesOf(display, play.Graph()) >= 1; })) << "the recording's pictures";
  EXPECT_FALSE(Shown(display, live)) << "the live picture gives way";
  EXPECT_EQ(StateOf(live), State_Paused) << "the preview pauses";

  ASSERT_EQ(playObj->Stop2(), S_OK);
  EXPECT_EQ(StateOf(live), State_Running) << "live TV again";
  EXPECT_TRUE(Shown(display, live));
  EXPECT_EQ(obj->Engine().ActiveSource(), kActiveLiveTV);
  const DWORD before = FramesOf(display, live);
  EXPECT_TRUE(PumpUntil([&] { return FramesOf(display, live) > before + 2; }));
  EXPECT_EQ(app->Finalize2(), S_OK);
}

}  // namespace
