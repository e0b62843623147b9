// Record now on a simulated 1500TV card: the program's main window with its commands, and
// the real controller, recorder and channel table behind them. The quality menu picks the preset the
// recording uses; 433 records about ten seconds, 432 stops, and the storage folder holds
// the file of the content row.
#include "tests/command_fakes.h"

#include "engine/runtime/capture_runtime.h"
#include "engine/tests/sim_card_setup.h"
#include "foundation/content/content_record.h"
#include "foundation/content/content_tables.h"
#include "interface/record_settings.h"
#include "interface/settings.h"
#include "platform/com/class_table.h"
#include "platform/hw/card_models.h"
#include "testkit/playback_checks.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"
#include "viewer/app/controller.h"
#include "viewer/app/program_engines.h"
#include "viewer/commands/frame_commands.h"
#include "viewer/frame/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pel::testkit::RootPath;
using pel::testkit::Sql;

using viewer_test::InstallOneCard;
using viewer_test::kDeviceName;

// Preset n of the card: hardware MPEG-2 program stream of that picture size.
void SetPreset(int n, const char* size) {
  char sub[8];
  std::snprintf(sub, sizeof sub, "\\%02d", n);
  const std::string key = PresetKeyPath(kDeviceName) + sub;
  for (auto [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"FormatType", "HWMPEG2 Video"}, {"CaptureSize", size}, {"Title", ""}, {"FrameRate", "29.97"},
           {"AudioFormat", "48KHz, 16bit Stereo"}, {"MPEGStreamType", "MPEG2"}, {"AudioBitrate", "384kbps"}})
    ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, name, value), 0);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, key, "Title", "画質" + std::to_string(n)), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "Bitrate", 6000), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, key, "MaxRecFileSize", 0), 0);
}

void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(RecordNow, TenSecondsOnASimulatedCardGiveAFileAndAContentRow) {
  InstallOneCard();
  // The seven presets; only the one chosen below records half-width pictures.
  for (int n = 0; n <= 6; ++n) SetPreset(n, n == 3 ? "352x480" : "720x480");
  const std::string folder = RootPath("rec/videos");
  fs::create_directories(folder);
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Path", folder), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Capacity", 100), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kVideoStorageKey, "00Enable", 1), 0);
  Sql("DELETE FROM file_data");
  Sql("DELETE FROM content_data");
  Sql("DELETE FROM station_data");
  ASSERT_EQ(Sql("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, "
                "ruvur_channel_code, preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)"),
            "");
  ASSERT_EQ(capdev::RegisterCaptureRuntime(), S_OK);

  const auto engines = MakeProgramEngines();
  CAppController controller(engines.get());
  SetAppController(&controller);
  ASSERT_EQ(controller.Initialize(0), S_OK);
  ASSERT_NE(controller.GetRecorder(), nullptr) << "the recorder of the simulated card";
  ASSERT_EQ(controller.Recorder()->StartPreview(true, nullptr), 0);

  // The program's main window with the commands installed, as the program makes it.
  auto window = MakeProgramMainWindow()(nullptr);
  auto* frame = dynamic_cast<CMainWindow*>(window.get());
  ASSERT_NE(frame, nullptr);
  CCommandDispatcher* dispatcher = CommandsOf(*frame);
  ASSERT_NE(dispatcher, nullptr);
  ASSERT_TRUE(window->Create());
  window->Show(1);
  Pump(200);
  CMenuModel shown;
  WORD choice = 0;
  SetMenuPresenter(*frame, [&](WORD, const CMenuModel& m) {
    shown = m;
    return choice;
  });
  // The quality menu lists the controller's presets; the fourth item is quality 3.
  choice = 4;
  frame->Command(cmd::kRecQuality);
  ASSERT_EQ(shown.items.size(), 7u);
  EXPECT_EQ(shown.items[3].text, "画質3");
  EXPECT_EQ(frame->RecordQuality(), 3u);

  EXPECT_EQ(dispatcher->GetButtonState(cmd::kRecStart), kButtonNormal);
  const auto before = std::chrono::steady_clock::now();
  frame->Command(cmd::kRecStart);
  EXPECT_EQ(frame->LastWarning(), "") << "no refusal";
  bool recording = false;
  controller.GetRecorder()->IsRecording(&recording, nullptr);
  ASSERT_TRUE(recording);
  EXPECT_EQ(dispatcher->GetButtonState(cmd::kRecStop), kButtonNormal);
  EXPECT_EQ(dispatcher->GetButtonState(cmd::kRecStart), kButtonDisabled);
  // While it records the content is listed bold in the recent contents menu.
  choice = 0;
  frame->Command(cmd::kRecentContents);
  ASSERT_EQ(shown.items.size(), 1u);
  EXPECT_TRUE(shown.items[0].isDefault);

  Pump(10000);
  frame->Command(cmd::kRecStop);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  // The stop returns at once; the recording ends when its last group is in the file.
  EXPECT_TRUE(pel::testkit::PumpUntil([&] {
    controller.GetRecorder()->IsRecording(&recording, nullptr);
    return !recording;
  }));

  const std::string id = Sql("SELECT content_id FROM content_data");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(id.find('|'), std::string::npos) << "one content row";
  EXPECT_EQ(Sql("SELECT (status_flag & 2) || ',' || tuner FROM content_data WHERE content_id = " + id), "0,-1");
  CDBConnection db;
  ContentDataTable content;
  ASSERT_EQ(QueryContentRows(db, content, "content_id", static_cast<DWORD>(std::stoul(id)), DBCOMPAREOPS_EQ), S_OK);
  ASSERT_EQ(content.MoveNext(), S_OK);
  content.CloseRowset();
  const double seconds = content.duration * 86400.0;
  // About ten seconds: the recording lies within the two commands, however busy the machine.
  EXPECT_GT(seconds, 8.0);
  EXPECT_LE(seconds, wall + 1.0);
  const std::string uri = Sql("SELECT file_uri FROM file_data WHERE content_id = " + id + " ORDER BY file_index");
  ASSERT_FALSE(uri.empty());
  EXPECT_EQ(fs::path(uri.substr(0, uri.find('|'))).parent_path(), fs::path(folder));
  std::error_code ec;
  EXPECT_GT(fs::file_size(uri.substr(0, uri.find('|')), ec), 100000u);
  const auto probe = pel::testkit::RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width", "-of",
       "default=nw=1:nk=1",
       uri.substr(0, uri.find('|'))});
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_EQ(probe.out, "mpeg2video\n352\n") << "the chosen quality's pictures";

  window.reset();
  controller.ShutdownEngines();
  SetAppController(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
