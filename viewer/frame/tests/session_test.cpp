// Session lock and unlock from the desktop session as the main window's session-change
// events, and the idle inhibitor held while the window is open: a stand-in logind and
// screen saver run in a process of their own on the test's bus, which is also the window's
// "system" bus here (a test program of its own: Qt keeps the first system bus it makes).
#include "frame_fakes.h"
#include "frame_test_app.h"

#include "interface/settings.h"
#include "platform/win/registry.h"
#include "testkit/testkit.h"
#include "viewer/frame/window_place.h"

#include <gtest/gtest.h>

namespace {

using pel::testkit::CChildProcess;

const std::string kFakeSession = std::string(PEL_HELPER_DIR) + "/fake_session";
constexpr const char* kSessionId = "c2";

class FrameSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    setenv("XDG_SESSION_ID", kSessionId, 1);
    FrameTestApp();
    RegDeleteTreeA(HKEY_CURRENT_USER, kGeneralKey);
    ResetProcessWindowPlaceTable();
  }
  void TearDown() override {
    window.reset();
    Drain();
    ResetProcessWindowPlaceTable();
  }
  void Open() {
    window = std::make_unique<CMainWindow>(nullptr);
    ASSERT_TRUE(window->Create());
    window->Show(1);
    ASSERT_TRUE(PumpUntil([this] { return controller.mode != 0; }));
    Drain();
  }
  LRESULT Send(UINT m, WPARAM wp, LPARAM lp = 0) { return SendMessageA(window->Handle(), m, wp, lp); }
  void Say(CChildProcess& fake, const std::string& line) {
    ASSERT_TRUE(fake.WriteLine(line));
    ASSERT_EQ(fake.ReadLine(), "sent");
  }
  CFrameTestController controller;
  ScopedController scoped{&controller};
  std::unique_ptr<CMainWindow> window;
};

TEST_F(FrameSession, LockMutesAndUnlockRestoresTheMuteState) {
  CChildProcess fake({kFakeSession, kSessionId});
  ASSERT_EQ(fake.ReadLine(), "ready");
  Open();
  // The display stays awake through logind's idle inhibitor while the window is open.
  EXPECT_EQ(fake.ReadLine(), "inhibit idle PELORIN テレビ視聴中 block");
  struct Case {
    const char* lock;
    const char* unlock;
    MUTE_STATE before;
  };
  const Case cases[] = {
      {"lock", "unlock", MS_MuteOff},
      {"lock", "unlock", MS_MuteOn},  // muted before: muted after
      {"active 1", "active 0", MS_MuteOff},  // the screen saver's lock
  };
  for (const Case& c : cases) {
    controller.mute = c.before;
    controller.calls.clear();
    // The lock's own mute call, not the state (already muted in the second case): each step
    // is taken before the next is told, as they come on different connections.
    Say(fake, c.lock);
    EXPECT_TRUE(PumpUntil([&] { return controller.Called("SetMute 1"); })) << c.lock;
    controller.calls.clear();
    Say(fake, c.unlock);
    EXPECT_TRUE(PumpUntil([&] { return !controller.calls.empty(); })) << c.unlock;
    const MUTE_STATE expected = c.before == MS_MuteOn ? MS_MuteOn : MS_MuteOff;
    std::string seen;
    for (const auto& call : controller.calls) seen += call + "; ";
    EXPECT_EQ(controller.mute, expected) << c.unlock << ": " << seen;
  }
  // One lock told twice (logind and the screen saver) and its unlock told twice: the
  // sound comes back.
  controller.mute = MS_MuteOff;
  Say(fake, "lock");
  ASSERT_TRUE(PumpUntil([&] { return controller.mute == MS_MuteOn; }));
  Say(fake, "active 1");
  Say(fake, "unlock");
  Say(fake, "active 0");
  EXPECT_TRUE(PumpUntil([&] { return controller.mute == MS_MuteOff; })) << "muted after a doubled lock";
  // A console disconnect between lock and unlock leaves it to the console connect.
  controller.mute = MS_MuteOff;
  Say(fake, "lock");
  ASSERT_TRUE(PumpUntil([&] { return controller.mute == MS_MuteOn; }));
  Send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT);
  Say(fake, "unlock");
  Drain();
  Send(WM_NULL, 0);  // a round through the window after the signal
  EXPECT_EQ(controller.mute, MS_MuteOn);
  Send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT);
  EXPECT_EQ(controller.mute, MS_MuteOff);
  // Closing the window lets the inhibitor go.
  Send(WM_CLOSE, 0);
  EXPECT_EQ(fake.ReadLine(), "released");
  fake.CloseInput();
  EXPECT_EQ(fake.Finish(), 0);
}

TEST_F(FrameSession, WithoutLogindTheScreenSaverKeepsTheDisplayAwake) {
  CChildProcess fake({kFakeSession, kSessionId, "--no-logind"});
  ASSERT_EQ(fake.ReadLine(), "ready");
  Open();
  EXPECT_EQ(fake.ReadLine(), "screensaver-inhibit PELORIN テレビ視聴中");
  Send(WM_TIMER, kTimerKeepAwake);  // held: not asked again
  Send(WM_CLOSE, 0);
  EXPECT_EQ(fake.ReadLine(), "uninhibit 7");
  fake.CloseInput();
  EXPECT_EQ(fake.Finish(), 0);
}

}  // namespace
