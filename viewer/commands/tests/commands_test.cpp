// Every command of the table, dispatched against a fake main window and fake engines,
// gives its effect; the guards, button states and menus of the commands behave as the
// window's users see them.
#include "tests/command_fakes.h"

#include "interface/settings.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"
#include "viewer/app/startup.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

struct Rig {
  Journal journal;
  CFakeController controller{&journal};
  CFakeHost host{&journal, &controller};
  std::shared_ptr<CFakeLauncher> launcher = std::make_shared<CFakeLauncher>();
  CCommandDispatcher dispatcher{&host, launcher};
  Rig() {
    host.panes[WindowPane::AutoHide] = true;
    dispatcher.SetViewerCounter([] { return 1; });
    dispatcher.SetProgramFinder([](USHORT, DATE, std::string& t, DATE& s, DATE& e) {
      t.clear();
      s = e = 0.0;
    });
  }
  std::string Run(WORD id, HWND control = nullptr) {
    journal.lines.clear();
    bool handled = false;
    dispatcher.Dispatch(0, id, control, handled);
    EXPECT_TRUE(handled) << id;
    return journal.Joined();
  }
};

// The machine settings key exists and may be written (the settings commands check it).
void MakeSettingsWritable() {
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 0), 0);
}

struct Case {
  WORD id;
  const char* effect;  // the journal after dispatching it, every flag set
};

// One case for each command of the table (ranges by their ends), in the table's order.
const Case kEffects[] = {
    {350, "Pane CaptionBar 1"},
    {353, "Step down"},
    {354, "Step up"},
    {361, "SetMute 1"},
    {363, "SetVolume 4600"},
    {362, "SetVolume 5400"},
    {364, "SetTVLanguage 2"},
    {371, "DisplayMode 371"},
    {372, "DisplayMode 372"},
    {373, "DisplayMode 373"},
    {374, "DisplayMode 374"},
    {375, "DisplayMode 375"},
    {1005, ""},
    {1006, "Tile 4"},
    {381, "Menu 381"},
    {391, "Pane AutoHide 0; UpdateLayout 0"},
    {392, "PostClose"},
    {393, "Sys Minimize"},
    {394, "Sys Maximize"},
    {395, "Sys Restore"},
    {421, "Step"},
    {422, "Pause 0"},
    {423, "Stop 1"},
    {424, "Top"},
    {425, "REW"},
    {426, "Start 0"},
    {427, "FF"},
    {428, "Tail"},
    {429, "FastPlay"},
    {430, "Skip"},
    {435, "SkipBack"},
    {436, "Repaint 220"},  // nothing plays: only the repaint
    {431, "TakeStillPicture"},
    {432, ""},  // nothing records
    {433, "StartCapture quality 0 station 総合テレビ language 0 single main"},
    {434, "Menu 434"},
    {439, "Menu 439"},
    {441, ""},  // the database is empty
    {437, "Pane InfoBar 1"},
    {438, "Pane ProgramList 1"},
    {32801, ""},  // no storage folder: nothing is opened
    {32802, ""},  // checked by the launcher test below
    {32803, "Pane RecOSD 0"},
    {32804, "SetAspectRatio 0; InvalidateTVView 0"},
    {32805, "SetAspectRatio 1; InvalidateTVView 0"},
    {32806, "SelectDisplaySetting 1"},
    {32807, "SelectDisplaySetting 2"},
    {32808, "KillInactivity 0; ShowPreferences; ApplyPreferences 0; RestartInactivity 0; Pane AutoHide 1; Repaint 221"},
    {32809, "PostClose"},
    {32810, "MessageDialog 表示に失敗しました 30"},  // no reservation manager runs
    {32812, "MessageDialog 表示に失敗しました 30"},
    {57670, "MessageBox 起動に失敗しました []"},  // no manual installed
    {57664, "About 0"},
    {32811, ""},
    {57665, "PostClose"},
    {32700, "SelectIndex 0"},
    {32799, "SelectIndex 99"},
    {32900, "SetVolume 2000"},
    {32904, "SetVolume 10000"},
    {32905, "Pane TopMost 1"},
};

