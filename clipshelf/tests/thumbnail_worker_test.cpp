// The thumbnail worker with a grabber stand-in of our own (tests/helpers/fake_thumbshot)
// and, when it is built, the real thumbshot on twenty recordings made by ffmpeg.
#include "clipshelf/content_db.h"
#include "clipshelf/thumbnail_worker.h"
#include "platform/db/database.h"
#include "platform/win/product_registry.h"
#include "testkit/sql.h"
#include "foundation/content/content_service.h"
#include "platform/win/paths.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using pel::testkit::ReadFile;

namespace {

const std::string kFake = std::string(PEL_HELPER_DIR) + "/fake_thumbshot";

// Waits until the worker has finished (the jobs take milliseconds each).
void WaitFinished(ThumbnailWorker& w) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!w.IsFinished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(w.IsFinished());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A whole 24-bit bottom-up bitmap of w x h pixels, as the grabber writes its pictures.
std::string Bitmap(int w, int h) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u, image = stride * h;
  std::string b(54 + image, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, 54 + image, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, image, 4);
  return b;
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pel::InstanceRoot().empty()) << "run through ctest (scripts/test-root)";
    log_ = pel::testkit::RootPath("thumbshot.log");
    fs::remove(log_);
    ::setenv("FAKE_THUMBSHOT_LOG", log_.c_str(), 1);
    std::string folder;
    MakeThumbnailFolder(folder);
    fs::remove_all(folder);
    worker_.SetProgram(kFake);
    worker_.SetOwnerWindow([this] {
      std::lock_guard<std::mutex> lock(m_);
      ++ready_;
    });
  }
  int Ready() {
    std::lock_guard<std::mutex> lock(m_);
    return ready_;
  }
  std::string log_;
  std::mutex m_;
  int ready_ = 0;
  ThumbnailWorker worker_;
};

TEST_F(Worker, JobsRunInVideoPathOrderAndOneJobPerVideo) {
  std::string p3, p1, p2, again;
  EXPECT_FALSE(worker_.AddThumbnailJob("/v/c.mpg", &p3, 3));
  EXPECT_FALSE(worker_.AddThumbnailJob("/v/a.mpg", &p1, 1));
  EXPECT_FALSE(worker_.AddThumbnailJob("/v/b.mpg", &p2, 2));
  EXPECT_FALSE(worker_.AddThumbnailJob("/v/a.mpg", &again, 9));  // already queued: keeps picture 1
  EXPECT_EQ(p1, ThumbnailPath(1));
  EXPECT_EQ(again, ThumbnailPath(9));
  EXPECT_TRUE(fs::is_directory(fs::path(p1).parent_path())) << "the picture folder is made";
  ASSERT_TRUE(worker_.Start());
  WaitFinished(worker_);
  EXPECT_EQ(Lines(ReadFile(log_)), (std::vector<std::string>{"/v/a.mpg", "/v/b.mpg", "/v/c.mpg"}));
  EXPECT_EQ(ReadFile(p1), "/v/a.mpg");
  EXPECT_FALSE(fs::exists(again));
  EXPECT_EQ(Ready(), 3);
}

TEST_F(Worker, AnExistingPictureIsNotMadeAgainAndFailuresSendNoReadyMessage) {
  std::string p1, p2, p3;
  worker_.AddThumbnailJob("/v/a.mpg", &p1, 1);
  const std::string old = Bitmap(32, 24);
  ASSERT_TRUE(pel::testkit::WriteFile(p1, old));
  worker_.AddThumbnailJob("/v/b_nopicture.mpg", &p2, 2);  // the grabber ends, no picture: still "ready"
  worker_.AddThumbnailJob("/v/c.mpg", &p3, 3);
  ASSERT_TRUE(worker_.Start());
  EXPECT_FALSE(worker_.Start()) << "running";
  WaitFinished(worker_);
  EXPECT_EQ(ReadFile(p1), old);
  EXPECT_EQ(Lines(ReadFile(log_)), (std::vector<std::string>{"/v/b_nopicture.mpg", "/v/c.mpg"}));
  EXPECT_EQ(Ready(), 3);

  // A grabber that cannot be started: no ready message, the next job follows.
  worker_.SetProgram(pel::testkit::RootPath("no-such-program"));
  std::string p4;
  worker_.AddThumbnailJob("/v/d.mpg", &p4, 4);
  ASSERT_TRUE(worker_.Start());
  WaitFinished(worker_);
  EXPECT_EQ(Ready(), 3);
  EXPECT_FALSE(fs::exists(p4));
}

