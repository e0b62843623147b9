#include "muxlab/file/overlapped_file_writer.h"

#include "platform/dshow/streaming_interfaces.h"
#include "platform/win/hresult.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

PEL_TRACE_CHANNEL(muxlab);

namespace {

HRESULT FromErrno(int err) {
  const DWORD e = Win32ErrorFromErrno(err);
  SetLastError(e);
  return HRESULT_FROM_WIN32(e);
}

// Writes queued beyond this many wait for a completion first (the queue is memory the
// caller must keep unchanged, so it stays short).
constexpr unsigned kMaxInFlight = 64;

}  // namespace

RequestPool& RequestPool::Plain() {
  static RequestPool* pool = new RequestPool;  // lives as long as the library
  return *pool;
}

RequestPool& RequestPool::Samples() {
  static RequestPool* pool = new RequestPool;
  return *pool;
}

WriteRequest* RequestPool::Take() {
  std::lock_guard<std::mutex> g(lock_);
  if (!free_) {
    auto* block = new (std::nothrow) WriteRequest[nextBlock_];
    if (!block) return nullptr;
    blocks_.push_back(block);
    for (size_t i = 0; i < nextBlock_; ++i) {
      block[i].next = free_;
      free_ = &block[i];
    }
    capacity_ += nextBlock_;
    nextBlock_ *= 2;
  }
  WriteRequest* r = free_;
  free_ = r->next;
  *r = WriteRequest{};
  return r;
}

void RequestPool::Give(WriteRequest* request) {
  std::lock_guard<std::mutex> g(lock_);
  request->next = free_;
  free_ = request;
}

size_t RequestPool::Capacity() {
  std::lock_guard<std::mutex> g(lock_);
  return capacity_;
}

COverlappedFileWriter::COverlappedFileWriter(ULONGLONG growthStep) : growth_(growthStep ? growthStep : kDefaultGrowth) {}

COverlappedFileWriter::~COverlappedFileWriter() {
  // The hooks must run while this part of the object still exists.
  if (IsOpen()) Close();
}

unsigned COverlappedFileWriter::ThreadCount() {
  // Two per processor, at most four: positional writes to one file contend for the
  // file's lock, so more threads only add switching (bench/file_writer_vs_write.sh
  // compares the writer with plain write()).
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return std::min(2 * n, 4u);
}

HRESULT COverlappedFileWriter::OpenRead(const std::string& path) {
  if (IsOpen()) Close();
  HRESULT hr = Open(path, kRead, kOpenExisting);
  if (FAILED(hr)) return hr;
  if (!shared_.IsOpen()) {
    // OnOpened failed: the base class would keep the file, this class does not.
    const HRESULT failure = GetStatus();
    Close();
    return FAILED(failure) ? failure : E_FAIL;
  }
  return S_OK;
}

HRESULT COverlappedFileWriter::OpenWrite(const std::string& path) {
  if (IsOpen()) Close();
  HRESULT hr = Open(path, kWrite, kCreateAlways);
  if (FAILED(hr)) return hr;
  if (threads_.empty() || !shared_.IsOpen()) {
    const HRESULT failure = GetStatus();
    Close();
    return FAILED(failure) ? failure : E_FAIL;
  }
  return S_OK;
}

HRESULT COverlappedFileWriter::OnOpened() {
  status_.store(S_OK);
  written_ = allocated_ = completed_ = 0;
  pending_.clear();
  preallocate_ = true;
  // A descriptor adopted a second time keeps the threads it has.
  if (!threads_.empty()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  // Completion threads for a file open for writing, whether opened here or adopted.
  const int mode = ::fcntl(GetHandle(), F_GETFL);
  HRESULT hr = S_OK;
  if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY) hr = StartThreads();
  if (SUCCEEDED(hr)) hr = shared_.Create(GetName());
  if (FAILED(hr)) {
    PEL_TRACE(muxlab, "writer open of %s failed: %08x", GetName().c_str(), static_cast<unsigned>(hr));
    StopThreads();
    shared_.Close();
    status_.store(hr);
  }
  return hr;
}

