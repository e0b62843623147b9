// The requests that keep the machine awake while reservations are active: a logind
// inhibitor lock ("sleep:idle", mode "block") held from the first request for the
// system until the request of ES_CONTINUOUS alone. PELORIN_LOGIND_BUS=session asks the
// session bus instead of the system bus (for a stand-in of logind in tests).
#pragma once

#include "platform/win/unique_fd.h"

#include <cstdint>

namespace quillon {

class CPowerRequest {
 public:
  // The execution-state flags as SetThreadExecutionState takes them.
  void SetExecutionState(std::uint32_t flags);
  bool IsHeld() const { return static_cast<bool>(lock_); }

 private:
  pel::CUniqueFd lock_;
  bool refusedOnce_ = false;
};

}  // namespace quillon