// A video whose run left no picture is not run again (a reload of the list asks for it
// each time) until the file changes; a video whose picture was made is not remembered.
TEST_F(Worker, AFailedVideoIsTriedAgainOnlyOnceItChanges) {
  const std::string bad = pel::testkit::RootPath("videos/audio_nopicture.mp2");
  const std::string good = pel::testkit::RootPath("videos/good.mpg");
  fs::create_directories(pel::testkit::RootPath("videos"));
  ASSERT_TRUE(pel::testkit::WriteFile(bad, "audio"));
  ASSERT_TRUE(pel::testkit::WriteFile(good, "video"));
  const auto runs = [&] { return Lines(ReadFile(log_)).size(); };
  std::string picture;
  for (int reload = 0; reload < 3; ++reload) {
    if (!worker_.AddThumbnailJob(bad, &picture, 51)) worker_.Start();
    WaitFinished(worker_);
    EXPECT_TRUE(worker_.HasFailed(bad));
    EXPECT_EQ(picture, ThumbnailPath(51)) << "the path is told all the same";
  }
  EXPECT_EQ(runs(), 1u);
  // Changed (a longer file): tried again, and failed again.
  ASSERT_TRUE(pel::testkit::WriteFile(bad, "audio, longer"));
  EXPECT_FALSE(worker_.HasFailed(bad));
  if (!worker_.AddThumbnailJob(bad, &picture, 51)) worker_.Start();
  WaitFinished(worker_);
  EXPECT_EQ(runs(), 2u);
  // Changed in time only.
  fs::last_write_time(bad, fs::last_write_time(bad) - std::chrono::hours(1));
  if (!worker_.AddThumbnailJob(bad, &picture, 51)) worker_.Start();
  WaitFinished(worker_);
  EXPECT_EQ(runs(), 3u);
  // A made picture: removed again, the next request runs the grabber again.
  if (!worker_.AddThumbnailJob(good, &picture, 52)) worker_.Start();
  WaitFinished(worker_);
  EXPECT_FALSE(worker_.HasFailed(good));
  fs::remove(picture);
  if (!worker_.AddThumbnailJob(good, &picture, 52)) worker_.Start();
  WaitFinished(worker_);
  EXPECT_EQ(runs(), 5u);
}

// A grabber that finds another one writing the picture writes nothing and says so: the
// worker does not take that for a failed video but runs the grabber again once the other
// one may have ended, here after the other one gave up without a picture.
TEST_F(Worker, ARunThatFoundAnotherGrabberAtWorkIsTriedAgain) {
  fs::create_directories(pel::testkit::RootPath("videos"));
  const std::string video = pel::testkit::RootPath("videos/busy.mpg");
  const std::string marker = video + ".busy";
  ASSERT_TRUE(pel::testkit::WriteFile(video, "video"));
  ASSERT_TRUE(pel::testkit::WriteFile(marker, "held"));
  std::string picture;
  if (!worker_.AddThumbnailJob(video, &picture, 61)) worker_.Start();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Lines(ReadFile(log_)).empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(Lines(ReadFile(log_)).empty());
  fs::remove(marker);  // the other grabber has ended, without a picture
  WaitFinished(worker_);
  EXPECT_GE(Lines(ReadFile(log_)).size(), 2u);
  EXPECT_EQ(ReadFile(picture), video);
  EXPECT_FALSE(worker_.HasFailed(video));
  EXPECT_EQ(Ready(), 1);
}

