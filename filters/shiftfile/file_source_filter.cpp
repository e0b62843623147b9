/*
 * Serves a file, which may still be growing, to a downstream pin that pulls its data through
 * IAsyncReader. Load recognises the stream kind and hands the open descriptor to the stream; the
 * pin then turns sample times into byte ranges and passes them to the request queue. Queued reads
 * run on one worker thread and are collected with WaitForNext, while synchronous reads run on the
 * caller's thread. Both kinds share one file position, so the stream's lock covers each seek
 * together with its read. A flush returns waiting requests unread and refuses new ones until it
 * ends.
 */
#include "filters/shiftfile/file_source_filter.h"

#include "platform/dshow/pull.h"
#include "platform/win/codepage.h"
#include "platform/win/mm_timer.h"
#include "platform/win/threads.h"
#include "platform/win/trace.h"
#include "platform/win/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

PEL_TRACE_CHANNEL(shiftfile);

// ---- CTimeShiftFileStream ----

HRESULT CTimeShiftFileStream::Init(int fd, const std::string& path) {
  CAutoLock l(&lock_);
  // Closing first lets a second Init replace the file. Close takes lock_ again, which works
  // because a critical section may be entered repeatedly by its owner.
  Close();
  HRESULT hr = file_.Attach(fd, path);
  // Anything but S_OK counts as failure, so a mere success code is turned into an error. Load
  // relies on this result to decide who owns the descriptor.
  if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
  rate_ = kNoPacing;
  start_ = timeGetTime();
  // No section: no writer of this path runs (or ran and nobody holds its section); the
  // file's size serves then.
  hr = shared_.Open(path);
  if (FAILED(hr))
    PEL_TRACE(shiftfile, "%s has no shared length (%08x): its size serves", path.c_str(),
              static_cast<unsigned>(hr));
  return S_OK;
}

void CTimeShiftFileStream::Close() {
  CAutoLock l(&lock_);
  shared_.Close();
  if (file_.IsOpen()) file_.Close();
}

HRESULT CTimeShiftFileStream::Seek(LONGLONG position) {
  if (position < 0) return E_INVALIDARG;
  if (!file_.IsOpen()) return E_UNEXPECTED;
  return file_.Seek(position, FILE_BEGIN);
}

HRESULT CTimeShiftFileStream::Read(BYTE* buffer, DWORD length, BOOL, DWORD* read) {
  CAutoLock l(&lock_);
  *read = 0;
  if (!file_.IsOpen()) return E_UNEXPECTED;
  if (length == 0) return S_OK;
  HRESULT hr = file_.Read(buffer, length);
  // Reaching the end is no error: the caller gets S_FALSE with zero bytes, and Complete turns that
  // into a request of length 0.
  if (hr == E_FILEREAD_END) {
    file_.ResetState();
    return S_FALSE;
  }
  if (FAILED(hr)) return hr;
  ULONGLONG position = 0;
  file_.Tell(&position);
  // Pacing to the rate: the bytes up to here are due this many milliseconds after Load.
  const DWORD due = static_cast<DWORD>(position) / rate_;
  const DWORD elapsed = timeGetTime() - start_;
  // rate_ is in bytes per millisecond. At a rate of 1000, position 500000 is due after 500 ms; if
  // 200 ms have passed, the read sleeps for 300. The unsigned subtraction above stays right when
  // timeGetTime wraps round once.
  if (elapsed < due) Sleep(due - elapsed);
  *read = file_.GetTransferred();
  return S_OK;
}

// A published length comes first and serves as both total and available. Otherwise the total is
// the file's size, and with pacing the available part is the smaller of size and elapsed time
// times rate. The estimate stands in for both only when the size cannot be had.
LONGLONG CTimeShiftFileStream::GetLength(LONGLONG* available) {
  ULONGLONG published = 0;
  if (shared_.IsOpen() && SUCCEEDED(shared_.Read(&published))) {
    if (available) *available = static_cast<LONGLONG>(published);
    return static_cast<LONGLONG>(published);
  }
  const ULONGLONG estimate = static_cast<ULONGLONG>(timeGetTime() - start_) * rate_;
  ULONGLONG size = 0;
  if (!file_.IsOpen() || FAILED(file_.GetSize(&size))) {
    if (available) *available = static_cast<LONGLONG>(estimate);
    return static_cast<LONGLONG>(estimate);
  }
  // Without pacing the whole file is there: the estimate would hide it for the first
  // millisecond after Load, and a parser that asks at once would find an empty file.
  if (available)
    *available = static_cast<LONGLONG>(rate_ == kNoPacing || size < estimate ? size : estimate);
  return static_cast<LONGLONG>(size);
}

