// The automatic guide download on a fake clock: the moment inside the band, the worker
// and the report of a finished download, and what the scheduler does with the report.
#include "platform/win/product_registry.h"
#include "scheduler/epg_auto_updater.h"
#include "scheduler/scheduler.h"
#include "testkit/testkit.h"

#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

using namespace quillon;

namespace {

Time At(int y, int mo, int d, int h, int mi, int s = 0) { return static_cast<Time>(pel::testkit::LocalTime(y, mo, d, h, mi, s)); }

void SetSetting(const char* name, DWORD value) {
  pel::CUniqueHKey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kQuillonKey, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
}

// The window of the first moment after a band is chosen, by its two ends (the random
// value 0 and 0x7FFF), then the window after that moment has come.
TEST(EpgAutoUpdater, TheMomentFallsInTheBand) {
  struct Case {
    const char* what;
    int band;
    Time now;
    Time from, to;          // the first window
    Time nextFrom, nextTo;  // the one after it ran
  } cases[] = {
      {"band 3 chosen at 20:00: the rest of today's band", 3, At(2026, 12, 16, 20, 0), At(2026, 12, 16, 20, 0),
       At(2026, 12, 17, 0, 0), At(2026, 12, 17, 18, 0), At(2026, 12, 18, 0, 0)},
      {"band 1 chosen at 14:00: tomorrow's band", 1, At(2026, 12, 16, 14, 0), At(2026, 12, 17, 6, 0),
       At(2026, 12, 17, 12, 0), At(2026, 12, 18, 6, 0), At(2026, 12, 18, 12, 0)},
      {"band 2 chosen at 09:00: today's whole band", 2, At(2026, 12, 16, 9, 0), At(2026, 12, 16, 12, 0),
       At(2026, 12, 16, 18, 0), At(2026, 12, 17, 12, 0), At(2026, 12, 17, 18, 0)},
      {"band 0 chosen at 00:00: today's", 0, At(2026, 12, 16, 0, 0), At(2026, 12, 16, 0, 0), At(2026, 12, 16, 6, 0),
       At(2026, 12, 17, 0, 0), At(2026, 12, 17, 6, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int r : {0, 0x7FFF}) {
      Time now = c.now;
      CEPGAutoUpdater u([&now] { return now; });
      u.SetRandom([r] { return r; });
      u.SetBand(c.band);
      EXPECT_EQ(u.NextMomentTime(), r == 0 ? c.from : c.to);
      now = u.NextMomentTime() + 1;  // the first tick at or after the moment
      u.NextMoment();
      EXPECT_EQ(u.NextMomentTime(), r == 0 ? c.nextFrom : c.nextTo);
    }
  }
  // A band value outside 0-3 plans nothing: the moment a day ahead stays.
  Time now = At(2026, 12, 16, 10, 0);
  CEPGAutoUpdater u([&now] { return now; });
  u.SetBand(5);
  EXPECT_EQ(u.NextMomentTime(), 0) << "the change of band clears the moment";
  CEPGAutoUpdater fresh([&now] { return now; });
  EXPECT_EQ(fresh.NextMomentTime(), now + 86400);
}

// The band is read at second 30; at the moment the worker runs; its end is reported once,
// at the next tick; a run that downloaded nothing is not reported.
TEST(EpgAutoUpdater, TheWorkerRunsAtTheMomentAndItsEndIsReportedOnce) {
  SetSetting("TimeZone", 2);
  Time now = At(2026, 12, 16, 13, 59, 29);
  CEPGAutoUpdater u([&now] { return now; });
  u.SetRandom([] { return 0; });
  std::atomic<int> runs{0};
  std::atomic<bool> downloads{true};
  u.SetWork([&] {
    ++runs;
    return downloads.load();
  });
  EXPECT_FALSE(u.Tick());
  EXPECT_EQ(u.Band(), -1) << "read only at second 30";
  ++now;
  // Inside the band the window starts now: the moment has come in the same tick.
  EXPECT_FALSE(u.Tick());
  EXPECT_EQ(u.Band(), 2);
  u.Join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(u.NextMomentTime(), At(2026, 12, 17, 12, 0));
  ++now;
  EXPECT_TRUE(u.Tick());
  ++now;
  EXPECT_FALSE(u.Tick());
  downloads = false;
  now = u.NextMomentTime();
  u.Tick();
  u.Join();
  EXPECT_EQ(runs, 2);
  ++now;
  EXPECT_FALSE(u.Tick());
  SetSetting("TimeZone", 0);
}

// After a finished download the scheduler announces Update 5, has the keyword rules
// searched again and, when standby is chosen, starts the countdown; while the download
// runs a suspend is refused.
TEST(EpgAutoUpdater, TheSchedulerTakesTheReport) {
  struct Host final : ISchedulerHost {
    void FireUpdate(UINT code) override { updates += std::to_string(code); }
    void OnGuideUpdated() override { ++searches; }
    std::string updates;
    int searches = 0;
  } host;
  struct Sleep final : ISleepControl {
    bool RequestSleep(int mode) override {
      modes += std::to_string(mode);
      return true;
    }
    std::string modes;
  } sleep;
  SchedulerConfig c;
  c.tuners = 1;
  c.suspendMode = 1;
  c.schedulePath = pel::testkit::RootPath("schedule.tbl");
  c.retrievedPath = pel::testkit::RootPath("retrieved.tbl");
  Time now = At(2026, 12, 16, 3, 0, 10);
  CScheduler s(c, host, [&now] { return now; });
  s.SetSleepControl(&sleep);
  s.Countdown().SetSecondWait([](CStandbyCountdown&) {});
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  s.AutoUpdater().SetWork([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return true;
  });
  s.AutoUpdater().SetBand(0);
  s.AutoUpdater().SetNextMoment(now);
  s.OnTick();
  EXPECT_TRUE(s.AutoUpdater().IsRunning());
  EXPECT_FALSE(s.IsSuspendAllowed()) << "a download runs";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  s.AutoUpdater().Join();
  EXPECT_TRUE(s.IsSuspendAllowed());
  ++now;
  s.OnTick();
  EXPECT_EQ(host.updates, "5");
  EXPECT_EQ(host.searches, 1);
  s.Countdown().Join();
  EXPECT_EQ(sleep.modes, "1");
}

}  // namespace
