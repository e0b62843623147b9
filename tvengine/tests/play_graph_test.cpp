// The play graph's plain operations on real graphs: MPEG-2 program streams that ffmpeg
// made, played through the File Source, the splitter, the decoders and the renderer into
// an offscreen window; durations against ffprobe, pictures against ffmpeg's; the resume
// position in the recording information file; the stack, the flags, the volume, the
// settings, the live pause against fakes of the TV graph and the channel manager; the
// COM face.
#include "tvengine/tests/play_fixture.h"

#include "platform/win/product_registry.h"
#include "tvengine/play_graph_obj.h"
#include "tvengine/tests/tvengine_client.h"

#include <cstdlib>
#include <limits>

using namespace playtest;

namespace {

class PlayGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPlaybackModules(); }
};

const DWORD kStoppedWithList = Bits({EFP_Start});
const DWORD kPlayRow = Bits({EFP_Stop, EFP_Pause, EFP_FF, EFP_REW, EFP_Top, EFP_Tail, EFP_FastPlay,
                             EFP_Skip, EFP_SeekBar, EFP_Step});
const DWORD kPauseRow = Bits({EFP_Start, EFP_Stop, EFP_FF, EFP_REW, EFP_Top, EFP_Tail, EFP_FastPlay,
                              EFP_Skip, EFP_SeekBar, EFP_Step});

TEST_F(PlayGraph, StartWithAnEmptyListChangesNothing) {
  PlayRig r;
  EXPECT_EQ(r.play.Start(), kPlayNothing);
  EXPECT_FALSE(r.play.HasGraph());
  EXPECT_EQ(r.play.State(), PS_Unknown);
  EXPECT_EQ(r.play.EnableFlags(), 0u);
  EXPECT_EQ(r.notifications, 0);
  // Without a graph every operation answers 5.
  LONGLONG t = 0;
  ULONG pos = 0;
  for (int rc : {r.play.Stop(), r.play.Step(), r.play.FF(), r.play.REW(), r.play.FastPlay(),
                 r.play.Skip(), r.play.SkipBack(), r.play.Top(), r.play.Tail(),
                 r.play.GetDuration(&t), r.play.GetPosition(&t), r.play.SetFilePosition(1, 2),
                 r.play.GetFilePosition(&pos, 100)})
    EXPECT_EQ(rc, kPlayNothing);
}

