// The recorder on a simulated 1500TV, end to end: live picture, a recording through the
// content library into storage folders of the instance (the database made from the
// installer's schema), continuation files at the size limit, folder changes when a folder
// fills, the end at storage full, failed starts that leave nothing behind, and the
// recorder tool killed midway. Every recorded file is checked with ffprobe.
#include "engine/file_data_table.h"
#include "engine/recorder/record_format_select.h"
#include "engine/recorder/stream_file_format.h"
#include "engine/recorder/tv_graph.h"
#include "engine/tests/device_env.h"
#include "foundation/content/content_host.h"
#include "foundation/content/content_service.h"
#include "foundation/content/content_tables.h"
#include "foundation/db_connection.h"
#include "foundation/content/storage_probe.h"
#include "testkit/sql.h"

#include <QApplication>
#include <QElapsedTimer>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using pel::testkit::Sql;

namespace {

constexpr const char* kDevice = "ELSA EX-VISION 1500TV Video Capture";

class Callback final : public IRecorderCallback {
 public:
  void Notify(DWORD code) override { events.push_back(code); }
  void NotifyPair(DWORD a, DWORD b) override {
    events.push_back(a);
    events.push_back(b);
  }
  void EnablePlayback(bool) override {}
  bool HasPlayGraph() override { return false; }
  void OnTVStarted(const std::string& name) override { started = name; }
  void OnTVStopped() override {}
  void RestoreTVAudio() override {}
  int GetActiveSource() override { return activeSource; }
  bool Saw(DWORD code) const { return std::find(events.begin(), events.end(), code) != events.end(); }
  std::vector<DWORD> events;
  std::string started;
  int activeSource = kSourceTV;
};

class SleepLock final : public ISleepInhibitor {
 public:
  bool Acquire(const std::string&) override {
    ++acquired;
    held = true;
    return true;
  }
  void Release() override { held = false; }
  int acquired = 0;
  bool held = false;
};

class Host final : public IContentHost {
 public:
  std::int32_t GetDeviceNumber() override { return 0; }
  IPlayGraph* GetPlayGraph() override { return nullptr; }
};

// Every folder on a file system of its own (named by the folder's parent) with the free
// space the test sets (plenty otherwise).
class Probe final : public IStorageProbe {
 public:
  std::string RootOf(const std::string& folder) override {
    return fs::path(folder).parent_path().string();
  }
  bool FreeBytes(const std::string& path, ULONGLONG& bytes) override {
    bytes = 100ULL << 30;
    for (const auto& [root, value] : free)
      if (path.compare(0, root.size(), root) == 0) bytes = value;
    return true;
  }
  std::map<std::string, ULONGLONG> free;
};

// A format whose Build fails after the file row would be due, for the failure paths.
class FailingFormat final : public CStreamFileFormat {
 public:
  using CStreamFileFormat::CStreamFileFormat;
  HRESULT Build(ICaptureDevice* device, const char* basePath) override {
    CStreamFileFormat::Build(device, basePath);
    return E_FAIL;
  }
};
IRecordFormat* MakeFailing(CRecordSettings* s, const std::string&) { return new FailingFormat(s); }

// How far the files' summed length may lie from the content's: the content's length is
// kept to the second (0.5), and the simulated encoder sends whole groups of 15 pictures, so
// each stop keeps back up to half a second of the group it was making.
double LengthTolerance(size_t files) { return 0.5 + 0.5 * static_cast<double>(files); }

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Probed {
  bool plays = false;
  double duration = 0;
  std::string codecs;
};
// ffprobe's view of a file: its container duration and the codecs of its streams.
Probed FfProbe(const std::string& path) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_name",
                                           "-of", "default=nw=1:nk=1", path});
  Probed p;
  if (r.exitCode != 0) return p;
  std::istringstream in(r.out);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  if (lines.empty()) return p;
  p.duration = std::atof(lines.back().c_str());
  for (size_t i = 0; i + 1 < lines.size(); ++i) p.codecs += (p.codecs.empty() ? "" : ",") + lines[i];
  p.plays = p.duration > 0 && p.codecs.find("mpeg2video") != std::string::npos;
  return p;
}

// The decodable length of a file (frames decoded by ffmpeg at 29.97 frames a second).
double DecodedSeconds(const std::string& path) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atof(r.out.c_str()) * 1001.0 / 30000.0 : -1;
}

