// The player end to end: contents registered in the instance's database, played through
// the real playback graph (File Source, splitter, decoder, renderer; the system source for
// the other containers) into an offscreen window, against ffmpeg's pictures and ffprobe's
// durations; the viewing state written back to the content rows.
#include "engine/tests/player_fixture.h"

#include "engine/player/content_rows.h"
#include "engine/graph/graph_helpers.h"
#include "platform/dshow/qt/video_renderer.h"

using namespace playtest;

namespace {

// The picture as the display shows it in the owner window: 8 columns cut off each side of
// a 720-wide picture, scaled to the window.
QImage Shown(const QImage& frame, QSize window) {
  const QImage cut = frame.width() == 720 ? frame.copy(8, 0, 704, frame.height()) : frame;
  return cut.scaled(window, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

class PlayerPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPlaybackModules(); }
};

// The window's picture against the best of the references, as the display shows them. The paused picture
// reaches the window when the loop has painted it (later on a busy machine): look again
// until it matches, for at most five seconds; the last grab is kept as a PNG.
double ShownPsnr(Viewer& v, const std::vector<QImage>& references, const std::string& png) {
  QImage picture;
  double psnr = 0;
  for (int i = 0; i < 25 && psnr < 30.0; ++i) {
    Pump(200);
    picture = v.window.grab().toImage().convertToFormat(QImage::Format_RGB888);
    for (const QImage& reference : references) psnr = std::max(psnr, Psnr(picture, Shown(reference, picture.size())));
  }
  picture.save(QString::fromStdString((OutDir() / png).string()));
  return psnr;
}

struct Container {
  const char* file;
  const char* size;
  bool fileSourceGraph;
  bool pictureAt5s;  // the program stream's: PausedSeekShowsThePictureAtTheTarget
};

// The picture at 5 s matches ffmpeg's (for the program stream the one at the head; its
// picture at 5 s is the test below),
// and the duration ffprobe's, for each container the recorder writes, named as the recorder
// names its files.
TEST_F(PlayerPlayback, PictureAndDurationMatchFfmpeg) {
  const Container kCases[] = {
      {"ps.mpg", "720x480", true, false},
      {"rec.AVI", "640x480", false, true},
      {"rec.MP4", "640x480", false, true},
      {"rec.WMV", "640x480", false, true},
  };
  for (const Container& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string clip = MakeClip(c.file, 8, "testsrc2", c.size);
    ASSERT_FALSE(clip.empty());
    const DWORD id = AddContent(c.file, {clip});
    Viewer v;
    // A window of the picture's own size: the renderer's scaling does not enter the comparison.
    const QSize size = QImage(FfmpegFrame(clip, 0.0)).size();
    if (size.width() != 720) v.window.resize(size);
    ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
    v.player->Start(0);
    EXPECT_TRUE(v.player->HasGraph());
    if (!v.player->HasGraph()) continue;
    EXPECT_EQ(v.player->State(), PS_Play);
    CComPtr<IBaseFilter> source;
    v.player->GetFilterGraph()->FindFilterByName(u"Source Filter", &source);
    EXPECT_EQ(source != nullptr, c.fileSourceGraph);

    REFERENCE_TIME duration = 0;
    v.player->GetDuration(&duration);
    EXPECT_NEAR(duration / 1e7, ProbeDuration(clip), 0.5);

    v.player->Pause(false);
    EXPECT_EQ(v.player->State(), PS_Pause);
    const std::string name(c.file);
    if (c.fileSourceGraph) {
      // Paused at the head: the owner window shows ffmpeg's first frame.
      const REFERENCE_TIME head = 0;
      v.player->SetPosition(&head);
      v.Settle();
      EXPECT_GE(ShownPsnr(v, {FfmpegFrame(clip, 0.0)}, "player_head_" + name + ".png"), 30.0);
    }
    // Paused and moved to 5 s: ffmpeg's frame at 5 s. The time lies 5 ms before a picture of
    // the 29.97 Hz clip, closer than the millisecond time stamps of some containers tell
    // apart: that picture or the one before it.
    if (c.pictureAt5s) {
      const REFERENCE_TIME at = 50000000;
      v.player->SetPosition(&at);
      v.Settle();
      EXPECT_GE(
          ShownPsnr(v, {FfmpegFrame(clip, 5.0), FfmpegFrame(clip, 5.0 - 1001.0 / 30000)}, "player_5s_" + name + ".png"),
          30.0);
    }
    v.player->Stop(true);
  }
}

// Paused and moved to 5 s, the window shows ffmpeg's frame at 5 s: the pictures decoded on
// the way from the key picture before the target are not shown, and 5 s counts from the
// stream's first time stamp (ffmpeg's start time), not from time stamp 0.
TEST_F(PlayerPlayback, PausedSeekShowsThePictureAtTheTarget) {
  const std::string clip = MakeClip("ps.mpg", 8);
  const DWORD id = AddContent("seek", {clip});
  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  v.player->Pause(false);
  const REFERENCE_TIME at = 50000000;
  v.player->SetPosition(&at);
  v.Settle();
  EXPECT_GE(ShownPsnr(v, {FfmpegFrame(clip, 5.0)}, "player_5s_ps.png"), 30.0);
  // The position is that picture's (5.005 s), on the axis the duration is measured on.
  EXPECT_NEAR(v.Position() / 1e7, 5.005, 0.002);
  REFERENCE_TIME duration = 0;
  v.player->GetDuration(&duration);
  EXPECT_NEAR(duration / 1e7, ProbeDuration(clip), 0.1);
}

// Files with a stream the player renders without a decoder (uncompressed YUY2 pictures and
// PCM sound, as the AVI preset writes them) or with pictures only: each plays, lasts what
// ffprobe says and shows ffmpeg's first picture when paused at the head.
TEST_F(PlayerPlayback, UncompressedAndPictureOnlyFilesPlay) {
  struct Case {
    const char* file;
    std::vector<std::string> codecs;
  };
  const Case cases[] = {
      {"yuy2-pcm.avi", {"-c:v", "rawvideo", "-pix_fmt", "yuyv422", "-c:a", "pcm_s16le", "-f", "avi"}},
      {"pictures-only.avi", {"-an", "-c:v", "mpeg4", "-q:v", "3", "-f", "avi"}},
      {"pictures-only.mpg", {"-an", "-c:v", "mpeg2video", "-b:v", "4M", "-g", "15", "-f", "vob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string clip = pel::testkit::RootPath(std::string("clips/") + c.file);
    fs::create_directories(fs::path(clip).parent_path());
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000", "-t", "3"};
    a.insert(a.end(), c.codecs.begin(), c.codecs.end());
    a.push_back(clip);
    ASSERT_TRUE(pel::testkit::Ffmpeg(a));
    const DWORD id = AddContent(c.file, {clip});
    Viewer v;
    v.window.resize(320, 240);
    ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
    v.player->Start(0);
    ASSERT_TRUE(v.player->HasGraph());
    REFERENCE_TIME duration = 0;
    v.player->GetDuration(&duration);
    EXPECT_NEAR(duration / 1e7, ProbeDuration(clip), 0.2);
    v.player->Pause(false);
    const REFERENCE_TIME head = 0;
    v.player->SetPosition(&head);
    v.Settle();
    EXPECT_GE(ShownPsnr(v, {FfmpegFrame(clip, 0.0)}, std::string("player_head_") + c.file + ".png"), 30.0);
    v.player->Stop(true);
  }
}

// Outside view mode 1 the player's picture goes through the system's renderer into a
// window of its own over the owner window: it is shown while the live picture is hidden
// and hidden while the live picture shows; HideVideo hides and shows it outright. The
// window's visible flag reads back as set, and the owner window shows the playing picture
// (colour bars that stand still, so any moment is ffmpeg's first picture).
TEST_F(PlayerPlayback, TheSystemRenderersWindowShowsThePlayersPicture) {
  const std::string clip = MakeClip("bars.mpg", 8, "smptebars");
  ASSERT_FALSE(clip.empty());
  const DWORD id = AddContent("system renderer", {clip});
  ASSERT_EQ(pel::RegisterQtVideoRenderer(), S_OK);
  Viewer v;
  v.controller.viewMode = 0;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  CComPtr<IVideoWindow> window;
  v.player->GetFilterGraph()->QueryInterface(IVideoWindow::kIid, reinterpret_cast<void**>(&window));
  ASSERT_TRUE(window) << "the system renderer is in the graph";
  // The system renderer scales the whole picture into its window (no columns cut off).
  const QImage reference = FfmpegFrame(clip, 0.0);
  auto shown = [&](const std::string& png) {
    QImage picture;
    double psnr = 0;
    for (int i = 0; i < 25 && psnr < 30.0; ++i) {
      Pump(200);
      picture = v.window.grab().toImage().convertToFormat(QImage::Format_RGB888);
      psnr = Psnr(picture, reference.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    picture.save(QString::fromStdString((OutDir() / png).string()));
    return psnr;
  };
  EXPECT_GE(shown("player_system_renderer.png"), 30.0) << "the owner window shows the playing picture";
  constexpr LONG kShown = -1, kHidden = 0;  // the window's flags (OATRUE, OAFALSE)
  struct Step {
    const char* what;
    std::function<void()> run;
    LONG visible;  // the player's window afterwards
  };
  const Step steps[] = {
      {"playing", [] {}, kShown},
      {"live picture shown", [&] { v.display->ShowVideo(true); }, kHidden},
      {"live picture hidden", [&] { v.display->ShowVideo(false); }, kShown},
      {"video hidden", [&] { v.display->HideVideo(true); }, kHidden},
      {"video shown again", [&] { v.display->HideVideo(false); }, kShown},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    LONG visible = 12345;
    ASSERT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, step.visible);
  }
  v.player->Stop(true);
}

// A move past the end, or before the head, lands on the end or the head: the position
// reads within the file, and the player still answers afterwards.
TEST_F(PlayerPlayback, ASeekOutsideTheFileLandsAtItsEndOrHead) {
  const std::string clip = MakeClip("short.mpg", 3);
  const DWORD id = AddContent("short", {clip});
  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  v.player->Pause(false);
  REFERENCE_TIME duration = 0;
  v.player->GetDuration(&duration);
  ASSERT_GT(duration, 0);
  struct Case {
    REFERENCE_TIME at;
    double expected;  // seconds
  };
  const Case cases[] = {{50000000, duration / 1e7}, {-20000000, 0.0}, {duration * 4, duration / 1e7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    v.player->SetPosition(&c.at);
    v.Settle();
    EXPECT_LE(v.Position(), duration);
    EXPECT_NEAR(v.Position() / 1e7, c.expected, 0.2);
  }
  v.player->Stop(true);
}

// Paused at 5 s and moved back to the head, still paused: the head's picture again. The
// paused audio renderer holds its first sample from the head before the video decoder has
// had the packets for its first picture; the splitter's streams are delivered each on its
// own, so the video still gets them.
TEST_F(PlayerPlayback, PausedSeekBackToTheHeadShowsTheHead) {
  for (const char* file : {"rec.AVI", "rec.MP4", "rec.WMV"}) {
    SCOPED_TRACE(file);
    const std::string clip = MakeClip(file, 8, "testsrc2", "640x480");
    ASSERT_FALSE(clip.empty());
    const DWORD id = AddContent(file, {clip});
    Viewer v;
    v.window.resize(640, 480);
    ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
    v.player->Start(0);
    ASSERT_TRUE(v.player->HasGraph());
    v.player->Pause(false);
    for (const REFERENCE_TIME at : {REFERENCE_TIME{50000000}, REFERENCE_TIME{0}}) {
      v.player->SetPosition(&at);
      v.Settle();
    }
    EXPECT_GE(ShownPsnr(v, {FfmpegFrame(clip, 0.0)}, std::string("player_back_") + file + ".png"), 30.0);
    v.player->Stop(true);
  }
}

// The rows of a played content: the playing bit and tuner while it plays, the count and
// the date when it starts, the stop position when it stops, and the head again when it
// stops within the last 2.5 s.
TEST_F(PlayerPlayback, ContentRowsFollowPlayback) {
  const std::string clip = MakeClip("ps.mpg", 8);
  const DWORD id = AddContent("rows", {clip});
  const std::string where = " FROM content_data WHERE content_id = " + std::to_string(id);
  Viewer v(3);
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  EXPECT_EQ(Sql("SELECT status_flag || ',' || tuner || ',' || play_times" + where), "1,3,1");
  EXPECT_NE(Sql("SELECT view_last_date" + where), "");
  const REFERENCE_TIME at = 40000000;
  v.player->SetPosition(&at);
  v.Settle();
  v.player->Stop(true);
  EXPECT_FALSE(v.player->HasGraph());
  EXPECT_EQ(Sql("SELECT status_flag || ',' || tuner" + where), "0,-1");
  DATE stored = 0;
  {
    CDBConnection c;
    ContentState s;
    ASSERT_EQ(ReadContentState(c, id, &s), S_OK);
    stored = s.playPosition;
  }
  DWORD index = 9;
  LONGLONG seconds = 0;
  SplitPlayPosition(stored, &index, &seconds);
  EXPECT_EQ(index, 0u);
  EXPECT_NEAR(static_cast<double>(seconds), 4.0, 1.0);

  // Started again without fromHead: resumes there.
  ASSERT_EQ(v.player->OpenContent(id, false), S_OK);
  v.player->Start(0);
  v.Settle();
  EXPECT_NEAR(v.Position() / 1e7, static_cast<double>(seconds), 1.0);
  EXPECT_EQ(Sql("SELECT play_times" + where), "2");
  // Stopped 1 s before the end: the next start is at the head.
  REFERENCE_TIME duration = 0;
  v.player->GetDuration(&duration);
  const REFERENCE_TIME nearEnd = duration - 10000000;
  v.player->SetPosition(&nearEnd);
  v.Settle();
  v.player->Stop(true);
  EXPECT_EQ(Sql("SELECT play_position" + where), "1899-12-30 00:00:00.000");
}

// Without the outside audio filter the sound goes to the renderer directly and the file
// plays; with it, the filter sits in front of the audio renderer.
TEST_F(PlayerPlayback, MissingAudioFilterLeavesTheSoundOnTheRenderer) {
  const std::string clip = MakeClip("ps.mpg", 8);
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    if (!registered)
      ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{0AB34D4A-3F76-458F-AF0B-F8B62CDA9C59}"), 0);
    const DWORD id = AddContent("audio", {clip});
    Viewer v;
    ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
    v.player->Start(0);
    ASSERT_TRUE(v.player->HasGraph());
    CComPtr<IBaseFilter> filter, sound;
    v.player->GetFilterGraph()->FindFilterByName(u"VELMORA Audio Filter", &filter);
    EXPECT_EQ(filter != nullptr, registered);
    v.player->GetFilterGraph()->FindFilterByName(u"Default DirectSound Device", &sound);
    ASSERT_TRUE(sound);
    CComPtr<IPin> upstream;
    EXPECT_EQ(GetInPin(sound, 0)->ConnectedTo(&upstream), S_OK);
    v.player->Stop(true);
  }
  ASSERT_EQ(pel::RegisterModule(PEL_MEDIA_MODULE), S_OK);  // the class back for the other tests
}

// A continuation set (a recording of two files) plays as one content: the end of the
// first file opens the second after the border wait, and the end of the second ends
// playback.
TEST_F(PlayerPlayback, ContinuationSetPlaysAcrossItsFiles) {
  const std::string a = MakeClip("part0.mpg", 8);
  const std::string b = MakeClip("part1.mpg", 8, "smptebars");
  const DWORD id = AddContent("set", {a, b});
  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  ASSERT_EQ(v.player->List().Entries().size(), 2u);
  v.player->Start(0);
  ASSERT_TRUE(v.player->HasGraph());
  EXPECT_EQ(v.player->GetFilePath(), a);
  const REFERENCE_TIME middle = 40000000;
  v.player->SetPosition(&middle);
  v.Settle();
  v.player->Tail();  // 0.5 s before the end of the first file, waiting at the border
  EXPECT_EQ(v.player->State(), PS_SystemPause);
  EXPECT_TRUE(v.player->TimerRunning(CPlayGraph::T_EndBorder));
  v.clock.Advance(1000);
  EXPECT_EQ(v.player->GetFilePath(), b);
  EXPECT_EQ(v.player->State(), PS_SystemPause);
  v.clock.Advance(1000);  // the forward border wait: playing the second file
  EXPECT_EQ(v.player->State(), PS_Play);
  v.player->Pause(false);
  v.Settle();
  Pump(200);
  const QImage picture = v.window.grab().toImage().convertToFormat(QImage::Format_RGB888);
  picture.save(QString::fromStdString((OutDir() / "player_second_file.png").string()));
  // The second file's picture (bars), not the first file's.
  const double second = Psnr(picture, Shown(FfmpegFrame(b, 0.0), picture.size()));
  const double first = Psnr(picture, Shown(FfmpegFrame(a, 0.0), picture.size()));
  EXPECT_GT(second, first + 6) << second << " " << first;
  v.player->Pause(false);
  v.player->Tail();
  v.clock.Advance(1000);  // the backward border live wait at the end of the last file
  EXPECT_FALSE(v.player->HasGraph());
  EXPECT_EQ(v.callback.ended, 1);
  EXPECT_TRUE(v.callback.lastEndCleared);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