TEST(Commands, EveryCommandOfTheTableGivesItsEffect) {
  MakeSettingsWritable();
  std::set<WORD> covered;
  for (const Case& c : kEffects) {
    // Each case starts from the same user settings: auto-hide off, recording state shown.
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "auto hide control", 0), 0);
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "ShowRecOSD", 1), 0);
    Rig rig;
    SCOPED_TRACE(c.id);
    EXPECT_EQ(rig.Run(c.id), c.effect);
    covered.insert(c.id);
  }
  for (const CommandEntry& e : CommandTable()) {
    EXPECT_TRUE(covered.count(e.first)) << "no case for " << e.first;
    EXPECT_TRUE(covered.count(e.last)) << "no case for " << e.last;
  }
  // The tuner setup asked for the configuration program at exit.
  EXPECT_TRUE(SetupRequestedAtExit());
}

TEST(Commands, AnIdOutsideTheTableIsNotHandled) {
  Rig rig;
  bool handled = true;
  rig.dispatcher.Dispatch(0, 12345, nullptr, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(rig.journal.Joined(), "");
}

TEST(Commands, ACommandWhoseEnableBitIsClearDoesNothing) {
  for (WORD id : {353, 354, 361, 362, 363, 421, 422, 423, 424, 425, 426, 427, 428, 429, 430, 435, 431, 433, 434,
                  439, 441, 32700}) {
    Rig rig;
    rig.controller.flags = 0;
    rig.controller.recorder.flags = 0;
    rig.controller.player.flags = 0;
    SCOPED_TRACE(id);
    EXPECT_EQ(rig.Run(id), "");
    if (FindCommand(id)->state) {
      EXPECT_EQ(rig.dispatcher.GetButtonState(id), kButtonDisabled);
    }
  }
}

TEST(Commands, VolumeSteps) {
  struct V {
    WORD id;
    int before;
    const char* after;
  };
  for (const V& v : {V{362, 9700, "SetVolume 10000"}, V{362, 9599, "SetVolume 9999"}, V{363, 350, "SetVolume 0"},
                     V{363, 400, "SetVolume 0"}, V{362, 0, "SetVolume 400"}}) {
    Rig rig;
    rig.controller.volume = v.before;
    EXPECT_EQ(rig.Run(v.id), v.after) << v.id << " at " << v.before;
  }
  // A click on the toolbar button carries its control window: the repeat toolbar acts instead.
  Rig rig;
  EXPECT_EQ(rig.Run(362, reinterpret_cast<HWND>(0x1234)), "");
  EXPECT_EQ(rig.Run(363, reinterpret_cast<HWND>(0x1234)), "");
}

TEST(Commands, MuteTogglesFromEveryState) {
  for (auto [state, effect] : {std::pair{MS_Unknown, "SetMute 1"}, std::pair{MS_MuteOff, "SetMute 1"},
                               std::pair{MS_MuteOn, "SetMute 0"}}) {
    Rig rig;
    rig.controller.mute = state;
    EXPECT_EQ(rig.Run(361), effect) << state;
  }
}

TEST(Commands, RestoreLeavesFullScreenForTheModeItCameFrom) {
  for (auto [previous, effect] : {std::pair{int{DM_MiniTV}, "SendCommand 373"}, std::pair{int{DM_TV}, "SendCommand 371"}}) {
    Rig rig;
    rig.controller.displayMode = DM_FullScreen;
    rig.host.previousMode = previous;
    EXPECT_EQ(rig.Run(395), effect);
  }
}

TEST(Commands, LivePictureInPicture) {
  Rig rig;
  rig.controller.player.state = PS_Play;
  EXPECT_EQ(rig.Run(436), "Pane PinP 1; Repaint 220");
  EXPECT_EQ(rig.dispatcher.GetButtonState(436), kButtonActive);
  EXPECT_EQ(rig.Run(436), "Pane PinP 0; Repaint 220");
  // Playing and recording at once: the balloon, and the picture stays off.
  rig.controller.recorder.recording = true;
  EXPECT_EQ(rig.Run(436), "Balloon 436 録画中はPinPできません; Repaint 220");
  EXPECT_FALSE(rig.host.panes[WindowPane::PinP]);
  // Without the edition flag, 436, 437 and 438 do nothing.
  rig.host.edition = false;
  for (WORD id : {436, 437, 438}) EXPECT_EQ(rig.Run(id), "") << id;
}

TEST(Commands, MultiViewRefusesItsCommands) {
  for (WORD id : {421, 431, 436, 32804, 32805, 32806, 32807}) {
    Rig rig;
    rig.controller.viewMode = kViewModeSeveral;
    EXPECT_EQ(rig.Run(id), "RefuseInMultiView") << id;
  }
}

TEST(Commands, StillPictureOfAFileFormatWithoutStills) {
  for (auto [path, effect] : {std::pair{"/v/a.DivX", "Balloon 431 この形式はサポートしていません"},
                              std::pair{"/v/a.avi", "Balloon 431 この形式はサポートしていません"},
                              std::pair{"/v/a.mpg", "TakeStillPicture"}}) {
    Rig rig;
    rig.controller.player.state = PS_Play;
    rig.controller.player.filePath = path;
    EXPECT_EQ(rig.Run(431), effect) << path;
  }
}

TEST(Commands, PauseRefusals) {
  for (auto [answer, effect] : {std::pair{HRESULT(10), "Pause 1; Balloon 422 予約準備中のため録画を開始できません"},
                                std::pair{E_FAIL, "Pause 1; Balloon 422 エラーが発生しました"}}) {
    Rig rig;
    rig.controller.recorder.locked = true;
    rig.controller.player.pauseAnswer = answer;
    EXPECT_EQ(rig.Run(422), effect);
  }
}

TEST(Commands, ButtonStates) {
  struct S {
    WORD id;
    int mode;
    DWORD state;
  };
  // With every flag set: the current mode is active, the others normal; 350 and the
  // panes are disabled where they have no meaning.
  for (const S& s : {S{371, DM_TV, 2}, S{371, DM_FullScreen, 2}, S{371, DM_MiniTV, 0}, S{373, DM_MiniTV, 2},
                     S{374, DM_Recordings, 2}, S{375, DM_Guide, 2}, S{375, DM_TV, 0}, S{350, DM_MiniTV, 3},
                     S{350, DM_Guide, 3}, S{350, DM_TV, 0}, S{437, DM_FullScreen, 3}, S{438, DM_Recordings, 3},
                     S{437, DM_TV, 0}, S{381, DM_TV, 0}, S{364, DM_TV, 0}, S{372, DM_TV, kButtonNone},
                     S{392, DM_TV, kButtonNone}, S{32808, DM_TV, kButtonNone}}) {
    Rig rig;
    rig.controller.displayMode = s.mode;
    EXPECT_EQ(rig.dispatcher.GetButtonState(s.id), s.state) << s.id << " in mode " << s.mode;
  }
  Rig rig;
  rig.controller.flags = 0;
  EXPECT_EQ(rig.dispatcher.GetButtonState(373), kButtonDisabled);
  rig.controller.mute = MS_MuteOn;
  EXPECT_EQ(rig.dispatcher.GetButtonState(361), kButtonActive);
  rig.host.panes[WindowPane::CaptionBar] = true;
  EXPECT_EQ(rig.dispatcher.GetButtonState(350), kButtonActive);
}

TEST(Commands, ImageGroups) {
  Rig rig;
  for (auto [language, group] : {std::pair{0u, 0u}, std::pair{2u, 0u}, std::pair{3u, 1u}, std::pair{4u, 2u},
                                 std::pair{9u, 0u}}) {
    rig.controller.recorder.tvLanguage = language;
    EXPECT_EQ(rig.dispatcher.GetButtonImageGroup(364), group) << language;
  }
  for (auto [quality, group] : {std::pair{0, 0u}, std::pair{6, 6u}, std::pair{7, 7u}, std::pair{8, 7u}}) {
    rig.dispatcher.SetRecordQuality(quality);
    EXPECT_EQ(rig.dispatcher.GetButtonImageGroup(434), group) << quality;
  }
  EXPECT_EQ(rig.dispatcher.GetButtonImageGroup(426), 0u);
}

TEST(Commands, LabelsForToolTipsAndMenus) {
  EXPECT_EQ(CommandLabel(353), "前のチャンネル");
  EXPECT_EQ(CommandLabel(392), "閉じる\n(Alt+F4)");
  EXPECT_EQ(CommandLabel(32902), "レベル３");
  EXPECT_EQ(CommandLabel(439), "");
  EXPECT_EQ(CommandLabel(1), "");
}

// The aspect-ratio commands repaint the TV view again 100 ms later; a window (and its
// dispatcher) gone by then is left alone.
TEST(Commands, TheLateRepaintOfTheAspectCommandsOutlivesNoWindow) {
  auto pump = [](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  {
    Rig rig;
    rig.Run(32805);
    pump(300);
    EXPECT_EQ(rig.journal.Joined(), "SetAspectRatio 1; InvalidateTVView 0; InvalidateTVView 0");
  }
  {
    auto rig = std::make_unique<Rig>();
    rig->Run(32804);
    rig.reset();
  }
  pump(300);  // the second repaint would reach a host that is gone
}

// ---- recording commands

TEST(RecordingCommands, RecordNowStartsTheCurrentStationInTheChosenQuality) {
  Rig rig;
  rig.controller.channels.current = 1;
  rig.controller.recorder.tvLanguage = 3;
  // The quality menu lists the presets with the current one checked; the choice sets it.
  rig.host.menuChoice = 3;
  EXPECT_EQ(rig.Run(434), "Menu 434; Repaint 221");
  ASSERT_EQ(rig.host.lastMenu.items.size(), 7u);
  EXPECT_EQ(rig.host.lastMenu.items[0].text, "高画質");
  EXPECT_TRUE(rig.host.lastMenu.items[0].checked);
  EXPECT_EQ(rig.dispatcher.RecordQuality(), 2);
  EXPECT_EQ(rig.dispatcher.GetButtonImageGroup(434), 2u);
  EXPECT_EQ(rig.Run(433), "StartCapture quality 2 station 教育テレビ language 3 single main");
  // While it records, 433 does nothing more.
  EXPECT_EQ(rig.Run(433), "");
  EXPECT_EQ(rig.Run(432), "StopCapture");
}

TEST(RecordingCommands, QualityMenuWithTheRadioQualityChecksNothing) {
  Rig rig;
  rig.dispatcher.SetRecordQuality(8);
  for (const CMenuItem& i : rig.dispatcher.BuildQualityMenu().items) EXPECT_FALSE(i.checked) << i.text;
  // No preset at all: no menu.
  rig.controller.presets.clear();
  EXPECT_EQ(rig.Run(434), "");
}

TEST(RecordingCommands, RefusalsOfRecordNow) {
  {
    Rig rig;
    rig.controller.recorder.locked = true;
    EXPECT_EQ(rig.Run(433), "MessageDialog 予約準備中のため録画を開始できません。 30");
  }
  for (auto [answer, balloon] :
       {std::pair{12, "Balloon 433 全ての保存場所で、保存容量が埋まったため、録画が実行できません。"},
        std::pair{1, "Balloon 433 エラーが発生しました"}}) {
    Rig rig;
    rig.controller.recorder.startAnswer = answer;
    EXPECT_EQ(rig.Run(433), std::string("StartCapture quality 0 station 総合テレビ language 0 single main; ") + balloon);
  }
  // Several viewers side by side record without the single-view graph.
  Rig rig;
  rig.controller.viewMode = kViewModeSeveral;
  EXPECT_EQ(rig.Run(433), "StartCapture quality 0 station 総合テレビ language 0 several main");
}

// The labels of a menu, "-" for a separator, "(grey)" and "(x)" marks.
std::vector<std::string> Labels(const CMenuModel& m) {
  std::vector<std::string> out;
  for (const CMenuItem& i : m.items)
    out.push_back(i.separator ? "-"
                              : std::to_string(i.id) + " " + i.text + (i.enabled ? "" : " (grey)") +
                                    (i.checked ? " (x)" : ""));
  return out;
}

TEST(RecordingCommands, StopLimitMenu) {
  const DATE now = 46000.5;  // 12:00
  const DATE programmeEnd = now + 47.4 / 1440.0;
  auto rigAt = [&](Rig& rig) {
    rig.dispatcher.SetClock([now] { return now; });
    rig.dispatcher.SetProgramFinder([programmeEnd](USHORT code, DATE, std::string& t, DATE& s, DATE& e) {
      EXPECT_EQ(code, 101);
      t = "ニュース";
      s = 0.0;
      e = programmeEnd;
    });
  };
  {
    // Not recording: no continue item; the programme's rest and five spans of 30 minutes.
    Rig rig;
    rigAt(rig);
    rig.host.menuChoice = 4;  // 60 minutes
    EXPECT_EQ(rig.Run(439), "Menu 439; StartCapture quality 0 station 総合テレビ language 1 single main");
    EXPECT_EQ(Labels(rig.host.lastMenu),
              (std::vector<std::string>{"2 この番組終了まで(あと 47分)", "3  30分間", "4  60分間", "5  90分間",
                                        "6 120分間", "7 150分間"}));
    EXPECT_NEAR(static_cast<double>(rig.dispatcher.PlannedStopSpan()) * 1440.0, 60.0, 1e-9);
    EXPECT_EQ(rig.dispatcher.PlannedStopTime(), 0.0);
  }
  {
    // Recording for 45 minutes: the 30-minute item is grey; the programme's rest counts
    // from the recording's start; the continue item is checked.
    Rig rig;
    rigAt(rig);
    rig.controller.recorder.recording = true;
    rig.controller.recorder.elapsedSpan = COleDateTimeSpan(45.0 / 1440.0);
    rig.controller.recorder.startTime = now - 45.0 / 1440.0;
    rig.host.menuChoice = 2;
    EXPECT_EQ(rig.Run(439), "Menu 439");
    EXPECT_EQ(Labels(rig.host.lastMenu),
              (std::vector<std::string>{"1 継続する (x)", "2 この番組終了まで(あと 92分)", "3  30分間 (grey)", "4  60分間",
                                        "5  90分間", "6 120分間", "7 150分間"}));
    EXPECT_EQ(rig.dispatcher.PlannedStopTime(), programmeEnd);
    // Shown again, the programme-end item is the checked one; choosing "continue" clears it.
    rig.host.menuChoice = 1;
    rig.Run(439);
    EXPECT_TRUE(rig.host.lastMenu.items[1].checked);
    EXPECT_FALSE(rig.host.lastMenu.items[0].checked);
    EXPECT_EQ(rig.dispatcher.PlannedStopTime(), 0.0);
    EXPECT_EQ(static_cast<double>(rig.dispatcher.PlannedStopSpan()), 0.0);
  }
  {
    // With picture-in-picture shown, or the recorder locked, only a balloon.
    Rig rig;
    rig.host.panes[WindowPane::PinP] = true;
    EXPECT_EQ(rig.Run(439), "Balloon 439 PinP表示中は設定できません");
    rig.host.panes[WindowPane::PinP] = false;
    rig.controller.recorder.locked = true;
    EXPECT_EQ(rig.Run(439), "Balloon 439 予約準備中または予約録画実行中のため設定できません");
  }
  {
    // No guide: no programme-end item; no choice: nothing starts.
    Rig rig;
    EXPECT_EQ(rig.Run(439), "Menu 439");
    EXPECT_EQ(rig.host.lastMenu.items.size(), 5u);
  }
}

TEST(RecordingCommands, PlannedStop) {
  Rig rig;
  EXPECT_FALSE(rig.dispatcher.PlannedStopReached(100.0, 200.0));
  rig.host.menuChoice = 3;  // 30 minutes
  rig.Run(439);
  const DATE start = 46000.0;
  EXPECT_FALSE(rig.dispatcher.PlannedStopReached(start, start + 29.0 / 1440.0));
  EXPECT_TRUE(rig.dispatcher.PlannedStopReached(start, start + 30.0 / 1440.0));
  rig.dispatcher.ClearPlannedStop();
  EXPECT_FALSE(rig.dispatcher.PlannedStopReached(start, start + 1.0));
  // The same choices from outside the menu (the on-screen display's span option).
  rig.dispatcher.SetClock([start] { return start; });
  rig.dispatcher.SetProgramFinder([start](USHORT, DATE, std::string&, DATE&, DATE& e) { e = start + 0.01; });
  rig.dispatcher.ApplyStopLimitChoice(2);
  EXPECT_EQ(rig.dispatcher.PlannedStopTime(), start + 0.01);
  EXPECT_TRUE(rig.dispatcher.PlannedStopReached(start, start + 0.01));
  rig.dispatcher.ApplyStopLimitChoice(7);
  EXPECT_EQ(rig.dispatcher.PlannedStopTime(), 0.0);
  EXPECT_NEAR(static_cast<double>(rig.dispatcher.PlannedStopSpan()) * 1440.0, 150.0, 1e-9);
  rig.dispatcher.ApplyStopLimitChoice(0);  // no such choice: unchanged
  EXPECT_NEAR(static_cast<double>(rig.dispatcher.PlannedStopSpan()) * 1440.0, 150.0, 1e-9);
  rig.dispatcher.ApplyStopLimitChoice(1);
  EXPECT_EQ(static_cast<double>(rig.dispatcher.PlannedStopSpan()), 0.0);
}

TEST(RecordingCommands, TheWindowsOwnStoreKeepsTheChoices) {
  Rig rig;
  CRecordingChoices window;
  window.SetRecordQuality(5);
  rig.dispatcher.SetRecordingChoices(&window);
  EXPECT_EQ(rig.Run(433), "StartCapture quality 5 station 総合テレビ language 0 single main");
  rig.host.menuChoice = 2;
  rig.Run(434);
  EXPECT_EQ(window.RecordQuality(), 1);
  rig.host.menuChoice = 5;  // 90 minutes
  rig.Run(439);
  EXPECT_NEAR(static_cast<double>(window.PlannedStopSpan()) * 1440.0, 90.0, 1e-9);
  rig.dispatcher.SetRecordingChoices(nullptr);
  EXPECT_EQ(rig.dispatcher.RecordQuality(), 0);
}

// ---- the start menu and the settings commands

TEST(StartMenu, ItemsWithAndWithoutTheEditionFlag) {
  MakeSettingsWritable();
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, kRendererKey, "DisplaySetting", "Display02"), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kRendererKey, "aspect ratio", 0x1009), 0);
  ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, kSettingKey, "ShowRecOSD", 0), 0);
  Rig rig;
  const CMenuModel edition = rig.dispatcher.BuildStartMenu();
  EXPECT_EQ(Labels(edition),
            (std::vector<std::string>{"32812 おまかせ設定", "32801 ビデオ保存フォルダを開く", "32802 静止画保存フォルダを開く", "-",
                                      "0 表示", "0 設定", "-", "57670 ユーザーズマニュアル (&M)...",
                                      "57664 PELORIN Veruについて...", "32811 最新情報(インターネット)", "-",
                                      "57665 PELORIN Veruを終了する (&C)\tAlt+F4"}));
  EXPECT_FALSE(edition.Find(32803)->checked);
  EXPECT_FALSE(edition.Find(32804)->checked);
  EXPECT_TRUE(edition.Find(32805)->checked);
  EXPECT_FALSE(edition.Find(32806)->checked);
  EXPECT_TRUE(edition.Find(32807)->checked);
  EXPECT_TRUE(edition.Find(32808)->enabled);
  rig.host.edition = false;
  rig.controller.recorder.recording = true;
  ASSERT_EQ(pel::testkit::SetRegString(HKEY_CURRENT_USER, kRendererKey, "DisplaySetting", "DisplayOSD"), 0);
  const CMenuModel plain = rig.dispatcher.BuildStartMenu();
  const auto labels = Labels(plain);
  EXPECT_EQ(labels[0], "375 番組表を開く(インターネット)");
  EXPECT_EQ(labels[8], "57664 PELORIN について...");
  EXPECT_EQ(labels[11], "57665 PELORIN を終了する (&C)\tAlt+F4");
  EXPECT_EQ(plain.Find(32812), nullptr);
  EXPECT_FALSE(plain.Find(32806)->checked);
  EXPECT_FALSE(plain.Find(32807)->checked);
  // While recording the two settings items are grey.
  EXPECT_FALSE(plain.Find(32808)->enabled);
  EXPECT_FALSE(plain.Find(32809)->enabled);
  // A choice reaches the window as a command.
  rig.host.menuChoice = 57664;
  EXPECT_EQ(rig.Run(381), "Menu 381; PostCommand 57664");
}