class RecorderTest : public devtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    card_ = AddCard("1500TV");
    SetContentHost(&host_);
    SetStorageProbe(&probe_);
    SetRecordFormatFactory(nullptr);
    Sql("DELETE FROM file_data");
    Sql("DELETE FROM content_data");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kVideoStorageKey);
    fs::remove_all(Root("rec"));
    for (int i = 0; i < 2; ++i) folders_.push_back(Root("rec/d" + std::to_string(i) + "/videos"));
    SetPreset(0, 0);
  }
  void TearDown() override {
    SetStorageProbe(nullptr);
    SetContentHost(nullptr);
    SetRecordFormatFactory(nullptr);
    DeviceTest::TearDown();
  }
  static std::string Root(const std::string& rel) { return pel::testkit::RootPath(rel); }

  void SetFolder(int i, DWORD enable = 1, DWORD capacityGiB = 100) {
    char n[8];
    std::snprintf(n, sizeof n, "%02d", i);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kVideoStorageKey, std::string(n) + "Path", folders_[i]), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, std::string(n) + "Capacity", capacityGiB), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, std::string(n) + "Enable", enable), 0);
  }
  // Preset n of the card: hardware MPEG-2, 720x480, with the file-size limit in KiB.
  static void SetPreset(int n, DWORD limitKiB, const char* codec = "HWMPEG2 Video") {
    char sub[8];
    std::snprintf(sub, sizeof sub, "\\%02d", n);
    const std::string key = PresetKeyPath(kDevice) + sub;
    for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"FormatType", codec}, {"CaptureSize", "720x480"}, {"FrameRate", "29.97"},
             {"AudioFormat", "48KHz, 16bit Stereo"}, {"MPEGStreamType", "MPEG2"}, {"AudioBitrate", "384kbps"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", 6000), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "MaxRecFileSize", limitKiB), 0);
  }
  std::unique_ptr<CTVGraph> MakeRecorder() {
    auto g = std::make_unique<CTVGraph>(nullptr, &callback_, nullptr, &service_, kDevice, devtest::VideoPath(*card_));
    g->CreateDevice();
    return g;
  }
  static RecordRequest Request(const std::string& title) {
    RecordRequest r;
    r.title = title;
    r.quality = 0;
    r.station.inputKind = Input_Antenna;
    r.station.channel_number = 1;
    r.tvLanguage = 2;
    return r;
  }
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The file rows of a content in file_index order: uri and size.
  static std::vector<std::pair<std::string, long long>> FileRows(DWORD contentId) {
    std::vector<std::pair<std::string, long long>> rows;
    const std::string text =
        Sql("SELECT group_concat(file_uri || '|' || file_size || '|' || file_index, ';') FROM (SELECT * FROM file_data "
            "WHERE content_id = " + std::to_string(contentId) + " ORDER BY file_index)");
    std::istringstream in(text);
    std::string item;
    int expected = 0;
    while (std::getline(in, item, ';')) {
      const size_t a = item.find('|'), b = item.rfind('|');
      EXPECT_EQ(std::stoi(item.substr(b + 1)), expected++) << "file indexes rise from 0 without a gap";
      rows.emplace_back(item.substr(0, a), std::stoll(item.substr(a + 1, b - a - 1)));
    }
    return rows;
  }
  static double ContentSeconds(DWORD contentId) {
    CDBConnection db;
    ContentDataTable row;
    if (FAILED(QueryContentRows(db, row, "content_id", contentId, DBCOMPAREOPS_EQ)) || row.MoveNext() != S_OK)
      return -1;
    return row.duration * 86400.0;
  }
  // Every file row names a file of that size that plays; answers the summed duration.
  static double CheckFiles(DWORD contentId, size_t expectFiles = 0) {
    const auto rows = FileRows(contentId);
    if (expectFiles) {
      EXPECT_EQ(rows.size(), expectFiles);
    }
    double total = 0;
    for (const auto& [uri, size] : rows) {
      SCOPED_TRACE(uri);
      std::error_code ec;
      EXPECT_EQ(static_cast<long long>(fs::file_size(uri, ec)), size);
      const Probed p = FfProbe(uri);
      EXPECT_TRUE(p.plays) << p.codecs;
      total += p.duration;
    }
    return total;
  }

  std::shared_ptr<pel::hw::CSimCard> card_;
  Callback callback_;
  Host host_;
  Probe probe_;
  CContentService service_;
  std::vector<std::string> folders_;
};

