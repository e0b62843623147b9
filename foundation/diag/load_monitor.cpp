/*
 * Samples system and process load from the proc file system and logs it as tab-separated lines
 * under Windows performance counter names. Rates need two readings: Collect keeps the last two,
 * and WriteSample computes each value from their difference. The constructor adds the counters and
 * takes the first reading before it starts the worker thread, whose timer calls Tick once per
 * period. The order of the counters fixes the columns, so the header line and the samples match.
 * The destructor stops the thread before it clears the state that Tick uses.
 */
#include "foundation/diag/load_monitor.h"

#include "foundation/log/log.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/process.h"
#include "platform/win/thread_id.h"
#include "platform/win/threads.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace Utlo::Diag {

namespace {

constexpr DWORD kShutdownWaitMs = 10000;

// TryAdd chooses the kind from the counter's path; WriteSample chooses the formula from the kind.
enum class Kind { CpuInterrupt, CpuPrivileged, CpuProcessor, CpuUser, DiskWrite, OwnPrivileged, OwnProcessor, OwnUser, OwnIoWrite };

// Fails only if the file cannot be opened. An empty file succeeds with empty text, so callers
// check the content themselves.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Fields after "cpu ": user nice system idle iowait irq softirq steal.
std::optional<std::vector<double>> ReadCpu(const std::string& root) {
  std::string text;
  if (!ReadFile(root + "/stat", text)) return std::nullopt;
  std::istringstream in(text);
  std::string label;
  in >> label;
  // The first line holds the sum over the processors. Reading stops after eight values, because
  // the guest times that may follow are already contained in user and nice.
  if (label != "cpu") return std::nullopt;
  std::vector<double> f;
  double v = 0;
  while (f.size() < 8 && in >> v) f.push_back(v);
  if (f.size() < 4) return std::nullopt;
  // Four values are required; later ones that are absent count as 0, so WriteSample can index all
  // eight.
  f.resize(8, 0.0);
  return f;
}

// Needs the disk's name, an optional 'p' and then only digits: "sda1" belongs to "sda" and
// "nvme0n1p2" to "nvme0n1", but "sdaa" is a disk of its own.
bool IsPartitionOf(const std::string& name, const std::string& disk) {
  if (name.size() <= disk.size() || name.compare(0, disk.size(), disk) != 0) return false;
  size_t i = disk.size();
  if (name[i] == 'p') ++i;
  if (i >= name.size()) return false;
  for (; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Bytes written on all whole disks (partitions, loop and RAM devices left out).
std::optional<double> ReadDiskWrites(const std::string& root) {
  std::string text;
  if (!ReadFile(root + "/diskstats", text)) return std::nullopt;
  std::map<std::string, double> sectors;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    unsigned major = 0, minor = 0;
    std::string name;
    double f[7] = {};
    if (!(in >> major >> minor >> name)) continue;
    bool ok = true;
    // The seventh number after the name is the one needed, so a line with fewer is skipped.
    for (double& x : f) ok = ok && static_cast<bool>(in >> x);
    if (!ok) continue;
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0) continue;
    sectors[name] = f[6];  // sectors written
  }
  double total = 0;
  for (const auto& [name, count] : sectors) {
    bool partition = false;
    // Writes to a partition are counted on its disk too, so adding both would double them. This
    // needs the full list of names, hence the second pass. The kernel counts in units of 512 bytes
    // here, whatever the device's real sector size.
    for (const auto& other : sectors) partition = partition || IsPartitionOf(name, other.first);
    if (!partition) total += count * 512.0;
  }
  return total;
}

// utime and stime in clock ticks.
std::optional<std::pair<double, double>> ReadOwnTimes(const std::string& root) {
  std::string text;
  if (!ReadFile(root + "/self/stat", text)) return std::nullopt;
  // The process name stands in parentheses and may itself contain blanks or parentheses, so fields
  // are counted from the last one.
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream in(text.substr(paren + 1));
  std::string field;
  // f[0] is field 3 of the line, so field n is f[n - 3]: 14 becomes f[11] and 15 becomes f[12],
  // which is why 13 entries are needed.
  std::vector<std::string> f;
  while (f.size() < 13 && in >> field) f.push_back(field);
  if (f.size() < 13) return std::nullopt;
  // after the name: state(3) ... utime is field 14, stime 15 of the whole line
  return std::make_pair(std::strtod(f[11].c_str(), nullptr), std::strtod(f[12].c_str(), nullptr));
}

std::optional<double> ReadOwnIoWrites(const std::string& root) {
  std::string text;
  if (!ReadFile(root + "/self/io", text)) return std::nullopt;
  std::istringstream lines(text);
  // The name must start the line, which keeps "cancelled_write_bytes:" from matching. It is 12
  // characters long, and strtod skips the blank after it.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("write_bytes:", 0) == 0) return std::strtod(line.c_str() + 12, nullptr);
  return std::nullopt;
}

// A steady clock, so that setting the system time does not distort the interval between readings.
double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct CLoadMonitor::Counter {
  std::string path;
  Kind kind;
};

// One reading of all sources. An empty member means that its source could not be read then, and
// the counters based on it show -1.
struct CLoadMonitor::Readings {
  double when = 0;
  std::optional<std::vector<double>> cpu;
  std::optional<double> disk;
  std::optional<std::pair<double, double>> own;
  std::optional<double> io;
};

struct CLoadMonitor::Worker {
  pel::CWorkerThread thread;
  HANDLE timer = nullptr;
};

// Builds instance names in the style of Windows counters, numbering processes of the same name by
// ascending id. With "app.exe" running as 10, 20 and 30, process 20 has one before it and becomes
// "app#1", while 10 is plain "app". The extension is removed only after the comparison. A process
// that is not in the list gives an empty name.
std::string ProcessInstanceName(DWORD processId) {
  std::vector<pel::ProcessEntry> all = pel::ListProcesses();
  std::string name;
  for (const auto& p : all)
    if (p.processId == processId) name = p.exeName;
  if (name.empty()) return std::string();
  int earlier = 0;
  for (const auto& p : all)
    if (p.exeName == name && p.processId < processId) ++earlier;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return earlier == 0 ? name : name + "#" + std::to_string(earlier);
}

CLoadMonitor::CLoadMonitor(bool enabled, DWORD periodMs, LoadSources sources) : sources_(std::move(sources)) {
  // Must come before AddCounters, which takes a reading and calls the clock.
  if (!sources_.clock) sources_.clock = MonotonicSeconds;
  AddCounters();
  // A disabled monitor still has its counters and first reading, so WriteSample works on request;
  // it lacks the thread, the timer and the header line.
  if (!enabled) return;
  worker_ = std::make_unique<Worker>();
  worker_->timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (worker_->timer != nullptr) {
    LARGE_INTEGER due{};
    // A negative due time is relative, in units of 100 ns: a period of 1000 ms gives -10000000, so
    // the first tick comes one period from now.
    due.QuadPart = -static_cast<LONGLONG>(periodMs) * 10000;
    SetWaitableTimer(worker_->timer, &due, static_cast<LONG>(periodMs), nullptr, nullptr, FALSE);
    HANDLE timer = worker_->timer;
    worker_->thread.Start([this, timer](pel::CWorkerThread& self) {
      // If both are signalled, the wait reports the lower index, so a stop request wins over a due
      // tick. A result other than the timer's, a failed wait included, ends the loop.
      const HANDLE waits[2] = {self.StopEvent(), timer};
      while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) Tick();
      return 0u;
    });
  }
  const std::string header = "[Monitoring Items]\t" + counterNames_ + "\r\n";
  Log::WriteText(header.c_str());
}

