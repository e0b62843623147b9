// The frame's own messages on a real offscreen window: the sleep and keep-awake timers,
// the one-modal-dialog rule, system and application
// commands, minimising with "mute when minimized", snapping the mini TV window, and the
// controller's storage-full event. (The desktop session's events: session_test.cpp.)
#include "frame_fakes.h"
#include "frame_test_app.h"

#include "common/epg_settings.h"
#include "common/epg_store.h"
#include "interface/settings.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"
#include "viewer/frame/window_place.h"

#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace {

using pel::testkit::SetRegDword;

class FrameBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    RegDeleteTreeA(HKEY_CURRENT_USER, kSettingKey);
    RegDeleteTreeA(HKEY_CURRENT_USER, kGeneralKey);
    ResetProcessWindowPlaceTable();
  }
  void TearDown() override {
    window.reset();
    Drain();
    ResetProcessWindowPlaceTable();
  }
  void Open() {
    window = std::make_unique<CMainWindow>([this] { ++destroyed; });
    window->AddCommandRange(0, 0xFFFF, [this](WORD, WORD id, HWND, bool&) -> LRESULT {
      commands.push_back(id);
      return 0;
    });
    ASSERT_TRUE(window->Create());
    // The program's bars come with the creation; the test's stand in for them.
    window->SetToolbars(&toolbars);
    window->Show(1);
    ASSERT_TRUE(PumpUntil([this] { return controller.mode != 0; }));
    Drain();
  }
  LRESULT Send(UINT m, WPARAM wp, LPARAM lp = 0) { return SendMessageA(window->Handle(), m, wp, lp); }
  CFrameTestController controller;
  ScopedController scoped{&controller};
  CFakeToolbars toolbars;
  std::unique_ptr<CMainWindow> window;
  std::vector<int> commands;
  int destroyed = 0;
};

TEST_F(FrameBehaviour, SleepTimerPeriodFromTheSettings) {
  struct Case {
    DWORD enabled;
    DWORD minutes;
    UINT period;
  };
  const Case cases[] = {
      {1, 1, 30000},     // 30 s after the last command
      {1, 60, 3570000},
      {1, 0, 0},          // 0 minutes: no timer
      {1, static_cast<DWORD>(-5), 0},  // a negative value: no timer
      {0, 60, 0},
  };
  Open();
  EXPECT_EQ(window->TimerPeriod(kTimerInactivity), 0u);  // off by default
  EXPECT_EQ(window->TimerPeriod(kTimerKeepAwake), 55000u);
  for (const Case& c : cases) {
    ASSERT_EQ(SetRegDword(HKEY_CURRENT_USER, kSettingKey, "enable sleep timer", c.enabled), ERROR_SUCCESS);
    ASSERT_EQ(SetRegDword(HKEY_CURRENT_USER, kSettingKey, "sleep timer", c.minutes), ERROR_SUCCESS);
    window->Command(433);  // every command restarts it
    EXPECT_EQ(window->TimerPeriod(kTimerInactivity), c.period) << c.minutes;
  }
}

TEST_F(FrameBehaviour, SleepTimerWaitsForAnotherModalDialogThenCountsDown) {
  Open();
  int shown = 0;
  bool ranOut = false;
  window->SetCountdownDialog([&](CMainWindow&) {
    ++shown;
    // While it runs, the suite's modal event exists.
    EXPECT_TRUE(CMainWindow::ModalDialogOpen());
    return ranOut;
  });
  // Another dialog of the suite is open: 60 s later again, no countdown.
  HANDLE other = CreateEventA(nullptr, TRUE, TRUE, "PELORINPLUS Modal Event");
  ASSERT_NE(other, nullptr);
  Send(WM_TIMER, kTimerInactivity);
  EXPECT_EQ(window->TimerPeriod(kTimerInactivity), 60000u);
  EXPECT_EQ(shown, 0);
  int result = 0;
  EXPECT_FALSE(window->RunModalDialog([] { return 1; }, &result));  // the rule refuses a second dialog
  CloseHandle(other);
  EXPECT_FALSE(CMainWindow::ModalDialogOpen());
  // Cancelled: the timer starts again (off here, as the setting is off).
  Send(WM_TIMER, kTimerInactivity);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(window->Exists());
  EXPECT_FALSE(CMainWindow::ModalDialogOpen());
  // Run out: the window closes.
  ranOut = true;
  Send(WM_TIMER, kTimerInactivity);
  EXPECT_TRUE(PumpUntil([this] { return destroyed == 1; }));
}