// The graph of an MPEG file holds the named filters in their roles, plays, reports
// ffprobe's duration and shows ffmpeg's picture in the owner window.
TEST_F(PlayGraph, PlaysAnMpegFileThroughTheSuiteFilters) {
  const std::string clip = MakeRecording("plain.mpg", 4);
  ASSERT_FALSE(clip.empty());
  PlayRig r;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_TRUE(r.play.HasGraph());
  EXPECT_EQ(r.play.State(), PS_Play);
  EXPECT_EQ(r.play.Stack(), std::vector<PlayGraphState>{PS_Play});
  EXPECT_EQ(r.play.EnableFlags(), kPlayRow);
  EXPECT_EQ(r.notifications, 1);
  EXPECT_EQ(r.engine.ActiveSource(), kActivePlayback);
  const auto names = FilterNames(r.play.Graph());
  for (const char* n : {"Source Filter", "MPEG-2 Splitter", "VELMORA MPEG-2 Decoder",
                        "VELMORA MPEG-2 Audio Converter", "MPEG Audio Decoder",
                        "VELMORA Video Renderer2", "VELMORA Audio Filter"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(r.SourceFile(), clip);
  EXPECT_NEAR(r.Duration() / 1e7, ProbeDuration(clip), 0.5);

  // It runs: pictures after the first reach the renderer and the position moves on.
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 2);
  for (int i = 0; i < 100 && FrameCount(r.play.Graph()) < 2; ++i) Pump(20);
  EXPECT_GE(FrameCount(r.play.Graph()), 2u);
  EXPECT_GT(r.Position(), 0);

  // Paused at the head, the window shows ffmpeg's first picture.
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_EQ(r.play.State(), PS_Pause);
  EXPECT_EQ(r.play.EnableFlags(), kPauseRow);
  ASSERT_EQ(r.play.SetPosition(0), kPlayDone);
  const QImage reference = FfmpegFrame(clip, 0.0);
  QImage shown;
  double psnr = 0;
  for (int i = 0; i < 25 && psnr < 30; ++i) {
    Pump(200);
    shown = r.window.grab().toImage().convertToFormat(QImage::Format_RGB888);
    psnr = Psnr(shown, reference.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  shown.save(QString::fromStdString((OutDir() / "play_graph_head.png").string()));
  EXPECT_GE(psnr, 30.0);

  // The recording counts as played: the store's recent list names its path base.
  EXPECT_EQ(tvtest::RegString(HKEY_LOCAL_MACHINE, pel::reg::kVideoFileKey,
                              "RecentPlayedVideoFileID"),
            fs::path(clip).replace_extension().string());
}

// Running playback keeps the pictures coming, well past the first ones, and the position
// follows them (the graph's clock is the audio renderer's).
TEST_F(PlayGraph, RunningPlaybackKeepsShowingPictures) {
  const std::string clip = MakeClip("run.mpg", 4);
  ASSERT_FALSE(clip.empty());
  PlayRig r;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(GraphStateOf(r.play.Graph()), 2);
  // Two seconds of pictures at 29.97 a second; the bound of the loop only ends a hang.
  constexpr DWORD kPictures = 60;
  for (int i = 0; i < 1000 && FrameCount(r.play.Graph()) < kPictures; ++i) Pump(20);
  EXPECT_GE(FrameCount(r.play.Graph()), kPictures);
  EXPECT_GT(r.Seconds(), 1.5);
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 2);
}

// Start resumes at the information file's "position" (100-ns units, printed as the
// whole milliseconds and "0000"); a missing or negative value starts at the head.
TEST_F(PlayGraph, StartResumesAtTheStoredPosition) {
  struct Case {
    const char* name;
    const char* stored;  // null: no key
    double seconds;
  } kCases[] = {
      {"resume.mpg", "25000000", 2.5},
      {"nokey.mpg", nullptr, 0},
      {"negative.mpg", "-30000000", 0},
      // Past the end of the clip, beyond any 64-bit position, or no number: the head.
      {"pastend.mpg", "99999999999999", 0},
      {"huge.mpg", "1e30", 0},
      {"infinite.mpg", "inf", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> keys;
    if (c.stored) keys["position"] = c.stored;
    const std::string clip = MakeRecording(c.name, 4, keys);
    ASSERT_FALSE(clip.empty());
    PlayRig r;
    r.play.SetPlayList({clip});
    ASSERT_EQ(r.play.Start(), kPlayDone);
    ASSERT_EQ(r.play.Pause(), kPlayDone);
    EXPECT_GE(r.Seconds(), c.seconds - 0.05);
    EXPECT_LT(r.Seconds(), c.seconds + 1.0);
    EXPECT_EQ(ReadMovieString(InfoOf(clip), "ever play", ""), "1");
  }
}

// A position is refused before the head and past the end; the head and the end are taken.
TEST_F(PlayGraph, PositionsOutsideTheFileAreRefused) {
  const std::string clip = MakeRecording("bounds.mpg", 4);
  ASSERT_FALSE(clip.empty());
  PlayRig r;
  EXPECT_EQ(r.play.SetPosition(-1), E_INVALIDARG) << "no graph yet";
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  const LONGLONG duration = r.Duration();
  ASSERT_GT(duration, 0);
  for (LONGLONG p : {std::numeric_limits<LONGLONG>::max(), duration + 1, LONGLONG{-1}, std::numeric_limits<LONGLONG>::min()})
    EXPECT_EQ(r.play.SetPosition(p), E_INVALIDARG) << p;
  ASSERT_EQ(r.play.SetPosition(20000000), kPlayDone);
  Pump(100);
  EXPECT_NEAR(r.Seconds(), 2.0, 0.1) << "a refused position moves nothing";
  EXPECT_EQ(r.play.SetPosition(0), kPlayDone);
  EXPECT_EQ(r.play.SetPosition(duration), kPlayDone);
}

// The position of a playing file goes into its own information file, also when the play
// list has moved on to the next file of a split recording meanwhile.
TEST_F(PlayGraph, ThePositionIsStoredForTheFileThatPlayed) {
  const std::string first = MakeRecording("split-a.mpg", 4);
  const std::string next = MakeRecording("split-b.mpg", 2);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(next.empty());
  PlayRig r;
  r.play.SetPlayList({first});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  ASSERT_EQ(r.play.SetPosition(30000000), kPlayDone);
  Pump(100);
  r.play.SetSinglePlayList(fs::path(next).replace_extension().string());  // what a split does
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_NEAR(std::atof(ReadMovieString(InfoOf(first), "position", "0").c_str()) / 1e7, 3.0, 0.1);
  EXPECT_EQ(ReadMovieString(InfoOf(first), "ever play", ""), "1");
  EXPECT_EQ(ReadMovieString(InfoOf(next), "position", ""), "");
  EXPECT_EQ(ReadMovieString(InfoOf(next), "ever play", ""), "");
}

// Stop writes the position it stopped at; playback that runs out writes 0 (the trick-play
// tests). SetPosition without a graph is remembered for the next Start.
TEST_F(PlayGraph, StopStoresThePositionAndAPendingPositionStartsTheNext) {
  const std::string clip = MakeRecording("stop.mpg", 4);
  ASSERT_FALSE(clip.empty());
  PlayRig r;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  ASSERT_EQ(r.play.SetPosition(31234567), kPlayDone);
  Pump(100);
  const LONGLONG at = r.Position();
  EXPECT_NEAR(at / 1e7, 3.12, 0.1);
  const int before = r.notifications;
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_EQ(r.notifications, before + 1);
  EXPECT_FALSE(r.play.HasGraph());
  EXPECT_EQ(r.play.State(), PS_Unknown);
  EXPECT_EQ(r.play.EnableFlags(), kStoppedWithList | Bits({EFP_Pause}));  // the TV previews
  EXPECT_EQ(r.engine.ActiveSource(), kActivePlayback);
  char expected[40];
  std::snprintf(expected, sizeof expected, "%ld0000", static_cast<long>(at / 10000));
  EXPECT_EQ(ReadMovieString(InfoOf(clip), "position", ""), expected);

  // Without an information file the position given while stopped starts the next play.
  const std::string bare = MakeClip("bare.mpg", 4);
  r.play.SetPlayList({bare});
  ASSERT_EQ(r.play.SetPosition(20000000), kPlayDone);
  EXPECT_EQ(r.play.PendingPosition(), 20000000);
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_NEAR(r.Seconds(), 2.0, 0.5);
  EXPECT_EQ(r.play.PendingPosition(), 0);
  EXPECT_FALSE(fs::exists(InfoOf(bare)));
  EXPECT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_FALSE(fs::exists(InfoOf(bare)));
}

// Pause pushes onto the mode and a second Pause pops it; Step on a running graph acts as
// Pause, on a paused one it shows one more frame and stays paused.
TEST_F(PlayGraph, PauseResumeAndStep) {
  const std::string clip = MakeClip("step.mpg", 4);
  PlayRig r;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Step(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), (std::vector<PlayGraphState>{PS_Play, PS_Pause}));
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 1);
  Pump(200);
  const DWORD frames = FrameCount(r.play.Graph());
  ASSERT_EQ(r.play.Step(), kPlayDone);
  EXPECT_GT(FrameCount(r.play.Graph()), frames);
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 1);
  EXPECT_EQ(r.play.State(), PS_Pause);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_EQ(r.play.Stack(), std::vector<PlayGraphState>{PS_Play});
  EXPECT_EQ(GraphStateOf(r.play.Graph()), 2);
  EXPECT_EQ(r.play.EnableFlags(), kPlayRow);
}

