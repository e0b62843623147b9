// The reservation dialog (32810) and the keyword page (32812) through a reservation
// manager on the session bus, started by activation: the stand-in notes what it was
// asked; a refusal, or no manager at all, shows the message dialog.
#include "tests/command_fakes.h"

#include "interface/task_scheduler_ids.h"
#include "platform/com/class_table.h"
#include "platform/com/local_server.h"
#include "testkit/testkit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::string kHelpers = PEL_HELPER_DIR;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Rig {
  Journal journal;
  CFakeController controller{&journal};
  CFakeHost host{&journal, &controller};
  CCommandDispatcher dispatcher{&host, std::make_shared<CFakeLauncher>()};
  std::string Run(WORD id) {
    journal.lines.clear();
    dispatcher.Dispatch(id);
    return journal.Joined();
  }
};

TEST(ReservationCommands, TheDialogAndTheKeywordPageOfTheReservationManager) {
  ASSERT_EQ(pel::InitializeLocalServers(), S_OK);
  const std::string log = pel::testkit::RootPath("reservations.log");
  ::setenv("PELORIN_FAKE_SCHEDULER_LOG", log.c_str(), 1);
  Rig rig;
  // Nothing registered: no manager to ask.
  EXPECT_EQ(rig.Run(cmd::kReservation), "MessageDialog 表示に失敗しました 30");

  pel::ClassRegistration reg;
  reg.clsid = pel::scheduler::CLSID_TaskScheduler;
  reg.description = "TaskScheduler stand-in";
  reg.localServer = "\"" + kHelpers + "/fake_reservations\"";
  ASSERT_EQ(pel::RegisterClass(reg), S_OK);
  EXPECT_EQ(rig.Run(cmd::kReservation), "");
  EXPECT_EQ(rig.Run(cmd::kKeywordReservation), "");
  EXPECT_EQ(ReadAll(log), "Reserve [] [] 0.000000 0.000000 0 0\nSearch\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
