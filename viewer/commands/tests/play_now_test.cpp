// Playback in the program's own engines on a simulated 1500TV card: the program's main
// window with its commands over the real controller, recorder, player and audio control,
// the filters found only through their registered modules. A recording made from the
// window plays from the recent contents menu, pauses and seeks; the viewer's volume and
// mute reach the playback graph's sound; Pause during live TV records the station on screen
// and plays that growing recording a moment later.
#include "tests/command_fakes.h"

#include "engine/recorder/audio_control.h"
#include "engine/tests/sim_card_setup.h"
#include "platform/dshow/device_interfaces.h"
#include "testkit/playback_checks.h"
#include "testkit/sql.h"
#include "testkit/testkit.h"
#include "viewer/app/controller.h"
#include "viewer/app/program_engines.h"
#include "viewer/commands/frame_commands.h"
#include "viewer/frame/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using pel::testkit::RootPath;
using pel::testkit::Sql;

void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double Seconds(IPlayGraph* player) {
  REFERENCE_TIME t = 0;
  player->GetPosition(&t);
  return t / 1e7;
}

// The playback graph's volume in hundredths of a decibel (1 when it has no sound).
long GraphVolume(IPlayGraph* player) {
  CComPtr<IBasicAudio> audio;
  IFilterGraph* graph = player->GetFilterGraph();
  if (!graph || FAILED(graph->QueryInterface(IBasicAudio::kIid, reinterpret_cast<void**>(&audio))) || !audio)
    return 1;
  LONG volume = 1;
  return SUCCEEDED(audio->get_Volume(&volume)) ? volume : 1;
}

class PlayNow : public ::testing::Test {
 protected:
  void SetUp() override {
    viewer_test::InstallOneCard();
    // Preset 0 records by hand; preset 7 is the one a live pause records with.
    viewer_test::SetPreset(0);
    viewer_test::SetPreset(7);
    folder_ = viewer_test::StorageFolder();
    Sql("DELETE FROM file_data");
    Sql("DELETE FROM content_data");
    Sql("DELETE FROM station_data");
    ASSERT_EQ(Sql("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, "
                  "ruvur_channel_code, preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)"),
              "");
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "ViewMode", ViewModeSetting()), 0);
    ASSERT_EQ(RegisterViewerPlatform(), S_OK);
    engines_ = MakeProgramEngines();
    controller_ = std::make_unique<CAppController>(engines_.get());
    SetAppController(controller_.get());
    ASSERT_EQ(controller_->Initialize(0), S_OK);
    ASSERT_NE(controller_->GetRecorder(), nullptr) << "the recorder of the simulated card";
    ASSERT_NE(controller_->GetPlayGraph(), nullptr) << "the player";
    ASSERT_EQ(controller_->Recorder()->StartPreview(true, nullptr), 0);
    window_ = MakeProgramMainWindow()(nullptr);
    frame_ = dynamic_cast<CMainWindow*>(window_.get());
    ASSERT_NE(frame_, nullptr);
    ASSERT_TRUE(window_->Create());
    window_->Show(1);
    Pump(300);
    SetMenuPresenter(*frame_, [this](WORD, const CMenuModel& m) {
      shown_ = m;
      return choice_;
    });
  }
  void TearDown() override {
    window_.reset();
    if (controller_) controller_->ShutdownEngines();
    SetAppController(nullptr);
    controller_.reset();
  }
  virtual DWORD ViewModeSetting() { return 0; }
  bool Recording() {
    bool recording = false;
    controller_->GetRecorder()->IsRecording(&recording, nullptr);
    return recording;
  }

  std::string folder_;
  std::unique_ptr<IEngineFactory> engines_;
  std::unique_ptr<CAppController> controller_;
  std::unique_ptr<IMainWindow> window_;
  CMainWindow* frame_ = nullptr;
  CMenuModel shown_;
  WORD choice_ = 0;
};