// A file the graph cannot be built for leaves no graph and answers 6.
TEST_F(PlayGraph, AFileThatCannotBePlayedLeavesNoGraph) {
  const std::string junk = pel::testkit::RootPath("junk.mpg");
  ASSERT_TRUE(pel::testkit::WriteFile(junk, std::string(4096, 'x')));
  PlayRig r;
  r.play.SetPlayList({junk});
  EXPECT_EQ(r.play.Start(), kPlayStepFailed);
  EXPECT_FALSE(r.play.HasGraph());
  EXPECT_EQ(r.play.State(), PS_Unknown);
}

// A play list entry may be a recording's path base: the play graph plays its video.
TEST_F(PlayGraph, APathBaseEntryPlaysItsVideo) {
  const std::string clip = MakeRecording("based.MPG", 3);
  ASSERT_FALSE(clip.empty());
  const std::string base = fs::path(clip).replace_extension().string();
  PlayRig r;
  r.play.SetSinglePlayList(base);
  EXPECT_EQ(r.play.CurrentFile(), clip);
  ASSERT_EQ(r.play.Start(), kPlayDone);
  EXPECT_EQ(r.SourceFile(), clip);
  EXPECT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_FALSE(ReadMovieString(InfoOf(clip), "position", "").empty());
}

// The picture goes where the video output says: Render with the source of a file that
// is no MPEG file, Detach before the graph is dismantled, DropPicture when playback ends.
// A graph whose duration cannot be read reports 1000000000 and 6.
TEST_F(PlayGraph, TheVideoOutputAndAnUnreadableDuration) {
  struct Output final : IPlayVideoOutput {
    HRESULT Render(ICaptureGraphBuilder2* builder, IGraphBuilder* graph, IBaseFilter* source,
                   IPin* pin) override {
      calls.push_back(std::string("render") + (builder && graph && source && !pin ? "" : " with a pin"));
      return S_OK;  // nothing connected
    }
    void Detach(IGraphBuilder* graph) override { calls.push_back(graph ? "detach" : "detach null"); }
    void DropPicture() override { calls.push_back("drop"); }
    std::vector<std::string> calls;
  } output;
  const std::string data = pel::testkit::RootPath("clips/raw.dat");
  fs::create_directories(fs::path(data).parent_path());
  ASSERT_TRUE(pel::testkit::WriteFile(data, std::string(65536, '\x47')));
  PlayRig r;
  r.play.SetVideoOutput(&output);
  r.play.SetPlayList({data});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  EXPECT_EQ(output.calls, std::vector<std::string>{"render"});
  LONGLONG duration = 0;
  EXPECT_EQ(r.play.GetDuration(&duration), kPlayStepFailed);
  EXPECT_EQ(duration, kUnknownDuration);
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_EQ(output.calls, (std::vector<std::string>{"render", "drop", "detach"}));
  r.play.SetVideoOutput(nullptr);
}