// A picture file that is not a whole picture (left so by a full disk, a copy cut short or
// a damaged drive) is made again; a whole one is kept.
TEST_F(Worker, ADamagedPictureIsMadeAgain) {
  const std::string whole = Bitmap(320, 240);
  struct Case {
    const char* name;
    std::string bytes;
    bool remade;
  } cases[] = {
      {"zero bytes", "", true},
      {"cut short", whole.substr(0, whole.size() / 2), true},
      {"only the header", whole.substr(0, 54), true},
      {"not a bitmap", std::string(whole.size(), 'x'), true},
      {"a whole bitmap", whole, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int id = 300 + static_cast<int>(&c - cases);
    const std::string video = "/v/damaged" + std::to_string(id) + ".mpg";
    const std::string picture = ThumbnailPath(static_cast<DWORD>(id));
    fs::create_directories(fs::path(picture).parent_path());
    ASSERT_TRUE(pel::testkit::WriteFile(picture, c.bytes));
    EXPECT_EQ(PictureFileIsWhole(picture), !c.remade);
    std::string told;
    if (!worker_.AddThumbnailJob(video, &told, id)) worker_.Start();
    WaitFinished(worker_);
    // Compared whole, not printed: a bitmap's bytes would fill the log.
    EXPECT_TRUE(ReadFile(picture) == (c.remade ? video : whole)) << "the picture holds " << ReadFile(picture).size()
                                                                 << " bytes";
  }
}

// Each job is added just after the previous one finished, while the thread is about to
// find the queue empty and end: every job is still run, none waits for a later request.
TEST_F(Worker, NoJobStaysBehindWhileTheThreadEnds) {
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    char video[32];
    std::snprintf(video, sizeof video, "/v/%03d.mpg", i);
    std::string picture;
    if (!worker_.AddThumbnailJob(video, &picture, 100 + i)) worker_.Start();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Ready() < i + 1 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(Ready(), i + 1) << "job " << i << " was left in the queue";
  }
  WaitFinished(worker_);
  EXPECT_EQ(Lines(ReadFile(log_)).size(), static_cast<std::size_t>(kJobs));
}

TEST_F(Worker, StopJoinsTheThreadAndLeavesTheRestQueued) {
  // A stop asked for while the first run is being reported: that run ends, no further
  // job is taken, and Stop returns once the thread has ended.
  std::atomic<int> calls{0};
  worker_.SetOwnerWindow([&] {
    ++calls;
    worker_.RequestStop();
  });
  std::string p;
  for (int i = 0; i < 5; ++i) worker_.AddThumbnailJob("/v/s" + std::to_string(i) + ".mpg", &p, 200 + i);
  ASSERT_TRUE(worker_.Start());
  while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  worker_.Stop();
  EXPECT_TRUE(worker_.IsFinished());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Lines(ReadFile(log_)).size(), 1u);
  // Started again, it takes the jobs that were left.
  calls = 0;
  worker_.SetOwnerWindow([&] { ++calls; });
  ASSERT_TRUE(worker_.Start());
  WaitFinished(worker_);
  EXPECT_EQ(calls, 4);
}

// The control's request: the first file of the content is queued, its thumbnail path
// stored, and the picture made from that file.
TEST_F(Worker, ThumbnailRequestOfAContent) {
  ASSERT_TRUE(pel::db::EnsureDatabaseService());
  CContentDB db;
  ASSERT_EQ(db.Initialize(), S_OK);
  using pel::testkit::Sql;
  ASSERT_EQ(Sql("INSERT INTO content_data (content_id, content_title) VALUES (41, 't'), (42, 'no files')"), "");
  ASSERT_EQ(Sql("INSERT INTO file_data (content_id, file_uri, file_index) VALUES (41, '/v/part2.mpg', 2), "
                "(41, '/v/part1.mpg', 1)"),
            "");
  std::string picture;
  ASSERT_EQ(RequestThumbnail(db, worker_, 41, &picture), S_OK);
  EXPECT_EQ(picture, ThumbnailPath(41));
  EXPECT_EQ(Sql("SELECT thumbnail_uri FROM content_data WHERE content_id = 41"), picture);
  WaitFinished(worker_);
  EXPECT_EQ(ReadFile(picture), "/v/part1.mpg");
  EXPECT_EQ(RequestThumbnail(db, worker_, 42, &picture), S_FALSE);
}