TEST_F(FrameBehaviour, SystemAndApplicationCommands) {
  Open();
  struct Case {
    WPARAM command;
    int mode;
    int pressed;  // toolbar * 1000 + button pressed, 0 for none
  };
  const Case keyMenu[] = {{SC_KEYMENU, DM_TV, 213381}, {SC_KEYMENU, DM_MiniTV, 0}};
  for (const Case& c : keyMenu) {
    window->Command(c.mode == DM_TV ? 371 : 373);
    Drain();
    toolbars.pressed.clear();
    Send(WM_SYSCOMMAND, c.command);
    EXPECT_EQ(toolbars.pressed, c.pressed ? std::vector<int>{c.pressed} : std::vector<int>{}) << c.mode;
  }
  // The screen saver and monitor power-off are swallowed; an unknown system command is not.
  LRESULT r = 0;
  EXPECT_TRUE(window->ProcessWindowMessage(window->Handle(), WM_SYSCOMMAND, SC_SCREENSAVE, 0, r));
  EXPECT_TRUE(window->ProcessWindowMessage(window->Handle(), WM_SYSCOMMAND, SC_MONITORPOWER | 2, 0, r));
  EXPECT_FALSE(window->ProcessWindowMessage(window->Handle(), WM_SYSCOMMAND, 0xF200, 0, r));
  // Application commands become the posted commands of the table.
  commands.clear();
  for (int app : {8, 9, 10, 11, 12, 13, 14, 7}) Send(WM_APPCOMMAND, 0, static_cast<LPARAM>(app) << 16);
  Drain();
  EXPECT_EQ(commands, (std::vector<int>{361, 363, 362, 430, 435, 423, 426}));
}

TEST_F(FrameBehaviour, MinimisingMutesUnlessAlreadyMuted) {
  Open();
  struct Case {
    MUTE_STATE before;
    MUTE_STATE afterMinimise, afterRestore;
  };
  const Case cases[] = {{MS_MuteOff, MS_MuteOn, MS_MuteOff}, {MS_MuteOn, MS_MuteOn, MS_MuteOn}};
  for (const Case& c : cases) {
    controller.mute = c.before;
    Send(WM_SIZE, SIZE_MINIMIZED);
    EXPECT_EQ(controller.mute, c.afterMinimise);
    Send(WM_SIZE, SIZE_RESTORED);
    EXPECT_EQ(controller.mute, c.afterRestore);
  }
  // With the setting off nothing changes.
  ASSERT_EQ(SetRegDword(HKEY_CURRENT_USER, kSettingKey, "mute when minimized", 0), ERROR_SUCCESS);
  controller.mute = MS_MuteOff;
  Send(WM_SIZE, SIZE_MINIMIZED);
  EXPECT_EQ(controller.mute, MS_MuteOff);
}

TEST_F(FrameBehaviour, MiniTVSnapsToTheWorkAreaEdges) {
  Open();
  window->Command(373);
  Drain();
  QWidget* w = window->Widget();
  struct Case {
    int x, y, wantX, wantY;
  };
  const QRect work = w->screen()->availableGeometry();
  const int width = w->frameGeometry().width(), height = w->frameGeometry().height();
  const Case cases[] = {
      {work.left() + 11, 300, work.left(), 300},
      {work.left() + 12, 300, work.left() + 12, 300},
      {work.left() + work.width() - width - 11, work.top() + 5, work.left() + work.width() - width, work.top()},
      {200, work.top() + work.height() - height + 3, 200, work.top() + work.height() - height},
  };
  for (const Case& c : cases) {
    w->move(c.x, c.y);
    Drain();
    EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(c.wantX, c.wantY)) << c.x << "," << c.y;
  }
  // In TV mode the window is left where it is put.
  window->Command(371);
  Drain();
  w->move(work.left() + 3, 300);
  Drain();
  EXPECT_EQ(w->frameGeometry().x(), work.left() + 3);
}