TEST(SettingsCommands, SettingsWhileRecordingOrWithAnotherModalDialogDoNothing) {
  MakeSettingsWritable();
  Rig rig;
  rig.controller.recorder.recording = true;
  EXPECT_EQ(rig.Run(32808), "");
  rig.controller.recorder.recording = false;
  HANDLE other = CreateEventA(nullptr, TRUE, TRUE, "PELORINPLUS Modal Event");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(rig.Run(32808), "");
  CloseHandle(other);
  EXPECT_NE(rig.Run(32808), "");
}

TEST(SettingsCommands, TheClosedDialogsQualityIsKeptWithinThePresets) {
  MakeSettingsWritable();
  for (auto [stored, quality] : {std::pair{3u, 3}, std::pair{9u, 7}}) {
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\General", "LastRecQuality",
                                        stored),
              0);
    Rig rig;
    rig.Run(32808);
    EXPECT_EQ(rig.dispatcher.RecordQuality(), quality) << stored;
  }
}

TEST(SettingsCommands, TunerSetupRefusals) {
  MakeSettingsWritable();
  {
    Rig rig;
    rig.controller.recorder.locked = true;
    EXPECT_EQ(rig.Run(32809), "MenuBalloon 予約実行中は開けません");
  }
  {
    // Two viewers: refused even when this one does not record.
    Rig rig;
    rig.dispatcher.SetViewerCounter([] { return 2; });
    EXPECT_EQ(rig.Run(32809),
              "MessageBox 複数のPELORINが起動してるため、チューナ設定を開くことができません。 [PELORIN] error");
  }
  {
    Rig rig;
    rig.controller.recorder.recording = true;
    EXPECT_EQ(rig.Run(32809), "");
  }
}

