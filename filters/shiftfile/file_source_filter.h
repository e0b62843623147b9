// The File Source: one file offered as a byte stream to a pull-mode parser (the muxlab
// splitter) through IAsyncReader on its one output pin "Output". It is made for
// recordings that are still being written: while the File Writer of the same path runs,
// the length the source reports is the count the writer has published under the file's
// name (CSharedFileLength), not the file's size, so the parser never reads into the part
// the writer has reserved but not filled. For a finished file it is a plain file source.
//
// Load names the file and tells an MPEG-2 program stream (00 00 01 BA, then 01xxxxxx)
// from an MPEG-1 system stream (00 00 01 BA, anything else); other files keep the type
// given (or MEDIATYPE_Stream with no subtype).
//
// Reads: Request queues a read that a worker thread carries out (the worker starts with
// the first request and is stopped and joined when the filter goes); WaitForNext hands
// finished reads back. SyncRead and SyncReadAligned read on the caller's thread. The
// stream lock makes each seek-and-read atomic. Positions and lengths below zero are
// refused with E_INVALIDARG. Length answers VFW_S_ESTIMATED: the total may still grow.
#pragma once

#include "filters/shiftfile/shiftfile_ids.h"
#include "muxlab/file/shared_file_length.h"
#include "muxlab/win32_file.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CTimeShiftFileStream {
 public:
  static constexpr DWORD kNoPacing = 0xFFFFFFFF;

  CTimeShiftFileStream() = default;
  ~CTimeShiftFileStream() { Close(); }
  CTimeShiftFileStream(const CTimeShiftFileStream&) = delete;
  CTimeShiftFileStream& operator=(const CTimeShiftFileStream&) = delete;

  // Adopts the descriptor (closing an earlier one), starts the clock and opens the
  // shared length of path (missing: the stream works from the file's size).
  HRESULT Init(int fd, const std::string& path);
  void Close();
  // Moves the read position (no range check); E_INVALIDARG below 0.
  HRESULT Seek(LONGLONG position);
  // Reads up to length bytes at the position. No byte left: *read 0 and S_FALSE.
  HRESULT Read(BYTE* buffer, DWORD length, BOOL aligned, DWORD* read);
  // The total: the published count while the file's writer publishes one, otherwise the
  // file's size. available (may be null) gets the bytes that may be read now.
  LONGLONG GetLength(LONGLONG* available);
  DWORD GetAlignment() const { return 1; }
  void Lock() { lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  bool HasSharedLength() const { return shared_.IsOpen(); }
  // Bytes per millisecond that reads are paced to (kNoPacing: none).
  void SetRate(DWORD bytesPerMs) { rate_ = bytesPerMs; }

 private:
  CCritSec lock_;
  CWin32File file_;
  DWORD rate_ = kNoPacing;
  DWORD start_ = 0;
  CSharedFileLength shared_;
};

// One read, queued or done.
struct CAsyncReadRequest {
  CTimeShiftFileStream* stream = nullptr;
  LONGLONG position = 0;
  LONG length = 0;
  BOOL aligned = FALSE;
  BYTE* buffer = nullptr;
  IMediaSample* context = nullptr;  // not referenced: the caller keeps it until it comes back
  DWORD_PTR user = 0;
  HRESULT result = VFW_E_TIMEOUT;

  // Seeks and reads under the stream lock; a short read sets the length to the bytes
  // transferred and the result to S_FALSE.
  HRESULT Complete();
};

class CAsyncRequestQueue {
 public:
  explicit CAsyncRequestQueue(CTimeShiftFileStream* stream) : stream_(stream) {}
  // Flushes, stops the worker and waits for it.
  ~CAsyncRequestQueue();
  CAsyncRequestQueue(const CAsyncRequestQueue&) = delete;
  CAsyncRequestQueue& operator=(const CAsyncRequestQueue&) = delete;

  HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, IMediaSample* context,
                  DWORD_PTR user);
  // The next finished request (the caller owns it), VFW_E_TIMEOUT, or VFW_E_WRONG_STATE
  // while flushing with nothing left.
  HRESULT WaitForNext(DWORD msTimeout, std::unique_ptr<CAsyncReadRequest>* request);
  // Reads at once on the caller's thread; *read gets the bytes transferred.
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read);
  HRESULT BeginFlush();
  HRESULT EndFlush();
  bool WorkerRunning() const { return worker_.joinable(); }

 private:
  void Work();
  HRESULT CheckAlignment(LONGLONG position, LONG length, const BYTE* buffer) const;

  CTimeShiftFileStream* stream_;
  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<CAsyncReadRequest>> queued_;
  std::deque<std::unique_ptr<CAsyncReadRequest>> finished_;
  int inProgress_ = 0;
  bool flushing_ = false;
  bool stop_ = false;
  std::thread worker_;
};

class CFileSourceFilter;

class CFileSourceOutputPin final : public CBasePin, public IAsyncReader {
 public:
  CFileSourceOutputPin(CFileSourceFilter* filter, CCritSec* lock, HRESULT* hr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // IAsyncReader
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                           IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;

 private:
  // The byte range of a sample, cut to end at the total (its stop time follows).
  HRESULT SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);

  CFileSourceFilter* source_;
  std::atomic<bool> queriedForReader_{false};
};

class CFileSourceFilter final : public CBaseFilter, public IFileSourceFilter {
 public:
  static constexpr size_t kMaxPath = 260;

  // For the class factory: a new object without reference (null when out of memory).
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
  ~CFileSourceFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // IFileSourceFilter
  HRESULT Load(const WCHAR* file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) override;

  const CMediaType& LoadedType() const { return type_; }
  CTimeShiftFileStream& Stream() { return stream_; }
  CAsyncRequestQueue& Queue() { return *queue_; }

 private:
  explicit CFileSourceFilter(IUnknown* outer);

  CCritSec lock_;
  CMediaType type_;
  std::u16string name_;
  bool hasName_ = false;
  CTimeShiftFileStream stream_;
  std::unique_ptr<CAsyncRequestQueue> queue_;
  std::unique_ptr<CFileSourceOutputPin> pin_;
};
