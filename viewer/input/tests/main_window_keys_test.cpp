// The program's main window with its input attached, on the offscreen platform: hot keys
// pressed on the real window (read from the install folder's HotKey.ini) post their
// commands through the frame's message map, the wheel over the view steps one station per
// burst, the remote control's posted keys and application commands arrive as commands,
// and the shared state's broadcasts act while the window exists and no longer after it.
// The shared state's header names a member "slots": it comes before any Qt header.
#include "coordination/StateBoard/state_board.h"
#include "platform/win/product_registry.h"
#include "viewer/input/main_window_input.h"

#include "platform/win/thread_id.h"
#include "testkit/pump.h"
#include "testkit/testkit.h"
#include "viewer/commands/commands.h"
#include "viewer/frame/main_window.h"
#include "viewer/input/hot_key_table.h"
#include "viewer/input/input_filter.h"
#include "viewer/input/tests/input_fakes.h"
#include "viewer/skin/skin_library.h"
#include "viewer/toolbars/frame/frame_bars.h"

#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

// Runs the loop until done() holds or 10 s have passed.
using pel::testkit::PumpUntil;

// Runs the loop until the thread's queue is empty.
void Drain() {
  for (int i = 0; i < 100 && pel::PendingMessageCount() > 0; ++i) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

class MainWindowKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    AddTestStations();
    // The user moved "record now" to Shift+R.
    const std::string ini = pel::testkit::RootPath("install/HotKey.ini");
    std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
    ASSERT_TRUE(pel::testkit::WriteFile(ini, "[Rec]\r\nStart=65618\r\n"));
    // The default skin of the source tree, whose size-grip image the window's corner takes.
    AddSkinSearchFolder(std::string(PEL_SOURCE_DIR) + "/data/skins");
    channels_ = std::make_unique<CChannelTable>(nullptr, &tuner_);
    channels_->LoadLastChannel(1, 0);
    controller_.channels = channels_.get();
    controller_.displayMode = DM_None;
    SetAppController(&controller_);
    // Every window starts in TV, whatever the test before left.
    ASSERT_EQ(pel::testkit::SetRegDword(HKEY_CURRENT_USER, pel::reg::kGeneralKey,
                                        "LastWindowMode", DM_TV),
              ERROR_SUCCESS);

    window_ = std::make_unique<CMainWindow>([this] { ++destroyed_; });
    AttachMainWindowInput(*window_);
    // Every command the window gets, its own display modes included.
    window_->AddMessageHook(
        WM_COMMAND,
        [this](UINT, WPARAM wp, LPARAM, bool& handled) -> LRESULT {
          effects_.push_back("command " + std::to_string(wp & 0xFFFF));
          handled = false;
          return 0;
        },
        MessageStage::BeforeMap);
    ASSERT_TRUE(window_->Create());
    window_->Show(SW_SHOWNORMAL);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Widget()));
    // The creation posts the last display mode's command; the frame enters TV.
    ASSERT_TRUE(PumpUntil([this] { return controller_.displayMode == DM_TV; }));
    effects_.clear();
  }
  void TearDown() override {
    if (window_ && window_->Exists()) DestroyWindow(window_->Handle());
    window_.reset();
    SetAppController(nullptr);
  }

  // The commands and tunings among the effects (the frame's own calls of the controller,
  // such as the sound owner on activation, are not this test's).
  Effects Seen() const {
    Effects seen;
    for (const auto& e : effects_)
      if (e.rfind("command ", 0) == 0 || e.rfind("tune ", 0) == 0) seen.push_back(e);
    return seen;
  }

  // Presses a key on the window as the window system delivers it, and lets the posted
  // command run.
  Effects Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    effects_.clear();
    QWindow* window = window_->Widget()->windowHandle();
    if (key < Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_PageUp || key == Qt::Key_F1 ||
        key == Qt::Key_Alt) {
      QTest::keyClick(window, key, modifiers);
      // QTest's last release still carries the modifiers, which the offscreen platform
      // then reports as held: one release without any puts the state back.
      if (modifiers != Qt::NoModifier) QTest::keyRelease(window, Qt::Key_Shift, Qt::NoModifier);
    } else {  // QTest knows no media keys
      QKeyEvent press(QEvent::KeyPress, key, modifiers), release(QEvent::KeyRelease, key, modifiers);
      QCoreApplication::sendEvent(window, &press);
      QCoreApplication::sendEvent(window, &release);
    }
    Drain();
    return Seen();
  }

  Effects effects_;
  CRecordingTuner tuner_{effects_};
  std::unique_ptr<CChannelTable> channels_;
  CFakeController controller_{effects_};
  std::unique_ptr<CMainWindow> window_;
  int destroyed_ = 0;
};

TEST_F(MainWindowKeys, HotKeysPostTheirCommands) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Effects effects;
  } cases[] = {
      {Qt::Key_R, Qt::ShiftModifier, {"command 433"}},   // the file's Rec/Start
      {Qt::Key_R, Qt::ControlModifier, {}},              // the default it replaced
      {Qt::Key_R, Qt::ShiftModifier | Qt::ControlModifier, {"command 432"}},
      {Qt::Key_PageUp, Qt::NoModifier, {"command 354"}},
      {Qt::Key_M, Qt::AltModifier, {"command 361"}},
      {Qt::Key_MediaNext, Qt::NoModifier, {"command 430"}},
      {Qt::Key_VolumeDown, Qt::NoModifier, {"command 363"}},
      {Qt::Key_F1, Qt::NoModifier, {"tune 2/1"}},
      {Qt::Key_C, Qt::AltModifier, {"command 373"}},  // the frame enters mini TV
      {Qt::Key_Return, Qt::AltModifier, {"command 372"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << c.key << " modifiers 0x" << c.modifiers.toInt());
    EXPECT_EQ(Press(c.key, c.modifiers), c.effects);
  }
  EXPECT_EQ(controller_.displayMode, DM_FullScreen);
  // Back through the hot key: full screen returns to the mode before it.
  EXPECT_EQ(Press(Qt::Key_Return, Qt::AltModifier), Effects{"command 373"});
  EXPECT_EQ(controller_.displayMode, DM_MiniTV);
}

