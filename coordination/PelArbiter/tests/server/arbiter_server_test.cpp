// The arbiter as a real server on the test's private session bus, with its clients as
// real processes: allocation by priority, release requests answered yes or no, a client
// that releases while it answers, a killed owner, gdbus on the factory and the object,
// and the switches.
#include "coordination/PelArbiter/registration.h"
#include "coordination/PelArbiter/tuner_table.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>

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

void SetText(HKEY key, const char* name, const std::string& text) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

void WriteDeviceOrder(const std::vector<std::string>& paths) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELMORA\\pelorin\\1.0");
  HKEY order = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDeviceOrderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &order,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD n = static_cast<DWORD>(paths.size());
  ASSERT_EQ(RegSetValueExA(order, "num", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n), ERROR_SUCCESS);
  for (size_t i = 0; i < paths.size(); ++i) SetText(order, std::to_string(i).c_str(), paths[i]);
  RegCloseKey(order);
  HKEY tuner = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTunerKeyPrefix) + TunerKeyName(paths[0])).c_str(), 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &tuner, nullptr),
            ERROR_SUCCESS);
  SetText(tuner, "HardwareName", "PX-Alpha");
  RegCloseKey(tuner);
}

// A client process (helpers/arbiter_client).
class CClient {
 public:
  CClient() {
    process_.setProgram(QStringLiteral(PEL_HELPER_DIR "/arbiter_client"));
    process_.setArguments({kServer});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    ready_ = ReadLine();
  }
  ~CClient() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kSafetyMs)) process_.kill();
    process_.waitForFinished(kSafetyMs);
  }
  const std::string& Ready() const { return ready_; }
  std::string ReadLine() {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(kSafetyMs)) return "<nothing>";
    }
    return process_.readLine().trimmed().toStdString();
  }
  // Sends a command without waiting for its answer.
  void Send(const std::string& line) {
    process_.write((line + "\n").c_str());
    process_.waitForBytesWritten(kSafetyMs);
  }
  std::string Command(const std::string& line) {
    Send(line);
    return ReadLine();
  }
  void Kill() {
    process_.kill();
    process_.waitForFinished(kSafetyMs);
  }

 private:
  QProcess process_;
  std::string ready_;
};

std::string RunProgram(const QString& program, const QStringList& args, int* rc = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(kSafetyMs)) return "<not started>";
  p.waitForFinished(kSafetyMs);
  if (rc) *rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return (p.readAllStandardOutput() + p.readAllStandardError()).trimmed().toStdString();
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
