// What the tests that run QUILLON as a process share: a session bus of the test's own
// (so that no other test's servers answer), the programs, the registry the programs
// read, and waits for what the processes write.
#pragma once

#include "testkit/testkit.h"

#include "interface/pel_arbiter_ids.h"
#include "interface/velmora_tv_ids.h"
#include "platform/com/class_table.h"
#include "platform/db/database.h"
#include "platform/win/product_registry.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillon_test {

inline const std::string kQuillon = PEL_BINARY_DIR "/scheduler/QUILLON";
inline const std::string kCtl = PEL_BINARY_DIR "/tools/quillonctl/quillonctl";
inline const std::string kArbiter = PEL_BINARY_DIR "/coordination/PelArbiter/PelArbiter";
inline const std::string kArbiterClient = PEL_BINARY_DIR "/coordination/PelArbiter/test-helpers/arbiter_client";
inline const std::string kFakeViewer = PEL_HELPER_DIR "/fake_viewer";
constexpr auto kSafety = std::chrono::seconds(60);  // a broken build fails instead of hanging

// A dbus-daemon of this test program; its address is in the environment of every
// program the test starts.
class CPrivateBus {
 public:
  CPrivateBus()
      : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    address_ = daemon_.ReadLine(std::chrono::seconds(20));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~CPrivateBus() {
    daemon_.Kill(SIGTERM);
    daemon_.Finish(std::chrono::seconds(10));
  }
  const std::string& Address() const { return address_; }

 private:
  pel::testkit::CChildProcess daemon_;
  std::string address_;
};

