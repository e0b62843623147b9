// The real main window as the program makes it: its command table installed, its bars drawn
// from the default skin bundle and looking as the command table says. Writes pictures of
// the window's bars in TV and while playing.
#include "fakes.h"
#include "test_skin.h"
#include "viewer/commands/frame_commands.h"
#include "viewer/frame/main_window.h"
#include "viewer/frame/window_place.h"
#include "viewer/skin/skin_library.h"
#include "viewer/toolbars/frame/command_button_states.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testskin::App;
namespace fs = std::filesystem;
constexpr REFERENCE_TIME kSecond = 10000000;

class Controller : public tbfake::Controller {
 public:
  int GetDisplayMode() override { return mode; }
  void SetDisplayMode(int m, bool* changed) override {
    if (changed) *changed = m != mode;
    mode = m;
  }
  DWORD* GetEnableFlags() override { return &flags; }
  int mode = 0;
  DWORD flags = 0xFFFFFFFF;
};

std::string Shot(const std::string& name) {
  const fs::path dir = fs::path(PEL_BINARY_DIR) / "viewer" / "toolbars" / "shots";
  fs::create_directories(dir);
  return (dir / name).string();
}

class SkinnedBars : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    AddSkinSearchFolder(PEL_SKIN_SOURCE_DIR);
    channels.stations = {CStationRecord(2, 1, 1, "ＮＨＫ総合", "", 0), CStationRecord(2, 4, 4, "日本テレビ", "", 0)};
    channels.current = 1;
    controller.channels = &channels;
    controller.player = &player;
    player.duration = 3600 * kSecond;
    SetAppController(&controller);
    WriteLastWindowMode(DM_TV);
    UseCommandButtonStates();
    window = std::make_unique<CMainWindow>(nullptr);
    InstallCommands(*window);
    ASSERT_TRUE(window->Create());
    window->Show(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->Widget()));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    window->Widget()->resize(1040, 260);
    window->UpdateLayout();
    QCoreApplication::processEvents();
    bars = dynamic_cast<CFrameBars*>(window->Toolbars());
    ASSERT_NE(bars, nullptr);
  }
  void TearDown() override {
    window.reset();
    MainBarsButtonStates() = nullptr;
    MainBarsToolTips() = nullptr;
    SetAppController(nullptr);
  }
  CSkinToolBar* Bar(int id) { return bars->Bars().Bar(id); }

  tbfake::Channels channels;
  tbfake::Player player;
  Controller controller;
  std::unique_ptr<CMainWindow> window;
  CFrameBars* bars = nullptr;
};

TEST_F(SkinnedBars, DrawnFromTheDefaultSkinAsTheCommandTableSays) {
  ASSERT_EQ(controller.mode, DM_TV);
  // Every button has its strip: 4 frames a group.
  for (int res : {210, 211, 212, 213, 220, 221, 224})
    for (int id : FindToolbarResource(res)->items) {
      if (!id || (res == 220 && id == 436)) continue;
      SCOPED_TRACE(id);
      EXPECT_EQ(Bar(res)->FrameCount(id), 4);
    }
  EXPECT_EQ(Bar(kToolbarSound)->FrameCount(kButtonSoundMode), 12);
  EXPECT_EQ(Bar(kToolbarRecording)->FrameCount(kButtonRecQuality), 32);
  CChannelPanel* panel = bars->Bars().Panel();
  CUIResource skin;
  EXPECT_EQ(panel->size(), skin.LoadBitmap(kPanelBackground).size());
  QColor text;
  ASSERT_TRUE(skin.GetPanelTextColor(text));
  EXPECT_EQ(panel->TextColor(), text);
  // The looks: TV mode active, no recorder (channel and recording buttons disabled), no
  // player (playback disabled).
  EXPECT_EQ(Bar(kToolbarMode)->FrameShown(371), 2);
  EXPECT_EQ(Bar(kToolbarMode)->FrameShown(373), 0);
  EXPECT_EQ(Bar(kToolbarChannel)->FrameShown(353), 3);
  EXPECT_EQ(Bar(kToolbarRecording)->FrameShown(433), 3);
  EXPECT_EQ(Bar(kToolbarPlayback)->FrameShown(426), 3);
  QTest::mouseMove(Bar(kToolbarSound), Bar(kToolbarSound)->ButtonRect(362).center());
  EXPECT_EQ(Bar(kToolbarSound)->FrameShown(362), 1);
  // Tooltips: the command's label.
  EXPECT_FALSE(CommandLabel(433).empty());
  EXPECT_EQ(bars->GetToolTipText(433), CommandLabel(433));
  ASSERT_TRUE(window->Widget()->grab().save(QString::fromStdString(Shot("main_window_skin_tv.png"))));
}

TEST_F(SkinnedBars, WhilePlaying) {
  player.state = PS_Play;
  player.title = "ドキュメント７２時間「雪の港町　年の瀬の市場で」";
  window->OnEvent(VE_PlayStateChanged, nullptr);
  player.position = 1234 * kSecond;
  SendMessageA(window->Handle(), WM_TIMER, kTimerPlayback, 0);
  window->UpdateLayout();
  QCoreApplication::processEvents();
  EXPECT_TRUE(bars->Bars().Slider()->isVisible());
  EXPECT_EQ(bars->Bars().Slider()->Value(), TimeToSliderValue(player.position, player.duration, kSeekRange));
  ASSERT_TRUE(window->Widget()->grab().save(QString::fromStdString(Shot("main_window_skin_playing.png"))));

  // The title is wider than its room: it waits, runs one turn and stops at its start.
  CChannelPanel* panel = bars->Bars().Panel();
  ASSERT_TRUE(panel->Marquee().startTimer);
  const QImage start = panel->grab().toImage();
  start.save(QString::fromStdString(Shot("main_window_skin_marquee_0.png")));
  panel->StartTimerFired();
  const int period = MarqueePeriod(panel->TextWidth(), panel->TextRect().width());
  const int steps[] = {90, period / 2, period - 40};
  int done = 0, n = 1;
  QImage last = start;
  for (int step : steps) {
    for (; done < step; ++done) panel->ScrollTimerFired();
    const QImage shot = panel->grab().toImage();
    EXPECT_NE(shot, last);
    shot.save(QString::fromStdString(Shot("main_window_skin_marquee_" + std::to_string(n++) + ".png")));
    last = shot;
  }
  for (; done <= period; ++done) panel->ScrollTimerFired();
  EXPECT_FALSE(panel->Marquee().scrollTimer);
  EXPECT_EQ(panel->Marquee().offset, 0);
}

}  // namespace