// ---- CAsyncReadRequest ----

HRESULT CAsyncReadRequest::Complete() {
  // Seek and Read must be one step under the lock: the worker and a synchronous reader use the
  // same file position, and a seek slipping in between would deliver bytes from the wrong place.
  stream->Lock();
  HRESULT hr = stream->Seek(position);
  DWORD read = 0;
  if (SUCCEEDED(hr)) hr = stream->Read(buffer, static_cast<DWORD>(length), aligned, &read);
  stream->Unlock();
  if (SUCCEEDED(hr)) {
    // A short read is reported through both length and result: asking for 4096 bytes and getting
    // 1000 leaves length at 1000 and gives S_FALSE.
    if (static_cast<LONG>(read) < length) {
      length = static_cast<LONG>(read);
      hr = S_FALSE;
    } else {
      hr = S_OK;
    }
  }
  result = hr;
  return hr;
}

// ---- CAsyncRequestQueue ----

CAsyncRequestQueue::~CAsyncRequestQueue() {
  // The flush also leaves flushing_ set, so no later Request can queue work or start a thread
  // while the worker is being stopped.
  BeginFlush();
  {
    // stop_ changes under the lock so that the worker cannot test it, miss the change and then
    // sleep through the notification.
    std::lock_guard l(lock_);
    stop_ = true;
  }
  work_.notify_all();
  // The worker ends at its next wait; it is never cut off in the middle of a read.
  if (worker_.joinable()) worker_.join();
}

HRESULT CAsyncRequestQueue::CheckAlignment(LONGLONG position, LONG length,
                                           const BYTE* buffer) const {
  const LONG align = static_cast<LONG>(stream_->GetAlignment());
  if (align <= 1) return S_OK;
  // Position, length and buffer address must each be a multiple of the alignment: with 512, a
  // length of 1000 is refused even at position 0.
  if (position % align || length % align || reinterpret_cast<std::uintptr_t>(buffer) % align)
    return VFW_E_BADALIGN;
  return S_OK;
}

HRESULT CAsyncRequestQueue::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                                    IMediaSample* context, DWORD_PTR user) {
  if (position < 0 || length < 0) return E_INVALIDARG;
  if (aligned && FAILED(CheckAlignment(position, length, buffer))) return VFW_E_BADALIGN;
  auto r = std::make_unique<CAsyncReadRequest>();
  r->stream = stream_;
  r->position = position;
  r->length = length;
  r->aligned = aligned;
  r->buffer = buffer;
  r->context = context;
  r->user = user;
  {
    std::lock_guard l(lock_);
    // Tested under the same lock as the push, so no request can enter the queue after BeginFlush
    // has emptied it.
    if (flushing_) return VFW_E_WRONG_STATE;
    // The thread starts with the first request and stays joinable until the destructor, so two
    // callers cannot start two workers.
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { Work(); });
      } catch (...) {
        return E_OUTOFMEMORY;
      }
    }
    queued_.push_back(std::move(r));
  }
  work_.notify_one();
  return S_OK;
}

