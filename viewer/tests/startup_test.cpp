// The viewer's processes: the start-up switches of the real program, direct start through
// a stand-in reservation manager, the refusal while the configuration program runs, and
// the automation object driven over the bus by an outside client (python3-dbus) against
// viewer processes with small engines.
#include "interface/settings.h"
#include "interface/velmora_tv_ids.h"
#include "testkit/testkit.h"

#include "coordination/StateBoard/state_board.h"
#include "interface/task_scheduler_ids.h"
#include "platform/com/class_table.h"
#include "platform/db/database.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using pel::testkit::CChildProcess;
using pel::testkit::ProgramOptions;
using pel::testkit::RunProgram;
using pel::testkit::SetRegDword;

const std::string kPelorin = std::string(PEL_BINARY_DIR) + "/viewer/pelorin";
const std::string kHelpers = PEL_HELPER_DIR;
const std::string kDriver = std::string(PEL_TEST_DATA_DIR) + "/drive_viewer.py";

ProgramOptions Offscreen() {
  ProgramOptions o;
  o.env["QT_QPA_PLATFORM"] = "offscreen";
  o.timeout = std::chrono::seconds(60);
  return o;
}

void AddStation() {
  pel::db::CConnection db;
  ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
  ASSERT_EQ(db.Execute("INSERT INTO station_data (station_name, iepg_station_name, channel_number, media, "
                       "ruvur_channel_code, preset_number) VALUES ('総合テレビ', '総合テレビ', 1, 1, 101, 1)"),
            S_OK);
}

// The stand-in reservation manager, started by activation as the real one would be.
std::string RegisterFakeScheduler() {
  pel::ClassRegistration reg;
  reg.clsid = pel::scheduler::CLSID_TaskScheduler;
  reg.description = "TaskScheduler stand-in";
  reg.localServer = "\"" + kHelpers + "/fake_scheduler\"";
  EXPECT_EQ(pel::RegisterClass(reg), S_OK);
  return pel::testkit::RootPath("runtv.log");
}

TEST(ViewerStartup, Switches) {
  const std::string runLog = RegisterFakeScheduler();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool tuners, station;
    bool registered;     // the class is registered afterwards
    const char* runTV;   // what the stand-in reservation manager heard ("" nothing)
  };
  const Case cases[] = {
      {"register", {"-RegServer"}, false, false, true, ""},
      {"unregister in any case", {"/unregserver"}, false, false, false, ""},
      {"register again", {"/REGSERVER"}, false, false, true, ""},
      {"direct start without tuners", {}, false, false, true, ""},
      {"direct start without a station", {}, true, false, true, ""},
      {"direct start", {}, true, true, true, "RunTV 1\n"},
      {"text after the switch is a direct start", {"-Embedding", "now"}, true, true, true, "RunTV 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(runLog);
    SetRegDword(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "num", c.tuners ? 1 : 0);
    if (c.station) {
      pel::db::CConnection db;
      ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
      db.Execute("DELETE FROM station_data");
      AddStation();
    }
    ProgramOptions o = Offscreen();
    o.env["PELORIN_FAKE_SCHEDULER_LOG"] = runLog;
    std::vector<std::string> argv{kPelorin};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pel::LookupClass(pel::viewer::CLSID_VELMORATV).has_value(), c.registered);
    if (c.registered) {
      EXPECT_EQ(pel::LookupClass(pel::viewer::CLSID_VELMORATV)->localServer, "\"" + kPelorin + "\"");
      EXPECT_EQ(pel::LookupClass(pel::viewer::CLSID_VELMORATV)->progId, "PELORIN.VELMORATV.1");
    }
    EXPECT_EQ(pel::testkit::ReadFile(runLog), c.runTV) << r.err;
    EXPECT_EQ(r.err.find("起動に失敗しました"), std::string::npos) << r.err;
  }
}

TEST(ViewerStartup, TheConfigurationProgramsMutexRefusesEveryStart) {
  const std::string runLog = RegisterFakeScheduler();
  std::filesystem::remove(runLog);
  SetRegDword(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "num", 1);
  AddStation();
  CChildProcess holder({kHelpers + "/hold_mutex", "Global\\PELORINMUTEX_CHCONFIG"});
  ASSERT_EQ(holder.ReadLine(), "held");
  ProgramOptions o = Offscreen();
  o.env["PELORIN_FAKE_SCHEDULER_LOG"] = runLog;
  // Registration still happens (its HRESULT is the exit code), then the refusal.
  auto r = RunProgram({kPelorin, "-RegServer"}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("PELORIN: 起動に失敗しました"), std::string::npos) << r.err;
  EXPECT_TRUE(pel::LookupClass(pel::viewer::CLSID_VELMORATV).has_value());
  r = RunProgram({kPelorin}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("起動に失敗しました"), std::string::npos);
  EXPECT_EQ(pel::testkit::ReadFile(runLog), "");
  // A COM start is refused too: it ends at once instead of serving.
  r = RunProgram({kPelorin, "-Embedding"}, o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.timedOut);
  holder.CloseInput();
  EXPECT_EQ(holder.Finish(), 0);
}