TEST_F(MainWindowKeys, AltAloneOpensTheMenuButtonExceptInMiniTV) {
  // The window's menu button (381 of its caption bar) is pressed: its command comes.
  EXPECT_EQ(Press(Qt::Key_Alt), Effects{"command 381"});
  EXPECT_EQ(Press(Qt::Key_C, Qt::AltModifier), Effects{"command 373"});
  EXPECT_EQ(Press(Qt::Key_Alt), Effects{});
}

TEST_F(MainWindowKeys, TooltipsShowTheWindowsShortcutsAndEachWindowReadsTheFileOnce) {
  EXPECT_EQ(MainWindowToolTipText(433, "録画開始"), "録画開始\n(Shift+R)");
  EXPECT_EQ(MainWindowToolTipText(432, "録画停止"), "録画停止\n(Shift+Ctrl+R)");
  // With the command table's labels, as the toolbars show them.
  ASSERT_FALSE(CommandLabel(433).empty());
  EXPECT_EQ(MainWindowCommandToolTip(433), CommandLabel(433) + "\n(Shift+R)");
  EXPECT_EQ(MainWindowCommandToolTip(0), "");
  ASSERT_TRUE(MainBarsToolTips());
  EXPECT_EQ(MainBarsToolTips()(433), CommandLabel(433) + "\n(Shift+R)");  // what the bars ask
  // An edit of the file waits for the next window.
  ASSERT_TRUE(pel::testkit::WriteFile(pel::testkit::RootPath("install/HotKey.ini"), "[Rec]\r\nStart=82\r\n"));
  EXPECT_EQ(Press(Qt::Key_R, Qt::ShiftModifier), Effects{"command 433"});
  DestroyWindow(window_->Handle());
  ASSERT_TRUE(PumpUntil([this] { return destroyed_ == 1; }));
  EXPECT_EQ(MainWindowHotKeys(), nullptr);
  EXPECT_EQ(MainWindowToolTipText(433, "録画開始"), "録画開始\n(Ctrl+R)");  // the defaults
  ASSERT_TRUE(window_->Create());
  window_->Show(SW_SHOWNORMAL);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Widget()));
  EXPECT_EQ(MainWindowToolTipText(433, "録画開始"), "録画開始\n(R)");
  EXPECT_EQ(Press(Qt::Key_R), Effects{"command 433"});
  EXPECT_EQ(Press(Qt::Key_R, Qt::ShiftModifier), Effects{});
}

TEST_F(MainWindowKeys, WheelBurstOverTheViewStepsOnce) {
  QWidget* view = window_->ViewArea();
  ASSERT_NE(view, nullptr);
  QWindow* window = window_->Widget()->windowHandle();
  const QPoint local = view->mapTo(window_->Widget(), view->rect().center());
  for (int i = 0; i < 5; ++i) {
    QWheelEvent e(local, window_->Widget()->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setTimestamp(1000 + i);
    QCoreApplication::sendEvent(window, &e);
  }
  Drain();
  EXPECT_EQ(Seen(), Effects{"tune 2/3"});
}

TEST_F(MainWindowKeys, TheGripAtTheBottomBarsCornerShowsTheResizePointer) {
  QWidget* bar = window_->BottomRebar();
  ASSERT_NE(bar, nullptr);
  // A band gives the bottom row its height, as the toolbars do.
  auto* band = new QWidget;
  band->setFixedSize(200, 24);
  window_->AddBand(kBottomRebarId, band);
  window_->UpdateLayout();
  ASSERT_TRUE(PumpUntil([bar] { return bar->isVisible() && bar->height() >= 24; }));
  QWidget* top = window_->Widget();
  const QPoint corner = bar->mapTo(top, QPoint(bar->width() - 3, bar->height() - 3));
  const QPoint elsewhere = bar->mapTo(top, QPoint(bar->width() / 2, bar->height() / 2));
  QTest::mouseMove(top->windowHandle(), corner);
  QCoreApplication::processEvents();
  EXPECT_EQ(top->cursor().shape(), Qt::SizeFDiagCursor);
  QTest::mouseMove(top->windowHandle(), elsewhere);
  QCoreApplication::processEvents();
  EXPECT_EQ(top->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainWindowKeys, RemoteControlAndBroadcastsWhileTheWindowLives) {
  const HWND hwnd = window_->Handle();
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostMessageA(hwnd, WM_KEYDOWN, 'T', 0));                                 // Rec/R_Stop
  ASSERT_TRUE(PostMessageA(hwnd, WM_APPCOMMAND, 0, static_cast<LPARAM>(12) << 16));    // previous track
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, DllSh::NC_StateChanged, 0));
  Drain();
  EXPECT_EQ(Seen(), (Effects{"command 432", "command 435"}));
  EXPECT_NE(std::find(effects_.begin(), effects_.end(), "sound owner 00"), effects_.end());
  DestroyWindow(hwnd);
  ASSERT_TRUE(PumpUntil([this] { return destroyed_ == 1; }));
  effects_.clear();
  ASSERT_TRUE(PostThreadMessageA(self, WM_STATEBOARD_NOTIFY, DllSh::NC_StateChanged, 0));
  Drain();
  EXPECT_EQ(std::find(effects_.begin(), effects_.end(), "sound owner 00"), effects_.end());
}

}  // namespace