void CAsyncRequestQueue::Work() {
  std::unique_lock l(lock_);
  for (;;) {
    work_.wait(l, [this] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    std::unique_ptr<CAsyncReadRequest> r = std::move(queued_.front());
    queued_.pop_front();
    // Counted before the lock is let go: while the read runs, the request is in neither list, and
    // a flush would otherwise believe that nothing is under way.
    ++inProgress_;
    // The read runs unlocked so that callers can queue and collect requests meanwhile.
    l.unlock();
    r->Complete();
    l.lock();
    --inProgress_;
    finished_.push_back(std::move(r));
    done_.notify_all();
  }
}

HRESULT CAsyncRequestQueue::WaitForNext(DWORD msTimeout,
                                        std::unique_ptr<CAsyncReadRequest>* request) {
  std::unique_lock l(lock_);
  // During a flush the wait also ends once no request is left anywhere. Finished ones still go out
  // first, including those returned unread, so the caller gets its samples back before it sees
  // VFW_E_WRONG_STATE.
  auto ready = [this] {
    return !finished_.empty() || (flushing_ && inProgress_ == 0 && queued_.empty());
  };
  if (msTimeout == INFINITE) {
    done_.wait(l, ready);
  } else if (!done_.wait_for(l, std::chrono::milliseconds(msTimeout), ready)) {
    return VFW_E_TIMEOUT;
  }
  if (finished_.empty()) return VFW_E_WRONG_STATE;
  *request = std::move(finished_.front());
  finished_.pop_front();
  return S_OK;
}

HRESULT CAsyncRequestQueue::SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
  *read = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  // This request lives on the stack and bypasses the queue: it needs no worker, also runs during a
  // flush, and waits only for the stream's lock. For a short read, r.length has become the number
  // of bytes read.
  CAsyncReadRequest r;
  r.stream = stream_;
  r.position = position;
  r.length = length;
  r.buffer = buffer;
  const HRESULT hr = r.Complete();
  if (SUCCEEDED(hr)) *read = r.length;
  return hr;
}

HRESULT CAsyncRequestQueue::BeginFlush() {
  std::unique_lock l(lock_);
  flushing_ = true;
  // Queued reads come back unread (their result stays VFW_E_TIMEOUT).
  while (!queued_.empty()) {
    finished_.push_back(std::move(queued_.front()));
    queued_.pop_front();
  }
  // The read under way finishes first.
  done_.wait(l, [this] { return inProgress_ == 0; });
  // When no read was under way, the worker sends no notification, so threads in WaitForNext must
  // be woken here to see the requests just moved to finished_.
  done_.notify_all();
  return S_OK;
}

HRESULT CAsyncRequestQueue::EndFlush() {
  std::lock_guard l(lock_);
  flushing_ = false;
  // Requests not collected during the flush stay in finished_ and come out of later WaitForNext
  // calls.
  if (!finished_.empty()) done_.notify_all();
  return S_OK;
}

// ---- CFileSourceOutputPin ----

CFileSourceOutputPin::CFileSourceOutputPin(CFileSourceFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin("file source output", filter, lock, hr, u"Output", PINDIR_OUTPUT), source_(filter) {}

HRESULT CFileSourceOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IAsyncReader::kIid) {
    // Remembers that the peer asked for the reader. CheckConnect clears the flag at the start of
    // an attempt, and CompleteConnect refuses the connection if it is still clear.
    queriedForReader_ = true;
    return GetInterface(static_cast<IAsyncReader*>(this), object);
  }
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CFileSourceOutputPin::CheckMediaType(const CMediaType* mt) {
  const CMediaType& mine = source_->LoadedType();
  if (mt->majortype != mine.majortype) return S_FALSE;
  // A loaded type without a subtype accepts any subtype of the same major type; otherwise the two
  // must be equal.
  if (mine.subtype == GUID_NULL || mt->subtype == mine.subtype) return S_OK;
  return S_FALSE;
}

HRESULT CFileSourceOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = source_->LoadedType();
  return S_OK;
}

HRESULT CFileSourceOutputPin::CheckConnect(IPin* pin) {
  queriedForReader_ = false;
  return CBasePin::CheckConnect(pin);
}

HRESULT CFileSourceOutputPin::CompleteConnect(IPin* pin) {
  // A peer that never asked for IAsyncReader would wait for samples that never come.
  if (!queriedForReader_) {
    PEL_TRACE(shiftfile, "connection refused: the peer does not read through IAsyncReader");
    return VFW_E_NO_TRANSPORT;
  }
  return CBasePin::CompleteConnect(pin);
}

HRESULT CFileSourceOutputPin::BeginFlush() {
  return source_->Queue().BeginFlush();
}
HRESULT CFileSourceOutputPin::EndFlush() {
  return source_->Queue().EndFlush();
}

