// The logind sleep lock held while a recording runs: org.freedesktop.login1.Manager.Inhibit
// ("sleep", who, why, "block") hands out a descriptor; the machine does not suspend until
// it is closed.
#pragma once

#include "engine/recorder/recorder_host.h"
#include "platform/win/unique_fd.h"

#include <string>

class CLogindSleepInhibitor final : public ISleepInhibitor {
 public:
  // systemBus false: the session bus (where the tests put a stand-in of logind).
  explicit CLogindSleepInhibitor(bool systemBus = true) : systemBus_(systemBus) {}
  ~CLogindSleepInhibitor() override { Release(); }
  bool Acquire(const std::string& why) override;
  void Release() override { fd_.Reset(); }
  bool Held() const { return fd_.Valid(); }

 private:
  bool systemBus_;
  pel::CUniqueFd fd_;
};
