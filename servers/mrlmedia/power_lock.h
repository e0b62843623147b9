// Keeps the machine awake while any client connection is open: the first connection takes
// a logind inhibitor of idle sleep ("idle", block), closing the last one lets it go.
#pragma once

#include "platform/win/unique_fd.h"

#include <functional>
#include <mutex>

namespace mrl {

class CConnectionCount {
 public:
  // hold(true) when the count leaves 0, hold(false) when it returns to 0.
  using HoldFunction = std::function<void(bool)>;
  explicit CConnectionCount(HoldFunction hold) : hold_(std::move(hold)) {}

  void BeginClientConnection();
  void EndClientConnection();
  bool HasClientConnections() const;
  int Count() const;

 private:
  mutable std::mutex lock_;
  int count_ = 0;
  HoldFunction hold_;
};

// The logind idle lock on the system bus; a machine without logind keeps nothing (and
// says so in the trace).
class CSleepLock {
 public:
  void Hold(bool on);
  bool Held() const { return fd_.Valid(); }

 private:
  pel::CUniqueFd fd_;
};

}  // namespace mrl
