// The load monitor: when "Logging" bit 0x4 is set, the machine's and the viewer's own
// processor and disk load go into the log once a second. One header line names the
// counters ("[Monitoring Items]\t" and each counter path with a tab), then each tick writes
// "##\t" and each counter's value ("%.20g\t", or "-1\t" when it cannot be read).
//
// The counters keep the names of the performance counters that the viewer has always
// logged; on Linux they are computed from /proc (stat, diskstats, self/stat, self/io) and
// the process list.
#pragma once

#include "platform/win/types.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Utlo::Diag {

struct LoadSources {
  std::string procRoot = "/proc";      // holds stat, diskstats, self/stat, self/io
  std::function<double()> clock;       // seconds; a monotonic clock when empty
};

class CLoadMonitor {
 public:
  // Builds the counter set; only when enabled starts the periodic worker and writes the
  // header line.
  explicit CLoadMonitor(bool enabled, DWORD periodMs = 1000, LoadSources sources = {});
  // Stops the worker (waiting up to 10 s) and closes the counter set.
  ~CLoadMonitor();
  CLoadMonitor(const CLoadMonitor&) = delete;
  CLoadMonitor& operator=(const CLoadMonitor&) = delete;

  void AddCounters();
  void FindOwnProcessPath();
  // The values of one sample, each with its tab; the caller writes "##\t" and the line end.
  void WriteSample(std::ostream& out);
  void Close();
  // One sample line into the log (what each timer tick does).
  void Tick();

  const std::string& ProcessPath() const { return processPath_; }
  const std::string& CounterNames() const { return counterNames_; }
  size_t CounterCount() const { return counters_.size(); }

 private:
  struct Counter;
  struct Worker;
  struct Readings;

  bool Collect();
  bool TryAdd(const std::string& path);

  LoadSources sources_;
  bool open_ = false;
  std::string processPath_;
  std::string counterNames_;
  std::vector<std::unique_ptr<Counter>> counters_;
  std::unique_ptr<Readings> previous_;
  std::unique_ptr<Readings> current_;
  std::unique_ptr<Worker> worker_;
};

// The instance name that the process list gives a process: its executable's name, with
// "#1", "#2", ... for the later processes (by process id) of the same name.
std::string ProcessInstanceName(DWORD processId);

}  // namespace Utlo::Diag