HRESULT CFileSourceOutputPin::RequestAllocator(IMemAllocator* preferred,
                                               ALLOCATOR_PROPERTIES* props,
                                               IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  const LONG align = static_cast<LONG>(source_->Stream().GetAlignment());
  ALLOCATOR_PROPERTIES want = *props;
  // A request that already is a multiple of the file's alignment is kept. With an alignment of
  // 512, 0 and 100 become 512 while 1024 stays.
  if (want.cbAlign == 0 || want.cbAlign % align != 0) want.cbAlign = align;
  ALLOCATOR_PROPERTIES got{};
  // The peer's allocator is used only if the alignment it really grants fits; otherwise the pin
  // makes its own. Either way the caller receives a reference that it must release.
  if (preferred && SUCCEEDED(preferred->SetProperties(&want, &got)) && got.cbAlign % align == 0) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  CMemAllocator* a = CMemAllocator::Create();
  if (!a) return E_OUTOFMEMORY;
  HRESULT hr = a->SetProperties(&want, &got);
  if (FAILED(hr)) {
    a->Release();
    return hr;
  }
  if (got.cbAlign % align != 0) {
    a->Release();
    return VFW_E_BADALIGN;
  }
  *actual = a;
  return S_OK;
}

HRESULT CFileSourceOutputPin::SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length,
                                          BYTE** buffer) {
  REFERENCE_TIME t0 = 0, t1 = 0;
  HRESULT hr = sample->GetTime(&t0, &t1);
  if (FAILED(hr)) return hr;
  if (t0 < 0 || t1 < t0) return E_INVALIDARG;
  // Sample times carry byte positions multiplied by UNITS, so the division gives the offset in the
  // file.
  const LONGLONG pos = t0 / UNITS;
  LONGLONG n = (t1 - t0) / UNITS;
  const LONGLONG total = source_->Stream().GetLength(nullptr);
  // The range is cut at the current length. With a total of 5000, a request for 4096 bytes at 2048
  // shrinks to 2952, and the sample's stop time is moved to match.
  if (pos + n > total) {
    n = pos < total ? total - pos : 0;
    REFERENCE_TIME stop = total * UNITS;
    // For a start beyond the end, n is 0 and the stop time is held at the start, so the sample
    // does not end before it begins.
    if (stop < t0) stop = t0;
    sample->SetTime(&t0, &stop);
  }
  // Checked after the cut, so a buffer too small for the original range still passes if the
  // remaining bytes fit.
  if (n > sample->GetSize()) return E_INVALIDARG;
  hr = sample->GetPointer(buffer);
  if (FAILED(hr)) return hr;
  *position = pos;
  *length = static_cast<LONG>(n);
  return S_OK;
}

HRESULT CFileSourceOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  LONGLONG pos = 0;
  LONG n = 0;
  BYTE* buffer = nullptr;
  HRESULT hr = SampleRange(sample, &pos, &n, &buffer);
  if (FAILED(hr)) return hr;
  return source_->Queue().Request(pos, n, TRUE, buffer, sample, user);
}

HRESULT CFileSourceOutputPin::WaitForNext(DWORD msTimeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_ptr<CAsyncReadRequest> r;
  HRESULT hr = source_->Queue().WaitForNext(msTimeout, &r);
  if (FAILED(hr)) return hr;
  hr = r->result;
  if (hr == S_FALSE) {
    // A short read is the end of the data when it reached the total.
    hr = r->position + r->length == source_->Stream().GetLength(nullptr) ? S_OK : E_FAIL;
  }
  // Uses the stored result rather than hr, so a short read keeps its byte count even when it is
  // reported as E_FAIL. A request returned unread by a flush gets length 0, and its sample is
  // still handed back with the error.
  if (r->context) r->context->SetActualDataLength(SUCCEEDED(r->result) ? r->length : 0);
  *sample = r->context;
  *user = r->user;
  return hr;
}

HRESULT CFileSourceOutputPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  LONGLONG pos = 0;
  LONG n = 0;
  BYTE* buffer = nullptr;
  HRESULT hr = SampleRange(sample, &pos, &n, &buffer);
  if (FAILED(hr)) return hr;
  LONG read = 0;
  hr = source_->Queue().SyncRead(pos, n, buffer, &read);
  sample->SetActualDataLength(SUCCEEDED(hr) ? read : 0);
  return hr;
}