TEST(WorkerFolders, InstallFolderFromTheRegistryElseTheInstancesInstallFolder) {
  ASSERT_FALSE(pel::InstanceRoot().empty());
  const std::string instance = pel::testkit::RootPath("install") + "/";
  const std::string other = pel::testkit::RootPath("other-install");
  struct Case {
    const char* name;
    const char* value;  // nullptr: no value
    std::string folder;
  };
  const Case cases[] = {
      {"no value: the instance's install folder, which holds the programs", nullptr, instance},
      {"empty value", "", instance},
      {"value", other.c_str(), other + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
    if (c.value) {
      ASSERT_EQ(pel::reg::WriteText(pel::reg::kInstallPath, c.value), 0);
    }
    EXPECT_EQ(GetInstallFolder(), c.folder);
  }
  EXPECT_EQ(GetCommonAppDataFolder(), pel::FolderPath(pel::Folder::CommonAppData).string() + "/");
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
}

// The real grabber on twenty short recordings, in queue order. The test runs when the
// build has thumbshot (or PELORIN_THUMBSHOT names one).
TEST(WorkerWithThumbshot, TwentyRecordingsInQueueOrder) {
  const char* given = std::getenv("PELORIN_THUMBSHOT");
  const std::string program = given ? given : std::string(PEL_BINARY_DIR) + "/thumbshot/thumbshot";
  if (!fs::exists(program)) GTEST_SKIP() << "thumbshot is not built in this tree";
  // The splitter and decoder modules it loads, registered in this instance's hives as an
  // installer does, from the build tree that holds the grabber.
  const fs::path build = fs::path(program).parent_path().parent_path();
  const auto reg = pel::testkit::RunProgram({(build / "tools/regsvr/regsvr").string(),
                                             (build / "muxlab/muxlab.so").string(),
                                             (build / "mpegcodec/filter/mpegcodec.so").string()});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;
  const std::string dir = pel::testkit::RootPath("rec");
  fs::create_directories(dir);
  ThumbnailWorker worker;
  worker.SetProgram(program);
  std::mutex m;
  std::vector<std::string> done;
  std::vector<std::pair<std::string, std::string>> jobs;
  // One short recording under twenty names (twenty grabber runs of about a second each
  // are what this test is for).
  const std::string source = dir + "/source.mpg";
  const auto r = pel::testkit::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=320x240:rate=30:duration=2", "-c:v", "mpeg2video", "-f",
                                           "vob", source});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int i = 0; i < 20; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/rec%02d.mpg", dir.c_str(), 19 - i);  // added in reverse order
    fs::copy_file(source, name, fs::copy_options::overwrite_existing);
    std::string picture;
    worker.AddThumbnailJob(name, &picture, 300 + i);
    jobs.emplace_back(name, picture);
  }
  worker.SetOwnerWindow([&] {
    // The picture that appeared last tells which job finished.
    std::lock_guard<std::mutex> lock(m);
    for (auto& [video, picture] : jobs)
      if (fs::exists(picture) && std::find(done.begin(), done.end(), video) == done.end()) done.push_back(video);
  });
  ASSERT_TRUE(worker.Start());
  WaitFinished(worker);
  std::vector<std::string> expected;
  for (auto& j : jobs) expected.push_back(j.first);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(done, expected);
  for (auto& [video, picture] : jobs) {
    const auto probe = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                                 "-of", "csv=p=0", picture});
    EXPECT_EQ(probe.out, "320,240\n") << picture;
  }
}

}  // namespace
