// The arbiter as a real server on the test's private session bus, with its clients as
// real processes: allocation by priority, release requests answered yes or no, a client
// that releases while it answers, a killed owner, gdbus on the factory and the object,
// the end of the server by SIGTERM, and the switches with a stand-in for systemctl.
#include "coordination/PelArbiter/registration.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"
#include "coordination/PelArbiter/tuner_table.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace pel::arbiter;

namespace {

constexpr int kSafetyMs = 60000;  // a broken build fails instead of hanging
const QString kServer = QStringLiteral(PEL_BINARY_DIR "/coordination/PelArbiter/PelArbiter");
const std::string kAccessDenied = "hr 80070005";
const std::string kUnexpected = "hr 8000FFFF";
const std::string kOk = "hr 00000000";

// The user's systemd folder lies in the test's root, and no real service manager is
// reached: PELORIN_SYSTEMCTL empty means there is none, unless a test names a stand-in.
const std::filesystem::path kConfigHome = [] {
  const std::filesystem::path home = pel::InstanceRoot() / "config-home";
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::setenv("PELORIN_SYSTEMCTL", "", 1);
  return home;
}();

// A stand-in for systemctl that writes each call's words as a line into calls; it fails
// the calls whose second word is failWord.
std::filesystem::path WriteFakeSystemctl(const std::filesystem::path& calls, const std::string& failWord = "") {
  const std::filesystem::path script = pel::InstanceRoot() / "fake-systemctl";
  std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\n"
                        << "[ \"$2\" = '" << failWord << "' ] && exit 1\nexit 0\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void SetText(HKEY key, const char* name, const std::string& text) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

void WriteDeviceOrder(const std::vector<std::string>& paths) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kProductKey);
  HKEY order = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeviceOrderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &order,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD n = static_cast<DWORD>(paths.size());
  ASSERT_EQ(RegSetValueExA(order, "num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n), ERROR_SUCCESS);
  for (size_t i = 0; i < paths.size(); ++i) SetText(order, std::to_string(i).c_str(), paths[i]);
  RegCloseKey(order);
  HKEY tuner = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::Subkey(pel::reg::kTunerKey, TunerKeyName(paths[0])).c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &tuner, nullptr),
            ERROR_SUCCESS);
  SetText(tuner, "HardwareName", "PX-Alpha");
  RegCloseKey(tuner);
}