// The simulated card's encoder makes about 100 KiB a second of its test picture: a limit of
// 300 KiB gives a new file every three seconds or so.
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
  ASSERT_EQ(g->StopCapture(), 0);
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
  // Every file but the last reached the limit less its margin (checked every 500 ms).
  const auto rows = FileRows(id);
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    EXPECT_GE(rows[i].second, (kLimitKiB - 30) * 1024LL) << rows[i].first;
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + std::to_string(id)),
            "0,-1");
  // The live picture is back.
  EXPECT_TRUE(g->Device()->HasCaptureFilter());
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
  Pump(1500);
  EXPECT_EQ(g->Record().folder, folders_[1]);
  bool recording = false;
  g->IsRecording(&recording, nullptr);
  EXPECT_TRUE(recording);
  Pump(2500);
  // Then the second: no folder is left, the recording ends with event 0x20001.
  probe_.free[Root("rec/d1")] = 100ULL << 20;
  Pump(1500);
  g->IsRecording(&recording, nullptr);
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
  Pump(1500);
  EXPECT_EQ(g->Record().folder, folders_[1]);
  Pump(2000);
  fill(mounts[1]);
  Pump(1500);
  bool recording = true;
  g->IsRecording(&recording, nullptr);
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
  ASSERT_EQ(g->StopCapture(), 0);
  EXPECT_EQ(callback_.events, std::vector<DWORD>{kEventRecordingChanged});
  EXPECT_FALSE(g->Device()->HasCaptureFilter()) << "no live graph";
  EXPECT_EQ(*g->EnableFlags() & (EftBit(EFT_RecStart) | EftBit(EFT_RecStop)), EftBit(EFT_RecStart));
  CheckFiles(id, 1);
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
    EXPECT_EQ(g->StopCapture(), 0) << "nothing records";
  }
}

TEST_F(RecorderTest, TheKilledToolsFilesPlayToTheKillAndTheNextStartClearsTheMarks) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(tool.c_str(), tool.c_str(), "--device", "ELSA EX-VISION 1500TV", "--preset", "0", "--seconds", "60",
          "--title", "killed", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // "recording <id>" once the recording runs.
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ASSERT_EQ(line.rfind("recording ", 0), 0u) << line;
  const DWORD id = static_cast<DWORD>(std::stoul(line.substr(10)));
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));
  kill(pid, SIGKILL);
  const double killedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status));

  // The files play up to the kill point.
  const auto files = FilesIn(folders_[0]);
  ASSERT_EQ(files.size(), 1u);
  const double decoded = DecodedSeconds(files[0]);
  EXPECT_NEAR(decoded, killedAfter, 1.0);
  EXPECT_EQ(Sql("SELECT status_flag & 2 FROM content_data WHERE content_id = " + std::to_string(id)), "2");
  // The next start of the suite clears the marks the killed run left.
  service_.ResetStaleRecordingFlags();
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + std::to_string(id)),
            "0,-1");
}

TEST_F(RecorderTest, TheToolPrintsTheRowsItWroteAndRefusesBadArguments) {
  SetFolder(0);
  fs::create_directories(folders_[0]);
  ASSERT_TRUE(pel::testkit::WriteFile(Root("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
  pel::testkit::ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  const auto r = pel::testkit::RunProgram({tool, "--device", kDevice, "--preset", "0", "--seconds", "3", "--limit-kib",
                                           "100", "--title", "tool"},
                                          o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string x;
    while (std::getline(fields, x, '\t')) f.push_back(x);
    rows.push_back(f);
  }
  ASSERT_GE(rows.size(), 4u) << r.out;
  ASSERT_EQ(rows[1].size(), 6u);
  EXPECT_EQ(rows[1][0], "content");
  EXPECT_EQ(rows[1][2], "tool");
  EXPECT_EQ(rows[1][4] + "," + rows[1][5], "0,-1") << "closed";
  const auto files = FilesIn(folders_[0]);
  EXPECT_EQ(rows.size() - 2, files.size()) << "a file row for every file, continuations included";
  for (size_t i = 2; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][2], std::to_string(i - 2));
    EXPECT_EQ(std::to_string(fs::file_size(rows[i][3])), rows[i][4]);
  }
  struct Bad {
    std::vector<std::string> args;
    int exit;
  };
  const Bad bad[] = {
      {{"--device", kDevice, "--preset", "0"}, 2},
      {{"--device", kDevice, "--preset", "x", "--seconds", "1"}, 2},
      {{"--device", "No Such Card", "--preset", "0", "--seconds", "1"}, 1},
      {{"--device", kDevice, "--preset", "9", "--seconds", "1"}, 1},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    const auto res = pel::testkit::RunProgram(argv, o);
    EXPECT_EQ(res.exitCode, b.exit) << res.err;
    EXPECT_FALSE(res.err.empty());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
