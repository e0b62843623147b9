#include "foundation/diag/load_monitor.h"
#include "platform/win/product_registry.h"
#include "testkit/testkit.h"

#include "platform/win/paths.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace fs = std::filesystem;
using Utlo::Diag::CLoadMonitor;
using Utlo::Diag::LoadSources;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string G(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.20g\t", v);
  return text;
}

class LoadMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proc = fs::path(pel::InstanceRoot()) / "proc";
    fs::remove_all(proc);
    Write(0);
  }
  // Two states of the sources, one sample apart.
  void Write(int step) {
    if (step == 0) {
      Put(proc / "stat", "cpu  1000 0 500 8000 100 50 20 0 0 0\ncpu0 1000 0 500 8000 100 50 20 0 0 0\nintr 1 2 3\n");
      Put(proc / "diskstats",
          "   8       0 sda 10 0 100 5 20 0 1000 7 0 9 12\n"
          "   8       1 sda1 10 0 100 5 20 0 900 7 0 9 12\n"
          "   7       0 loop0 1 0 8 0 50 0 5000 0 0 0 0\n"
          " 259       0 nvme0n1 3 0 30 1 4 0 2000 2 0 3 3\n"
          " 259       1 nvme0n1p1 3 0 30 1 4 0 1500 2 0 3 3\n");
      Put(proc / "self" / "stat", "4242 (my (odd) name) S 1 2 3 0 -1 4194304 10 0 0 0 100 10 0 0 20 0 1 0 5 6 7\n");
      Put(proc / "self" / "io", "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 0\nwrite_bytes: 1000\n");
    } else {
      Put(proc / "stat", "cpu  1100 0 550 8800 125 65 30 0 0 0\n");
      Put(proc / "diskstats",
          "   8       0 sda 10 0 100 5 20 0 1008 7 0 9 12\n"
          "   8       1 sda1 10 0 100 5 20 0 908 7 0 9 12\n"
          "   7       0 loop0 1 0 8 0 50 0 9000 0 0 0 0\n"
          " 259       0 nvme0n1 3 0 30 1 4 0 2016 2 0 3 3\n"
          " 259       1 nvme0n1p1 3 0 30 1 4 0 1516 2 0 3 3\n");
      Put(proc / "self" / "stat", "4242 (my (odd) name) S 1 2 3 0 -1 4194304 10 0 0 0 150 35 0 0 20 0 1 0 5 6 7\n");
      Put(proc / "self" / "io", "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 0\nwrite_bytes: 5096\n");
    }
  }
  LoadSources Sources() {
    LoadSources s;
    s.procRoot = proc.string();
    s.clock = [this] { return now; };
    return s;
  }
  fs::path proc;
  double now = 10.0;
};

TEST_F(LoadMonitorTest, HeaderAndSampleFromProcFiles) {
  CLoadMonitor monitor(false, 1000, Sources());
  const std::string own = monitor.ProcessPath();
  ASSERT_EQ("\\Process(", own.substr(0, 9));
  EXPECT_EQ("\\Processor(_Total)\\% Interrupt Time\t\\Processor(_Total)\\% Privileged Time\t"
            "\\Processor(_Total)\\% Processor Time\t\\Processor(_Total)\\% User Time\t"
            "\\LogicalDisk(_Total)\\Disk Write Bytes/sec\t" +
                own + "\\% Privileged Time\t" + own + "\\% Processor Time\t" + own + "\\% User Time\t" + own +
                "\\IO Write Bytes/sec\t",
            monitor.CounterNames());
  Write(1);
  now = 12.0;
  std::ostringstream sample;
  monitor.WriteSample(sample);
  // cpu deltas: user 100, system 50, idle 800, iowait 25, irq 15, softirq 10 of 1000
  // disks: sda 8 and nvme0n1 16 sectors (partitions and loop devices left out) in 2 s
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_EQ("2.5\t7.5\t17.5\t10\t6144\t" + G(25 / tick / 2 * 100) + G(75 / tick / 2 * 100) + G(50 / tick / 2 * 100) +
                "2048\t",
            sample.str());
}

