// The recorder on a simulated 1500TV, end to end: live picture, a recording through the
// content library into storage folders of the instance (the database made from the
// installer's schema), continuation files at the size limit (the writer changing file at a
// group's start while the graph runs, on the card's own stream, on the software MPEG-2
// path and, on a 1700TV and an M111, on the card's video joined with its sound by either
// multiplexer, or the graph stopped for it when the change does not come), folder changes when a
// folder fills, the end at storage full and failed starts that
// leave nothing behind. Every recorded file is checked with ffprobe.
#include "engine/tests/recorder_env.h"

#include <QTimer>

namespace {

using namespace rectest;

TEST_F(RecorderTest, SizeLimitRotatesIntoContinuationFilesThatEachPlay) {
  constexpr DWORD kLimitKiB = 300;
  SetFolder(0);
  SetPreset(0, kLimitKiB);
  auto g = MakeRecorder();
  SleepLock lock;
  g->SetSleepInhibitor(&lock);
  ASSERT_FALSE(g->DeviceReleased());
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  EXPECT_EQ(callback_.started, kDevice);
  ASSERT_EQ(g->StartCapture(Request("news"), true, true), kCaptureStarted);
  const auto started = std::chrono::steady_clock::now();
  const DWORD id = g->Record().request.contentId;
  ASSERT_NE(id, 0u);
  const DWORD language = g->GetTVLanguage();
  g->SetTVLanguage(language == 3 ? 1 : 2);
  EXPECT_EQ(g->GetTVLanguage(), language) << "the TV language stays while a file is open";
  EXPECT_EQ(g->SetChannel(Input_Antenna, 3), S_OK);
  EXPECT_EQ(card_->Channel(), 1) << "no tuning while recording";
  EXPECT_EQ(*g->EnableFlags() & (EftBit(EFT_RecStop) | EftBit(EFT_RecStart)), EftBit(EFT_RecStop));
  EXPECT_EQ(Sql("SELECT status_flag & 2 FROM content_data WHERE content_id = " + std::to_string(id)), "2");

  // Until the third file has begun (at most 40 s of recording).
  QElapsedTimer t;
  t.start();
  while (g->Record().fileIndex < 2 && t.elapsed() < 40000) Pump(100);
  Pump(1000);
  bool recording = false;
  COleDateTimeSpan elapsed;
  g->IsRecording(&recording, &elapsed);
  EXPECT_TRUE(recording);
  EXPECT_TRUE(lock.held) << "the machine stays awake while recording, across the files";
  EXPECT_EQ(lock.acquired, 1);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(StopAndWait(*g), 0);
  EXPECT_FALSE(lock.held);
  g->IsRecording(&recording, nullptr);
  EXPECT_FALSE(recording);
  EXPECT_TRUE(callback_.Saw(kEventRecordingChanged));

  // news.MPG, news(2).MPG, news(3).MPG, ... each playing; their lengths add up to the content's.
  const auto files = FilesIn(folders_[0]);
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(fs::path(files[0]).filename(), "news(2).MPG");
  EXPECT_EQ(fs::path(files[1]).filename(), "news(3).MPG");
  EXPECT_EQ(fs::path(files.back()).filename(), "news.MPG");
  const double total = CheckFiles(id, files.size());
  EXPECT_NEAR(total, ContentSeconds(id), LengthTolerance(files.size()));
  // Against the steady clock: the files hold the recording's time, less the group kept
  // back at the end and a moment at each change.
  EXPECT_LE(total, wall + 0.25);
  EXPECT_GE(total, wall - WallTolerance(files.size()));
  // Every file but the last ends at or under the limit, and changed over no sooner than
  // the growth of a few polls (checked every 500 ms) before it.
  const auto rows = FileRows(id);
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_LE(rows[i].second, kLimitKiB * 1024LL) << rows[i].first;
    EXPECT_GE(rows[i].second, kLimitKiB * 1024LL / 3) << rows[i].first;
  }
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + std::to_string(id)),
            "0,-1");
  // The live picture is back.
  EXPECT_TRUE(g->Device()->HasCaptureFilter());
}

