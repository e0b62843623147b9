// The process's handle table, and the calls that serve every HANDLE alike.
#include "platform/win/kernel_objects.h"
#include "platform/win/kobj_object.h"

#include <mutex>
#include <vector>

#include <pthread.h>

namespace pel {
namespace {

// Slot i is handle (i + 1) * 4, the lowest free slot is used first.
struct CHandleTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<CKernelObject>> slots;
};

CHandleTable& Handles();

// A forked child keeps the parent's handles; the table's lock must not be held by a
// thread the child does not have.
void HookFork() {
  pthread_atfork([] { Handles().mutex.lock(); }, [] { Handles().mutex.unlock(); },
                 [] { new (&Handles().mutex) std::mutex; });
}

// The table lives in this shared library, one per process: a module's event is given to
// a clock of the program, a module waits on a thread another made.
CHandleTable* ProcessTable() {
  auto* table = new CHandleTable;  // outlives every static destructor
  HookFork();
  return table;
}

CHandleTable& Handles() {
  static CHandleTable* table = ProcessTable();
  return *table;
}

// The table is settled before any thread of the program can fork.
const bool gHandlesReady = (Handles(), true);

bool IsPseudoHandle(HANDLE h) { return h == GetCurrentProcess() || h == GetCurrentThread(); }

std::shared_ptr<CKernelObject> RemoveHandle(HANDLE handle) {
  const auto v = reinterpret_cast<std::uintptr_t>(handle);
  if (v == 0 || v % 4 != 0) return nullptr;
  const std::size_t i = v / 4 - 1;
  CHandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (i >= t.slots.size()) return nullptr;
  return std::move(t.slots[i]);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<CKernelObject> object) {
  if (!object) return nullptr;
  CHandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::size_t i = 0;
  while (i < t.slots.size() && t.slots[i]) ++i;
  if (i == t.slots.size()) t.slots.emplace_back();
  t.slots[i] = std::move(object);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>((i + 1) * 4));
}

std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle) {
  const auto v = reinterpret_cast<std::uintptr_t>(handle);
  if (v == 0 || v % 4 != 0) return nullptr;
  const std::size_t i = v / 4 - 1;
  CHandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (i >= t.slots.size()) return nullptr;
  return t.slots[i];
}

}  // namespace pel

using namespace pel;

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

BOOL CloseHandle(HANDLE object) {
  if (IsPseudoHandle(object)) return TRUE;
  std::shared_ptr<CKernelObject> removed = RemoveHandle(object);
  if (!removed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  removed.reset();  // outside the table's lock: the last reference closes files
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::shared_ptr<CKernelObject> object = LookupHandle(source);
  if (!object || target == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = InsertHandle(object);
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) CloseHandle(source);
  return TRUE;
}