TEST_F(LoadMonitorTest, MissingSourcesLeaveColumnsOutOrUnread) {
  fs::remove(proc / "diskstats");
  CLoadMonitor monitor(false, 1000, Sources());
  EXPECT_EQ(8u, monitor.CounterCount());
  EXPECT_EQ(std::string::npos, monitor.CounterNames().find("LogicalDisk"));
  // a source that goes away after the counters were added: -1 in its column
  fs::remove(proc / "self" / "io");
  Write(1);
  fs::remove(proc / "self" / "io");
  fs::remove(proc / "diskstats");
  now = 11.0;
  std::ostringstream sample;
  monitor.WriteSample(sample);
  const std::string s = sample.str();
  EXPECT_EQ(8, std::count(s.begin(), s.end(), '\t'));
  EXPECT_EQ("-1\t", s.substr(s.size() - 3));
  EXPECT_EQ("2.5\t7.5\t17.5\t10\t", s.substr(0, 16));  // cpu shares do not depend on the period
}

TEST_F(LoadMonitorTest, NoSourcesAtAll) {
  fs::remove_all(proc);
  CLoadMonitor monitor(false, 1000, Sources());
  EXPECT_EQ(0u, monitor.CounterCount());
  EXPECT_EQ("", monitor.CounterNames());
  std::ostringstream sample;
  monitor.WriteSample(sample);
  EXPECT_EQ("", sample.str());
  monitor.Close();
  EXPECT_EQ("", monitor.ProcessPath());
}

// The probe runs under a name of this test run's own, so that other runs on the machine
// (whose probes the process list would also count) cannot change the instance numbers.
const std::string& ProbeName() {
  static const std::string name = "lp_" + std::to_string(::getpid());
  return name;
}

const std::string& ProbeProgram() {
  static const std::string program = [] {
    const fs::path copy = fs::path(pel::InstanceRoot()) / ProbeName();
    fs::copy_file(fs::path(PEL_HELPER_DIR) / "load_probe", copy, fs::copy_options::overwrite_existing);
    return copy.string();
  }();
  return program;
}

std::vector<std::string> ProbeArgv(const std::string& mode) { return {ProbeProgram(), mode}; }

TEST(LoadMonitorProcess, OwnInstanceAmongProcessesOfTheSameName) {
  pel::testkit::CChildProcess holder(ProbeArgv("hold"));  // holds until its input ends
  ASSERT_TRUE(holder.Started());
  pel::testkit::CChildProcess probe(ProbeArgv("print"));
  ASSERT_TRUE(probe.Started());
  const std::string printed = probe.ReadLine();
  EXPECT_EQ(0, probe.Finish());
  EXPECT_EQ(0, holder.Finish());  // the end of its input ends the holder
  EXPECT_EQ(probe.Pid() > holder.Pid() ? "\\Process(" + ProbeName() + "#1)" : "\\Process(" + ProbeName() + ")", printed);
}

TEST(LoadMonitorProcess, EnabledMonitorWritesHeaderAndSamples) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, pel::reg::kSettingKey, 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const DWORD logging = 0x5;
  RegSetValueExA(key, "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&logging), 4);
  RegCloseKey(key);
  const fs::path log = pel::FolderPath(pel::Folder::Temp) / "pelorin.log";
  fs::remove(log);
  ASSERT_EQ(0, pel::testkit::RunProgram(ProbeArgv("log")).exitCode);
  const std::string text = ReadAll(log);
  std::istringstream lines(text);
  std::string header;
  ASSERT_TRUE(std::getline(lines, header));
  ASSERT_EQ("[Monitoring Items]\t", header.substr(0, 19));
  EXPECT_NE(std::string::npos, header.find("\\Process(" + ProbeName() + ")\\% Processor Time\t"));
  const auto columns = std::count(header.begin(), header.end(), '\t') - 1;
  int samples = 0;
  for (std::string line; std::getline(lines, line); ++samples) {
    ASSERT_EQ("##\t", line.substr(0, 3));
    ASSERT_EQ('\r', line.back());
    EXPECT_EQ(columns, std::count(line.begin(), line.end(), '\t') - 1) << line;
  }
  EXPECT_GE(samples, 2);
}

}  // namespace
