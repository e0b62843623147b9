// Repeat buttons on a clock of the test's own: a held button sends at 0, 500, 600, 700 ms
// and so on, moving off pauses and moving back resumes, the release stops at once, and
// buttons outside the repeat list send one command at the release.
#include "test_skin.h"
#include "viewer/toolbars/repeat_toolbar.h"

#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

namespace {

using testskin::App;

// Keeps time for RepeatToolbar by hand: nothing fires until a test calls Advance, so send times
// are exact and no test waits for real milliseconds.
struct Clock : IRepeatTimers {
  struct Timer {
    int period;
    long due;
  };
  RepeatToolbar* owner = nullptr;
  long now = 0;
  std::map<int, Timer> timers;
  std::deque<int> posted;

  // Setting an id again replaces its entry, so the new period counts from now: 500 set at time 0
  // is due at 500, and a change to 100 made at 500 is due at 600.
  void SetTimer(int id, int periodMs) override { timers[id] = {periodMs, now + periodMs}; }
  void KillTimer(int id) override { timers.erase(id); }
  void PostTimer(int id) override { posted.push_back(id); }
  // The event loop: posted timers first.
  void RunPosted() {
    // The id leaves the queue before the call, because OnTimer may post again; what it posts runs
    // in this same loop.
    while (!posted.empty()) {
      const int id = posted.front();
      posted.pop_front();
      owner->OnTimer(id);
    }
  }
  void Advance(long ms) {
    RunPosted();
    const long until = now + ms;
    for (;;) {
      int next = -1;
      // One past the end lets a timer due exactly at the end fire. Among timers due together the
      // lowest id wins, since the map is sorted and the comparison is strict.
      long at = until + 1;
      for (const auto& [id, t] : timers)
        if (t.due <= until && t.due < at) next = id, at = t.due;
      if (next < 0) break;
      // The clock stands at the due time during the call, so Host stamps a command with 500 and
      // not with the end of the advance.
      now = at;
      // The due time moves on before the call, because OnTimer may kill or replace this timer.
      // Indexing the map afterwards would bring a killed id back as an empty entry.
      timers[next].due += timers[next].period;
      owner->OnTimer(next);
      RunPosted();
    }
    // Time reaches the end even when no timer was due, so successive advances add up: 650, 300 and
    // 100 end at 1050.
    now = until;
  }
};

struct Host : IToolbarHost {
  Clock* clock = nullptr;
  std::vector<std::pair<int, long>> sent;  // command, time
  void SendCommand(int id) override { sent.emplace_back(id, clock->now); }
  std::string GetToolTipText(int) override { return {}; }
  std::vector<long> Times(int id) const {
    std::vector<long> t;
    for (const auto& [c, at] : sent)
      if (c == id) t.push_back(at);
    return t;
  }
};

struct Rig {
  // Links the clock back to the toolbar it drives and gives the host its time source before any
  // press. 361 gets a strip but no repeat entry, which makes it the ordinary button of these
  // tests.
  Rig() : repeat(&host, &clock) {
    clock.owner = &repeat;
    host.clock = &clock;
    for (int id : {361, 362, 363})
      skin.images[id] = testskin::ButtonStrip(1, 24, 15, QString::number(id));
    EXPECT_TRUE(bar.Create(kToolbarSound, &host, skin.Loader()));
    repeat.Attach(&bar);
    repeat.AddRepeatCommand(362);
    repeat.AddRepeatCommand(363);
    bar.show();
  }
  QPoint On(int id) const { return bar.ButtonRect(id).center(); }