// The pictures ffmpeg decodes from a file, in display order: how many, and the times
// (90 kHz) of the first and the last. A picture the multiplexer wrote without a time stamp
// (several in one packet) takes its place from its neighbours; even is false when the
// stamped pictures do not lie one frame apart (a picture missing between them).
struct PictureRun {
  long long count = 0, first = 0, last = 0;
  bool even = true;
};
// slack: how far (in ticks) a stamped picture may lie from its place; a multiplexer that
// dates its pictures' decoding one 1/30 s apart leaves a player to date a picture without
// a time stamp of its own up to 3 ticks early.
PictureRun Pictures(const std::string& path, long long ticks, long long slack = 0) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "frame=pts", "-of", "flat", path});
  PictureRun run;
  std::istringstream in(r.out);
  bool anchored = false;
  long long anchorIndex = 0, anchorPts = 0;
  for (std::string line; std::getline(in, line);) {
    // frames.frame.<n>.pts=<value> or ="N/A"; side data lines are other keys.
    long long n = 0;
    char rest[32] = {};
    if (std::sscanf(line.c_str(), "frames.frame.%lld.pts=%31s", &n, rest) != 2) continue;
    run.count = std::max(run.count, n + 1);
    char* end = nullptr;
    const long long pts = std::strtoll(rest, &end, 10);
    if (end == rest) continue;
    if (!anchored) {
      anchored = true;
      anchorIndex = n;
      anchorPts = pts;
    } else if (std::llabs(pts - (anchorPts + (n - anchorIndex) * ticks)) > slack) {
      run.even = false;
    }
  }
  run.first = anchorPts - anchorIndex * ticks;
  run.last = run.first + (run.count - 1) * ticks;
  if (!anchored) run.count = 0;
  return run;
}

}  // namespace

// A recording at a file-size limit goes on in "(2)", "(3)" while the graph runs: every
// file plays alone from its first picture, the pictures of one file follow those of the
// file before without a gap (29.97 a second: 3003 ticks apart), the files' lengths add up
// to the recording's time, the rows match the files and no file passes the limit; joined:
// the file's sound is coded apart from
// the card's pictures (it may begin before the first picture of a file);
// videoCodec: what ffprobe names the files' video.
void rectest::RecorderTest::FilesFollowEachOtherWithoutAPictureLost(DWORD limitKiB,
                                                                    bool joined, const char* videoCodec) {
  constexpr long long kTicks = 3003;
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("news"), true, true), kCaptureStarted);
  const auto started = std::chrono::steady_clock::now();
  const DWORD id = g->Record().request.contentId;
  callback_.events.clear();
  QElapsedTimer t;
  t.start();
  while (g->Record().fileIndex < 2 && t.elapsed() < 20000) Pump(20);
  Pump(1000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(StopAndWait(*g), 0);
  // At least three files (a file that changes over well below its limit may leave room
  // for a fourth in the last second): "news.MPG", "news(2).MPG", "news(3).MPG", ...
  const auto files = FilesIn(folders_[0]);
  ASSERT_GE(files.size(), 3u);
  const size_t n = files.size();
  const auto& events = callback_.events;
  EXPECT_EQ(static_cast<size_t>(std::count(events.begin(), events.end(), kEventRecordingChanged)), n)
      << "one for each change and one for the end";
  std::vector<std::string> inOrder;
  for (size_t i = 0; i < n; ++i)
    inOrder.push_back((fs::path(folders_[0]) / (i == 0 ? std::string("news.MPG") : "news(" + std::to_string(i + 1) + ").MPG")).string());
  for (const auto& f : inOrder) EXPECT_TRUE(fs::exists(f)) << f;
  const double total = CheckFiles(id, n, videoCodec);
  const auto rows = FileRows(id);
  ASSERT_EQ(rows.size(), n);
  long long last = -1;
  size_t pictures = 0;
  double videoTotal = 0;
  for (size_t i = 0; i < inOrder.size(); ++i) {
    SCOPED_TRACE(inOrder[i]);
    videoTotal += VideoStreamSeconds(inOrder[i]);
    EXPECT_EQ(rows[i].first, inOrder[i]);
    if (i + 1 < inOrder.size()) {
      EXPECT_GE(rows[i].second, limitKiB * 1024LL / 3) << "the change comes within a few polls' growth of the limit";
      EXPECT_LE(rows[i].second, limitKiB * 1024LL) << "the change comes before the limit";
    }
    const PictureRun run = Pictures(inOrder[i], kTicks, joined ? 3 : 0);
    ASSERT_GT(run.count, 0);
    EXPECT_TRUE(run.even) << "every picture of the file decodes";
    if (last >= 0) {
      EXPECT_EQ(run.first, last + kTicks) << "the file goes on at the next picture";
    }
    last = run.last;
    pictures += static_cast<size_t>(run.count);
  }
  // The recording's time: all of it is in the files but the group the encoder was making
  // at the stop (up to half a second).
  EXPECT_NEAR(total, wall - 0.25, 0.5);
  // A joined stream's sound (coded apart from the card's pictures) may begin before the
  // first picture of a file: there the pictures are set against the video streams' spans,
  // which may each leave out up to two pictures' durations at their ends.
  const double frame = 1001.0 / 30000.0;
  if (joined)
    EXPECT_NEAR(static_cast<double>(pictures) * frame, videoTotal, (2.0 * static_cast<double>(inOrder.size()) + 0.5) * frame);
  else
    EXPECT_NEAR(static_cast<double>(pictures) * frame, total, 0.1);
  // The content's length is summed from clock readings to the whole second, one at the
  // start, one at the end (the files share the readings at each change).
  EXPECT_NEAR(total, ContentSeconds(id), 1.5);
}

