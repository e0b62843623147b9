// Appends data to a file without waiting for the disk in the writing thread: each write
// is queued as a positional write and carried out by a small pool of completion threads.
// The file is preallocated in steps (10 MiB unless the owner picks another step) without
// changing its visible size, and the preallocated tail is given back at close.
//
// After each completed write the writer publishes, through CSharedFileLength, the length
// of the prefix of the file whose writes have all completed: a reader in another process
// that follows the file never reads past it, so it never sees bytes that are only queued.
//
// The data is not copied: the caller keeps each buffer unchanged until its write has
// completed (WaitForWrites, or CSampleFileWriter, which holds the media sample).
#pragma once

#include "muxlab/file/shared_file_length.h"
#include "muxlab/win32_file.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct IMediaSample;

// One queued write. Requests come from process-wide pools that grow by doubling blocks
// (32, 64, 128 ... requests) and are never freed while the library is loaded, so steady
// writing allocates nothing.
struct WriteRequest {
  ULONGLONG offset;
  const BYTE* data;
  DWORD requested;
  DWORD transferred;
  IMediaSample* sample;  // sample writes: the counted reference held until completion
  WriteRequest* next;    // free list and queue link
};

class RequestPool {
 public:
  static RequestPool& Plain();
  static RequestPool& Samples();
  WriteRequest* Take();
  void Give(WriteRequest* request);
  // Requests allocated so far (tests).
  size_t Capacity();

 private:
  std::mutex lock_;
  WriteRequest* free_ = nullptr;
  size_t nextBlock_ = 32;
  size_t capacity_ = 0;
  std::vector<WriteRequest*> blocks_;
};

class COverlappedFileWriter : public CWin32File {
 public:
  static constexpr ULONGLONG kDefaultGrowth = 0xA00000;  // 10 MiB

  explicit COverlappedFileWriter(ULONGLONG growthStep = kDefaultGrowth);
  ~COverlappedFileWriter() override;

  // The open fails (and the file is closed) when the completion threads or the shared
  // length cannot be set up.
  HRESULT OpenRead(const std::string& path) override;
  HRESULT OpenWrite(const std::string& path) override;
  // Reads at the written length and advances it.
  HRESULT Read(void* buffer, DWORD count) override;
  // The written length: bytes handed to the writer so far.
  HRESULT GetPosition(ULONGLONG* position) override;
  // Run when a descriptor is opened or adopted (Attach): starts the completion threads
  // (for a file open for writing) and creates the shared length.
  HRESULT OnOpened() override;
  void OnClosing() override;
  void OnDetaching() override;

  void ResetCounters();
  // Queues one write at the written length. The result of an earlier failed write is
  // returned before anything is queued.
  virtual HRESULT WriteOverlapped(const void* buffer, DWORD count);
  // Moves the written length back to x (0 <= x <= file size) and publishes it; the
  // writes under way are waited for first.
  HRESULT SetWrittenLength(ULONGLONG x);

  // Waits until every queued write has completed; returns the status.
  HRESULT WaitForWrites();
  // S_OK, S_FILEREAD_SHORT after a short sample, or the failure of a write.
  HRESULT GetStatus() const { return status_.load(std::memory_order_acquire); }
  // The length of the completed prefix, as published.
  ULONGLONG GetCompletedLength();
  ULONGLONG GetAllocatedLength() const { return allocated_; }
  static unsigned ThreadCount();

 protected:
  HRESULT Queue(const void* buffer, DWORD count, IMediaSample* sample);

 private:
  HRESULT StartThreads();
  void StopThreads();
  void Finish();
  void Serve();
  void Complete(WriteRequest* r, bool written);
  void SetFailure(HRESULT hr);

  const ULONGLONG growth_;
  std::atomic<HRESULT> status_{S_OK};
  ULONGLONG written_ = 0;
  ULONGLONG allocated_ = 0;
  bool preallocate_ = true;
  CSharedFileLength shared_;

  std::mutex lock_;  // queue, in-flight count and completed ranges
  std::condition_variable work_;
  std::condition_variable done_;
  WriteRequest* head_ = nullptr;
  WriteRequest* tail_ = nullptr;
  unsigned inFlight_ = 0;
  bool stop_ = false;
  ULONGLONG completed_ = 0;                  // end of the contiguous completed prefix
  std::map<ULONGLONG, ULONGLONG> pending_;   // completed ranges beyond it: start -> end
  std::vector<std::thread> threads_;
};

// Writes the data of media samples and holds each sample until its write has completed.
class CSampleFileWriter : public COverlappedFileWriter {
 public:
  using COverlappedFileWriter::COverlappedFileWriter;
  HRESULT Read(void*, DWORD) override { return E_NOTIMPL; }
  HRESULT WriteOverlapped(const void*, DWORD) override { return E_NOTIMPL; }
  HRESULT WriteSample(const void* buffer, DWORD count, IMediaSample* sample);
};
