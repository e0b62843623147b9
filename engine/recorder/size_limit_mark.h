// When a recording's file is to change over ahead of its size limit. The recorder looks at
// the file's size at every poll (due every 500 ms); a change of file asked for at a poll
// lands at the start of the next group of pictures, and the group the writer holds
// meanwhile still goes into the file. So the change is asked for once the file is within
// this of its limit:
//   - what it may take on until the next poll: the rate it grew at over the recent polls
//     times the longest of their intervals (a machine that was busy lately may be late
//     again), and
//   - one step more for the group in flight: the largest growth of a recent poll, taken
//     over one poll interval (a poll that came three intervals late and saw three groups
//     counts one).
// Only the last kRecentPolls polls count, so a poll delayed once by a busy machine lowers
// the files of the next two seconds at most, not every later file of the recording; under
// a load that goes on, every late poll renews the longer interval and the mark stays up.
#pragma once

#include "platform/win/types.h"

#include <array>

class CSizeLimitMark {
 public:
  // How many of the latest polls the rate, the interval and the step are taken from: two
  // seconds, which holds a poll that saw two groups of pictures arrive beside one that saw
  // none.
  static constexpr int kRecentPolls = 4;

  explicit CSizeLimitMark(long long pollMs) : pollMs_(pollMs) {}

  // A new recording: no growth seen yet.
  void Reset();
  // The file's size at a poll, the poll's time (milliseconds on a steady clock) and the
  // limit in bytes (0: none); true when the change of file is to be asked for now. The
  // first poll of a recording and the first of a new file (smaller than the last one seen)
  // only set where the next growth is taken from.
  bool Observe(LONGLONG size, long long nowMs, ULONGLONG limit);
  // How far ahead of the limit the change is asked for (0 before two polls of one file).
  LONGLONG Margin() const;

 private:
  struct Growth {
    LONGLONG bytes = 0;
    long long ms = 0;
  };
  long long pollMs_;
  LONGLONG sizeAtPoll_ = 0;
  long long msAtPoll_ = 0;
  std::array<Growth, kRecentPolls> recent_{};
  int count_ = 0, next_ = 0;
};
