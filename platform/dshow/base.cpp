#include "platform/dshow/base.h"

#include <chrono>

CUnknown::CUnknown(const char* name, IUnknown* outer) : owner_(outer ? outer : &inner_), name_(name) {
  pel::ObjectCountIncrement();
}

CUnknown::~CUnknown() { pel::ObjectCountDecrement(); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = &inner_;
    NonDelegatingAddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  const LONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    // Keep the count positive while the destructor runs (it may AddRef/Release itself).
    refs_ = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

CAMEvent::CAMEvent(bool manualReset)
    : handle_(CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}

CAMEvent::~CAMEvent() {
  if (handle_) CloseHandle(handle_);
}

void CAMEvent::Set() { SetEvent(handle_); }

void CAMEvent::Reset() { ResetEvent(handle_); }

bool CAMEvent::Wait(DWORD msTimeout) { return WaitForSingleObject(handle_, msTimeout) == WAIT_OBJECT_0; }

CAMSemaphore::CAMSemaphore(LONG initial, LONG maximum)
    : handle_(CreateSemaphoreA(nullptr, initial, maximum, nullptr)) {}

CAMSemaphore::~CAMSemaphore() {
  if (handle_) CloseHandle(handle_);
}

bool CAMSemaphore::Release(LONG n) { return ReleaseSemaphore(handle_, n, nullptr) != FALSE; }

bool CAMSemaphore::Wait(DWORD msTimeout) { return WaitForSingleObject(handle_, msTimeout) == WAIT_OBJECT_0; }

CAMThread::~CAMThread() { Close(); }

bool CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (thread_.joinable()) return false;
  thread_ = std::thread([this] { ThreadProc(); });
  return true;
}

DWORD CAMThread::CallWorker(DWORD request) {
  CAutoLock lock(&m_AccessLock);
  if (!thread_.joinable()) return static_cast<DWORD>(E_FAIL);
  std::unique_lock l(m_);
  request_ = request;
  hasRequest_ = true;
  hasReply_ = false;
  cv_.notify_all();
  cv_.wait(l, [&] { return hasReply_; });
  hasReply_ = false;
  return reply_;
}

void CAMThread::Close() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

DWORD CAMThread::GetRequest() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return hasRequest_; });
  return request_;
}

bool CAMThread::CheckRequest(DWORD* request) {
  std::lock_guard l(m_);
  if (!hasRequest_) return false;
  if (request) *request = request_;
  return true;
}

void CAMThread::Reply(DWORD result) {
  std::lock_guard l(m_);
  hasRequest_ = false;
  reply_ = result;
  hasReply_ = true;
  cv_.notify_all();
}