// A client process (helpers/arbiter_client).
class CClient {
 public:
  CClient() : child_({PEL_HELPER_DIR "/arbiter_client", kServer.toStdString()}) { ready_ = ReadLine(); }
  const std::string& Ready() const { return ready_; }
  std::string ReadLine() {
    std::string line = child_.ReadLine(std::chrono::milliseconds(kSafetyMs));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line.empty() ? "<nothing>" : line;
  }
  // Sends a command without waiting for its answer.
  void Send(const std::string& line) { child_.WriteLine(line); }
  std::string Command(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  void Kill() {
    child_.Kill();
    child_.Finish(std::chrono::milliseconds(kSafetyMs));
  }

 private:
  pel::testkit::CChildProcess child_;
  std::string ready_;
};

std::string RunProgram(const QString& program, const QStringList& args, int* rc = nullptr) {
  std::vector<std::string> argv{program.toStdString()};
  for (const QString& a : args) argv.push_back(a.toStdString());
  pel::testkit::ProgramOptions options;
  options.mergeErrors = true;
  options.timeout = std::chrono::milliseconds(kSafetyMs);
  const auto run = pel::testkit::RunProgram(argv, options);
  if (rc) *rc = run.exitCode >= 128 ? -1 : run.exitCode;
  if (run.exitCode == -1) return "<not started>";
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The process that owns the arbiter's bus name, 0 when none does.
pid_t ServerPid() {
  const std::string said =
      RunProgram("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                           "jp.velmora.PelArbiter"});
  unsigned pid = 0;
  return std::sscanf(said.c_str(), "(uint32 %u,)", &pid) == 1 ? static_cast<pid_t>(pid) : 0;
}

bool WaitForServerGone() {
  for (int i = 0; i < kSafetyMs / 50; ++i) {
    if (ServerPid() == 0) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

class ArbiterServer : public ::testing::Test {
 protected:
  void SetUp() override { WriteDeviceOrder({"\\\\?\\pci#tuner0", "\\\\?\\pci#tuner1", "usb-tuner"}); }
};

TEST_F(ArbiterServer, AHigherPriorityAsksTheOwnerAndADeadOwnerIsFreed) {
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  CClient b;
  ASSERT_EQ(b.Ready().rfind("ready ", 0), 0u) << b.Ready();
  EXPECT_EQ(a.Command("count"), kOk + " 3");
  EXPECT_EQ(a.Command("name 0"), kOk + " PX-Alpha");
  EXPECT_EQ(a.Command("name 2"), kOk);  // a tuner without a key of its own
  EXPECT_EQ(a.Command("path 0"), kOk + " \\\\?\\pci#tuner0");
  EXPECT_EQ(a.Command("path 3"), "hr 80070057");
  EXPECT_EQ(a.Command("nullcount"), "hr 80004003");

  // A owns tuner 0 at priority 0; B asks at 1; A lets it go.
  EXPECT_EQ(a.Command("alloc 0 0"), kOk);
  EXPECT_EQ(b.Command("avail 0 1"), kOk + " 1");
  EXPECT_EQ(b.Command("avail 0 0"), kOk + " 0");
  b.Send("alloc 0 1");
  EXPECT_EQ(a.ReadLine(), "request 0");
  EXPECT_EQ(b.ReadLine(), kOk);
  EXPECT_EQ(a.Command("avail 0 1"), kOk + " 0") << "B owns it at priority 1";
  EXPECT_EQ(a.Command("alloc 0 1"), kAccessDenied);

  // The other way round, and A says no: B's call fails and A keeps the tuner.
  EXPECT_EQ(b.Command("release 0"), kOk);
  EXPECT_EQ(a.Command("alloc 0 0"), kOk);
  EXPECT_EQ(a.Command("answer no"), "ok");
  b.Send("alloc 0 1");
  EXPECT_EQ(a.ReadLine(), "request 0");
  EXPECT_EQ(b.ReadLine(), kUnexpected);
  EXPECT_EQ(b.Command("alloc 0 0"), kAccessDenied) << "A still owns it";
  EXPECT_EQ(a.Command("alloc 2 5"), kOk);

  // A's process is killed: the next IsAvailable finds it gone and frees all its tuners.
  a.Kill();
  EXPECT_EQ(b.Command("avail 0 0"), kOk + " 1");
  EXPECT_EQ(b.Command("avail 2 0"), kOk + " 1");
  EXPECT_EQ(b.Command("alloc 2 0"), kOk);
  // E_INVALIDARG (out values of a failed call do not travel back).
  EXPECT_EQ(b.Command("avail 9 0").rfind("hr 80070057", 0), 0u);
}

TEST_F(ArbiterServer, AnOwnerThatReleasesWhileItAnswersHandsTheTunerOver) {
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  CClient b;
  EXPECT_EQ(a.Command("alloc 1 0"), kOk);
  EXPECT_EQ(a.Command("answer release"), "ok");
  // A's release comes back into the server during the request; it empties the table's
  // ownership, so the table is reloaded with the tuner added meanwhile.
  WriteDeviceOrder({"n0", "n1", "n2", "n3"});
  b.Send("alloc 1 1");
  EXPECT_EQ(a.ReadLine(), "request 1");
  EXPECT_EQ(a.ReadLine(), "inner 00000000");
  EXPECT_EQ(b.ReadLine(), kOk);
  EXPECT_EQ(b.Command("count"), kOk + " 4");
  EXPECT_EQ(a.Command("avail 1 1"), kOk + " 0") << "B owns the tuner of the new table";
}

TEST_F(ArbiterServer, ATunerTakenWhileItsOwnerAnswersIsNotTakenOverWithoutAsking) {
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  CClient b, c;
  EXPECT_EQ(a.Command("alloc 1 0"), kOk);
  EXPECT_EQ(a.Command("answer hold"), "ok");
  b.Send("alloc 1 1");
  EXPECT_EQ(a.ReadLine(), "request 1");
  EXPECT_EQ(a.ReadLine(), "inner 00000000");
  // While A's answer is out, C takes the freed tuner at priority 5.
  EXPECT_EQ(c.Command("alloc 1 5"), kOk);
  a.Send("go");
  EXPECT_EQ(b.ReadLine(), kAccessDenied) << "C holds it above B's priority";
  EXPECT_EQ(b.Command("avail 1 5"), kOk + " 0") << "C still owns it at 5";
  EXPECT_EQ(c.Command("release 1"), kOk);
}

TEST_F(ArbiterServer, GdbusReachesTheFactoryAndTheObject) {
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  std::istringstream ready(a.Ready());
  std::string word, bus, path;
  ready >> word >> bus >> path;
  const QStringList call{"call", "--session", "--dest", "jp.velmora.PelArbiter", "--object-path"};
  const std::string created =
      RunProgram("gdbus", call + QStringList{"/", "--method", "jp.velmora.IClassFactory.CreateInstance", "''"});
  EXPECT_EQ(created.rfind("(0, objectpath '/", 0), 0u) << created;
  EXPECT_NE(created.find("IPelArbiter"), std::string::npos) << created;
  EXPECT_EQ(RunProgram("gdbus", call + QStringList{QString::fromStdString(path), "--method", "jp.velmora.IPelArbiter.GetCount"}),
            "(0, uint32 3)");
}

TEST_F(ArbiterServer, SigtermEndsTheServerAndTellsEveryOwner) {
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  CClient b;
  EXPECT_EQ(a.Command("alloc 0 0"), kOk);
  EXPECT_EQ(a.Command("alloc 2 3"), kOk);
  EXPECT_EQ(b.Command("alloc 1 1"), kOk);
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  EXPECT_EQ(a.ReadLine(), "request 0");
  EXPECT_EQ(a.ReadLine(), "request 2");
  EXPECT_EQ(b.ReadLine(), "request 1");
  EXPECT_TRUE(WaitForServerGone());
}

TEST_F(ArbiterServer, AnOwnerThatNeverAnswersHoldsUpTheEndOnlyBriefly) {
  // a holds two tuners and answers no release request; b holds one and answers at once.
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  CClient b;
  EXPECT_EQ(a.Command("alloc 0 0"), kOk);
  EXPECT_EQ(a.Command("alloc 2 3"), kOk);
  EXPECT_EQ(b.Command("alloc 1 1"), kOk);
  EXPECT_EQ(a.Command("answer hold"), "ok");
  const pid_t server = ServerPid();
  ASSERT_GT(server, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  EXPECT_EQ(a.ReadLine(), "request 0");
  // b is told while a still keeps its answer (one call time-out each used to come first).
  EXPECT_EQ(b.ReadLine(), "request 1");
  EXPECT_TRUE(WaitForServerGone());
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the server ended %.1f s after SIGTERM\n", took);
  // Within the unit's stop time-out, with room to spare.
  EXPECT_LT(took, kStopTimeoutSeconds / 2.0);
  a.Send("go");
}

TEST_F(ArbiterServer, UnregServerStopsTheRunningServiceWithoutAServiceManager) {
  int rc = -1;
  RunProgram(kServer, {"-Service"}, &rc);
  ASSERT_EQ(rc, 0);
  CClient a;
  ASSERT_EQ(a.Ready().rfind("ready ", 0), 0u) << a.Ready();
  EXPECT_EQ(a.Command("alloc 1 0"), kOk);
  ASSERT_GT(ServerPid(), 0);
  RunProgram(kServer, {"-UnregServer"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(a.ReadLine(), "request 1");
  EXPECT_EQ(ServerPid(), 0) << "UnregServer returns once the server has gone";
  EXPECT_FALSE(std::filesystem::exists(ServiceUnitPath()));
}

TEST(ArbiterSwitches, TheServiceIsAUserUnitThatTheUsersManagerStartsAndStops) {
  EXPECT_EQ(ServiceUnitPath(), kConfigHome / "systemd" / "user" / "PelArbiter.service");
  const std::filesystem::path calls = pel::InstanceRoot() / "systemctl-calls";
  const std::filesystem::path fake = WriteFakeSystemctl(calls);
  ::setenv("PELORIN_SYSTEMCTL", fake.c_str(), 1);
  int rc = -1;
  RunProgram(kServer, {"-Service"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(std::filesystem::exists(ServiceUnitPath()));
  EXPECT_NE(ReadAll(ServiceUnitPath()).find("\nTimeoutStopSec=" + std::to_string(kStopTimeoutSeconds) + "\n"),
            std::string::npos);
  EXPECT_EQ(ReadAll(calls),
            "--user daemon-reload\n"
            "--user enable PelArbiter.service\n"
            "--user start PelArbiter.service\n");
  std::filesystem::remove(calls);
  RunProgram(kServer, {"-UnregServer"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadAll(calls),
            "--user disable --now PelArbiter.service\n"
            "--user daemon-reload\n");
  EXPECT_FALSE(std::filesystem::exists(ServiceUnitPath()));

  // A manager that refuses the unit: nothing stays installed and the module's text says so.
  std::filesystem::remove(calls);
  WriteFakeSystemctl(calls, "enable");
  const std::string said = RunProgram(kServer, {"-Service"}, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(said, "PelArbiter: Could not start service");
  EXPECT_FALSE(std::filesystem::exists(ServiceUnitPath()));
  EXPECT_EQ(LocalServiceValue(), "");
  ::setenv("PELORIN_SYSTEMCTL", "", 1);
}

TEST(ArbiterSwitches, RegServerServiceAndUnregServer) {
  int rc = -1;
  RunProgram(kServer, {"-RegServer"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(LocalServiceValue(), "");
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Classes\\CLSID\\{1F6DD122-522F-42A1-AB79-B3BD788967E6}\\LocalServer32", 0,
                          KEY_READ, &h),
            ERROR_SUCCESS);
  char buf[4096] = {};
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  RegCloseKey(h);
  EXPECT_EQ(std::string(buf), "\"" + kServer.toStdString() + "\"");
  EXPECT_FALSE(std::filesystem::exists(ServiceUnitPath()));

  RunProgram(kServer, {"/Service"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(LocalServiceValue(), "PelArbiter");
  std::ifstream unit(ServiceUnitPath());
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("Description=PELORIN Device Manager\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("ExecStart=\"" + kServer.toStdString() + "\"\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("PELORIN_ROOT=" + pel::InstanceRoot().string()), std::string::npos) << text.str();

  // RegServer again takes the service value away; the unit stays until UnregServer.
  RunProgram(kServer, {"-regserver"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(LocalServiceValue(), "");
  RunProgram(kServer, {"-Service"}, &rc);
  RunProgram(kServer, {"-UnregServer"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(LocalServiceValue(), "");
  EXPECT_FALSE(std::filesystem::exists(ServiceUnitPath()));
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{1F6DD122-522F-42A1-AB79-B3BD788967E6}", 0,
                          KEY_READ, &h),
            ERROR_SUCCESS);
}

TEST(ArbiterSwitches, AnExistingServiceIsKeptAndAFailureShowsTheModulesText) {
  std::filesystem::create_directories(ServiceUnitPath().parent_path());
  {
    std::ofstream unit(ServiceUnitPath());
    unit << "[Unit]\nDescription=installed before\n";
  }
  int rc = -1;
  RunProgram(kServer, {"-Service"}, &rc);
  EXPECT_EQ(rc, 0) << "an existing service counts as installed";
  std::ifstream unit(ServiceUnitPath());
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_EQ(text.str(), "[Unit]\nDescription=installed before\n");
  RunProgram(kServer, {"-UnregServer"}, &rc);

  // Without a folder for the service manager's units the installation fails with the
  // message box (on standard error) and says so in its exit code.
  const std::filesystem::path folder = ServiceUnitPath().parent_path();
  std::filesystem::remove_all(folder);
  std::ofstream(folder.string()) << "not a folder";
  const std::string said = RunProgram(kServer, {"-Service"}, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(said, "PelArbiter: Could not open Service Manager");
  EXPECT_EQ(LocalServiceValue(), "") << "no service is recorded for a failed installation";
  std::filesystem::remove(folder);
}

}  // namespace
