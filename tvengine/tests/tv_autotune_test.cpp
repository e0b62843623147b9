// The scan over a simulated card in a real graph, on this thread's timers: every step in
// its band with the signal the card has, the FM band through the mini's library, the end
// and a stop reported as (-1, 0, 0), and the step counts of the ranges.
#include "tvengine/tv_autotune.h"

#include "platform/win/loop/message_queue.h"
#include "tvengine/tests/scan_pump.h"
#include "tvengine/tests/tune_card.h"
#include "tvengine/tests/tvengine_client.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace pelsetup2;
using ScanReport = std::tuple<LONG, LONG, LONG>;

// Reports as the COM object gets them (the type unchanged).
class CRecordingScan final : public CTVAutoTune {
 public:
  using CTVAutoTune::CTVAutoTune;
  HRESULT Report(LONG value, LONG type, LONG found) override {
    reports.emplace_back(value, type, found);
    if (onReport) onReport();
    return S_OK;
  }
  bool Ended() const { return !reports.empty() && std::get<0>(reports.back()) == -1; }
  std::vector<ScanReport> reports;
  std::function<void()> onReport;
};

class Scan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tvtest::EnsureApplication(); }
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
};

TEST_F(Scan, EveryBandInTurnThenTheEnd) {
  tvtest::SimCardGraph g("mini");
  g.card->AddFmStation(7620, "ＦＭ");  // 76.2 MHz
  g.tv.ranges = {1, 4, 13, 14, 76100000, 76300000};
  // The mini's FM call comes from its own library, as the TV graph's driver-call table has it.
  void* mini = dlopen(PEL_AVERMINI_MODULE, RTLD_NOW);
  ASSERT_TRUE(mini);
  CardDriverCalls calls;
  calls.setFMFrequency = reinterpret_cast<int (*)(IUnknown*, unsigned long, int*)>(dlsym(mini, "AVER_SetFMFrequency"));
  ASSERT_TRUE(calls.setFMFrequency);
  g.tv.driverCalls = &calls;

  CRecordingScan scan(&g.tv);
  LONG aMin = 0, aMax = 0, cMin = 0, cMax = 0, total = 0;
  ASSERT_EQ(scan.Initialize2(nullptr, &aMin, &aMax, &cMin, &cMax, &total), 0);
  EXPECT_EQ(std::make_tuple(aMin, aMax, cMin, cMax, total), std::make_tuple(1, 4, 13, 14, 9));
  EXPECT_EQ(g.tv.calls, std::vector<std::string>{"route 1 forced 0"});
  std::vector<TunerInputType> inputs;
  scan.onReport = [&] { inputs.push_back(g.card->InputType()); };

  ASSERT_EQ(scan.Start2(1), 0);
  ASSERT_TRUE(tvtest::PumpUntil([&] { return scan.Ended(); }));
  const std::vector<ScanReport> want = {{1, 0, 1},        {2, 0, 0},        {3, 0, 1},        {4, 0, 0},
                                    {13, 1, 0},       {14, 1, 0},       {76100000, 2, 0}, {76200000, 2, 1},
                                    {76300000, 2, 0}, {-1, 0, 0}};
  EXPECT_EQ(scan.reports, want);
  EXPECT_EQ(inputs[0], TunerInputAntenna);
  EXPECT_EQ(inputs[4], TunerInputCable);
  EXPECT_EQ(g.tv.calls.back(), "select 6 76100000 forced");
  EXPECT_EQ(g.card->Mode(), AMTUNER_MODE_FM_RADIO);
  EXPECT_EQ(scan.TimerId(), 0u);
  dlclose(mini);
}

TEST_F(Scan, StepCountsOfTheRanges) {
  const struct {
    TVChannelRanges ranges;
    LONG antenna, cable, fm;
  } cases[] = {
      {{}, 62, 51, 0},                                     // the device table's defaults: 113 steps
      {{1, 62, 13, 63, 76100000, 89900000}, 62, 51, 139},  // 76.1 to 89.9 MHz
      {{1, 62, 13, 63, 76100000, 76199999}, 62, 51, 0},    // less than one step
      {{1, 62, 13, 63, 76100000, 76200000}, 62, 51, 2},
      {{5, 4, 13, 12, 90000000, 80000000}, 0, 0, 0},       // empty or reversed ranges
  };
  for (const auto& c : cases) {
    const CTVAutoTune::Counts n = CTVAutoTune::CountSteps(c.ranges);
    EXPECT_EQ(std::make_tuple(n.antenna, n.cable, n.fm), std::make_tuple(c.antenna, c.cable, c.fm));
  }
  tvtest::CFakeLiveTV tv;
  CTVAutoTune scan(&tv);
  LONG a = 0, b = 0, c = 0, d = 0, total = 0;
  ASSERT_EQ(scan.Initialize2(nullptr, &a, &b, &c, &d, &total), 0);
  EXPECT_EQ(total, 113);
}

