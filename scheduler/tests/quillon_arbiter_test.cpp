// QUILLON with the real arbitration server: a tuner that QUILLON's slot holds goes to
// another client only as the priorities allow, and the slot answers the release request
// "released" only when its viewer is gone.
#include "quillon_processes.h"

using namespace quillon_test;

namespace {

class QuillonArbiter : public QuillonProcesses {
 protected:
  bool WithArbiter() const override { return true; }
};

class CArbiterClient {
 public:
  CArbiterClient() : child_({kArbiterClient, kArbiter}) { ready_ = ReadLine(); }
  const std::string& Ready() const { return ready_; }
  std::string ReadLine() { return Trim(child_.ReadLine(std::chrono::seconds(60))); }
  std::string Command(const std::string& line) {
    child_.WriteLine(line);
    return ReadLine();
  }

 private:
  pel::testkit::CChildProcess child_;
  std::string ready_;
};

TEST_F(QuillonArbiter, AHeldTunerGoesOnlyAsThePrioritiesAllow) {
  // A reservation a minute ahead: QUILLON takes the tuner (priority 1), makes a viewer
  // and locks it.
  int rc = -1;
  Ctl({"add", "待機", "", "+60", "+120"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(WaitFor([] { return Logged("1 LockCapture"); })) << pel::testkit::ReadFile(ViewerLogPath());

  CArbiterClient client;
  ASSERT_EQ(client.Ready().rfind("ready ", 0), 0u) << client.Ready();
  EXPECT_EQ(client.Command("alloc 0 1"), "hr 80070005") << "an equal priority is refused";
  EXPECT_EQ(client.Command("alloc 0 2"), "hr 00000000") << "a higher one asks QUILLON, which lets go";
  EXPECT_TRUE(WaitFor([] { return Logged("1 exit"); })) << "the slot's viewer has gone";
  EXPECT_TRUE(Logged("1 UnlockCapture"));
  // The reservation cannot get its tuner back and is dropped.
  EXPECT_TRUE(WaitFor([] { return Listed().empty(); }));
  EXPECT_EQ(CountLogged("2 "), 0) << "no second viewer while the tuner is taken";

  // A viewer that shows its window keeps its tuner: the request is answered "not released".
  EXPECT_EQ(client.Command("release 0"), "hr 00000000");
  EXPECT_EQ(Ctl({"runtv", "1"}), "hr 00000000");
  EXPECT_TRUE(Logged("2 Show 1"));
  EXPECT_EQ(client.Command("alloc 0 2"), "hr 8000FFFF");
  EXPECT_EQ(client.Command("alloc 0 1"), "hr 80070005");
  EXPECT_FALSE(Logged("2 exit"));
}

}  // namespace