TEST_F(PlayNow, ARecordingPlaysFromTheRecentContentsMenuPausesSeeksAndTakesTheVolume) {
  frame_->Command(cmd::kRecStart);
  ASSERT_TRUE(Recording());
  Pump(7000);
  frame_->Command(cmd::kRecStop);
  // The stop returns at once; the recording ends when its last group is in the file.
  ASSERT_TRUE(pel::testkit::PumpUntil([this] { return !Recording(); }));
  const std::string id = Sql("SELECT content_id FROM content_data");
  ASSERT_FALSE(id.empty());

  IPlayGraph* player = controller_->GetPlayGraph();
  choice_ = 1;
  frame_->Command(cmd::kRecentContents);
  ASSERT_EQ(shown_.items.size(), 1u);
  ASSERT_NE(player->GetFilterGraph(), nullptr) << "the recording plays";
  EXPECT_EQ(player->GetCurrentEntry(), static_cast<DWORD>(std::stoul(id)));
  // The content is held by this viewer's tuner while it plays.
  EXPECT_EQ(Sql("SELECT tuner FROM content_data WHERE content_id = " + id), "0");
  const double early = Seconds(player);
  Pump(1500);
  EXPECT_GT(Seconds(player), early + 0.5) << "the position moves";

  // The viewer's volume and mute reach the playback graph's sound.
  controller_->SetVolume(2500);
  EXPECT_EQ(GraphVolume(player), VolumeToDecibel(2500));
  controller_->SetMute(true);
  EXPECT_EQ(GraphVolume(player), kSilence);
  controller_->SetMute(false);
  EXPECT_EQ(GraphVolume(player), VolumeToDecibel(2500));

  // Pause from the window, then a seek to the fourth second stands there.
  frame_->Command(cmd::kPause);
  Pump(300);
  EXPECT_EQ(player->State(), PS_Pause);
  const REFERENCE_TIME at = 4 * 10000000LL;
  player->SetPosition(&at);
  Pump(300);
  EXPECT_NEAR(Seconds(player), 4.0, 0.1);
  frame_->Command(cmd::kStop);
  EXPECT_EQ(player->GetFilterGraph(), nullptr);
}

TEST_F(PlayNow, PauseDuringLiveTVRecordsAndPlaysTheGrowingRecording) {
  IPlayGraph* player = controller_->GetPlayGraph();
  ASSERT_EQ(player->GetFilterGraph(), nullptr);
  frame_->Command(cmd::kPause);
  EXPECT_EQ(frame_->LastWarning(), "") << "no refusal";
  ASSERT_TRUE(Recording()) << "the station on screen records";
  Pump(5000);
  ASSERT_NE(player->GetFilterGraph(), nullptr) << "the recording plays while it grows";
  const std::string uri = Sql("SELECT file_uri FROM file_data");
  EXPECT_EQ(player->GetFilePath(), uri);
  EXPECT_EQ(player->State(), PS_Pause) << "held at its first picture";
  // Play goes on behind live.
  frame_->Command(cmd::kPlay);
  Pump(1500);
  EXPECT_GT(Seconds(player), 0.5);
  EXPECT_TRUE(Recording());
  frame_->Command(cmd::kStop);
  frame_->Command(cmd::kRecStop);
  EXPECT_TRUE(pel::testkit::PumpUntil([this] { return !Recording(); }));
}

// Several viewers side by side (ViewMode 1): the live picture goes through the system's
// mixing renderer into the window, which shows it (build/screenshots/several_viewers.png).
class SeveralViewers : public PlayNow {
 protected:
  DWORD ViewModeSetting() override { return 1; }
};

TEST_F(SeveralViewers, TheLivePictureShows) {
  ASSERT_EQ(controller_->GetViewMode(), kViewModeSeveral);
  frame_->Widget()->resize(640, 520);
  Pump(2000);
  const QImage shot = frame_->Widget()->grab().toImage();
  const fs::path out = fs::path(PEL_BINARY_DIR) / "screenshots";
  fs::create_directories(out);
  EXPECT_TRUE(shot.save(QString::fromStdString((out / "several_viewers.png").string())));
  // The test card (its bars and letters) covers much of the window: not a black one.
  int coloured = 0, samples = 0;
  for (int y = 4; y < shot.height() - 4; y += 8)
    for (int x = 4; x < shot.width() - 4; x += 8, ++samples)
      if (qGray(shot.pixel(x, y)) > 40) ++coloured;
  EXPECT_GT(coloured, samples / 5) << coloured << " of " << samples;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
