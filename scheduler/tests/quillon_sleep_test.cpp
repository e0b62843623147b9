// The manager and logind (a stand-in on the test's own session bus, in a process of its
// own): the delay inhibitor that gives the manager time to arm its wake-up when a sleep
// is announced, the block inhibitor while a reservation is due, and the suspend and
// hibernation requests that end the standby countdown.
#include "platform/win/product_registry.h"
#include "scheduler/sleep_control.h"
#include "scheduler/standby_countdown.h"
#include "scheduler/task_scheduler.h"
#include "testkit/pump.h"
#include "testkit/testkit.h"

#include "platform/win/messages.h"
#include "platform/win/registry.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <thread>

using namespace quillon;

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs the event loop until done() or the safety limit (a broken build fails instead of
// hanging).
bool PumpUntil(const std::function<bool()>& done) { return pel::testkit::PumpUntil(done, 30000); }

class QuillonSleep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "quillon_sleep_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
  QuillonSleep() {
    ::setenv("PELORIN_LOGIND_BUS", "session", 1);
    ::setenv("PELORIN_WAKEALARM_FILE", alarm_.c_str(), 1);
    EXPECT_TRUE(pel::testkit::WriteFile(alarm_, "0\n"));
    pel::CUniqueHKey key;
    DWORD off = 0;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kQuillonKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, key.put(), nullptr);
    RegSetValueExA(key.get(), "AutoUpdate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    EXPECT_EQ(Trim(logind_.ReadLine(std::chrono::seconds(30))), "ready");
  }
  ~QuillonSleep() override {
    logind_.Kill(SIGTERM);
    logind_.Finish(std::chrono::seconds(10));
  }
  std::string Line() { return Trim(logind_.ReadLine(std::chrono::seconds(30))); }
  void Announce(bool sleeping) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "EmitPrepareForSleep");
    call << sleeping;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  SchedulerConfig Config() {
    SchedulerConfig c;
    c.tuners = 1;
    c.schedulePath = pel::testkit::RootPath("schedule.tbl");
    c.retrievedPath = pel::testkit::RootPath("retrieved.tbl");
    return c;
  }
  std::string alarm_ = pel::testkit::RootPath("wakealarm");
  pel::testkit::CChildProcess logind_{{PEL_HELPER_DIR "/fake_logind"}};
};

TEST_F(QuillonSleep, AnAnnouncedSleepArmsTheWakeUpBeforeItGoesOn) {
  // The wake alarm takes only times ahead of the real clock: the fake clock stands at it.
  const Time now = static_cast<Time>(std::time(nullptr));
  CSchedulerModule module(Config(), [now] { return now; });
  CScheduler& s = module.Scheduler();
  const Time start = now + 3600;
  ASSERT_EQ(s.InsertReservation(std::make_shared<CReservation>("夜のニュース", "", start, start + 600, 0, 1, 0x00010005,
                                                               0, 1, 0, 0, RK_Manual, 0, now)),
            1);
  CSleepWatch watch([&s](unsigned pbt) { s.OnThreadMessage(WM_POWERBROADCAST, pbt, 0); });
  EXPECT_EQ(Line(), "inhibit sleep QUILLON delay");
  ASSERT_TRUE(watch.HoldsDelay());

  Announce(true);
  ASSERT_TRUE(PumpUntil([&] { return !watch.HoldsDelay(); }));
  EXPECT_EQ(pel::testkit::ReadFile(alarm_), std::to_string(start - 180) + "\n");
  EXPECT_FALSE(s.IsAwake());
  EXPECT_EQ(Line(), "released") << "the delay lets the sleep go on once the alarm is armed";

  Announce(false);
  ASSERT_TRUE(PumpUntil([&] { return watch.HoldsDelay(); }));
  EXPECT_TRUE(s.IsAwake());
  EXPECT_EQ(pel::testkit::ReadFile(alarm_), "0\n") << "the resume takes the wake-up back";
  EXPECT_EQ(Line(), "inhibit sleep QUILLON delay");
}

TEST_F(QuillonSleep, ALogindThatStartsLaterGetsTheDelayInhibitor) {
  logind_.Kill(SIGTERM);
  logind_.Finish(std::chrono::seconds(10));
  CSleepWatch watch([](unsigned) {});
  EXPECT_FALSE(watch.HoldsDelay());
  pel::testkit::CChildProcess later({PEL_HELPER_DIR "/fake_logind"});
  ASSERT_EQ(Trim(later.ReadLine(std::chrono::seconds(30))), "ready");
  ASSERT_TRUE(PumpUntil([&] { return watch.HoldsDelay(); }));
  EXPECT_EQ(Trim(later.ReadLine(std::chrono::seconds(30))), "inhibit sleep QUILLON delay");
  later.Kill(SIGTERM);
  later.Finish(std::chrono::seconds(10));
}

TEST_F(QuillonSleep, ASuspendIsBlockedWhileAReservationIsDue) {
  Time now = static_cast<Time>(std::time(nullptr));
  CSchedulerModule module(Config(), [&now] { return now; });
  CScheduler& s = module.Scheduler();
  const Time start = now + 600;
  ASSERT_EQ(s.InsertReservation(std::make_shared<CReservation>("r", "", start, start + 600, 0, 1, 0x00010005, 0, 1, 0,
                                                               0, RK_Manual, 0, now)),
            1);
  s.OnTick();
  EXPECT_FALSE(module.Power().IsHeld()) << "ten minutes ahead a suspend is allowed";
  now = start - 150;  // due within 180 s, not yet promoted (120 s)
  s.OnTick();
  ASSERT_EQ(s.Active().size(), 0u);
  EXPECT_EQ(Line(), "inhibit sleep:idle QUILLON block");
  EXPECT_TRUE(module.Power().IsHeld());
  ASSERT_EQ(s.RemoveAt(0, true), 1);
  s.OnTick();
  EXPECT_EQ(Line(), "released");
}

// The countdown that runs out asks logind to suspend; one that is cancelled asks
// nothing (the next line logind prints is the hibernation asked after it).
TEST_F(QuillonSleep, TheCountdownEndsInASuspendOrAHibernation) {
  CLogindSleep sleep;
  {
    CStandbyCountdown countdown(sleep, {});
    countdown.SetSecondWait([](CStandbyCountdown&) {});
    ASSERT_TRUE(countdown.Start(1));
    countdown.Join();
  }
  EXPECT_EQ(Line(), "Suspend false");
  {
    CStandbyCountdown countdown(sleep, {});
    int seconds = 0;
    countdown.SetSecondWait([&seconds](CStandbyCountdown& c) {
      if (++seconds == 30) c.Cancel();
    });
    ASSERT_TRUE(countdown.Start(1));
    countdown.Join();
  }
  EXPECT_TRUE(sleep.RequestSleep(2));
  EXPECT_EQ(Line(), "Hibernate false");
  EXPECT_FALSE(sleep.RequestSleep(0));
}

}  // namespace
