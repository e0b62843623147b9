// While a reservation is active QUILLON holds a sleep inhibitor of logind (here a
// stand-in on the test's bus), and lets go of it when nothing is active any more. (The
// delay inhibitor that QUILLON takes as soon as logind appears is not this one.)
#include "quillon_processes.h"

using namespace quillon_test;

namespace {

class QuillonPower : public QuillonProcesses {
 protected:
  QuillonPower() { ::setenv("PELORIN_LOGIND_BUS", "session", 1); }
};

TEST_F(QuillonPower, TheInhibitorIsHeldWhileAReservationIsActive) {
  Bus();
  pel::testkit::CChildProcess logind({PEL_HELPER_DIR "/fake_logind"});
  ASSERT_EQ(Trim(logind.ReadLine(std::chrono::seconds(30))), "ready");
  auto next = [&logind] {
    std::string line;
    do {
      line = Trim(logind.ReadLine(std::chrono::seconds(30)));
    } while (line == "inhibit sleep QUILLON delay");
    return line;
  };
  int rc = -1;
  Ctl({"add", "夜の番組", "", "+100", "+103"}, &rc);  // promoted at once, 120 s ahead at most
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(next(), "inhibit sleep:idle QUILLON block");
  EXPECT_EQ(Ctl({"remove", "0"}), "hr 00000000");
  EXPECT_EQ(next(), "released");
  logind.Kill(SIGTERM);
  logind.Finish(std::chrono::seconds(10));
}

}  // namespace
