// Time shift, in two processes: the recorder tool records on a simulated 1500TV into the
// instance's storage folder and database while the player of this process plays the same
// content from its head, ten seconds behind. The player reads the growing file through the
// File Source and never past the length the writer has published: the length the source
// offers stays within the file on disk, the played position stays as far behind the
// recording as play began after it, and playback does not run into the end while the
// recording goes on.
#include "engine/tests/player_fixture.h"

#include "engine/graph/graph_helpers.h"
#include "engine/tests/device_env.h"
#include "foundation/content/content_record.h"
#include "interface/record_settings.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace playtest;

namespace {

constexpr const char* kDevice = "ELSA EX-VISION 1500TV Video Capture";

class PlayerTimeShift : public devtest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    RegisterPlaybackModules();
    folder_ = pel::testkit::RootPath("rec/videos");
    fs::create_directories(folder_);
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Path", folder_), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Capacity", 100), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Enable", 1), 0);
    // Preset 0: the card's hardware MPEG-2, 720x480, no size limit.
    const std::string key = PresetKeyPath(kDevice) + "\\00";
    for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"FormatType", "HWMPEG2 Video"}, {"CaptureSize", "720x480"}, {"FrameRate", "29.97"},
             {"AudioFormat", "48KHz, 16bit Stereo"}, {"MPEGStreamType", "MPEG2"}, {"AudioBitrate", "384kbps"}})
      ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", 6000), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "MaxRecFileSize", 0), 0);
    ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("hwsim.ini"), "[Card0]\nModel=1500TV\nChannel1=総合テレビ\n"));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
    DeviceTest::TearDown();
  }
  // Starts the recorder tool for `seconds`; the content id it records, 0 on a failure.
  DWORD StartRecorder(int seconds) {
    const std::string tool = std::string(PEL_BINARY_DIR) + "/tools/recorder/recorder";
    int out[2];
    if (pipe(out) != 0) return 0;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      const std::string s = std::to_string(seconds);
      execl(tool.c_str(), tool.c_str(), "--device", "ELSA EX-VISION 1500TV", "--preset", "0", "--seconds", s.c_str(),
            "--title", "shift", "--module", PEL_SHIFTFILE_MODULE, "--module", PEL_MUXLAB_MODULE, "--module",
            PEL_PSJOIN_MODULE, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // "recording <id>" once the recording runs.
    std::string line;
    char ch;
    while (read(out_, &ch, 1) == 1 && ch != '\n') line += ch;
    if (line.rfind("recording ", 0) != 0) return 0;
    started_ = std::chrono::steady_clock::now();
    return static_cast<DWORD>(std::stoul(line.substr(10)));
  }
  double RecordedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

  std::string folder_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::chrono::steady_clock::time_point started_;
};

// Live pause plays the recording from its head, where the pause began: the player is as
// far behind the recording as the time between the start of the recording and the start
// of play, here ten seconds, and stays so while it plays on. Right after the start the
// position is the head (not where the splitter has read ahead to).
TEST_F(PlayerTimeShift, PlaysTenSecondsBehindTheRecorderWithinTheWrittenLength) {
  const DWORD id = StartRecorder(20);
  ASSERT_NE(id, 0u);
  Pump(10000);

  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  ASSERT_EQ(v.player->List().Entries().size(), 1u);
  const std::string file = v.player->GetFilePath();
  EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder_));
  const double before = RecordedSeconds();
  v.player->Start(0);
  const double after = RecordedSeconds();
  ASSERT_TRUE(v.player->HasGraph());
  EXPECT_EQ(v.player->State(), PS_Play);
  // From the head: no further into the recording than play has been running (a busy
  // machine may take a while to come back from Start).
  const double first = v.Position() / 1e7;
  EXPECT_LE(first, RecordedSeconds() - before + 0.1) << "playing from the head";
  CComPtr<IBaseFilter> source;
  ASSERT_EQ(v.player->GetFilterGraph()->FindFilterByName(u"Source Filter", &source), S_OK);
  CComPtr<IAsyncReader> reader;
  ASSERT_EQ(GetOutPin(source, 0)->QueryInterface(IAsyncReader::kIid, reinterpret_cast<void**>(&reader)), S_OK);
  EXPECT_EQ(Sql("SELECT status_flag FROM content_data WHERE content_id = " + std::to_string(id)), "3")
      << "recording and playing";

  // For four seconds, twice a second: the offered length within the file on disk, the
  // position as far behind the recording as play started after it (a picture's worth of
  // slack either way, and what a loaded machine keeps the picture late), and the
  // recording still playing.
  for (int i = 0; i < 8; ++i) {
    Pump(500);
    SCOPED_TRACE(i);
    LONGLONG total = 0, available = 0;
    // VFW_S_ESTIMATED while the file grows.
    ASSERT_TRUE(SUCCEEDED(reader->Length(&total, &available)));
    std::error_code ec;
    const auto onDisk = static_cast<LONGLONG>(fs::file_size(file, ec));
    EXPECT_LE(available, onDisk);
    EXPECT_LE(total, onDisk);
    const double behind = RecordedSeconds() - v.Position() / 1e7;
    EXPECT_GE(behind, before - 0.1);
    EXPECT_LE(behind, after + 0.7);
    REFERENCE_TIME duration = 0;
    v.player->GetDuration(&duration);
    EXPECT_LT(v.Position() + 50000000, duration) << "at least 5 s of the recording ahead of the picture";
    EXPECT_TRUE(v.player->HasGraph());
    EXPECT_EQ(v.callback.ended, 0);
  }
  v.player->Stop(true);
}

// Play begun two seconds after the recording follows the writer: for thirty seconds the
// position moves on with the clock (it never stands while the recording grows) and stays
// about two seconds behind it.
TEST_F(PlayerTimeShift, ThePositionFollowsTheWriterForThirtySeconds) {
  const DWORD id = StartRecorder(40);
  ASSERT_NE(id, 0u);
  Pump(2000);
  Viewer v;
  ASSERT_EQ(v.player->OpenContent(id, true), S_OK);
  const double before = RecordedSeconds();
  v.player->Start(0);
  const double after = RecordedSeconds();
  ASSERT_TRUE(v.player->HasGraph());
  double last = v.Position() / 1e7;
  for (int i = 0; i < 30; ++i) {
    Pump(1000);
    SCOPED_TRACE(i);
    const double now = v.Position() / 1e7;
    EXPECT_GT(now, last + 0.5) << "the position moves on";
    const double behind = RecordedSeconds() - now;
    EXPECT_GE(behind, before - 0.2);
    EXPECT_LE(behind, after + 1.0);
    EXPECT_EQ(v.player->State(), PS_Play);
    EXPECT_EQ(v.callback.ended, 0);
    last = now;
  }
  v.player->Stop(true);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
