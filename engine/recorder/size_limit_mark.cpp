#include "engine/recorder/size_limit_mark.h"

#include <algorithm>
#include <cmath>

void CSizeLimitMark::Reset() {
  sizeAtPoll_ = 0;
  msAtPoll_ = 0;
  recent_.fill({});
  count_ = next_ = 0;
}

bool CSizeLimitMark::Observe(LONGLONG size, long long nowMs, ULONGLONG limit) {
  if (sizeAtPoll_ > 0 && size >= sizeAtPoll_) {
    // A clock that did not move (or went back) counts as one interval.
    const long long ms = nowMs > msAtPoll_ ? nowMs - msAtPoll_ : pollMs_;
    recent_[static_cast<size_t>(next_)] = {size - sizeAtPoll_, ms};
    next_ = (next_ + 1) % kRecentPolls;
    count_ = std::min(count_ + 1, kRecentPolls);
  }
  sizeAtPoll_ = size;
  msAtPoll_ = nowMs;
  const LONGLONG margin = Margin();
  if (limit == 0 || margin <= 0) return false;
  return static_cast<ULONGLONG>(size + margin) >= limit;
}

LONGLONG CSizeLimitMark::Margin() const {
  LONGLONG bytes = 0, step = 0;
  long long ms = 0, longest = 0;
  for (int i = 0; i < count_; ++i) {
    const Growth& g = recent_[static_cast<size_t>(i)];
    bytes += g.bytes;
    ms += g.ms;
    longest = std::max(longest, g.ms);
    // A late poll's growth over one interval; one in time counts whole.
    step = std::max<LONGLONG>(step, g.ms > pollMs_ ? g.bytes * pollMs_ / g.ms : g.bytes);
  }
  if (ms <= 0) return 0;
  // Rounded up: the mark is never short of what the rate gives (in floating point: a poll
  // minutes late, after a suspend, must not overflow the product).
  const double ahead = std::ceil(static_cast<double>(bytes) * static_cast<double>(longest) / static_cast<double>(ms));
  return static_cast<LONGLONG>(ahead) + step;
}
