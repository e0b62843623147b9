// The object and threading base classes of filters: CUnknown (a reference count and a
// non-delegating IUnknown that aggregates), CCritSec/CAutoLock, CAMEvent, CAMSemaphore
// and CAMThread (a worker thread with request and reply).
#pragma once

#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/kernel_objects.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pel {

// Milliseconds to wait; INFINITE waits for ever.
using WaitMs = DWORD;

}  // namespace pel

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Answers an interface pointer with a reference.
template <typename I>
HRESULT GetInterface(I* p, void** object) {
  if (!object) return E_POINTER;
  *object = p;
  p->AddRef();
  return S_OK;
}

class CUnknown : public INonDelegatingUnknown {
 public:
  // outer: the controlling object when aggregated; null gives an object of its own.
  CUnknown(const char* name, IUnknown* outer);
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  IUnknown* GetOwner() const { return owner_; }
  const char* Name() const { return name_; }
  // The non-delegating side as an IUnknown: what an aggregating object holds, and the
  // owner of an object that is not aggregated.
  IUnknown* NonDelegatingUnknown() { return &inner_; }

 protected:
  std::atomic<LONG> refs_{0};

 private:
  struct CInner final : IUnknown {
    explicit CInner(CUnknown* o) : object(o) {}
    HRESULT QueryInterface(REFIID iid, void** p) override { return object->NonDelegatingQueryInterface(iid, p); }
    ULONG AddRef() override { return object->NonDelegatingAddRef(); }
    ULONG Release() override { return object->NonDelegatingRelease(); }
    CUnknown* object;
  };
  CInner inner_{this};
  IUnknown* owner_;
  const char* name_;
};

// Makes an object whose constructor reports a failure through an HRESULT*: make(&hr)
// returns the new object. The object comes back with one reference, or null with *hr set
// (E_OUTOFMEMORY when it could not be allocated).
template <class T, class Make>
T* NewReferenced(HRESULT* hr, Make&& make) {
  HRESULT local = S_OK;
  T* object = nullptr;
  try {
    object = make(&local);
  } catch (...) {
    local = E_OUTOFMEMORY;
  }
  if (object && FAILED(local)) {
    delete object;
    object = nullptr;
  }
  if (object) object->NonDelegatingAddRef();
  if (hr) *hr = object ? S_OK : (FAILED(local) ? local : E_OUTOFMEMORY);
  return object;
}

// Delegates IUnknown of every interface of a CUnknown to the owner.
#define DECLARE_IUNKNOWN                                                                    \
  HRESULT QueryInterface(REFIID iid, void** object) override {                              \
    return GetOwner()->QueryInterface(iid, object);                                         \
  }                                                                                         \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                                  \
  ULONG Release() override { return GetOwner()->Release(); }

// A recursive lock.
class CCritSec {
 public:
  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }
  std::recursive_mutex& Native() { return m_; }

 private:
  std::recursive_mutex m_;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};

// An event: manual reset stays set until Reset, auto reset lets one waiter through. It is
// a kernel event of the process (kernel_objects.h): Handle() may be waited on with
// WaitForSingleObject, given to a clock's AdviseTime or to SetEvent, like any event handle.
class CAMEvent {
 public:
  explicit CAMEvent(bool manualReset = false);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  void Set();
  void Reset();
  // true when set within the time.
  bool Wait(DWORD msTimeout = INFINITE);
  bool Check() { return Wait(0); }
  HEVENT Handle() const { return reinterpret_cast<HEVENT>(handle_); }

 private:
  HANDLE handle_;
};

// A counting semaphore, a kernel semaphore of the process like CAMEvent's event.
class CAMSemaphore {
 public:
  explicit CAMSemaphore(LONG initial = 0, LONG maximum = 0x7FFFFFFF);
  ~CAMSemaphore();
  CAMSemaphore(const CAMSemaphore&) = delete;
  CAMSemaphore& operator=(const CAMSemaphore&) = delete;
  bool Release(LONG n = 1);
  bool Wait(DWORD msTimeout = INFINITE);
  HSEMAPHORE Handle() const { return reinterpret_cast<HSEMAPHORE>(handle_); }

 private:
  HANDLE handle_;
};

// A worker thread that takes one request at a time and answers each with a reply.
class CAMThread {
 public:
  CAMThread() = default;
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread; false when it already runs.
  bool Create();
  bool ThreadExists() const { return thread_.joinable(); }
  // Sends a request and waits for the thread's Reply.
  DWORD CallWorker(DWORD request);
  // Waits for the thread to end (after it was asked to leave).
  void Close();

  // On the worker: waits for the next request, or peeks at one.
  DWORD GetRequest();
  bool CheckRequest(DWORD* request);
  void Reply(DWORD result);

  CCritSec m_AccessLock;  // serialises callers of CallWorker
  CCritSec m_WorkerLock;

 protected:
  virtual DWORD ThreadProc() = 0;

 private:
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool hasRequest_ = false;
  bool hasReply_ = false;
  DWORD request_ = 0;
  DWORD reply_ = 0;
};