TEST_F(FrameBehaviour, StorageFullShowsItsBalloonAtTheRecordButton) {
  std::vector<std::string> launched;
  Open();
  window->SetBalloonLauncher([&](QWidget*, const std::string& title, const std::string& content, QPoint, int icon,
                                 DWORD options, const std::string& link, int timeout) {
    launched.push_back(title + "|" + content + "|" + std::to_string(icon) + "|" + std::to_string(options) + "|" +
                       link + "|" + std::to_string(timeout));
    return true;
  });
  EXPECT_TRUE(controller.Notify(VE_StorageFull));
  const std::string expected = "全てのドライブの保存容量が埋まったため、録画を終了します。||32515|26684||5000";
  EXPECT_EQ(launched, std::vector<std::string>{expected});
  QRect b, bar;
  toolbars.GetButtonRect(221, 439, b, bar);
  EXPECT_EQ(window->LastWarningAnchor(), QPoint(b.left() + b.width() / 2, bar.top()));
}

}  // namespace

namespace {

CStationRecord Station(int kind, int preset, int channel, const char* name) {
  return CStationRecord(kind, preset, channel, name, name, 0);
}

TEST_F(FrameBehaviour, ChannelMenuFromTheStationsWithTheCurrentOneChecked) {
  CFixedChannelTable channels({Station(1, 1, 1, "総合テレビ"), Station(1, 2, 3, "教育テレビ"),
                               Station(6, 3, 8250, "ＦＭ放送")});
  channels.current = 1;
  CFakeRecorderControl recorder;
  controller.channels = &channels;
  controller.recorder = &recorder;
  Open();
  QMenu* menu = window->ChannelMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(window->ContextMenu()->actions().first()->menu(), menu);
  std::vector<std::string> items;
  for (QAction* a : menu->actions())
    items.push_back(a->isSeparator() ? "-" : std::to_string(a->data().toInt()) + " " + a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"32700 P1 総合テレビ", "32701 P3 教育テレビ", "-", "32702 3 ＦＭ放送"}));
  struct Case {
    DWORD flags;
    bool enabled;
  };
  for (const Case c : {Case{1u << EFT_Channel, true}, Case{0, false}}) {
    recorder.flags = c.flags;
    Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu));
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      EXPECT_EQ(a->isChecked(), a->data().toInt() == 32701) << a->text().toStdString();
      EXPECT_EQ(a->isEnabled(), c.enabled) << a->text().toStdString();
    }
  }
  // A greyed station cannot be chosen; an enabled one sends its command.
  commands.clear();
  menu->actions().last()->trigger();
  EXPECT_TRUE(commands.empty());
  recorder.flags = 1u << EFT_Channel;
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu));
  menu->actions().last()->trigger();
  EXPECT_EQ(commands, std::vector<int>{32702});
  // The context menu's checks follow the display mode; "常に手前に表示" only in mini TV.
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(window->ContextMenu()));
  EXPECT_TRUE(window->MenuAction(371)->isChecked());
  EXPECT_FALSE(window->MenuAction(32905)->isEnabled());
  window->Command(373);
  Send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(window->ContextMenu()));
  EXPECT_FALSE(window->MenuAction(371)->isChecked());
  EXPECT_TRUE(window->MenuAction(373)->isChecked());
  EXPECT_TRUE(window->MenuAction(32905)->isEnabled());
  EXPECT_TRUE(window->MenuAction(32905)->isChecked());  // "force topmost" defaults to on
}

TEST_F(FrameBehaviour, RecordingTickAndTheRadioQuality) {
  CFixedChannelTable channels({Station(1, 1, 1, "総合テレビ"), Station(6, 3, 8250, "ＦＭ放送")});
  CFakeRecorderControl recorder;
  controller.channels = &channels;
  controller.recorder = &recorder;
  ASSERT_EQ(WriteGeneralDWORD("LastRecQuality", 2), ERROR_SUCCESS);
  Open();
  EXPECT_EQ(window->RecordQuality(), 2u);
  // A recording of a radio station runs at quality 8 and keeps the chosen one.
  channels.current = 1;
  recorder.recording = true;
  controller.Notify(VE_RecordingChanged);
  EXPECT_EQ(window->TimerPeriod(kTimerRecording), 1000u);
  EXPECT_EQ(window->RecordQuality(), 8u);
  // Stop after 30 minutes (SwitchOSDOption's option 3): a tick at 29 minutes 59 seconds
  // records on, the first tick past 30 minutes stops (not the first one past 31).
  window->SetRecordingStopOption(3);
  EXPECT_EQ(window->StopAfterMinutes(), 30.0);
  recorder.elapsedMinutes = 29 + 59 / 60.0;
  Send(WM_TIMER, kTimerRecording);
  EXPECT_EQ(recorder.stops, 0);
  recorder.elapsedMinutes = 30 + 1 / 60.0;
  Send(WM_TIMER, kTimerRecording);
  EXPECT_EQ(recorder.stops, 1);
  // Stopped: the tick ends, the quality comes back, the stop option is cleared.
  controller.Notify(VE_RecordingChanged);
  EXPECT_EQ(window->TimerPeriod(kTimerRecording), 0u);
  EXPECT_EQ(window->RecordQuality(), 2u);
  EXPECT_EQ(window->StopAfterMinutes(), 0.0);
  // A stored quality beyond the presets gives the preset count.
  window.reset();
  ASSERT_EQ(WriteGeneralDWORD("LastRecQuality", 9), ERROR_SUCCESS);
  Open();
  EXPECT_EQ(window->RecordQuality(), 4u);
}

}  // namespace