namespace {

using namespace rectest;

// At a 2 MiB limit (the card pads its stream to the programmed 6 Mbit/s and 384 kbit/s)
// the card's own encoder makes the stream.
TEST_F(RecorderTest, TwoMiBFilesFollowEachOtherWithoutAPictureLost) {
  card_->SetPadToBitrate(true);
  SetFolder(0);
  SetPreset(0, 2048);
  FilesFollowEachOtherWithoutAPictureLost(2048);
}

// The card's pictures and sound encoded in software, multiplexed into a program stream:
// the multiplexer marks where each group begins and the writer changes file there.
TEST_F(RecorderTest, SoftwareMpeg2FilesFollowEachOtherWithoutAPictureLost) {
  constexpr DWORD kSoftwareLimitKiB = 512;
  SetFolder(0);
  SetPreset(0, kSoftwareLimitKiB, "MPEG2 Video");
  FilesFollowEachOtherWithoutAPictureLost(kSoftwareLimitKiB);
}

// The kinds whose video comes from the card as an elementary stream and is joined with
// its sound encoded to Layer-2 by a multiplexer of the graph: the multiplexer marks where
// a group begins from the video it carries, and the writer changes file there.
struct JoinedKind {
  const char* name;
  const char* model;
  const char* codec;
  const char* videoCodec;  // what ffprobe names the files' video
};
class RecorderJoinedStreamTest : public RecorderTest, public testing::WithParamInterface<JoinedKind> {
 protected:
  RecorderJoinedStreamTest() : RecorderTest(GetParam().model) {}
};

TEST_P(RecorderJoinedStreamTest, FilesFollowEachOtherWithoutAPictureLost) {
  constexpr DWORD kLimitKiB = 1024;
  // The card's encoder makes closed groups (these cards take no such setting of the format).
  card_->SetClosedGroups(true);
  SetFolder(0);
  SetPreset(0, kLimitKiB, GetParam().codec);
  FilesFollowEachOtherWithoutAPictureLost(kLimitKiB, true, GetParam().videoCodec);
}

// The 1700TV's own format (the system-stream multiplexer), and the hardware stream of a
// card without a format of its own: an "HWMPEG2 Video" preset goes through Multiplexer2,
// an "HWMPEG1 Video" one through the system-stream multiplexer.
INSTANTIATE_TEST_SUITE_P(Cards, RecorderJoinedStreamTest,
                         testing::Values(JoinedKind{"The1700TV", "1700TV", "HWMPEG2 Video", "mpeg2video"},
                                         JoinedKind{"HardwareStreamMultiplexer2", "M111", "HWMPEG2 Video", "mpeg2video"},
                                         JoinedKind{"HardwareStreamSystemMultiplexer", "M111", "HWMPEG1 Video",
                                                    "mpeg1video"}),
                         [](const testing::TestParamInfo<JoinedKind>& info) { return std::string(info.param.name); });

// A full folder on the software MPEG-2 path (no file-size limit): the recording goes on
// in the next folder while the graph runs, and the second file's first picture is the one
// after the first file's last.
TEST_F(RecorderTest, SoftwareMpeg2MovesToTheNextFolderWithoutAPictureLost) {
  constexpr long long kTicks = 3003;
  SetFolder(0);
  SetFolder(1);
  SetPreset(0, 0, "MPEG2 Video");
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("folders"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  Pump(2500);
  probe_.free[Root("rec/d0")] = 100ULL << 20;
  EXPECT_TRUE(PumpUntil([&] { return g->Record().folder == folders_[1]; }));
  Pump(2000);
  ASSERT_EQ(StopAndWait(*g), 0);
  const auto rows = FileRows(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(fs::path(rows[0].first).parent_path(), folders_[0]);
  EXPECT_EQ(fs::path(rows[1].first).parent_path(), folders_[1]);
  CheckFiles(id, 2);
  const PictureRun first = Pictures(rows[0].first, kTicks), second = Pictures(rows[1].first, kTicks);
  ASSERT_GT(first.count, 0);
  ASSERT_GT(second.count, 0);
  EXPECT_TRUE(first.even && second.even) << "every picture of the files decodes";
  EXPECT_EQ(second.first, first.last + kTicks) << "the file in the next folder goes on at the next picture";
}

// A stop while the writer waits for the start of a group to change file ends the
// recording in the file it was writing: the next file, made empty for the change, goes
// again, and the rows name exactly the files there are. The stop comes once the file holds
// half its limit, on its way to the group that would pass it.
TEST_F(RecorderTest, AStopWhileTheFileChangeWaitsLeavesNoEmptyFile) {
  SetFolder(0);
  SetPreset(0, 300);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("cut"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  const fs::path file = fs::path(folders_[0]) / "cut.MPG";
  const auto halfFull = [&] {
    std::error_code ec;
    return fs::file_size(file, ec) >= 150 * 1024 && !ec;
  };
  QElapsedTimer t;
  t.start();
  while (!(g->ContinuationWaiting() && halfFull()) && t.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(g->ContinuationWaiting()) << "the file reached its limit";
  ASSERT_EQ(StopAndWait(*g), 0);
  EXPECT_FALSE(g->ContinuationWaiting());
  const auto files = FilesIn(folders_[0]);
  ASSERT_GE(files.size(), 1u);
  for (const auto& f : files) EXPECT_GT(fs::file_size(f), 0u) << f;
  CheckFiles(id, files.size());
}

// Under a size limit the writer changes file by itself before the group that would pass
// the limit: while the user-interface thread is held up (no poll runs) the file still
// changes over below its limit, and once the loop runs again the rows follow the files.
TEST_F(RecorderTest, AFileChangesOverBelowItsLimitWhileTheLoopIsHeldUp) {
  constexpr DWORD kLimitKiB = 300;
  constexpr long long kLimit = kLimitKiB * 1024LL;
  SetFolder(0);
  SetPreset(0, kLimitKiB);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("busy"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  // The loop is held up from the start until the writer has gone on in the second file or
  // the first has passed its limit (no event is handled meanwhile).
  const fs::path first = fs::path(folders_[0]) / "busy.MPG", second = fs::path(folders_[0]) / "busy(2).MPG";
  const auto sizeOf = [](const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0LL : static_cast<long long>(n);
  };
  QElapsedTimer t;
  t.start();
  while (sizeOf(second) == 0 && sizeOf(first) <= kLimit && t.elapsed() < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(sizeOf(second), 0) << "the writer went on in the next file";
  EXPECT_LE(sizeOf(first), kLimit) << "the first file stayed within its limit";
  EXPECT_TRUE(PumpUntil([&] { return g->Record().fileIndex >= 1; }, 5000)) << "the recorder follows the writer";
  Pump(1000);
  ASSERT_EQ(StopAndWait(*g), 0);
  const auto rows = FileRows(id);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(fs::path(rows[0].first), first);
  for (const auto& [uri, size] : rows) {
    EXPECT_LE(size, kLimit) << uri;
    EXPECT_EQ(size, sizeOf(uri)) << uri;
  }
  CheckFiles(id, FilesIn(folders_[0]).size());
}

// A writer that does not reach the start of a group in time: the change is withdrawn and
// the graph stops for it as it does for a format that cannot change file while running;
// the recording goes on in "(2)" and the files match their rows.
TEST_F(RecorderTest, AFileChangeThatDoesNotComeInTimeStopsTheGraphForIt) {
  SetFolder(0);
  SetPreset(0, 300);
  StuckChangeFormat::asked = StuckChangeFormat::withdrawn = 0;
  SetRecordFormatFactory(&MakeStuck);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("slow"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  EXPECT_TRUE(PumpUntil([&] { return g->ContinuationWaiting(); }, 20000));
  EXPECT_TRUE(PumpUntil([&] { return g->Record().fileIndex == 1; }, CTVGraph::kContinuationWaitMs + 5000));
  EXPECT_FALSE(g->ContinuationWaiting());
  Pump(500);
  ASSERT_EQ(StopAndWait(*g), 0);
  EXPECT_GE(StuckChangeFormat::asked, 1);
  EXPECT_EQ(StuckChangeFormat::withdrawn, StuckChangeFormat::asked);
  const auto files = FilesIn(folders_[0]);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[0]).filename(), "slow(2).MPG");
  CheckFiles(id, 2);
}

// A format that cannot change file while the graph runs drains the file at its size limit
// while the loop runs on, and the recording goes on in "(2)" once the last group is in; a
// stop asked for while that file drains ends the recording in it, and no next file begins.
TEST_F(RecorderTest, AChangeOfFileThatStopsTheGraphDrainsWhileTheLoopRuns) {
  const struct {
    const char* title;
    bool stopWhileDraining;
    std::vector<std::string> files;
  } cases[] = {
      {"turn", false, {"turn(2).MPG", "turn.MPG"}},
      {"halt", true, {"halt.MPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SetFolder(0);
    SetPreset(0, 300);
    SetRecordFormatFactory(&MakeStoppingChange);
    auto g = MakeRecorder();
    ASSERT_EQ(g->StartPreview(true, nullptr), 0);
    ASSERT_EQ(g->StartCapture(Request(c.title), true, true), kCaptureStarted);
    const DWORD id = g->Record().request.contentId;
    int ticksWhileDraining = 0;
    bool stopAsked = false;
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&] {
      if (!g->IsChangingFile() && !(stopAsked && g->IsStopping())) return;
      ++ticksWhileDraining;
      if (c.stopWhileDraining && !stopAsked) {
        stopAsked = true;
        EXPECT_EQ(g->StopCapture(), 0);
        EXPECT_FALSE(g->IsChangingFile()) << "the draining file is the last";
        EXPECT_TRUE(g->IsStopping());
      }
    });
    loop.start(0);
    ASSERT_TRUE(PumpUntil([&] { return g->Record().fileIndex == 1 || stopAsked; }, 20000));
    EXPECT_GT(ticksWhileDraining, 1) << "the loop ran while the file drained";
    if (!c.stopWhileDraining) {
      EXPECT_FALSE(g->IsChangingFile());
      Pump(1000);
      ASSERT_EQ(StopAndWait(*g), 0);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return !g->IsStopping(); }, 70000));
      EXPECT_EQ(g->CompleteStop(), 0);
    }
    loop.stop();
    bool recording = true;
    g->IsRecording(&recording, nullptr);
    EXPECT_FALSE(recording);
    EXPECT_TRUE(g->Device()->HasCaptureFilter()) << "the live picture is back";
    std::vector<std::string> files, names;
    for (const auto& f : FilesIn(folders_[0])) {
      const std::string name = fs::path(f).filename().string();
      if (name.rfind(c.title, 0) != 0) continue;
      files.push_back(f);
      names.push_back(name);
    }
    EXPECT_EQ(names, c.files);
    for (const auto& f : files) {
      const auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", f, "-f", "null", "-"});
      EXPECT_EQ(decode.exitCode, 0) << f;
      EXPECT_EQ(decode.err, "") << f << " ends on a whole picture";
    }
    CheckFiles(id, files.size());
  }
}

TEST_F(RecorderTest, AFullFolderMovesOnAndAFullStorageEndsTheRecordingKeepingItsFiles) {
  SetFolder(0);
  SetFolder(1);
  auto g = MakeRecorder();
  // The thumbnail grabber gets the video and the picture as two arguments, blanks and
  // quotes included: a script that writes its arguments one a line.
  const std::string grabber = Root("grab thumb.sh"), seen = Root("grab-args.txt");
  ASSERT_TRUE(pel::testkit::WriteFile(grabber, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen + "'\n"));
  fs::permissions(grabber, fs::perms::owner_all);
  g->SetThumbnailProgram(grabber);
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("match 'a' 9"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  EXPECT_EQ(g->Record().folder, folders_[0]);
  Pump(2500);
  // The first folder's file system fills: the recording goes on in the second folder.
  probe_.free[Root("rec/d0")] = 100ULL << 20;
  EXPECT_TRUE(PumpUntil([&] { return g->Record().folder == folders_[1]; }));
  bool recording = false;
  g->IsRecording(&recording, nullptr);
  EXPECT_TRUE(recording);
  Pump(2500);
  // Then the second: no folder is left, the recording ends with event 0x20001.
  probe_.free[Root("rec/d1")] = 100ULL << 20;
  PumpUntil([&] {
    g->IsRecording(&recording, nullptr);
    return !recording;
  });
  EXPECT_FALSE(recording);
  EXPECT_TRUE(callback_.Saw(kEventStorageFull));
  const auto rows = FileRows(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(fs::path(rows[0].first).parent_path(), folders_[0]);
  EXPECT_EQ(fs::path(rows[1].first).parent_path(), folders_[1]);
  EXPECT_EQ(fs::path(rows[1].first).filename(), fs::path(rows[0].first).stem().string() + "(2).MPG");
  const double total = CheckFiles(id, 2);
  EXPECT_GT(total, 3.5) << "what was written before the folders filled is kept";
  EXPECT_NEAR(total, ContentSeconds(id), LengthTolerance(2));
  EXPECT_EQ(Sql("SELECT status_flag & 2 FROM content_data WHERE content_id = " + std::to_string(id)), "0");
  // Only the two files exist: the attempt at a third left nothing.
  EXPECT_EQ(FilesIn(folders_[0]).size() + FilesIn(folders_[1]).size(), 2u);
  // The grabber was started for the first file (it is not waited for).
  QElapsedTimer t;
  t.start();
  while (!fs::exists(seen) && t.elapsed() < 5000) Pump(50);
  EXPECT_EQ(pel::testkit::ReadFile(seen), rows[0].first + "\n" + ThumbnailPath(id) + "\n");
}

// A file reaching its size limit when no folder has room for another: the recording ends
// as at storage full (event 0x20001), with the file it has.
// The same on real file systems: two small tmpfs mounts (where this process may mount),
// filled by a ballast file while the recording runs.
TEST_F(RecorderTest, RealFileSystemsThatFillUpMoveTheRecordingOnAndEndIt) {
  SetStorageProbe(nullptr);
  std::vector<std::string> mounts;
  for (int i = 0; i < 2; ++i) {
    const std::string at = Root("rec/d" + std::to_string(i));
    fs::create_directories(at);
    const auto r = pel::testkit::RunProgram({"mount", "-t", "tmpfs", "-o", "size=260m", "tmpfs", at});
    if (r.exitCode != 0) {
      for (const auto& m : mounts) pel::testkit::RunProgram({"umount", m});
      GTEST_SKIP() << "no tmpfs can be mounted here: " << r.err;
    }
    mounts.push_back(at);
  }
  struct Unmount {
    std::vector<std::string>& m;
    ~Unmount() {
      for (const auto& at : m) pel::testkit::RunProgram({"umount", "-l", at});
    }
  } unmount{mounts};
  SetFolder(0);
  SetFolder(1);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("tmpfs"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  EXPECT_EQ(g->Record().folder, folders_[0]);
  auto fill = [](const std::string& root) {
    // Leaves less than the 200 MiB a recording needs free.
    ASSERT_TRUE(pel::testkit::WriteFile(root + "/ballast", std::string(70u << 20, '\0')));
  };
  Pump(2000);
  fill(mounts[0]);
  EXPECT_TRUE(PumpUntil([&] { return g->Record().folder == folders_[1]; }));
  Pump(2000);
  fill(mounts[1]);
  bool recording = true;
  PumpUntil([&] {
    g->IsRecording(&recording, nullptr);
    return !recording;
  });
  EXPECT_FALSE(recording);
  EXPECT_TRUE(callback_.Saw(kEventStorageFull));
  const double total = CheckFiles(id, 2);
  EXPECT_GT(total, 2.5);
  EXPECT_NEAR(total, ContentSeconds(id), LengthTolerance(2));
  g.reset();
}

TEST_F(RecorderTest, ASizeLimitWithNoRoomForTheNextFileEndsTheRecording) {
  SetFolder(0, 1, 1);  // 1 GiB
  SetPreset(0, 300);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("full"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  // Another recording in the folder leaves room for this file's growth (10 MiB) but not
  // for a new one (100 MiB).
  Sql("INSERT INTO content_data (content_title) VALUES ('other')");
  Sql("INSERT INTO file_data (content_id, file_uri, file_size) VALUES ((SELECT MAX(content_id) FROM content_data), '" +
      folders_[0] + "/other.MPG', " + std::to_string((1LL << 30) - (50LL << 20)) + ")");
  QElapsedTimer t;
  t.start();
  bool recording = true;
  while (recording && t.elapsed() < 20000) {
    Pump(100);
    g->IsRecording(&recording, nullptr);
  }
  EXPECT_FALSE(recording);
  EXPECT_TRUE(callback_.Saw(kEventStorageFull));
  const auto rows = FileRows(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GE(rows[0].second, 270LL * 1024);
  CheckFiles(id, 1);
  EXPECT_EQ(Sql("SELECT status_flag & 2 FROM content_data WHERE content_id = " + std::to_string(id)), "0");
  EXPECT_TRUE(g->Device()->HasCaptureFilter()) << "the live preview is back";
}

TEST_F(RecorderTest, AStopWhileThePlayerIsActiveBuildsNoPreviewAndRaisesOnlyTheRecordingEvent) {
  SetFolder(0);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("short"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  Pump(1500);
  callback_.activeSource = 1;
  callback_.events.clear();
  ASSERT_EQ(StopAndWait(*g), 0);
  EXPECT_EQ(callback_.events, std::vector<DWORD>{kEventRecordingChanged});
  EXPECT_FALSE(g->Device()->HasCaptureFilter()) << "no live graph";
  EXPECT_EQ(*g->EnableFlags() & (EftBit(EFT_RecStart) | EftBit(EFT_RecStop)), EftBit(EFT_RecStart));
  CheckFiles(id, 1);
}

// A stop request returns at once: the loop goes on running while the recording drains
// into its file (the recording counts as running meanwhile and a second request changes
// nothing), and only then is the file closed, its rows finished and the end signalled.
TEST_F(RecorderTest, AStopReturnsAtOnceAndTheFileClosesOnceTheLastGroupIsWritten) {
  SetFolder(0);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("drain"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  Pump(2000);
  callback_.events.clear();
  int ticks = 0, ticksAtEnd = -1;
  QTimer loop;
  QObject::connect(&loop, &QTimer::timeout, [&] {
    ++ticks;
    if (ticksAtEnd < 0 && callback_.Saw(kEventRecordingChanged)) ticksAtEnd = ticks;
  });
  loop.start(0);
  ASSERT_EQ(g->StopCapture(), 0);
  EXPECT_EQ(g->StopCapture(), 0) << "a second request while draining";
  bool recording = false;
  g->IsRecording(&recording, nullptr);
  EXPECT_EQ(recording, g->IsStopping()) << "running until the file has closed";
  ASSERT_TRUE(PumpUntil([&] { return !g->IsStopping(); }, 70000));
  Pump(50);
  loop.stop();
  EXPECT_GT(ticksAtEnd, 1) << "the loop ran while the recording drained";
  g->IsRecording(&recording, nullptr);
  EXPECT_FALSE(recording);
  EXPECT_TRUE(g->Device()->HasCaptureFilter()) << "the live picture is back";
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + std::to_string(id)),
            "0,-1");
  const auto files = FilesIn(folders_[0]);
  ASSERT_EQ(files.size(), 1u);
  const auto decode = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-i", files[0], "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.err, "") << "the file ends on a whole picture";
  CheckFiles(id, 1);
}

// The recorder keeps the content database open from its first recording on, so the row
// updates of a stop never close the database's last connection: that close writes the
// whole log back into the database and flushes both to the disk on the calling thread,
// which on a busy disk held the end of a stop for up to a second and a half. The log is
// still there after the stop, and its rows are final.
TEST_F(RecorderTest, AStopLeavesTheDatabaseLogToTheRecordersConnection) {
  SetFolder(0);
  auto g = MakeRecorder();
  ASSERT_EQ(g->StartPreview(true, nullptr), 0);
  ASSERT_EQ(g->StartCapture(Request("kept"), true, true), kCaptureStarted);
  const DWORD id = g->Record().request.contentId;
  Pump(1500);
  ASSERT_EQ(StopAndWait(*g), 0);
  const fs::path log = pel::db::DatabasePath().string() + "-wal";
  std::error_code ec;
  EXPECT_TRUE(fs::exists(log, ec)) << log << ": the log was written back at the stop";
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + std::to_string(id)),
            "0,-1");
  CheckFiles(id, 1);
}

TEST_F(RecorderTest, WithoutACardTheNullDeviceStandsInAndEveryCommandStillAnswers) {
  SetFolder(0);
  CTVGraph g(nullptr, &callback_, nullptr, &service_, kDevice, u"\\\\?\\no#such#card");
  g.CreateDevice();
  ASSERT_NE(g.Device(), nullptr);
  EXPECT_EQ(g.StartPreview(true, nullptr), kPreviewNullDevice);
  EXPECT_EQ(g.GetDeviceStatus(), 0);
  EXPECT_FALSE(g.IsPreviewAvailable());
  EXPECT_EQ(g.StartCapture(Request("none"), true, true), kCaptureFailed);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data"), "0");
  EXPECT_EQ(StopAndWait(g), 0);
  EXPECT_EQ(g.SetChannel(Input_Antenna, 0), S_OK) << "channel 0 tunes nothing";
  EXPECT_EQ(g.SetChannel(0, 5), S_OK) << "input 0 tunes nothing";
  long aMin = -1, aMax = -1, cMin = -1, cMax = -1;
  g.GetChannelRange(aMin, aMax, cMin, cMax);
  EXPECT_EQ(aMin, 1);  // the tuner table's defaults
  EXPECT_EQ(cMax, 63);
  g.ReleaseDevice();
  EXPECT_TRUE(g.DeviceReleased());
  EXPECT_EQ(*g.EnableFlags(), 0u) << "every command disabled";
  g.GetChannelRange(aMin, aMax, cMin, cMax);
  EXPECT_EQ(aMax, 0) << "no tuner table";
}

TEST_F(RecorderTest, AStartThatCannotRecordLeavesNoRowsNoFileAndThePreviewRuns) {
  struct Case {
    const char* what;
    const char* codec;
    bool folder;
    RecordFormatFactory factory;
    int result;
  };
  const Case cases[] = {
      {"no storage folder", "HWMPEG2 Video", false, nullptr, kCaptureNoFolder},
      {"a codec no format knows", "Unknown Codec", true, nullptr, kCaptureFailed},
      {"the writer chain fails", "HWMPEG2 Video", true, &MakeFailing, kCaptureFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVideoStorageKey);
    fs::remove_all(Root("rec"));
    if (c.folder) SetFolder(0);
    SetPreset(0, 0, c.codec);
    SetRecordFormatFactory(c.factory);
    auto g = MakeRecorder();
    ASSERT_EQ(g->StartPreview(true, nullptr), 0);
    EXPECT_EQ(g->StartCapture(Request("fail"), true, true), c.result);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM content_data"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM file_data"), "0");
    EXPECT_TRUE(FilesIn(folders_[0]).empty());
    EXPECT_TRUE(g->Device()->HasCaptureFilter()) << "the live preview runs";
    EXPECT_EQ(StopAndWait(*g), 0) << "nothing records";
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
