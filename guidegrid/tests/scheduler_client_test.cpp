// The guide's scheduler client against a reservation manager in another process, reached
// over the session bus as the real one is: the listed reservations, Reserve, Remove,
// Select and the Update events through the sink.
#include "guidegrid/scheduler_client.h"
#include "testkit/pump.h"

#include "platform/com/local_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace gg = guidegrid;

namespace {

class SchedulerClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "scheduler_client_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    pel::ClassRegistration reg;
    reg.clsid = pel::scheduler::CLSID_TaskScheduler;
    reg.description = "TaskScheduler";
    reg.localServer = std::string("\"") + PEL_HELPER_DIR + "/fake_quillon\"";
    ASSERT_EQ(pel::RegisterClass(reg), S_OK);
    ASSERT_EQ(pel::InitializeLocalServers(), S_OK);
  }

  // Serves the bus until the sink has seen code, at most five seconds.
  static bool WaitFor(const std::vector<UINT>& seen, UINT code) {
    return pel::testkit::PumpUntil([&] { return std::find(seen.begin(), seen.end(), code) != seen.end(); }, 5000);
  }
};

TEST_F(SchedulerClientTest, ReservationsAcrossProcesses) {
  std::vector<UINT> updates;
  gg::GuideSchedulerClient client([&](UINT code) { updates.push_back(code); });
  ASSERT_TRUE(client.HasScheduler());

  // The tuner lock (quality -1) is kept out of the list; the listed entry keeps the
  // manager's own index.
  const auto& listed = client.ListedReservations();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "朝ドラ");
  EXPECT_EQ(listed[0].genre, "ドラマ");
  EXPECT_EQ(listed[0].weekFlags, 31);
  EXPECT_EQ(listed[0].channel, (4 << 16) | 2);
  EXPECT_EQ(listed[0].index, 1);
  EXPECT_EQ(listed[0].check, 4);  // its stop lies in the past
  EXPECT_TRUE(client.ShowInManager(listed[0].index));
  EXPECT_FALSE(client.ShowInManager(7));  // S_FALSE is a failure
  EXPECT_TRUE(client.OpenKeywordSettings());

  // Reserve: the manager's page adds it and says so.
  gg::ReservationEntry e;
  e.title = "ニュース７";
  e.genre = "AA";
  e.start = COleDateTime(2030, 5, 1, 19, 0, 0);
  e.stop = COleDateTime(2030, 5, 1, 19, 30, 0);
  e.channel = 3;  // a preset number
  ASSERT_TRUE(client.ReserveProgramme(e));
  ASSERT_TRUE(WaitFor(updates, pel::scheduler::kTaskListChanged));
  const auto& after = client.ListedReservations();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].title, "ニュース７");
  EXPECT_EQ(after[1].start, e.start);
  EXPECT_EQ(after[1].stop, e.stop);
  EXPECT_EQ(after[1].channel, 3);
  EXPECT_EQ(after[1].server, 0);
  EXPECT_EQ(after[1].index, 2);

  // Removing finds the entry again by its values and removes it by the manager's index.
  gg::ReservationEntry gone = after[0];
  ASSERT_TRUE(client.RemoveReservation(gone));
  ASSERT_TRUE(WaitFor(updates, pel::scheduler::kTaskRemoved));
  ASSERT_EQ(client.ListedReservations().size(), 1u);
  EXPECT_EQ(client.Listed()[0].title, "ニュース７");
  EXPECT_FALSE(client.RemoveReservation(gone));  // no longer there

  EXPECT_EQ(client.ReloadKeywords(), S_OK);
  EXPECT_TRUE(WaitFor(updates, pel::scheduler::kGuideUpdated));
}

TEST_F(SchedulerClientTest, WithoutAManagerEverythingFails) {
  ASSERT_EQ(pel::UnregisterClass(pel::scheduler::CLSID_TaskScheduler), S_OK);
  gg::GuideSchedulerClient client([](UINT) {});
  EXPECT_FALSE(client.HasScheduler());
  EXPECT_TRUE(client.ListedReservations().empty());
  EXPECT_FALSE(client.ReserveProgramme({}));
  EXPECT_FALSE(client.OpenKeywordSettings());
  EXPECT_FALSE(client.ShowInManager(0));
  EXPECT_TRUE(FAILED(client.ReloadKeywords()));
}

}  // namespace