// The order matters: the thread waits on the timer and reads the counters, so the handle is closed
// and the state cleared only after Join, which waits up to kShutdownWaitMs.
CLoadMonitor::~CLoadMonitor() {
  if (worker_) {
    if (worker_->timer != nullptr) CancelWaitableTimer(worker_->timer);
    worker_->thread.RequestStop();
    worker_->thread.Join(kShutdownWaitMs);
    if (worker_->timer != nullptr) CloseHandle(worker_->timer);
  }
  Close();
}

// Reads all sources, whichever counters are in use, and moves the last reading to previous_. After
// the first call there is no previous one yet. A source that fails leaves its member empty and
// does not stop the others.
bool CLoadMonitor::Collect() {
  auto now = std::make_unique<Readings>();
  now->when = sources_.clock();
  now->cpu = ReadCpu(sources_.procRoot);
  now->disk = ReadDiskWrites(sources_.procRoot);
  now->own = ReadOwnTimes(sources_.procRoot);
  now->io = ReadOwnIoWrites(sources_.procRoot);
  previous_ = std::move(current_);
  current_ = std::move(now);
  return true;
}

bool CLoadMonitor::TryAdd(const std::string& path) {
  static const std::pair<const char*, Kind> kNames[] = {
      {"\\Processor(_Total)\\% Interrupt Time", Kind::CpuInterrupt},
      {"\\Processor(_Total)\\% Privileged Time", Kind::CpuPrivileged},
      {"\\Processor(_Total)\\% Processor Time", Kind::CpuProcessor},
      {"\\Processor(_Total)\\% User Time", Kind::CpuUser},
      {"\\LogicalDisk(_Total)\\Disk Write Bytes/sec", Kind::DiskWrite},
  };
  std::optional<Kind> kind;
  for (const auto& [name, k] : kNames)
    if (path == name) kind = k;
  // Process counters are recognised only once FindOwnProcessPath has set the prefix. With
  // "\Process(app)" the path "\Process(app)\% User Time" leaves "% User Time" to compare.
  if (!kind && !processPath_.empty() && path.rfind(processPath_ + "\\", 0) == 0) {
    const std::string counter = path.substr(processPath_.size() + 1);
    if (counter == "% Privileged Time") kind = Kind::OwnPrivileged;
    if (counter == "% Processor Time") kind = Kind::OwnProcessor;
    if (counter == "% User Time") kind = Kind::OwnUser;
    if (counter == "IO Write Bytes/sec") kind = Kind::OwnIoWrite;
  }
  if (!kind) return false;
  // A counter whose source cannot be read on this machine is not added.
  const bool available = [&] {
    switch (*kind) {
      case Kind::DiskWrite: return ReadDiskWrites(sources_.procRoot).has_value();
      case Kind::OwnIoWrite: return ReadOwnIoWrites(sources_.procRoot).has_value();
      case Kind::OwnPrivileged:
      case Kind::OwnProcessor:
      case Kind::OwnUser: return ReadOwnTimes(sources_.procRoot).has_value();
      default: return ReadCpu(sources_.procRoot).has_value();
    }
  }();
  if (!available) return false;
  counters_.push_back(std::make_unique<Counter>(Counter{path, *kind}));
  // Extended together with counters_, so that the names in the header keep the order of the
  // values.
  counterNames_ += path + "\t";
  return true;
}

