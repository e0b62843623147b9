// Waits on one or several objects, built from what kobj_object.h offers: try-acquire,
// change words, descriptors and retry bounds.
#include "platform/win/kernel_objects.h"
#include "platform/win/kobj_object.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pel {

// Sleeps while the word still holds expected; when it has changed already, the kernel returns at
// once. A negative ns means no time limit, otherwise ns is counted from now. The return may also
// come early, through a signal for instance, so callers test their condition again.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::int64_t ns) {
  timespec ts{};
  timespec* timeout = nullptr;
  if (ns >= 0) {
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &ts;
  }
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void BumpAndWake(std::atomic<std::uint32_t>* word) {
  // The change must come before the wake: a thread about to sleep with the old value is then
  // turned back by the kernel's comparison instead of missing the wake.
  word->fetch_add(1, std::memory_order_acq_rel);
  FutexWakeAll(word);
}

std::int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// Sleeps on several words at once; false when the kernel does not offer vectored waits.
bool FutexWaitMany(const std::vector<std::atomic<std::uint32_t>*>& words, const std::vector<std::uint32_t>& values,
                   std::int64_t ns) {
#ifdef SYS_futex_waitv
  // Remembered for the whole process, so a refused system call is tried no more and later waits go
  // straight to the fallback.
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return false;
  std::vector<futex_waitv> waiters(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    waiters[i] = {};
    waiters[i].val = values[i];
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i]);
    waiters[i].flags = FUTEX_32;
  }
  timespec ts{};
  timespec* timeout = nullptr;
  if (ns >= 0) {
    // This call takes a point in time on the monotonic clock, unlike FUTEX_WAIT in FutexWait,
    // which takes a duration.
    const std::int64_t until = MonotonicNs() + ns;
    ts.tv_sec = static_cast<time_t>(until / 1000000000);
    ts.tv_nsec = static_cast<long>(until % 1000000000);
    timeout = &ts;
  }
  long rc = ::syscall(SYS_futex_waitv, waiters.data(), static_cast<unsigned>(waiters.size()), 0u, timeout,
                      CLOCK_MONOTONIC);
  // Other errors, such as a word that had already changed, a timeout or a signal, count as a
  // finished sleep: the caller's loop tries the objects again in any case.
  if (rc < 0 && (errno == ENOSYS || errno == EPERM)) {
    unsupported.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
#else
  (void)words;
  (void)values;
  (void)ns;
  return false;
#endif
}

// Each round notes the change words, tries to acquire, and sleeps until something may have
// changed. A wake-up proves nothing by itself; the next round's TryAcquire decides. For a single
// success the lowest index wins, since the objects are tried in order.
DWORD WaitObjects(const std::vector<std::shared_ptr<CKernelObject>>& objects, bool all, DWORD milliseconds) {
  const std::size_t n = objects.size();
  const bool forever = milliseconds == INFINITE;
  const std::int64_t deadline = forever ? 0 : MonotonicNs() + static_cast<std::int64_t>(milliseconds) * 1000000;
  std::vector<std::atomic<std::uint32_t>*> seen(n);
  std::vector<std::uint32_t> seenValues(n);
  std::vector<std::atomic<std::uint32_t>*> words;
  std::vector<std::uint32_t> values;
  std::vector<pollfd> fds;
  for (;;) {
    // Read the change words before trying, so that a change after the try wakes the sleep.
    for (std::size_t i = 0; i < n; ++i) {
      seen[i] = objects[i]->ChangeWord();
      seenValues[i] = seen[i] != nullptr ? seen[i]->load(std::memory_order_acquire) : 0;
    }
    // The members whose change may let the next round succeed.
    std::size_t first = 0;
    std::size_t last = n;
    if (!all) {
      for (std::size_t i = 0; i < n; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(abandoned))
          return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
      }
    } else {
      std::size_t taken = 0;
      std::size_t abandonedAt = n;
      for (; taken < n; ++taken) {
        bool abandoned = false;
        if (!objects[taken]->TryAcquire(abandoned)) break;
        if (abandoned && abandonedAt == n) abandonedAt = taken;
      }
      if (taken == n) return abandonedAt == n ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_ABANDONED_0 + abandonedAt);
      // Nothing may stay taken while this wait sleeps, or two waits that each hold a part could
      // block one another. The members are given back in reverse order.
      for (std::size_t j = taken; j > 0; --j) objects[j - 1]->Undo();
      // Only the member that was missing stands in the way. The ones given back changed
      // through this wait's own give-back, which bumped their words: sleeping on them
      // would wake at once and spin.
      first = taken;
      last = taken + 1;
    }

    std::int64_t sleep = -1;
    if (!forever) {
      // The deadline is looked at after the attempt, so a wait of 0 ms still tries every object it
      // needs once before it reports WAIT_TIMEOUT.
      sleep = deadline - MonotonicNs();
      if (sleep <= 0) return WAIT_TIMEOUT;
    }
    words.clear();
    values.clear();
    fds.clear();
    for (std::size_t i = first; i < last; ++i) {
      if (seen[i] != nullptr) {
        words.push_back(seen[i]);
        values.push_back(seenValues[i]);
      }
      if (const int fd = objects[i]->PollFd(); fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
      const std::int64_t r = objects[i]->RetryAfterNs();
      // An object can ask for an earlier retry, as a timer does with the time left to its expiry.
      // With 500 ms left to the deadline and a timer due in 20 ms, the sleep is 20 ms.
      if (r >= 0 && (sleep < 0 || r < sleep)) sleep = r;
    }
    // Descriptors and words cannot be slept on together: take turns in short slices.
    constexpr std::int64_t kSlice = 10'000'000;
    if (!fds.empty() && !words.empty() && (sleep < 0 || sleep > kSlice)) sleep = kSlice;
    if (words.empty()) {
      // Rounded up to whole milliseconds: 200000 ns becomes 1 ms. Rounding down would give poll a
      // timeout of 0 and make the loop spin until the time is reached. With no descriptors, poll
      // is a plain sleep.
      const int ms = sleep < 0 ? -1 : static_cast<int>(std::min<std::int64_t>((sleep + 999999) / 1000000, INT_MAX));
      ::poll(fds.data(), fds.size(), ms);
    } else if (words.size() == 1) {
      FutexWait(words[0], values[0], sleep);
    } else if (!FutexWaitMany(words, values, sleep)) {
      // Without a vectored wait one word is watched, and a change of the others is noticed at the
      // next round, 5 ms later at most.
      FutexWait(words[0], values[0], sleep < 0 || sleep > 5'000'000 ? 5'000'000 : sleep);
    }
  }
}

// The shared pointers keep the objects alive for the length of the wait. One handle that is
// unknown or cannot be waited on fails the whole list.
bool CollectWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<CKernelObject>>& objects) {
  objects.clear();
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<CKernelObject> o = LookupHandle(handles[i]);
    if (!o || !o->Waitable()) return false;
    objects.push_back(std::move(o));
  }
  return true;
}

}  // namespace

}  // namespace pel

using namespace pel;

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return WaitForMultipleObjects(1, &object, FALSE, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<CKernelObject>> list;
  if (!CollectWaitables(count, objects, list)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (waitAll) {
    // Waiting for all of a list that names one object twice is refused.
    std::vector<const CKernelObject*> seen;
    // Sorting the pointers puts equal ones side by side. Objects are compared, not handle values,
    // so two handles that lead to the same object count as a repeat too.
    for (const auto& o : list) seen.push_back(o.get());
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  return WaitObjects(list, waitAll != FALSE, milliseconds);
}
