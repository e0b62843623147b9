/*
 * Runs functions on detached pthreads and presents them as waitable Win32 handles. CreateThread,
 * _beginthreadex and StartThread all go through Launch, which shares a CThreadObject with the new
 * thread and returns once that thread has published its id. ThreadMain then waits for a resume if
 * needed, runs the body, stores the exit code and sets the ended word that waiters watch.
 * CWorkerThread builds on StartThread and ends its thread by request: the body has to notice the
 * stop flag or event and return.
 */
#include "platform/win/threads.h"

#include "platform/win/hresult.h"
#include "platform/win/kobj_object.h"
#include "platform/win/thread_id.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace pel {
namespace {

class CThreadObject : public CKernelObject {
 public:
  KObjectKind Kind() const override { return KObjectKind::Thread; }
  bool Waitable() const override { return true; }
  // ended is not reset, so a wait consumes nothing: many waiters can succeed, and so can later
  // waits.
  bool TryAcquire(bool&) override { return ended.load(std::memory_order_acquire) != 0; }
  std::atomic<std::uint32_t>* ChangeWord() override { return &ended; }

  std::function<DWORD()> body;
  std::atomic<std::uint32_t> ended{0};
  // A body that returns the STILL_ACTIVE value looks as if it were running; only a wait on the
  // handle tells the two apart.
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<std::uint32_t> tidReady{0};
  std::atomic<DWORD> tid{0};
  std::atomic<std::uint32_t> resumed{1};
};

// arg is a heap-allocated shared_ptr that the thread takes over and frees. Closing the handle
// early therefore doesn't destroy the object under a running body.
void* ThreadMain(void* arg) {
  // The thread keeps its object alive until it has signalled its end.
  std::shared_ptr<CThreadObject> self(std::move(*static_cast<std::shared_ptr<CThreadObject>*>(arg)));
  delete static_cast<std::shared_ptr<CThreadObject>*>(arg);
  self->tid.store(GetCurrentThreadId());
  // Stored after tid with release order, so Launch, which loads it with acquire, reads a valid id.
  self->tidReady.store(1, std::memory_order_release);
  FutexWakeAll(&self->tidReady);
  while (self->resumed.load(std::memory_order_acquire) == 0) FutexWait(&self->resumed, 0, -1);
  std::function<DWORD()> body = std::move(self->body);
  const DWORD code = body();
  body = nullptr;  // whatever the body holds goes before the end is signalled
  // The code goes in before ended is set, so whoever sees the end also sees the final exit code.
  self->exitCode.store(code, std::memory_order_release);
  self->ended.store(1, std::memory_order_release);
  FutexWakeAll(&self->ended);
  return nullptr;
}

HANDLE Launch(std::function<DWORD()> body, SIZE_T stackSize, bool suspended, DWORD* threadId) {
  auto object = std::make_shared<CThreadObject>();
  object->body = std::move(body);
  // Set before pthread_create, because the new thread reads it as soon as it has published its id.
  object->resumed.store(suspended ? 0 : 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody calls pthread_join; the end is learned through the ended word instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthreads refuse a stack below PTHREAD_STACK_MIN, so smaller requests are raised to it; 0 keeps
  // the default size.
  if (stackSize > 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stackSize, static_cast<SIZE_T>(PTHREAD_STACK_MIN)));
  auto* arg = new std::shared_ptr<CThreadObject>(object);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // ThreadMain didn't run, so the argument is still owned here.
    delete arg;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(rc));
    return nullptr;
  }
  while (object->tidReady.load(std::memory_order_acquire) == 0) FutexWait(&object->tidReady, 0, -1);
  // A suspended thread gets this far too, since it publishes its id before it waits to be resumed.
  if (threadId != nullptr) *threadId = object->tid.load();
  return InsertHandle(std::move(object));
}

}  // namespace

HANDLE StartThread(std::function<DWORD()> body, DWORD* threadId) {
  if (!body) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Launch(std::move(body), 0, false, threadId);
}

// A manual-reset event, so one request stays visible to every wait until Start resets it.
CWorkerThread::CWorkerThread() { stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// The body works on *this, so the thread has to end before the members go. A body that ignores the
// request blocks this destructor.
CWorkerThread::~CWorkerThread() {
  RequestStop();
  Join(INFINITE);
  if (thread_ != nullptr) CloseHandle(thread_);
  if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
}

// Can be called again once the previous body has ended; the old handle is closed first.
bool CWorkerThread::Start(Body body) {
  if (!body || stopEvent_ == nullptr || Running()) return false;
  if (thread_ != nullptr) {
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  // Cleared before the launch, or a restarted body would see the previous stop request at once.
  stop_.store(false);
  ResetEvent(stopEvent_);
  thread_ = StartThread([this, body = std::move(body)]() { return body(*this); }, &threadId_);
  return thread_ != nullptr;
}

// The flag serves bodies that poll, the event those that wait.
void CWorkerThread::RequestStop() {
  stop_.store(true);
  if (stopEvent_ != nullptr) SetEvent(stopEvent_);
}

bool CWorkerThread::StopRequested() const { return stop_.load(); }

// True as well when no thread was started; false when the time runs out.
bool CWorkerThread::Join(DWORD milliseconds) {
  if (thread_ == nullptr) return true;
  return WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
}

bool CWorkerThread::Running() const {
  return thread_ != nullptr && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT;
}

// STILL_ACTIVE also means that no thread was started.
DWORD CWorkerThread::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  if (thread_ != nullptr) GetExitCodeThread(thread_, &code);
  return code;
}

}  // namespace pel

using namespace pel;

namespace {
std::shared_ptr<CThreadObject> ThreadOf(HANDLE h) { return LookupHandleAs<CThreadObject>(h, KObjectKind::Thread); }
}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Launch([start, parameter] { return start(parameter); }, stackSize, (flags & CREATE_SUSPENDED) != 0,
                threadId);
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arglist, unsigned initflag,
                              unsigned* threadAddress) {
  if (start == nullptr) {
    errno = EINVAL;
    return 0;
  }
  DWORD tid = 0;
  HANDLE h = Launch([start, arglist] { return static_cast<DWORD>(start(arglist)); }, stackSize,
                    (initflag & CREATE_SUSPENDED) != 0, &tid);
  if (h == nullptr) return 0;
  if (threadAddress != nullptr) *threadAddress = tid;
  return reinterpret_cast<std::uintptr_t>(h);
}

DWORD ResumeThread(HANDLE thread) {
  auto object = ThreadOf(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  // The exchange lets just one of several callers see 0 and wake the thread. The result is the
  // earlier suspend count, 1 or 0; suspensions don't nest.
  const std::uint32_t was = object->resumed.exchange(1);
  if (was == 0) FutexWakeAll(&object->resumed);
  return was == 0 ? 1 : 0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = ThreadOf(thread);
  if (!object || exitCode == nullptr) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->exitCode.load(std::memory_order_acquire);
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  if (thread == GetCurrentThread()) return GetCurrentThreadId();
  auto object = ThreadOf(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return object->tid.load();
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }
  // For example, 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the remaining time back into ts, so after a signal only the rest is slept.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