HRESULT CFileSourceOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  LONG read = 0;
  // The byte count is dropped here; the caller learns of a short read only through S_FALSE.
  return source_->Queue().SyncRead(position, length, buffer, &read);
}

HRESULT CFileSourceOutputPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total) return E_POINTER;
  *total = source_->Stream().GetLength(available);
  // A success code other than S_OK, returned even when the file no longer grows, so callers must
  // test with SUCCEEDED.
  return VFW_S_ESTIMATED;
}

// ---- CFileSourceFilter ----

CUnknown* CFileSourceFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  // Set in advance so that the path through the catch block already reports the failure.
  if (hr) *hr = E_OUTOFMEMORY;
  CFileSourceFilter* f = nullptr;
  try {
    f = new CFileSourceFilter(outer);
  } catch (...) {
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return f;
}

CFileSourceFilter::CFileSourceFilter(IUnknown* outer)
    : CBaseFilter("VELMORA File Source", outer, &lock_, CLSID_ShiftFileSource) {
  HRESULT hr = S_OK;
  type_.majortype = GUID_NULL;
  type_.subtype = GUID_NULL;
  queue_ = std::make_unique<CAsyncRequestQueue>(&stream_);
  pin_ = std::make_unique<CFileSourceOutputPin>(this, &lock_, &hr);
}

CFileSourceFilter::~CFileSourceFilter() {
  // The order matters: the pin calls into the queue, and the queue's worker reads from stream_, so
  // each goes before what it uses.
  pin_.reset();
  queue_.reset();  // flushes, stops and joins the worker
  stream_.Close();
}

HRESULT CFileSourceFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IFileSourceFilter::kIid)
    return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* CFileSourceFilter::GetPin(int n) {
  return n == 0 ? pin_.get() : nullptr;
}

HRESULT CFileSourceFilter::Load(const WCHAR* file, const AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock l(&lock_);
  std::string path;
  try {
    if (!pel::Utf16ToUtf8(file, path) || path.empty()) return E_FAIL;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  CMediaType type;
  if (mt) {
    type = *mt;
  } else {
    type.majortype = MEDIATYPE_Stream;
    type.subtype = GUID_NULL;
    type.SetSampleSize(1);
    type.SetTemporalCompression(FALSE);
  }
  // The stream kind from the first bytes: a pack start code, then the marker bits of the
  // pack header (01 for MPEG-2).
  {
    // The probe has its own descriptor, closed at the end of this block. A recognised pack header
    // overrides even the caller's subtype; a file shorter than five bytes leaves the type as it
    // was. A fifth byte of 0x44 gives 1 after the shift and so MPEG-2, while 0x21 gives 0 and so
    // MPEG-1.
    pel::CUniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    BYTE head[5] = {};
    if (probe && ::pread(probe.Get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA)
      type.subtype = (head[4] >> 6) == 1 ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG1System;
  }
  pel::CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    PEL_TRACE(shiftfile, "cannot open %s: errno %d", path.c_str(), errno);
    return E_FAIL;
  }
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Until Init succeeds, fd still owns the descriptor and closes it on this return.
  if (FAILED(stream_.Init(fd.Get(), path))) return E_FAIL;
  fd.Release();  // the stream's file owns it now
  // Name and type change only after the stream has opened, so a Load that fails earlier leaves
  // both as they were.
  name_ = file;
  hasName_ = true;
  type_ = type;
  return S_OK;
}

HRESULT CFileSourceFilter::GetCurFile(WCHAR** file, AM_MEDIA_TYPE* mt) {
  if (!file) return E_POINTER;
  CAutoLock l(&lock_);
  *file = nullptr;
  // Before the first successful Load the call still succeeds, with a null name. Otherwise the name
  // is a task memory copy that the caller must free.
  if (hasName_) {
    *file = CopyToTaskMem(name_);
    if (!*file) return E_OUTOFMEMORY;
  }
  if (mt) return CopyMediaType(mt, &type_);
  return S_OK;
}
