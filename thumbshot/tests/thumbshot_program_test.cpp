// thumbshot as a process: the capture moment of a short clip, inputs that give no picture,
// its command lines, and the lock that keeps two grabbers of one picture path apart.
#include "thumbshot/tests/grabber_fixture.h"

#include "interface/thumbshot_exit_codes.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

using namespace thumbshot_test;

// A 2-s clip with the capture time at its default (30 s, past the end): the picture is
// taken at half the duration (the key picture at or before 1 s).
TEST_F(Thumbshot, ClipShorterThanTheCaptureTimeIsTakenAtHalfItsDuration) {
  SetCaptureTime(std::nullopt);
  const std::string clip = Clip("short.vob", {"-c:v", "mpeg2video", "-b:v", "3M", "-g", "25", "-sc_threshold",
                                              "1000000000", "-c:a", "mp2", "-f", "vob"}, 2);
  const std::string picture = dir_ + "/thumbs/short.bmp";
  const GrabRun r = Grab({clip, picture});
  EXPECT_EQ(r.exitCode, thumbshot::kExitPicture);
  EXPECT_LT(r.seconds, 11.5);
  ASSERT_TRUE(fs::exists(picture)) << r.out;
  const auto [frame, psnr] = MatchFrame(DecodeBgr(picture), AllFrames(clip, 50));
  EXPECT_GE(psnr, 30.0);
  EXPECT_TRUE(frame == 0 || frame == 25) << frame;
}

// Inputs that give no picture end within the watchdog's time, leave nothing and say that
// no picture was written.
TEST_F(Thumbshot, MissingEmptyAndDamagedVideosEndWithinTheWatchdogWithoutAPicture) {
  const std::string garbage = dir_ + "/garbage.mpg", packThenGarbage = dir_ + "/pack_garbage.mpg",
                    empty = dir_ + "/empty.mpg", cut = dir_ + "/cut.vob";
  {
    std::string g(256 * 1024, '\0');
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<char>((i * 2654435761u) >> 13);
    pel::testkit::WriteFile(garbage, g);
    pel::testkit::WriteFile(packThenGarbage, std::string("\x00\x00\x01\xBA\x44", 5) + g);
    pel::testkit::WriteFile(empty, "");
    // The first 6 KB of a program stream: headers and part of the first picture.
    const std::string whole = pel::testkit::ReadFile(Mpeg2Clip());
    pel::testkit::WriteFile(cut, whole.substr(0, 6 * 1024));
  }
  // A FIFO that nobody writes to: opening it for reading would wait for a writer.
  const std::string fifo = dir_ + "/fifo.mpg";
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 704 x 576 pictures: more lines than the renderer takes, and nothing else to connect to.
  const std::string tall = Clip("tall.vob", {"-s", "704x576", "-c:v", "mpeg2video", "-b:v", "3M", "-c:a", "mp2",
                                             "-f", "vob"}, 1);
  struct Case {
    const char* name;
    std::string video;
  } cases[] = {
      {"missing", dir_ + "/no such file.mpg"}, {"empty", empty},      {"a folder", dir_},
      {"garbage", garbage},                    {"pack header then garbage", packThenGarbage}, {"cut short", cut},
      {"704 x 576", tall},                     {"a FIFO", fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = dir_ + "/thumbs/none_" + std::to_string(&c - cases) + ".bmp";
    const GrabRun r = Grab({c.video, picture});
    EXPECT_EQ(r.exitCode, thumbshot::kExitNoPicture) << r.out;
    EXPECT_LT(r.seconds, 11.5);
    EXPECT_FALSE(fs::exists(picture));
  }
  // A good video whose picture cannot be saved (its folder is a file) is no success either.
  const GrabRun unsaved = Grab({Mpeg2Clip(), garbage + "/p.bmp"});
  EXPECT_EQ(unsaved.exitCode, thumbshot::kExitNoPicture) << unsaved.out;
  for (const auto& e : fs::directory_iterator(dir_ + "/thumbs"))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(Thumbshot, CommandLines) {
  const std::string clip = Mpeg2Clip();
  const std::string picture = dir_ + "/thumbs/quoted.bmp";
  EXPECT_EQ(Grab({clip}).exitCode, 255);                    // one plain path: -1
  EXPECT_EQ(Grab({clip, picture, "extra"}).exitCode, 255);
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_EQ(Grab({}).exitCode, thumbshot::kExitNoPicture);  // two empty paths: no video
  // The whole argument text as one argument, as the Part's callers make it.
  const GrabRun r = Grab({"\"" + clip + "\" \"" + picture + "\""});
  EXPECT_EQ(r.exitCode, thumbshot::kExitPicture) << r.out;
  EXPECT_EQ(Probe(picture), "bmp,320,240,bgr24\n");
}

// While another grabber holds the lock of a picture path, a grabber of that path ends at
// once, writes nothing and says the path was busy; once the lock is free it writes the
// picture.
TEST_F(Thumbshot, HeldPictureLockMakesASecondGrabberLeave) {
  const std::string clip = Mpeg2Clip();
  const std::string picture = dir_ + "/thumbs/locked.bmp";
  HANDLE lock = CreateMutexA(nullptr, TRUE, GuardNameOf(picture).c_str());
  ASSERT_NE(lock, nullptr);
  // Another spelling of the same path meets the same lock.
  const std::string spelled = dir_ + "/thumbs/../thumbs/./locked.bmp";
  GrabRun r = Grab({clip, spelled});
  EXPECT_EQ(r.exitCode, thumbshot::kExitBusy);
  EXPECT_FALSE(fs::exists(picture));
  ReleaseMutex(lock);
  CloseHandle(lock);
  r = Grab({clip, spelled});
  EXPECT_EQ(r.exitCode, thumbshot::kExitPicture);
  EXPECT_TRUE(fs::exists(picture));
}

// Two grabbers started together on one picture path: one picture, and a reader watching
// the path meanwhile never sees a file that is not the whole bitmap. Each grabber either
// wrote the picture or found the other one writing it; at least one wrote it.
TEST_F(Thumbshot, TwoGrabbersOnOnePictureNeverShowATornFile) {
  const std::string clip = Mpeg2Clip();
  const std::string other = Clip("m1.mpg", Mpeg1Codec());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string picture = dir_ + "/race/p" + std::to_string(round) + ".bmp";
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, torn{0};
    std::thread watcher([&] {
      while (!done) {
        std::error_code ec;
        const auto size = fs::file_size(picture, ec);
        if (!ec) {
          ++seen;
          if (size != kBmpBytes) ++torn;
        }
      }
    });
    int secondCode = -1;
    std::thread second([&] { secondCode = Grab({other, picture}).exitCode; });
    const int firstCode = Grab({clip, picture}).exitCode;
    second.join();
    for (const int code : {firstCode, secondCode})
      EXPECT_TRUE(code == thumbshot::kExitPicture || code == thumbshot::kExitBusy) << code;
    EXPECT_TRUE(firstCode == thumbshot::kExitPicture || secondCode == thumbshot::kExitPicture);
    done = true;
    watcher.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(Probe(picture), "bmp,320,240,bgr24\n");
    for (const auto& e : fs::directory_iterator(dir_ + "/race"))
      EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }
}

}  // namespace