  // The member order matters: the application must exist before the bar, a widget, is built.
  // Destruction runs backwards, so the bar goes first, while the objects it was given still live.
  testskin::AppFirst app;
  Clock clock;
  Host host;
  testskin::Skin skin;
  RepeatToolbar repeat;
  CSkinToolBar bar;
};

TEST(RepeatToolbar, HeldButtonSendsAtPressThenAfter500ThenEvery100) {
  Rig rig;
  QTest::mousePress(&rig.bar, Qt::LeftButton, {}, rig.On(362));
  rig.clock.Advance(1000);
  EXPECT_EQ(rig.host.Times(362), (std::vector<long>{0, 500, 600, 700, 800, 900, 1000}));
  QTest::mouseRelease(&rig.bar, Qt::LeftButton, {}, rig.On(362));
  rig.clock.Advance(1000);
  EXPECT_EQ(rig.host.Times(362).size(), 7u);  // stopped at once, nothing at the release
  EXPECT_TRUE(rig.clock.timers.empty());
}

TEST(RepeatToolbar, MovingOffPausesAndBackResumes) {
  Rig rig;
  QTest::mousePress(&rig.bar, Qt::LeftButton, {}, rig.On(363));
  rig.clock.Advance(650);  // 0, 500, 600
  QTest::mouseMove(&rig.bar, rig.On(361));
  EXPECT_FALSE(rig.repeat.PressedIsHot());
  rig.clock.Advance(300);  // 700, 800, 900 paused
  QTest::mouseMove(&rig.bar, rig.On(363));
  // The clock is at 950 here and the timer kept its rhythm while paused, so the next command comes
  // at 1000 and not 100 ms after the return.
  EXPECT_TRUE(rig.repeat.PressedIsHot());
  rig.clock.Advance(100);  // 1000
  QTest::mouseMove(&rig.bar, QPoint(rig.On(363).x(), 40));  // off the bar
  rig.clock.Advance(200);
  QTest::mouseRelease(&rig.bar, Qt::LeftButton, {}, QPoint(rig.On(363).x(), 40));
  EXPECT_EQ(rig.host.Times(363), (std::vector<long>{0, 500, 600, 1000}));
}

TEST(RepeatToolbar, OffTheButtonAtTheFirstDelaySendsNothingUntilBack) {
  Rig rig;
  QTest::mousePress(&rig.bar, Qt::LeftButton, {}, rig.On(362));
  rig.clock.Advance(100);
  QTest::mouseMove(&rig.bar, rig.On(363));
  rig.clock.Advance(600);  // 500 skipped, the period runs from there
  QTest::mouseMove(&rig.bar, rig.On(362));
  // The clock goes from 700 to 800. The ticks at 500, 600 and 700 fell while the pointer was on
  // 363, so 800 is the first one to send.
  rig.clock.Advance(100);
  QTest::mouseRelease(&rig.bar, Qt::LeftButton, {}, rig.On(362));
  EXPECT_EQ(rig.host.Times(362), (std::vector<long>{0, 800}));
}

TEST(RepeatToolbar, OtherButtonsSendOnceAtTheRelease) {
  Rig rig;
  QTest::mousePress(&rig.bar, Qt::LeftButton, {}, rig.On(361));
  rig.clock.Advance(1000);
  EXPECT_TRUE(rig.host.sent.empty());
  QTest::mouseRelease(&rig.bar, Qt::LeftButton, {}, rig.On(361));
  EXPECT_EQ(rig.host.sent, (std::vector<std::pair<int, long>>{{361, 1000}}));
  EXPECT_TRUE(rig.clock.timers.empty());
}

TEST(RepeatToolbar, QuickClickSendsOnce) {
  Rig rig;
  QTest::mousePress(&rig.bar, Qt::LeftButton, {}, rig.On(362));
  QTest::mouseRelease(&rig.bar, Qt::LeftButton, {}, rig.On(362));  // before the posted start runs
  // Runs the start still waiting in the queue after the release; it must neither send nor leave a
  // timer behind.
  rig.clock.Advance(2000);
  EXPECT_EQ(rig.host.Times(362), std::vector<long>{0});
  EXPECT_TRUE(rig.clock.timers.empty());
}

TEST(RepeatToolbar, QtTimersRunFromTheEventLoop) {
  App();
  struct CountingHost : IToolbarHost {
    int sent = 0;
    void SendCommand(int) override { ++sent; }
    std::string GetToolTipText(int) override { return {}; }
  } host;
  RepeatToolbar repeat(&host);
  repeat.AddRepeatCommand(362);
  // Called directly, with no bar attached and no clock given, so the real Qt timers do the work.
  EXPECT_TRUE(repeat.OnBeginDrag(362, true));
  EXPECT_EQ(host.sent, 1);
  // The posted start sets the first delay; waiting for it to fire is enough.
  QTest::qWait(0);
  // Three commands are the press, the first delay and one repeat, about 600 ms in all; the 5000 ms
  // limit leaves room for a slow machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return host.sent >= 3; }, 5000));
  repeat.OnEndDrag(362);
  const int sent = host.sent;
  // More than two repeat periods, so a timer still running would show in the count.
  QTest::qWait(250);
  EXPECT_EQ(host.sent, sent);
}

}  // namespace
