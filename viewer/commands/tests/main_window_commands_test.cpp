// Every command of the table sent through the real main window (the frame's message
// window and its Qt window, offscreen): the frame's map hands it to the commands, which
// act on the engines (fakes that journal each call) and on the window itself: its
// balloons, its recording choices, its menus as real QMenus, its close.
#include "tests/command_fakes.h"

#include "interface/settings.h"
#include "testkit/pump.h"
#include "testkit/testkit.h"
#include "viewer/commands/frame_commands.h"
#include "viewer/frame/main_window.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

using pel::testkit::PumpUntil;

// Waits (on the loop) for a modal dialog to open and closes it, counting it in *closed;
// gives up after 5 s.
void CloseModalWhenOpen(int* closed, int triesLeft = 250) {
  QTimer::singleShot(20, [closed, triesLeft] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (triesLeft > 0) CloseModalWhenOpen(closed, triesLeft - 1);
      return;
    }
    ++*closed;
    modal->close();
  });
}

// Waits (on the loop) for a popup menu to open, then picks its item at index with the
// Return key; gives up after 5 s by closing the popup, so a test can never hang.
void ChooseInOpenMenu(int index, int triesLeft = 250) {
  QTimer::singleShot(20, [index, triesLeft] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) {
      if (triesLeft > 0) ChooseInOpenMenu(index, triesLeft - 1);
      return;
    }
    if (index >= menu->actions().size()) {
      menu->close();
      return;
    }
    menu->setActiveAction(menu->actions()[index]);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
  });
}

class MainWindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_LOCAL_MACHINE, kSettingKey, "Veru", 1), 0);
    SetAppController(&controller);
    window = std::make_unique<CMainWindow>([this] { ++destroyed; });
    dispatcher = InstallCommands(*window, launcher);
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(CommandsOf(*window), dispatcher);
    controller.displayMode = 0;
    ASSERT_TRUE(window->Create());
    window->Show(1);
    // The creation posts the last display mode's command; the frame takes it.
    ASSERT_TRUE(PumpUntil([this] { return controller.displayMode == DM_TV; }));
    journal.lines.clear();
  }
  void TearDown() override {
    window.reset();
    SetAppController(nullptr);
  }
  // Sends the command to the window; the journal of what it did.
  std::string Send(WORD id) {
    journal.lines.clear();
    window->Command(id);
    return journal.Joined();
  }

  Journal journal;
  CFakeController controller{&journal};
  std::shared_ptr<CFakeLauncher> launcher = std::make_shared<CFakeLauncher>();
  std::unique_ptr<CMainWindow> window;
  CCommandDispatcher* dispatcher = nullptr;
  int destroyed = 0;
};

TEST_F(MainWindowCommands, EveryCommandReachesItsEffect) {
  struct Case {
    WORD id;
    const char* effect;  // on the engines
  };
  const Case cases[] = {
      {353, "Step down"}, {354, "Step up"}, {361, "SetMute 1"}, {363, "SetVolume 4600"}, {362, "SetVolume 5400"},
      {364, "SetTVLanguage 2"}, {373, "SetDisplayMode 32"}, {371, "SetDisplayMode 16"}, {421, "Step"},
      {422, "Pause 0"}, {423, "Stop 1"}, {424, "Top"}, {425, "REW"}, {426, "Start 0"}, {427, "FF"}, {428, "Tail"},
      {429, "FastPlay"}, {430, "Skip"}, {435, "SkipBack"}, {431, "TakeStillPicture"},
      {433, "StartCapture quality 0 station 総合テレビ language 0 single main"}, {432, "StopCapture"},
      {32804, "SetAspectRatio 0"}, {32805, "SetAspectRatio 1"}, {32806, "SelectDisplaySetting 1"},
      {32807, "SelectDisplaySetting 2"}, {32808, "ShowPreferences"}, {32700, "SelectIndex 0"},
      {32799, "SelectIndex 99"}, {32900, "SetVolume 2000"}, {32904, "SetVolume 10000"},
  };
  std::set<WORD> sent;
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.id), c.effect) << c.id;
    sent.insert(c.id);
  }
  // The rest act on the window only; each reaches the commands and leaves the window up.
  for (WORD id : {350, 1006, 381, 391, 395, 436, 434, 439, 441, 437, 438, 32801, 32802, 32803, 32810, 32812,
                  57670, 57664, 32811}) {
    SetMenuPresenter(*window, [](WORD, const CMenuModel&) -> WORD { return 0; });
    int modals = 0;
    if (id == 57664) CloseModalWhenOpen(&modals);  // About is a modal dialog
    Send(id);
    if (id == 57664) EXPECT_EQ(modals, 1) << "About opened";
    EXPECT_TRUE(window->Exists()) << id;
    sent.insert(id);
  }
  // Every command of the table that the frame does not answer itself went through (the
  // two that close the window below).
  sent.insert(32809);
  sent.insert(57665);
  for (const CommandEntry& e : CommandTable())
    if (!IsFrameCommand(e.first)) {
      EXPECT_TRUE(sent.count(e.first)) << e.first;
      EXPECT_TRUE(sent.count(e.last)) << e.last;
    }
  // Exit closes the window.
  Send(57665);
  EXPECT_TRUE(PumpUntil([this] { return destroyed == 1; }));
}

TEST_F(MainWindowCommands, TunerSetupClosesTheWindowForTheConfigurationProgram) {
  Send(32809);
  EXPECT_TRUE(PumpUntil([this] { return destroyed == 1; }));
}

TEST_F(MainWindowCommands, RefusalsAreBalloonsOfTheWindow) {
  controller.player.state = PS_Play;
  controller.recorder.recording = true;
  Send(436);
  EXPECT_EQ(window->LastWarning(), "録画中はPinPできません");
  controller.recorder.startAnswer = 12;
  controller.recorder.recording = false;
  Send(433);
  EXPECT_EQ(window->LastWarning(), "全ての保存場所で、保存容量が埋まったため、録画が実行できません。");
}

TEST_F(MainWindowCommands, TheQualityMenuIsARealMenuAndSetsTheWindowsQuality) {
  // Once the menu is open, its third item is chosen with the keyboard.
  ChooseInOpenMenu(2);
  Send(434);
  EXPECT_EQ(window->RecordQuality(), 2u);
  EXPECT_EQ(dispatcher->GetButtonImageGroup(434), 2u);
  EXPECT_EQ(Send(433), "StartCapture quality 2 station 総合テレビ language 0 single main");
  // The stop-limit menu's choice is the window's recording timer's stop option.
  SetMenuPresenter(*window, [](WORD, const CMenuModel& m) -> WORD { return m.items.back().id; });
  Send(439);
  EXPECT_DOUBLE_EQ(window->StopAfterMinutes(), 150.0);
  EXPECT_EQ(window->StopAtTime(), 0.0);
}

TEST_F(MainWindowCommands, TheStartMenusChoiceComesBackAsACommand) {
  SetMenuPresenter(*window, [](WORD button, const CMenuModel& m) -> WORD {
    EXPECT_EQ(button, 381);
    EXPECT_NE(m.Find(32808), nullptr);
    return 32806;
  });
  EXPECT_EQ(Send(381), "");
  EXPECT_TRUE(PumpUntil([this] { return journal.Joined() == "SelectDisplaySetting 1"; })) << journal.Joined();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
