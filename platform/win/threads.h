// Threads in the Win32 manner: ids are the kernel's thread ids (unique across processes),
// handles are signalled when the thread ends and keep its exit code.
#pragma once

#include "platform/win/kernel_objects.h"
#include "platform/win/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// stackSize 0 takes the default. With CREATE_SUSPENDED the thread starts on ResumeThread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId);
// The C runtime's form: returns the handle as an integer, 0 on failure.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arglist,
                              unsigned initflag, unsigned* threadAddress);
// Starts a thread created suspended; returns the previous suspend count (1, or 0 when it
// was running), (DWORD)-1 for a handle that is no thread.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, then the value its routine returned.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
// Sleep(0) gives the processor to another thread; INFINITE never returns.
void Sleep(DWORD milliseconds);

namespace pel {

// Starts body on a new thread; the handle as CreateThread gives it.
HANDLE StartThread(std::function<DWORD()> body, DWORD* threadId = nullptr);

// A worker thread that is asked to stop and waited for, never terminated.
//
//   CWorkerThread worker;
//   worker.Start([](CWorkerThread& self) {
//     while (WaitForSingleObject(self.StopEvent(), 100) == WAIT_TIMEOUT) { ...work... }
//     return 0u;
//   });
//   worker.RequestStop();
//   worker.Join(5000);
class CWorkerThread {
 public:
  using Body = std::function<DWORD(CWorkerThread& self)>;

  CWorkerThread();
  // Asks the thread to stop and waits for it to end.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // False while an earlier run is still going (or the thread cannot be made).
  bool Start(Body body);
  // Sets the stop flag and the stop event; the body is expected to return soon.
  void RequestStop();
  bool StopRequested() const;
  // A manual-reset event set by RequestStop and cleared by Start, for the body's waits.
  HANDLE StopEvent() const { return stopEvent_; }
  // True once the thread has ended (or was never started); false when ms passed first.
  bool Join(DWORD milliseconds);
  bool Running() const;
  DWORD ThreadId() const { return threadId_; }
  // STILL_ACTIVE while running, then the body's result.
  DWORD ExitCode() const;

 private:
  HANDLE thread_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  DWORD threadId_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace pel
