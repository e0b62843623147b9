// What the recorder's tests share: a simulated card (a 1500TV unless the fixture names
// another), the content library on the
// instance's database, storage folders, presets, stand-ins of the controller's callback,
// the content host and the file systems' free space, and ffprobe's view of a file.
#pragma once

#include "engine/recorder/record_format_select.h"
#include "engine/recorder/stream_file_format.h"
#include "engine/recorder/tv_graph.h"
#include "engine/tests/card_test_setup.h"
#include "engine/tests/device_env.h"
#include "foundation/content/content_host.h"
#include "foundation/content/content_service.h"
#include "foundation/content/content_tables.h"
#include "foundation/content/file_data_table.h"
#include "foundation/content/storage_probe.h"
#include "foundation/db_connection.h"
#include "platform/com/class_table.h"
#include "platform/hw/sim_filters.h"
#include "platform/media/media_filters.h"
#include "platform/win/codepage.h"
#include "testkit/pump.h"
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

namespace rectest {

namespace fs = std::filesystem;
using pel::testkit::Sql;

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
inline IRecordFormat* MakeFailing(CRecordSettings* s, const std::string&) { return new FailingFormat(s); }

// A format whose writer takes every change of file but never finds the start of a group.
class StuckChangeFormat final : public CStreamFileFormat {
 public:
  using CStreamFileFormat::CStreamFileFormat;
  HRESULT ContinueInFile(ICaptureDevice*, const char*) override {
    ++asked;
    return S_OK;
  }
  HRESULT GetContinuation(ICaptureDevice*, ULONGLONG*) override { return S_FALSE; }
  HRESULT CancelContinuation(ICaptureDevice*) override {
    ++withdrawn;
    return S_OK;
  }
  static inline int asked = 0, withdrawn = 0;
};
inline IRecordFormat* MakeStuck(CRecordSettings* s, const std::string&) { return new StuckChangeFormat(s); }

// The card's stream written by a format that cannot change file while the graph runs (as
// the AVI and Windows Media formats): every change of file stops the graph.
class StoppingChangeFormat final : public CStreamFileFormat {
 public:
  using CStreamFileFormat::CStreamFileFormat;
  HRESULT ContinueInFile(ICaptureDevice*, const char*) override { return E_NOTIMPL; }
};
inline IRecordFormat* MakeStoppingChange(CRecordSettings* s, const std::string&) {
  return new StoppingChangeFormat(s);
}

// How far the files' summed length may lie from the content's: the content's length adds
// up each file's time between two clock readings taken to the whole second, so each file's
// share may be off by up to a second either way; and the card's encoder keeps back the group
// of pictures it was making at the end (at most half a second).
inline double LengthTolerance(size_t files) { return 0.5 + 1.0 * static_cast<double>(files); }
// How far the files' summed length may lie from the recording's time on the steady clock:
// the group kept back at the end (half a second), and at each change of file the moment the
// graph is rebuilt and the two pictures that the next group carries (a quarter second).
inline double WallTolerance(size_t files) { return 0.5 + 0.25 * static_cast<double>(files - 1); }

// Asks the recorder to stop and runs the loop until the recording has drained into its
// file and closed it; the stop's answer.
inline int StopAndWait(CTVGraph& g);

using pel::testkit::PumpUntil;

inline void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline int StopAndWait(CTVGraph& g) {
  const int asked = g.StopCapture();
  PumpUntil([&] { return !g.IsStopping(); }, 70000);
  const int completed = g.CompleteStop();
  return asked != 0 ? asked : completed;
}

struct Probed {
  bool plays = false;
  double duration = 0;
  std::string codecs;
};
// ffprobe's view of a file: its container duration and the codecs of its streams; it plays
// with a length and video of the codec named.
inline Probed FfProbe(const std::string& path, const char* videoCodec = "mpeg2video") {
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
  p.plays = p.duration > 0 && p.codecs.find(videoCodec) != std::string::npos;
  return p;
}

// The length of a file's first video stream as ffprobe gives it (its sound may begin
// before the first picture or end after the last).
inline double VideoStreamSeconds(const std::string& path) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=duration", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1;
}

// The decodable length of a file (frames decoded by ffmpeg at 29.97 frames a second).
inline double DecodedSeconds(const std::string& path) {
  const auto r = pel::testkit::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atof(r.out.c_str()) * 1001.0 / 30000.0 : -1;
}

class RecorderTest : public devtest::DeviceTest {
 protected:
  explicit RecorderTest(const char* model = "1500TV") : model_(model) {}
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(cardtest::InstallHelperLibraries());
    card_ = AddCard(model_);
    ASSERT_TRUE(card_) << model_;
    pel::Utf16ToUtf8(pel::hw::CaptureFriendlyName(card_->Model()), device_);
    // The recording formats' filters, registered in the instance as the installer does
    // (the recorder tool run by the tests finds them there too).
    std::stringstream modules(PEL_FILTER_MODULES);
    for (std::string m; std::getline(modules, m, ':');) ASSERT_EQ(pel::RegisterModule(m), S_OK) << m;
    ASSERT_EQ(pel::RegisterMediaFilters(), S_OK);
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
  void SetPreset(int n, DWORD limitKiB, const char* codec = "HWMPEG2 Video") {
    char sub[8];
    std::snprintf(sub, sizeof sub, "\\%02d", n);
    const std::string key = PresetKeyPath(device_) + sub;
    for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"FormatType", codec}, {"CaptureSize", "720x480"}, {"FrameRate", "29.97"},
             {"AudioFormat", "48KHz, 16bit Stereo"}, {"MPEGStreamType", "MPEG2"}, {"AudioBitrate", "384kbps"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", 6000), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "MaxRecFileSize", limitKiB), 0);
  }
  std::unique_ptr<CTVGraph> MakeRecorder() {
    auto g = std::make_unique<CTVGraph>(nullptr, &callback_, nullptr, &service_, device_, devtest::VideoPath(*card_));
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
  // Every file row names a file of that size that plays (with video of videoCodec);
  // answers the summed duration.
  static double CheckFiles(DWORD contentId, size_t expectFiles = 0, const char* videoCodec = "mpeg2video") {
    const auto rows = FileRows(contentId);
    if (expectFiles) {
      EXPECT_EQ(rows.size(), expectFiles);
    }
    double total = 0;
    for (const auto& [uri, size] : rows) {
      SCOPED_TRACE(uri);
      std::error_code ec;
      EXPECT_EQ(static_cast<long long>(fs::file_size(uri, ec)), size);
      const Probed p = FfProbe(uri, videoCodec);
      EXPECT_TRUE(p.plays) << p.codecs;
      total += p.duration;
    }
    return total;
  }

  // A recording at limitKiB that changes file twice without a picture lost (recorder_test).
  void FilesFollowEachOtherWithoutAPictureLost(DWORD limitKiB, bool joined = false,
                                               const char* videoCodec = "mpeg2video");

  const char* model_;
  std::string device_;  // the card's capture device name
  std::shared_ptr<pel::hw::CSimCard> card_;
  Callback callback_;
  Host host_;
  Probe probe_;
  CContentService service_;
  std::vector<std::string> folders_;
};

// The simulated card's encoder makes about 100 KiB a second of its test picture: a limit of
// 300 KiB gives a new file every three seconds or so. With the card's padding on
// (CSimCard::SetPadToBitrate) it writes the programmed 6 Mbit/s and 384 kbit/s: 2 MiB in
// under three seconds.
}  // namespace rectest