TEST_F(Scan, StopDuringAScanReportsTheEndOnceAndKeepsTheCount) {
  tvtest::SimCardGraph g("1500TV");
  CRecordingScan scan(&g.tv);
  scan.onReport = [&] {
    if (scan.reports.size() == 3) scan.Stop2();
  };
  ASSERT_EQ(scan.Start2(1), 0);
  const UINT_PTR timer = scan.TimerId();
  ASSERT_TRUE(tvtest::PumpUntil([&] { return scan.Ended(); }));
  EXPECT_EQ(scan.reports.size(), 4u);
  EXPECT_EQ(scan.reports.back(), ScanReport(-1, 0, 0));
  EXPECT_EQ(scan.Step(), 3);
  EXPECT_FALSE(KillTimer(nullptr, timer));  // already gone
  ASSERT_EQ(scan.Start2(1), 0);
  EXPECT_EQ(scan.Step(), 0);
  scan.Stop2();
}

TEST_F(Scan, StartingAgainReplacesTheRunningTimer) {
  tvtest::SimCardGraph g("1500TV");
  CRecordingScan scan(&g.tv);
  ASSERT_EQ(scan.Start2(1000), 0);
  const UINT_PTR first = scan.TimerId();
  ASSERT_EQ(scan.Start2(1000), 0);
  EXPECT_FALSE(KillTimer(nullptr, first));  // a timer left running would tick on unstoppably
  scan.Stop2();
  EXPECT_EQ(scan.reports, std::vector<ScanReport>{ScanReport(-1, 0, 0)});
}

TEST_F(Scan, AScanMadeLaterLeavesTheTicksOfTheRunningOne) {
  tvtest::SimCardGraph one("1500TV"), two("M775");
  one.tv.ranges = {1, 2, 13, 12, 0, 0};
  two.tv.ranges = {3, 5, 13, 12, 0, 0};
  CRecordingScan first(&one.tv);
  ASSERT_EQ(first.Start2(1), 0);
  CRecordingScan later(&two.tv);  // never started
  ASSERT_TRUE(tvtest::PumpUntil([&] { return first.Ended(); }));
  EXPECT_EQ(first.reports, (std::vector<ScanReport>{{1, 0, 1}, {2, 0, 0}, {-1, 0, 0}}));
  EXPECT_TRUE(later.reports.empty());
  // Both running: each on its own ticks.
  ASSERT_EQ(later.Start2(1), 0);
  ASSERT_EQ(first.Start2(1), 0);
  ASSERT_TRUE(tvtest::PumpUntil([&] { return first.reports.size() == 6 && later.Ended(); }));
  EXPECT_EQ(later.reports, (std::vector<ScanReport>{{3, 0, 1}, {4, 0, 0}, {5, 0, 0}, {-1, 0, 0}}));
  EXPECT_EQ(first.reports.back(), ScanReport(-1, 0, 0));
}

TEST_F(Scan, AScanGoneTakesItsTimerAlong) {
  tvtest::SimCardGraph g("1500TV");
  UINT_PTR timer = 0;
  {
    CRecordingScan scan(&g.tv);
    ASSERT_EQ(scan.Start2(1000), 0);
    timer = scan.TimerId();
    ASSERT_NE(timer, 0u);
  }
  EXPECT_FALSE(KillTimer(nullptr, timer));
}

TEST_F(Scan, ATunerThatRejectsTheChannelIsStillAskedForASignal) {
  tvtest::SimCardGraph g("1500TV");
  g.card->AddTvStation(62, "UHF");
  g.tv.ranges = {62, 63, 13, 12, 0, 0};  // 63 is outside the card's plan: put_Channel fails
  CRecordingScan scan(&g.tv);
  ASSERT_EQ(scan.Start2(1), 0);
  ASSERT_TRUE(tvtest::PumpUntil([&] { return scan.Ended(); }));
  // The tuner stays on 62, which carries a station.
  EXPECT_EQ(scan.reports, (std::vector<ScanReport>{{62, 0, 1}, {63, 0, 1}, {-1, 0, 0}}));
}

TEST_F(Scan, MissingGraphPartsStopAtTheFirstTick) {
  tvtest::SimCardGraph g("1500TV");
  const char* cases[] = {"no builder", "no capture filter", "no tuner"};
  for (const char* what : cases) {
    SCOPED_TRACE(what);
    tvtest::CFakeLiveTV bare;  // finds no device interface
    if (std::string(what) != "no builder") bare.builder = g.builder;
    if (std::string(what) == "no tuner") bare.capture = g.capture;
    CRecordingScan scan(&bare);
    ASSERT_EQ(scan.Start2(1), 0);
    ASSERT_TRUE(tvtest::PumpUntil([&] { return scan.Ended(); }));
    EXPECT_EQ(scan.reports, std::vector<ScanReport>{ScanReport(-1, 0, 0)});
  }
}

// Without a sink the base reports go nowhere; with one, FM and cable both come as "cable".
TEST_F(Scan, TheDirectSinkGetsTheTypeAsCableOrNot) {
  struct CSink final : IAutoTuneSink {
    void Result(LONG v, bool catv, LONG found) override { got.emplace_back(v, catv ? 1 : 0, found); }
    std::vector<ScanReport> got;
  } sink;
  tvtest::CFakeLiveTV tv;
  CTVAutoTune scan(&tv);
  LONG a, b, c, d, n;
  scan.Initialize2(&sink, &a, &b, &c, &d, &n);
  for (LONG type : {0, 1, 2}) scan.Report(7, type, 1);
  scan.Finalize2();
  scan.Report(8, 0, 0);
  EXPECT_EQ(sink.got, (std::vector<ScanReport>{{7, 0, 1}, {7, 1, 1}, {7, 1, 1}}));
}

}  // namespace
