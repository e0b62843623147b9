// State the renderer instances of the process share: the settings key, the instance
// list, the busy count that skips presentation while an instance reconfigures its
// display, and the number of instances whose recording branch runs.
#pragma once

#include "platform/win/registry.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace velview {

class CDeinterlaceRenderer;

struct ModuleState {
  std::mutex keyLock;
  HKEY root = HKEY_LOCAL_MACHINE;
  std::string path;
  std::mutex listLock;
  std::vector<CDeinterlaceRenderer*> instances;  // head first
  std::atomic<int> busy{0};
  std::atomic<int> recording{0};
};
ModuleState& Module();

// Sets the busy flag for its lifetime.
class CBusy {
 public:
  CBusy() { Module().busy.fetch_add(1); }
  ~CBusy() { Module().busy.fetch_sub(1); }
  CBusy(const CBusy&) = delete;
  CBusy& operator=(const CBusy&) = delete;
};
inline bool ModuleBusy() { return Module().busy.load() != 0; }

}  // namespace velview