// SetFilePosition and GetFilePosition work on the caller's scale.
TEST_F(PlayGraph, FilePositionsOnTheCallersScale) {
  const std::string clip = MakeClip("scale.mpg", 4);
  PlayRig r;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  const LONGLONG duration = r.Duration();
  ASSERT_GT(duration, 0);
  struct Case {
    ULONG pos, total;
    double fraction;
  } kCases[] = {{1, 4, 0.25}, {750, 1000, 0.75}, {5000, 1000, 1.0}, {3, 0, 0.0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.pos) + "/" + std::to_string(c.total));
    ASSERT_EQ(r.play.SetFilePosition(c.pos, c.total), kPlayDone);
    Pump(50);
    // The head is the first picture's time (the program stream starts at 0.53 s).
    const double head = 0.6e7 / duration;
    EXPECT_NEAR(r.Position() / static_cast<double>(duration), c.fraction, c.fraction ? 0.02 : head);
    ULONG pos = 99999;
    ASSERT_EQ(r.play.GetFilePosition(&pos, 1000), kPlayDone);
    EXPECT_NEAR(pos, c.fraction * 1000, c.fraction ? 20 : head * 1000);
  }
}

// The product's clock: thread timers that fire from the owning thread's loop until killed.
TEST(PlayClock, ThreadTimersFireFromTheLoop) {
  static int fired = 0;
  IPlayClock& clock = ThreadTimerClock();
  const UINT_PTR id = clock.SetTimer(5, [](HWND, UINT, UINT_PTR, DWORD) { ++fired; });
  ASSERT_NE(id, 0u);
  for (int i = 0; i < 200 && fired < 2; ++i) Pump(5);
  EXPECT_GE(fired, 2);
  clock.KillTimer(id);
  const int after = fired;
  Pump(50);
  EXPECT_EQ(fired, after);
}

TEST(PlayVolume, LevelOfTheCallersVolume) {
  const std::pair<DWORD, LONG> kCases[] = {{5000, -670}, {100, -3691}, {0, -10000}, {10000, 0}, {20000, 0}};
  for (auto [volume, level] : kCases) EXPECT_EQ(CPlayVolumeGuard::LevelOf(volume), level) << volume;
}

