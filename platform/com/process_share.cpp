// What the modules of a process share although each links a copy of the platform layer
// of its own. This library is loaded once per process (the programs and every module link
// it), so a slot here is the process's: the first copy that offers its handle table makes
// it the table of every copy, as a HANDLE means one object in the whole process.
#include <atomic>

extern "C" __attribute__((visibility("default"))) void* PelShareHandleTable(void* offered) {
  static std::atomic<void*> table{nullptr};
  void* first = nullptr;
  if (table.compare_exchange_strong(first, offered, std::memory_order_acq_rel)) return offered;
  return first;
}