// Starts afresh. open_ must be set before FindOwnProcessPath, which otherwise returns at once, and
// the process path must be known before its counters are added. The closing Collect gives the
// first WriteSample a reading to compare with.
void CLoadMonitor::AddCounters() {
  processPath_.clear();
  counterNames_.clear();
  counters_.clear();
  previous_.reset();
  current_.reset();
  open_ = true;
  for (const char* path : {"\\Processor(_Total)\\% Interrupt Time", "\\Processor(_Total)\\% Privileged Time",
                           "\\Processor(_Total)\\% Processor Time", "\\Processor(_Total)\\% User Time",
                           "\\LogicalDisk(_Total)\\Disk Write Bytes/sec"})
    TryAdd(path);
  FindOwnProcessPath();
  if (!processPath_.empty()) {
    for (const char* counter : {"% Privileged Time", "% Processor Time", "% User Time", "IO Write Bytes/sec"})
      TryAdd(processPath_ + "\\" + counter);
  }
  Collect();
}

void CLoadMonitor::FindOwnProcessPath() {
  if (!open_) return;
  const std::string name = ProcessInstanceName(GetCurrentProcessId());
  processPath_ = name.empty() ? std::string() : "\\Process(" + name + ")";
}

// Takes a new reading and writes one value per counter for the time since the one before, so an
// extra call shortens the interval that the next sample covers.
void CLoadMonitor::WriteSample(std::ostream& out) {
  if (!open_) return;
  Collect();
  const Readings* a = previous_.get();
  const Readings* b = current_.get();
  const double seconds = (a != nullptr && b != nullptr) ? b->when - a->when : 0.0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& c : counters_) {
    std::optional<double> value;
    if (a != nullptr && b != nullptr) {
      switch (c->kind) {
        case Kind::CpuInterrupt:
        case Kind::CpuPrivileged:
        case Kind::CpuProcessor:
        case Kind::CpuUser:
          if (a->cpu && b->cpu) {
            std::vector<double> d(8);
            double total = 0;
            // The values are shares of the total, so no clock is needed. If user grows by 10,
            // system by 5, idle by 80 and iowait by 5, the total is 100: processor time is 100 -
            // 80 - 5 = 15 percent, user time 10 and privileged time 5.
            for (int i = 0; i < 8; ++i) total += d[i] = (*b->cpu)[i] - (*a->cpu)[i];
            if (total > 0) {
              double part = 0;
              if (c->kind == Kind::CpuInterrupt) part = d[5] + d[6];
              if (c->kind == Kind::CpuPrivileged) part = d[2] + d[5] + d[6];
              if (c->kind == Kind::CpuProcessor) part = total - d[3] - d[4];
              if (c->kind == Kind::CpuUser) part = d[0] + d[1];
              value = part * 100.0 / total;
            }
          }
          break;
        case Kind::DiskWrite:
          if (a->disk && b->disk && seconds > 0) value = (*b->disk - *a->disk) / seconds;
          break;
        case Kind::OwnPrivileged:
        case Kind::OwnProcessor:
        case Kind::OwnUser:
          if (a->own && b->own && seconds > 0 && ticks > 0) {
            const double user = b->own->first - a->own->first;
            const double sys = b->own->second - a->own->second;
            const double used = c->kind == Kind::OwnUser ? user : c->kind == Kind::OwnPrivileged ? sys : user + sys;
            // Ticks become seconds of processor time and then a percentage of the interval: 50
            // ticks at 100 per second within 1 second are 50 percent. The result is not divided by
            // the number of processors, so several busy threads can exceed 100.
            value = used / ticks / seconds * 100.0;
          }
          break;
        case Kind::OwnIoWrite:
          if (a->io && b->io && seconds > 0) value = (*b->io - *a->io) / seconds;
          break;
      }
    }
    char text[64];
    // A missing or negative value is written as -1 and not left out, which keeps the later columns
    // under their names.
    if (value && *value >= 0)
      std::snprintf(text, sizeof text, "%.20g\t", *value);
    else
      std::snprintf(text, sizeof text, "-1\t");
    out << text;
  }
}

// Runs on the worker thread. The line is put together first and handed to the log in one call.
void CLoadMonitor::Tick() {
  std::ostringstream line;
  line << "##\t";
  WriteSample(line);
  line << "\r\n";
  Log::WriteText(line.str().c_str());
}

// With open_ false, WriteSample writes nothing until AddCounters opens the monitor again.
void CLoadMonitor::Close() {
  counters_.clear();
  processPath_.clear();
  counterNames_.clear();
  previous_.reset();
  current_.reset();
  open_ = false;
}

}  // namespace Utlo::Diag
