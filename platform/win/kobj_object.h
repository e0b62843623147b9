// The objects behind HANDLEs and the process's handle table.
//
// Every waitable object offers a try-acquire (take it for the calling thread when it is
// signalled) and a way to sleep until it may have changed: a 32-bit futex word that its
// signallers bump, a descriptor that polls readable, or a bound after which it must be
// tried again. The waits of kernel_objects.h are built from these alone.
//
// Other handle kinds of the platform layer (files, for instance) subclass CKernelObject and
// take their handles from InsertHandle, so that CloseHandle, DuplicateHandle and the waits
// serve every HANDLE alike.
#pragma once

#include "platform/win/types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace pel {

// One kind per class: LookupHandleAs casts by the kind. New classes add a kind of their own.
enum class KObjectKind : std::uint32_t {
  Mutex = 1,
  Event = 2,
  Semaphore = 3,
  Section = 4,
  Timer = 5,
  Thread = 6,
  Process = 7,
  Snapshot = 8,
  ProcessMainThread = 9,  // the main thread of a started process (PROCESS_INFORMATION::hThread)
};

class CKernelObject {
 public:
  virtual ~CKernelObject() = default;
  virtual KObjectKind Kind() const = 0;
  // Whether WaitForSingleObject and WaitForMultipleObjects accept it.
  virtual bool Waitable() const { return false; }
  // Takes the object when it is signalled: owns a mutex, consumes an auto-reset event or a
  // semaphore count. abandoned is set when a mutex was taken over from a holder that died.
  virtual bool TryAcquire(bool& abandoned) {
    (void)abandoned;
    return false;
  }
  // Gives back what one TryAcquire took, as it found it (a wait-all that could not take
  // everything): a mutex taken over from a holder that died stays marked so. A waiter
  // that gives back must not sleep on the words its own give-back bumped.
  virtual void Undo() {}
  // A word that changes whenever the object may have become signalled, or nullptr.
  virtual std::atomic<std::uint32_t>* ChangeWord() { return nullptr; }
  // A descriptor that polls readable once the object is signalled, or -1.
  virtual int PollFd() { return -1; }
  // How long (ns) a waiter may sleep before trying again without being woken, or -1.
  virtual std::int64_t RetryAfterNs() { return -1; }
};

// A new handle for the object (never NULL or INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<CKernelObject> object);
// The object behind a handle, or nullptr for a closed or unknown one.
std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle);
// The same, only when it is of the given kind.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, KObjectKind kind) {
  std::shared_ptr<CKernelObject> object = LookupHandle(handle);
  if (!object || object->Kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// Futex helpers on words in private or shared memory. ns < 0 waits without bound.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::int64_t ns);
void FutexWakeAll(std::atomic<std::uint32_t>* word);
// Bumps the word and wakes everyone sleeping on it.
void BumpAndWake(std::atomic<std::uint32_t>* word);

// CLOCK_MONOTONIC in ns.
std::int64_t MonotonicNs();

}  // namespace pel