TEST(SettingsCommands, WithoutWriteRightsBothSettingsCommandsRefuse) {
  MakeSettingsWritable();
  // The machine hive read-only for this user: no key opens for writing.
  const fs::path hive = pel::RegistryHivePath(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(fs::exists(hive)) << hive;
  fs::permissions(hive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  pel::RegistryCloseHives();
  EXPECT_FALSE(HasSettingsWriteAccess());
  std::string user;
  ASSERT_EQ(GetCurrentUserName(user), 0u);
  EXPECT_FALSE(user.empty());
  const std::string refusal = "MessageBox 権限がないため設定を変更することはできません。\r\n現在のユーザー：" + user +
                              " [PELORIN] warning centred";
  for (WORD id : {32808, 32809}) {
    Rig rig;
    EXPECT_EQ(rig.Run(id), refusal) << id;
  }
  fs::permissions(hive, fs::perms::owner_read | fs::perms::owner_write);
  pel::RegistryCloseHives();
  EXPECT_TRUE(HasSettingsWriteAccess());
}

TEST(SettingsCommands, TogglesAreWrittenToTheUserSettings) {
  // Never written: the recording state shows (DefaultShowRecOSD -1).
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "ShowRecOSD");
    RegCloseKey(key);
  }
  Rig rig;
  DWORD v = 7;
  rig.Run(391);  // checked → written as 1, unchecked afterwards
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "auto hide control", v));
  EXPECT_EQ(v, 1u);
  rig.Run(391);
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "auto hide control", v));
  EXPECT_EQ(v, 0u);
  rig.Run(32905);
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "force topmost", v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(rig.Run(32803), "Pane RecOSD 0");  // the default (-1) shows it: now off
  ASSERT_TRUE(ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "ShowRecOSD", v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(rig.Run(32803), "Pane RecOSD 1");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