// The volume reaches the graph's audio; while muted only the stored level changes.
TEST_F(PlayGraph, VolumeAndMuteOnTheGraph) {
  const std::string clip = MakeClip("volume.mpg", 3);
  PlayRig r;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  r.clock.Advance(100);  // the sound comes back after the start
  r.play.SetVolume(5000);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -670);
  r.play.MuteOn();
  EXPECT_EQ(GraphVolume(r.play.Graph()), -10000);
  r.play.SetVolume(100);
  EXPECT_EQ(r.play.Volume().Level(), -3691);
  EXPECT_EQ(GraphVolume(r.play.Graph()), -10000);
  r.play.MuteOff();
  EXPECT_EQ(GraphVolume(r.play.Graph()), -3691);
}

// Settings count only as REG_DWORD values; the recent file comes from HKCU.
TEST_F(PlayGraph, SettingsAndTheRecentFile) {
  SetSetting("FastForwardSkip", 4000);
  SetSetting("FastPlayRate", 2000);
  {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kSettingKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("SkipOnce", "1000"), ERROR_SUCCESS);
    CRegKey recent;
    ASSERT_EQ(recent.Create(HKEY_CURRENT_USER, pel::reg::kVideoFileKey, KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(recent.SetString("RecentPlayedVideoFileID", "C:\\VideoFile\\last"), ERROR_SUCCESS);
  }
  PlayRig r;
  r.play.LoadSettings(true);
  EXPECT_EQ(r.play.Settings().fastForwardSkip, 4000u);
  EXPECT_DOUBLE_EQ(r.play.Settings().fastPlayRate, 2.0);
  EXPECT_EQ(r.play.Settings().skipOnce, 30000u);
  EXPECT_EQ(r.play.Settings().backwardBorderLiveWait, 10000u);
  EXPECT_EQ(r.play.PlayList(), std::vector<std::string>{"C:\\VideoFile\\last"});
  EXPECT_EQ(r.play.CurrentIndex(), 0);
  EXPECT_EQ(r.play.EnableFlags(), kStoppedWithList | Bits({EFP_Pause}));
  const int before = r.notifications;
  r.play.RefreshStoppedFlags(true);  // the TV graph's call: Pause cleared on request
  EXPECT_EQ(r.play.EnableFlags(), kStoppedWithList);
  EXPECT_EQ(r.notifications, before + 1);
  r.play.Close();
  EXPECT_EQ(r.play.CurrentIndex(), -1);
  EXPECT_TRUE(r.play.PlayList().empty());
  r.tv.state = kTVGraphNotBuilt;
  r.play.RefreshStoppedFlags(false);
  EXPECT_EQ(r.play.EnableFlags(), 0u);
  for (const char* n : {"FastForwardSkip", "FastPlayRate", "SkipOnce"}) {
    CRegKey key;
    key.Open(HKEY_LOCAL_MACHINE, kSettingKey, KEY_ALL_ACCESS);
    RegDeleteValueA(key.Handle(), n);
  }
}

// Pause with nothing played but live TV on the screen records the channel, freezes the
// live picture, reads every flag as clear for two seconds and then plays the recording
// paused.
TEST_F(PlayGraph, LivePauseHandsThePictureToARecording) {
  const std::string clip = MakeRecording("live.mpg", 4);
  ASSERT_FALSE(clip.empty());
  PlayRig r;
  r.channels.entry.presetNumber = 8;
  r.channels.entry.userStationName = "NHK";

  r.tv.state = kTVGraphNotBuilt;
  EXPECT_EQ(r.play.Pause(), kPlayNothing);
  EXPECT_TRUE(r.tv.calls.empty());

  r.tv.state = kTVGraphPreview;
  r.tv.startResult = 7;
  EXPECT_EQ(r.play.Pause(), 7);
  EXPECT_EQ(r.tv.calls, (std::vector<std::string>{"record", "display 2"}));
  EXPECT_FALSE(r.play.LivePausePending());

  r.tv.calls.clear();
  r.tv.startResult = 0;
  r.tv.onRecord = [&] { r.play.SetSinglePlayList(clip); };
  r.play.RefreshStoppedFlags(false);
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  EXPECT_EQ(r.tv.calls, (std::vector<std::string>{"record", "display 2", "lock"}));
  EXPECT_EQ(r.tv.recorded.preset.presetNumber, 8);
  EXPECT_EQ(r.tv.recorded.preset.userStationName, "NHK");
  EXPECT_EQ(r.tv.recorded.capturePreset, 1);
  EXPECT_EQ(r.tv.recorded.tvAudio, 0);
  EXPECT_TRUE(r.play.LivePausePending());
  EXPECT_EQ(r.play.EnableFlags(), 0u);
  EXPECT_FALSE(r.play.HasGraph());

  r.clock.Advance(1999);
  EXPECT_FALSE(r.play.HasGraph());
  r.clock.Advance(1);
  EXPECT_FALSE(r.play.LivePausePending());
  ASSERT_TRUE(r.play.HasGraph());
  EXPECT_EQ(r.play.Stack(), (std::vector<PlayGraphState>{PS_Play, PS_Pause}));
  EXPECT_EQ(r.play.EnableFlags(), kPauseRow);
  EXPECT_EQ(r.tv.calls.back(), "unlock");
  EXPECT_EQ(r.SourceFile(), clip);

  // Stopping the playback behind live TV ends the pause's recording.
  r.tv.state = kTVGraphRecording;
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_EQ(r.tv.calls.back(), "stop recording");
  EXPECT_EQ(r.tv.state, kTVGraphPreview);
  // Another playback's stop leaves a recording of the TV graph alone, also when it was
  // chosen while a live pause played.
  r.tv.calls.clear();
  r.tv.state = kTVGraphPreview;
  ASSERT_EQ(r.play.Pause(), kPlayDone);
  r.clock.Advance(2000);
  ASSERT_TRUE(r.play.HasGraph());
  r.tv.state = kTVGraphRecording;
  r.play.SetPlayList({clip});
  ASSERT_EQ(r.play.Start(), kPlayDone);
  ASSERT_EQ(r.play.Stop(), kPlayDone);
  EXPECT_EQ(std::count(r.tv.calls.begin(), r.tv.calls.end(), "stop recording"), 0);
}

// The COM face: the engine's results unchanged, E_POINTER for null out-pointers, the
// position on the caller's scale with the scale left as it was, and the dispatch members.
TEST_F(PlayGraph, ComFace) {
  const std::string clip = MakeClip("face.mpg", 3);
  CAppEngine engine;
  FakeClock clock;
  CComPtr<IPlayGraph2> face;
  ASSERT_EQ((CreateObject<IPlayGraph2, CPlayGraphObj>(&face, engine, &clock)), S_OK);
  auto* obj = static_cast<CPlayGraphObj*>(face.Get());
  EXPECT_EQ(face->Start2(), kPlayNothing);
  ULONG pos = 0, total = 1000;
  EXPECT_EQ(face->GetFilePosition(nullptr, &total), E_POINTER);
  EXPECT_EQ(face->GetFilePosition(&pos, nullptr), E_POINTER);
  EXPECT_EQ(face->get_Duration(nullptr), E_POINTER);
  EXPECT_EQ(face->get_Position(nullptr), E_POINTER);
  EXPECT_EQ(face->get_State(nullptr), E_POINTER);
  EXPECT_EQ(face->get_EnableFlags(nullptr), E_POINTER);

  obj->Engine().SetPlayList({clip});
  ASSERT_EQ(face->Start2(), S_OK);
  ASSERT_EQ(face->Pause2(), S_OK);
  ASSERT_EQ(face->SetFilePosition(1, 2), S_OK);
  Pump(50);
  pos = 12345;
  ASSERT_EQ(face->GetFilePosition(&pos, &total), S_OK);
  EXPECT_EQ(total, 1000u);
  EXPECT_LE(pos, 1000u);
  EXPECT_NEAR(pos, 500, 30);
  PlayGraphState state{};
  ASSERT_EQ(face->get_State(&state), S_OK);
  EXPECT_EQ(state, PS_Pause);

  CComVariant result;
  ASSERT_EQ(pel::InvokeByName(face, "State", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, PS_Pause);
  CComVariant scale(1000);
  result.Clear();
  ASSERT_EQ(pel::InvokeByName(face, "GetFilePosition", DISPATCH_METHOD, {&scale}, &result), S_OK);
  EXPECT_NEAR(static_cast<double>(result.ulVal), 500, 30);
  ASSERT_EQ(pel::InvokeByName(face, "Stop2", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_FALSE(obj->Engine().HasGraph());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