HRESULT COverlappedFileWriter::StartThreads() {
  stop_ = false;
  try {
    for (unsigned i = 0; i < ThreadCount(); ++i) threads_.emplace_back([this] { Serve(); });
  } catch (...) {
    StopThreads();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void COverlappedFileWriter::StopThreads() {
  {
    std::unique_lock<std::mutex> g(lock_);
    // Every queued write is carried out before the threads go.
    done_.wait(g, [this] { return inFlight_ == 0; });
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  stop_ = false;
}

void COverlappedFileWriter::Finish() {
  const bool hadThreads = !threads_.empty();
  StopThreads();
  if (hadThreads && IsOpen()) {
    // After a failed write only the completed prefix is kept: what follows a hole is not
    // the file the caller wrote.
    const ULONGLONG keep = FAILED(GetStatus()) ? completed_ : written_;
    if (preallocate_ && allocated_ > keep)
      ::fallocate(GetHandle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(keep),
                  static_cast<off_t>(allocated_ - keep));
    // Also when the size is already right: the cut gives back the blocks reserved past
    // the end (some file systems ignore a hole punched there).
    if (::ftruncate(GetHandle(), static_cast<off_t>(keep)) != 0)
      PEL_TRACE(muxlab, "cutting %s to %llu bytes failed: errno %d", GetName().c_str(),
                  static_cast<unsigned long long>(keep), errno);
  }
  shared_.Close();
}

void COverlappedFileWriter::OnClosing() { Finish(); }
void COverlappedFileWriter::OnDetaching() { Finish(); }

void COverlappedFileWriter::ResetCounters() {
  ResetState();
  std::lock_guard<std::mutex> g(lock_);
  written_ = allocated_ = completed_ = 0;
  pending_.clear();
}

void COverlappedFileWriter::SetFailure(HRESULT hr) {
  HRESULT current = status_.load();
  // The first failure stays; a short-sample note gives way to a failure.
  while (!FAILED(current) && !status_.compare_exchange_weak(current, hr)) {
  }
}

HRESULT COverlappedFileWriter::WriteOverlapped(const void* buffer, DWORD count) { return Queue(buffer, count, nullptr); }

HRESULT COverlappedFileWriter::Queue(const void* buffer, DWORD count, IMediaSample* sample) {
  HRESULT hr = GetStatus();
  if (FAILED(hr)) return hr;
  if (!IsOpen() || threads_.empty()) return E_UNEXPECTED;
  if (count == 0) return S_OK;
  if (written_ + count >= allocated_) {
    // Reserve the next step without moving the end of the file: a reader must never take
    // the reserved bytes for data.
    if (preallocate_) {
      if (::fallocate(GetHandle(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(allocated_), static_cast<off_t>(growth_)) !=
          0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == ESPIPE) {
          preallocate_ = false;  // the file system grows the file as it is written
        } else {
          hr = FromErrno(errno);
          PEL_TRACE(muxlab, "preallocation of %s failed: %08x", GetName().c_str(), static_cast<unsigned>(hr));
          return hr;
        }
      }
    }
    allocated_ += growth_;
  }
  RequestPool& pool = sample ? RequestPool::Samples() : RequestPool::Plain();
  WriteRequest* r = pool.Take();
  if (!r) return E_OUTOFMEMORY;
  r->offset = written_;
  r->data = static_cast<const BYTE*>(buffer);
  r->requested = count;
  r->sample = sample;
  if (sample) sample->AddRef();
  {
    std::unique_lock<std::mutex> g(lock_);
    // Too much under way: wait for a completion, which frees room.
    done_.wait(g, [this] { return inFlight_ < kMaxInFlight; });
    ++inFlight_;
    if (tail_)
      tail_->next = r;
    else
      head_ = r;
    tail_ = r;
  }
  work_.notify_one();
  written_ += count;
  SetTransferred(count);
  return S_OK;
}

void COverlappedFileWriter::Serve() {
  for (;;) {
    WriteRequest* r = nullptr;
    {
      std::unique_lock<std::mutex> g(lock_);
      work_.wait(g, [this] { return head_ != nullptr || stop_; });
      if (!head_) return;  // stopping, and nothing left
      r = head_;
      head_ = r->next;
      if (!head_) tail_ = nullptr;
      r->next = nullptr;
    }
    bool written = false;
    // After a failure the thread goes on serving the queue (its requests go back to
    // their pools and the writing thread is woken) but writes nothing more: data after a
    // hole would not be the file the caller meant.
    if (!FAILED(GetStatus())) {
      DWORD done = 0;
      HRESULT hr = S_OK;
      while (done < r->requested) {
        const ssize_t n = ::pwrite(GetHandle(), r->data + done, r->requested - done, static_cast<off_t>(r->offset + done));
        if (n < 0) {
          if (errno == EINTR) continue;
          hr = FromErrno(errno);
          break;
        }
        if (n == 0) {
          hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
          break;
        }
        done += static_cast<DWORD>(n);  // a short write: the rest is written next
      }
      r->transferred = done;
      if (FAILED(hr)) {
        PEL_TRACE(muxlab, "write of %u bytes at %llu to %s failed: %08x", r->requested,
                  static_cast<unsigned long long>(r->offset), GetName().c_str(), static_cast<unsigned>(hr));
        SetFailure(hr);
      } else {
        written = true;
      }
    }
    Complete(r, written);
  }
}

void COverlappedFileWriter::Complete(WriteRequest* r, bool written) {
  IMediaSample* sample = r->sample;
  if (sample) {
    if (written && static_cast<LONG>(r->transferred) != sample->GetActualDataLength()) {
      HRESULT ok = S_OK;
      status_.compare_exchange_strong(ok, S_FILEREAD_SHORT);
    }
    sample->Release();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    if (written) {
      const ULONGLONG start = r->offset, end = r->offset + r->transferred;
      if (start == completed_) {
        completed_ = end;
        // Ranges that completed earlier and now join the prefix.
        for (auto it = pending_.begin(); it != pending_.end() && it->first == completed_; it = pending_.erase(it))
          completed_ = it->second;
      } else if (start > completed_) {
        pending_[start] = end;
      }
      // Published under the same lock, so readers see the prefix only grow.
      shared_.Publish(completed_);
    }
    --inFlight_;
  }
  (sample ? RequestPool::Samples() : RequestPool::Plain()).Give(r);
  done_.notify_all();
}

HRESULT COverlappedFileWriter::WaitForWrites() {
  std::unique_lock<std::mutex> g(lock_);
  done_.wait(g, [this] { return inFlight_ == 0; });
  return GetStatus();
}

ULONGLONG COverlappedFileWriter::GetCompletedLength() {
  std::lock_guard<std::mutex> g(lock_);
  return completed_;
}

HRESULT COverlappedFileWriter::GetPosition(ULONGLONG* position) {
  if (!position) return E_POINTER;
  *position = written_;
  return S_OK;
}

HRESULT COverlappedFileWriter::Read(void* buffer, DWORD count) {
  auto* p = static_cast<BYTE*>(buffer);
  DWORD done = 0;
  while (done < count) {
    const ssize_t n = ::pread(GetHandle(), p + done, count - done, static_cast<off_t>(written_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetTransferred(done);
      return FromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  SetTransferred(done);
  if (done == 0 && count != 0) {
    SetAtEnd(true);
    return E_FILEREAD_END;
  }
  written_ += done;
  return done == count ? S_OK : S_FILEREAD_SHORT;
}

HRESULT COverlappedFileWriter::SetWrittenLength(ULONGLONG x) {
  if (!IsOpen()) return E_UNEXPECTED;
  WaitForWrites();
  ULONGLONG size = 0;
  HRESULT hr = GetSize(&size);
  if (FAILED(hr)) return hr;
  if (x > size) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(lock_);
  written_ = completed_ = x;
  pending_.clear();
  shared_.Publish(x);
  return S_OK;
}

HRESULT CSampleFileWriter::WriteSample(const void* buffer, DWORD count, IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return Queue(buffer, count, sample);
}