// An outside client drives two viewer processes over the bus.
// On a screen the same refusal is a message box that waits for the person: nothing goes to
// standard error, and the program ends once the box is answered.
TEST(ViewerStartup, TheRefusalIsAMessageBoxOnAScreen) {
  if (RunProgram({"sh", "-c", "command -v xvfb-run && command -v xdotool"}).exitCode != 0)
    GTEST_SKIP() << "no xvfb-run or xdotool";
  RegisterFakeScheduler();
  SetRegDword(HKEY_LOCAL_MACHINE, kDeviceOrderKey, "num", 1);
  AddStation();
  CChildProcess holder({kHelpers + "/hold_mutex", "Global\\PELORINMUTEX_CHCONFIG"});
  ASSERT_EQ(holder.ReadLine(), "held");
  ProgramOptions o = Offscreen();
  o.env["QT_QPA_PLATFORM"] = "xcb";
  const std::string shot = std::string(PEL_BINARY_DIR) + "/viewer/start_refused_box.png";
  const auto r = RunProgram({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -nolisten tcp", "/usr/bin/python3",
                             std::string(PEL_TEST_DATA_DIR) + "/screen_run.py", "PELORIN", "Return", shot, kPelorin},
                            o);
  EXPECT_EQ(r.out, "window\nexit 0\n") << r.err;
  EXPECT_EQ(r.err.find("起動に失敗しました"), std::string::npos) << r.err;
  holder.CloseInput();
}

TEST(ViewerAutomation, OutsideClientRecordsAndHearsTheEvents) {
  ProgramOptions o = Offscreen();
  // Started by the two switches of a COM start; the second in another letter case.
  CChildProcess client({"/usr/bin/python3", kDriver, kHelpers + "/test_viewer", "2", "-Embedding,/automation"}, o);
  auto ask = [&](const std::string& line) {
    EXPECT_TRUE(client.WriteLine(line));
    return client.ReadLine(std::chrono::seconds(30));
  };
  ASSERT_EQ(client.ReadLine(std::chrono::seconds(30)), "ready 0");
  EXPECT_EQ(ask("init 0 0"), "0");
  EXPECT_EQ(ask("init 1 1"), "0");
  // Each viewer has its own slot of the board, with its process id.
  std::istringstream pids(ask("pids"));
  ULONG first = 0, second = 0;
  pids >> first >> second;
  ULONG slots[16];
  ASSERT_EQ(DllSh::CStateBoard().GetDataAll(DllSh::DI_ProcessId, slots, 16), S_OK);
  EXPECT_EQ(slots[0], first);
  EXPECT_EQ(slots[1], second);
  EXPECT_NE(first, second);
  EXPECT_EQ(ask("show 0"), "0");
  // The recording's title and genre come back; the events reach the client's sink.
  EXPECT_EQ(ask("start 0 番組 ドラマ::海外"), "0 番組 ドラマ::海外");
  EXPECT_EQ(ask("events 1"), "OnStartCapture");
  EXPECT_EQ(ask("stop 0"), "0");
  EXPECT_EQ(ask("events 2"), "OnStartCapture OnStopCapture");
  // The window closes (command 436); the object stays with the client.
  EXPECT_EQ(ask("osd 0 5 0"), "0");
  EXPECT_EQ(ask("events 3"), "OnStartCapture OnStopCapture OnWindowClosed");
  // A second Show makes a new window; closed again, it is told again.
  EXPECT_EQ(ask("show 0"), "0");
  EXPECT_EQ(ask("osd 0 5 0"), "0");
  EXPECT_EQ(ask("events 4"), "OnStartCapture OnStopCapture OnWindowClosed OnWindowClosed");
  // Released, both processes end with exit code 0 and leave their slots.
  EXPECT_EQ(ask("release 0"), "0");
  EXPECT_EQ(ask("release 1"), "0");
  EXPECT_TRUE(client.WriteLine("quit"));
  EXPECT_EQ(client.ReadLine(std::chrono::seconds(30)), "exits 0 0");
  EXPECT_EQ(client.Finish(std::chrono::seconds(30)), 0);
  ASSERT_EQ(DllSh::CStateBoard().GetDataAll(DllSh::DI_ProcessId, slots, 16), S_OK);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(slots[1], 0u);
}

// A window made hidden (RunTV with SW_HIDE does that) is nobody's to use: once the client
// lets go, the viewer ends as one without a window does.
TEST(ViewerAutomation, AHiddenWindowDoesNotKeepTheViewerOnceItsClientLetsGo) {
  CChildProcess client({"/usr/bin/python3", kDriver, kHelpers + "/test_viewer", "1"}, Offscreen());
  auto ask = [&](const std::string& line) {
    EXPECT_TRUE(client.WriteLine(line));
    return client.ReadLine(std::chrono::seconds(30));
  };
  ASSERT_EQ(client.ReadLine(std::chrono::seconds(30)), "ready 0");
  EXPECT_EQ(ask("init 0 0"), "0");
  EXPECT_EQ(ask("show 0 0"), "0");
  EXPECT_EQ(ask("release 0"), "0");
  EXPECT_TRUE(client.WriteLine("quit"));
  EXPECT_EQ(client.ReadLine(std::chrono::seconds(60)), "exits 0");
  EXPECT_EQ(client.Finish(std::chrono::seconds(30)), 0);
}

}  // namespace
