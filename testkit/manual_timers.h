// Timers on a clock that moves only when a test says so: the fakes of the players'
// clocks keep their timers here and fire them from Advance. Header-only.
#pragma once

#include "platform/win/types.h"

#include <functional>
#include <map>

namespace pel::testkit {

class CManualTimers {
 public:
  struct T {
    DWORD period;
    DWORD due;
    std::function<void(UINT_PTR id, DWORD now)> fire;
  };

  // A periodic timer, first due one period from now.
  UINT_PTR Add(DWORD period, std::function<void(UINT_PTR, DWORD)> fire) {
    const UINT_PTR id = ++next;
    timers[id] = {period, now + period, std::move(fire)};
    return id;
  }
  // Moves the clock on, firing each timer that falls due, in order of its due time (a
  // timer may stop itself or others while it fires).
  void Advance(DWORD ms) {
    const DWORD until = now + ms;
    for (;;) {
      UINT_PTR due = 0;
      DWORD at = until + 1;
      for (auto& [id, t] : timers)
        if (t.due <= until && t.due < at) {
          at = t.due;
          due = id;
        }
      if (!due) break;
      now = at;
      auto fire = timers[due].fire;
      timers[due].due = now + timers[due].period;
      fire(due, now);
    }
    now = until;
  }

  DWORD now = 1000;
  UINT_PTR next = 0;
  std::map<UINT_PTR, T> timers;
};

}  // namespace pel::testkit
