// Semaphores: the count is an atomic word of the shared header.
#include "platform/win/named_object.h"

namespace pel::kobj {
namespace {

// Implements a counting semaphore whose count lives in the shared header, changed by
// compare-and-swap loops instead of a lock. Acquiring takes one unit if there is one and never
// blocks; releasing adds units up to the stored maximum, then wakes waiters through the header's
// sequence word.
class CSemaphoreObject : public CNamedObject {
 public:
  CSemaphoreObject() : CNamedObject(KObjectKind::Semaphore) {}
  bool Waitable() const override { return true; }
  bool TryAcquire(bool&) override {
    std::uint32_t count = header_->state.load(std::memory_order_acquire);
    while (count > 0) {
      // A failed exchange reloads count, so the loop retries with the current value and gives up
      // once it reaches zero.
      if (header_->state.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void Undo() override {
    LONG previous = 0;
    Release(1, previous);
  }
  DWORD Release(LONG n, LONG& previous) {
    if (n <= 0) return ERROR_INVALID_PARAMETER;
    std::uint32_t count = header_->state.load(std::memory_order_acquire);
    for (;;) {
      // The sum is made in 64 bits so it cannot wrap. With count 3 and maximum 5, releasing 3
      // fails and adds nothing, not even the 2 that would fit.
      if (static_cast<std::int64_t>(count) + n > header_->maximum) return ERROR_TOO_MANY_POSTS;
      if (header_->state.compare_exchange_weak(count, count + static_cast<std::uint32_t>(n),
                                               std::memory_order_acq_rel))
        break;
    }
    previous = static_cast<LONG>(count);
    // Comes after the count is raised, so that a woken waiter finds the new units.
    BumpAndWake(&header_->seq);
    return ERROR_SUCCESS;
  }
};


}  // namespace
}  // namespace pel::kobj

using namespace pel;
using namespace pel::kobj;

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<CSemaphoreObject>(KObjectKind::Semaphore, name, [&](CSharedHeader& h, int) {
    h.maximum = maximumCount;
    h.state.store(static_cast<std::uint32_t>(initialCount));
    return true;
  });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<CSemaphoreObject>(KObjectKind::Semaphore, name);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto object = ObjectOf<CSemaphoreObject>(semaphore, KObjectKind::Semaphore);
  if (!object) return FALSE;
  LONG previous = 0;
  const DWORD e = object->Release(releaseCount, previous);
  // On failure the caller's previousCount is left untouched.
  if (e != ERROR_SUCCESS) return Fail(e);
  if (previousCount != nullptr) *previousCount = previous;
  return TRUE;
}