inline CPrivateBus& Bus() {
  static CPrivateBus bus;
  return bus;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

inline std::string RunOut(const std::vector<std::string>& argv, int* rc = nullptr) {
  pel::testkit::ProgramOptions o;
  o.timeout = kSafety;
  const auto r = pel::testkit::RunProgram(argv, o);
  if (rc) *rc = r.exitCode;
  return Trim(r.out);
}

// quillonctl with the test's QUILLON.
inline std::string Ctl(std::vector<std::string> args, int* rc = nullptr) {
  args.insert(args.begin(), {kCtl, "--server", kQuillon});
  return RunOut(args, rc);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The process ids of every connection on the test's bus but the asker's own.
inline std::vector<pid_t> BusPids() {
  std::vector<pid_t> pids;
  const std::string names = RunOut({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
  for (size_t at = names.find("':"); at != std::string::npos; at = names.find("':", at + 1)) {
    const std::string name = names.substr(at + 1, names.find('\'', at + 1) - at - 1);
    const std::string said =
        RunOut({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    unsigned pid = 0;
    if (std::sscanf(said.c_str(), "(uint32 %u,)", &pid) == 1 && pid != 0) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

// Waits until the condition holds; false after the safety limit.
inline bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kSafety;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline std::string ViewerLogPath() { return pel::testkit::RootPath("viewer.log"); }

// The calls the viewers logged, without their process ids ("<n> <call>", n counting the
// viewer processes in order of appearance).
inline std::vector<std::string> ViewerCalls() {
  std::vector<std::string> out;
  std::vector<std::string> pids;
  for (const std::string& line : Lines(pel::testkit::ReadFile(ViewerLogPath()))) {
    const size_t sp = line.find(' ');
    const std::string pid = line.substr(0, sp);
    auto it = std::find(pids.begin(), pids.end(), pid);
    if (it == pids.end()) it = pids.insert(pids.end(), pid);
    out.push_back(std::to_string(it - pids.begin() + 1) + " " + line.substr(sp + 1));
  }
  return out;
}

inline bool Logged(const std::string& call) {
  const auto calls = ViewerCalls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

inline int CountLogged(const std::string& prefix) {
  int n = 0;
  for (const auto& c : ViewerCalls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// "YYYY-MM-DD hh:mm:ss" local time, as quillonctl takes a start or stop.
inline std::string ClockText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

inline std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

inline std::string WorkFile(const char* name) { return pel::testkit::RootPath(std::string("install/work/") + name); }

// The quillonctl list lines after the count line.
inline std::vector<std::string> Listed() {
  auto lines = Lines(Ctl({"list"}));
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

inline pid_t QuillonPid() {
  unsigned pid = 0;
  std::sscanf(Ctl({"pid"}).c_str(), "hr 00000000 %u", &pid);
  return static_cast<pid_t>(pid);
}

class QuillonProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    Bus();
    ::setenv("FAKE_VIEWER_LOG", ViewerLogPath().c_str(), 1);
    std::filesystem::remove(ViewerLogPath());
    // Each test starts without reservations and without recordings.
    std::filesystem::remove(WorkFile("schedule.tbl"));
    std::filesystem::remove(WorkFile("retrieved.tbl"));
    {
      pel::db::CConnection db;
      ASSERT_EQ(pel::db::OpenDatabase(db), S_OK);
      ASSERT_EQ(db.Execute("DELETE FROM file_data; DELETE FROM content_data;"), S_OK);
    }
    using pel::testkit::SetRegDword;
    using pel::testkit::SetRegString;
    const std::string product = pel::reg::kProductKey;
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, pel::reg::kDeviceOrderKey);
    ASSERT_EQ(SetRegDword(HKEY_LOCAL_MACHINE, product + "\\DeviceOrder", "num", Tuners()), ERROR_SUCCESS);
    for (DWORD t = 0; t < Tuners(); ++t) {
      ASSERT_EQ(SetRegString(HKEY_LOCAL_MACHINE, product + "\\DeviceOrder", std::to_string(t), "sim#card" + std::to_string(t)),
                ERROR_SUCCESS);
    }
    pel::ClassRegistration viewer;
    viewer.clsid = pel::viewer::CLSID_VELMORATV;
    viewer.description = "VELMORATV Class";
    viewer.localServer = "\"" + ViewerServer() + "\"";
    ASSERT_EQ(pel::RegisterClass(viewer), S_OK);
    if (WithArbiter()) {
      int rc = -1;
      RunOut({kArbiter, "-RegServer"}, &rc);
      ASSERT_EQ(rc, 0);
    } else {
      pel::UnregisterClass(pel::arbiter::CLSID_PelArbiter);
    }
    PrepareMachine();
    StartQuillon();
  }
  void TearDown() override {
    // Everything on the test's bus is the test's own: QUILLON first (it lets go of its
    // viewers and of the arbiter), then whatever is left.
    if (const pid_t q = QuillonPidIfRunning()) {
      ::kill(q, SIGTERM);
      WaitFor([] { return QuillonPidIfRunning() == 0; });
    }
    if (quillon_) quillon_->Finish(std::chrono::seconds(20));
    for (pid_t p : BusPids()) ::kill(p, SIGTERM);
    WaitFor([] { return BusPids().empty(); });
    for (pid_t p : BusPids()) ::kill(p, SIGKILL);
    quillon_.reset();
  }
  // Starts QUILLON as the test's child (so that no pipe of a short-lived client stays
  // open in it) and waits for its name on the bus.
  void StartQuillon() {
    quillon_ = std::make_unique<pel::testkit::CChildProcess>(std::vector<std::string>{kQuillon, "-Embedding"});
    ASSERT_TRUE(WaitFor([] { return QuillonPidIfRunning() != 0; }));
  }
  std::unique_ptr<pel::testkit::CChildProcess> quillon_;
  virtual DWORD Tuners() const { return 1; }
  // The viewer program QUILLON starts (the stand-in by default), and what a test sets up
  // on the machine before QUILLON starts.
  virtual std::string ViewerServer() const { return kFakeViewer; }
  virtual void PrepareMachine() {}
  virtual bool WithArbiter() const { return false; }

  static pid_t QuillonPidIfRunning() {
    const std::string said = RunOut({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                  "jp.velmora.QUILLON"});
    unsigned pid = 0;
    return std::sscanf(said.c_str(), "(uint32 %u,)", &pid) == 1 ? static_cast<pid_t>(pid) : 0;
  }
};

}  // namespace quillon_test