namespace {

// Stop at the end of the programme on air (SwitchOSDOption's option 2): from the guide's
// files, here a day made by epgmake for station 101.
TEST_F(FrameBehaviour, StopAtTheEndOfTheProgrammeOnAir) {
  CFixedChannelTable channels({CStationRecord(1, 1, 1, "総合テレビ", "総合テレビ", 101),
                               CStationRecord(1, 2, 3, "教育テレビ", "教育テレビ", 555)});
  controller.channels = &channels;
  const std::string folder = ruvur::GetEpgFolder();
  std::filesystem::create_directories(folder);
  // From yesterday: a guide day starts in the early morning, the night belongs to the day before.
  char yesterday[16];
  const std::time_t then = std::time(nullptr) - 24 * 3600;
  std::strftime(yesterday, sizeof yesterday, "%Y-%m-%d", std::localtime(&then));
  const auto made = pel::testkit::RunProgram(
      {std::string(PEL_BINARY_DIR) + "/tools/epgmake/epgmake", "--week", yesterday, "3", "101", folder});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Open();
  const DATE before = COleDateTime::GetCurrentTime();
  window->SetRecordingStopOption(2);
  EXPECT_GT(window->StopAtTime(), before);
  EXPECT_LE(window->StopAtTime(), before + 1.0);
  EXPECT_EQ(window->StopAfterMinutes(), 0.0);
  // A station the guide does not know: no stop time.
  channels.current = 1;
  window->SetRecordingStopOption(2);
  EXPECT_EQ(window->StopAtTime(), 0.0);
  // Option 4: twice "RecSpanTime" (30 minutes) after the start; option 1 clears.
  window->SetRecordingStopOption(4);
  EXPECT_EQ(window->StopAfterMinutes(), 60.0);
  EXPECT_EQ(window->StopAtTime(), 0.0);
  window->SetRecordingStopOption(1);
  EXPECT_EQ(window->StopAfterMinutes(), 0.0);
}

}  // namespace

namespace {

// Closing the window: sound muted, the mode's placement and the mode kept, the display
// mode 1 (no window) set, the listener gone, the object told.
TEST_F(FrameBehaviour, ClosingLeavesTheModeAndPlacementBehind) {
  Open();
  // The message window is no video owner: the TV view names its own widget.
  for (HWND w : controller.videoWindows) EXPECT_NE(w, window->Handle());
  window->Command(373);
  Drain();
  window->Widget()->setGeometry(30, 40, 328, 269);
  controller.calls.clear();
  const size_t listenersBefore = controller.listeners.size();
  Send(WM_CLOSE, 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(window->Exists());
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"SetSoundMuted 1", "SetDisplayMode 1"}));
  EXPECT_EQ(controller.mode, DM_Closed);
  EXPECT_EQ(controller.listeners.size(), listenersBefore - 1);
  EXPECT_EQ(ReadLastWindowMode(), DM_MiniTV);
  const WindowPlaceTable& t = GetWindowPlaceTable();
  EXPECT_TRUE(t.changed[PI_Mini]);
  EXPECT_EQ(t.rects[PI_Mini].left, 30);
  EXPECT_EQ(t.rects[PI_Mini].bottom, 40 + 269);
  // A second Create makes the window again, in the mode it was left in.
  ASSERT_TRUE(window->Create());
  ASSERT_TRUE(PumpUntil([this] { return controller.mode == DM_MiniTV; }));
  EXPECT_EQ(window->Widget()->geometry(), QRect(30, 40, 328, 269));
}

}  // namespace
