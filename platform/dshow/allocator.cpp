/*
 * Hands out media buffers from a pool and takes them back when their last reference goes.
 * SetProperties records the layout, Commit builds the samples through Alloc, GetBuffer pops one
 * from the free list or waits, and a sample's last Release returns it through ReleaseBuffer.
 * Decommit stops new hand-outs at once, but Free runs only when every sample is back. The mutex m_
 * guards the list, the counts and the state flags; it is not recursive, so Alloc, Free and Release
 * are called without it.
 */
#include "platform/dshow/allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

// A negative length leaves the sample without a buffer and reports the error through hr. The
// reference count starts at 0; GetBuffer sets it to 1 at each hand-out.
CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, HRESULT* hr, BYTE* buffer, LONG length)
    : allocator_(allocator), buffer_(buffer), cbBuffer_(length), lActual_(length) {
  if (length < 0) {
    buffer_ = nullptr;
    cbBuffer_ = 0;
    if (hr) *hr = VFW_E_BUFFER_OVERFLOW;
  }
}

CMediaSample::~CMediaSample() { DeleteMediaType(mediaType_); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IMediaSample::kIid) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CMediaSample::Release() {
  const LONG left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    // Media type and flags go with the last reference; the memory goes back.
    DeleteMediaType(std::exchange(mediaType_, nullptr));
    flags_ &= ~AM_SAMPLE_TYPECHANGED;
    if (allocator_) {
      allocator_->ReleaseBuffer(this);
    } else {
      // Without an allocator the sample deletes itself, but not the buffer, which it does not own.
      delete this;
    }
  }
  // The count comes from a local because the sample may by now be deleted or already handed to
  // another caller.
  return static_cast<ULONG>(left);
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  buffer_ = buffer;
  cbBuffer_ = length;
  lActual_ = length;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

// With a start of 500 and no stop, the end is 501 and the result is VFW_S_NO_STOP_TIME, a success
// code that FAILED does not catch.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (!start || !end) return E_POINTER;
  *start = start_;
  if (flags_ & AM_SAMPLE_STOPVALID) {
    *end = end_;
    return S_OK;
  }
  // Only a start: the stop is one unit later.
  *end = start_ + 1;
  return VFW_S_NO_STOP_TIME;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start) {
    flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  start_ = *start;
  flags_ |= AM_SAMPLE_TIMEVALID;
  if (end) {
    end_ = *end;
    flags_ |= AM_SAMPLE_STOPVALID;
  } else {
    // Without this, GetTime would pair the new start with the stop of an earlier call.
    flags_ &= ~AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > cbBuffer_) return VFW_E_BUFFER_OVERFLOW;
  lActual_ = length;
  return S_OK;
}

// S_FALSE with a null type means the format has not changed. On S_OK the caller owns the copy and
// must delete it.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (!(flags_ & AM_SAMPLE_TYPECHANGED) || !mediaType_) return S_FALSE;
  *type = CreateMediaType(mediaType_);
  return *type ? S_OK : E_OUTOFMEMORY;
}

// The old type goes first, so if the copy fails the sample has no type and GetMediaType returns
// S_FALSE.
HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  DeleteMediaType(std::exchange(mediaType_, nullptr));
  flags_ &= ~AM_SAMPLE_TYPECHANGED;
  if (!type) return S_OK;
  mediaType_ = CreateMediaType(type);
  if (!mediaType_) return E_OUTOFMEMORY;
  flags_ |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!(flags_ & AM_SAMPLE_MEDIATIMEVALID)) return VFW_E_MEDIA_TIME_NOT_SET;
  if (!start || !end) return E_POINTER;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    flags_ &= ~AM_SAMPLE_MEDIATIMEVALID;
    return S_OK;
  }
  // Unlike SetTime, a start needs an end here; a null end leaves the old times in place.
  if (!end) return E_POINTER;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  flags_ |= AM_SAMPLE_MEDIATIMEVALID;
  return S_OK;
}

HRESULT CMediaSample::SetFlag(DWORD flag, BOOL on) {
  if (on) flags_ |= flag; else flags_ &= ~flag;
  return S_OK;
}

void CMediaSample::ResetProperties() {
  flags_ = 0;
  // The length restarts at the full buffer size, not at 0, so whoever fills less must call
  // SetActualDataLength.
  lActual_ = cbBuffer_;
  start_ = end_ = mediaStart_ = mediaEnd_ = 0;
  DeleteMediaType(std::exchange(mediaType_, nullptr));
}

CBaseAllocator::CBaseAllocator(const char* name, IUnknown* outer, HRESULT*, BOOL, BOOL) : CUnknown(name, outer) {}

CBaseAllocator::~CBaseAllocator() {
  // Derived destructors free their memory; samples still on the list go here.
  DeleteFreeSamples();
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMemAllocator::kIid) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Refused while committed or while a sample is out, because samples in use still have the old
// layout. The values are only recorded here; the next Commit makes the samples.
HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard l(m_);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != static_cast<LONG>(free_.size())) return VFW_E_BUFFERS_OUTSTANDING;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  const LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
  // is refused.
  if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
  m_lCount = request->cBuffers;
  m_lSize = request->cbBuffer;
  m_lAlignment = align;
  m_lPrefix = request->cbPrefix;
  m_bChanged = true;
  *actual = ALLOCATOR_PROPERTIES{m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard l(m_);
  *props = ALLOCATOR_PROPERTIES{m_lCount, m_lSize, m_lAlignment, m_lPrefix};
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  {
    std::lock_guard l(m_);
    if (m_bCommitted) return S_OK;
    // This cancels a pending free: samples still out from before the decommit simply return to the
    // pool.
    m_bDecommitInProgress = false;
    if (m_lAllocated > 0 && !m_bChanged) {
      // The old samples are still there (a decommit waited for them): reuse them.
      m_bCommitted = true;
      return S_OK;
    }
  }
  // Alloc locks m_ itself, so it runs outside the lock. If it fails, the allocator stays
  // uncommitted.
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  std::lock_guard l(m_);
  m_bCommitted = true;
  m_bChanged = false;
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  std::lock_guard l(m_);
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  std::unique_lock l(m_);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = false;
  m_bDecommitInProgress = true;
  cv_.notify_all();  // waiters in GetBuffer give up
  // If samples are still out, the flag stays set and the last ReleaseBuffer does the freeing.
  FreeIfIdleLocked(l);
  return S_OK;
}

// The caller holds l. With 4 samples made and 3 on the list nothing happens; the fourth return
// triggers Free. The flag is cleared before unlocking so that no other thread calls Free for the
// same decommit. State guarded by m_ may have changed when this returns.
void CBaseAllocator::FreeIfIdleLocked(std::unique_lock<std::mutex>& l) {
  if (m_bDecommitInProgress && static_cast<LONG>(free_.size()) == m_lAllocated) {
    m_bDecommitInProgress = false;
    l.unlock();
    Free();
    l.lock();
  }
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s = nullptr;
  {
    std::unique_lock l(m_);
    // Each wake-up checks again, since Decommit may have caused it or another thread may have
    // taken the sample. The commit test comes first because idle samples can stay on the list
    // after a decommit.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!free_.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      cv_.wait(l);
    }
    s = free_.back();
    free_.pop_back();
  }
  s->ResetProperties();
  s->refs_ = 1;
  AddRef();  // the allocator lives while one of its samples is out
  *sample = s;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    std::unique_lock l(m_);
    free_.push_back(static_cast<CMediaSample*>(sample));
    cv_.notify_one();
    FreeIfIdleLocked(l);
  }
  // This drops the reference taken in GetBuffer. It may be the last one and destroy the allocator,
  // m_ included, so the lock must be gone by then.
  Release();
  return S_OK;
}

bool CBaseAllocator::IsCommitted() {
  std::lock_guard l(m_);
  return m_bCommitted;
}

LONG CBaseAllocator::Outstanding() {
  std::lock_guard l(m_);
  return m_lAllocated - static_cast<LONG>(free_.size());
}

void CBaseAllocator::AddFree(CMediaSample* sample) {
  std::lock_guard l(m_);
  free_.push_back(sample);
  ++m_lAllocated;
}

void CBaseAllocator::DeleteFreeSamples() {
  std::vector<CMediaSample*> samples;
  {
    std::lock_guard l(m_);
    samples.swap(free_);
    // Lowering the count by the number removed leaves Outstanding unchanged.
    m_lAllocated -= static_cast<LONG>(samples.size());
  }
  for (CMediaSample* s : samples) delete s;
}

CMemAllocator::CMemAllocator(const char* name, IUnknown* outer, HRESULT* hr) : CBaseAllocator(name, outer, hr) {}

// Decommit is called here because Free is pure virtual in the base, whose destructor could not
// reach this class's version. ReallyFree must follow, as Free keeps the memory.
CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CMemAllocator* CMemAllocator::Create() {
  HRESULT hr = S_OK;
  auto* a = new CMemAllocator("memory allocator", nullptr, &hr);
  a->NonDelegatingAddRef();
  return a;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  ALLOCATOR_PROPERTIES r = *request;
  if (r.cbAlign == 0) r.cbAlign = 1;
  if (r.cbAlign > 0 && (r.cbAlign & (r.cbAlign - 1)) == 0) {
    // Each buffer with its prefix takes a whole number of alignment units.
    const LONGLONG unit = static_cast<LONGLONG>(r.cbBuffer) + r.cbPrefix;
    // For 1000 bytes, a prefix of 4 and alignment 16, the unit of 1004 grows to 1008 and the
    // buffer to 1004. The caller sees the larger size in actual.
    const LONGLONG rounded = (unit + r.cbAlign - 1) / r.cbAlign * r.cbAlign;
    if (rounded > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;
    r.cbBuffer = static_cast<LONG>(rounded - r.cbPrefix);
  }
  return CBaseAllocator::SetProperties(&r, actual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  LONG count, size, align, prefix;
  {
    std::lock_guard l(m_);
    count = m_lCount;
    size = m_lSize;
    align = m_lAlignment;
    prefix = m_lPrefix;
  }
  // Samples and memory of an earlier layout go first, or the free list would mix old and new
  // buffers.
  ReallyFree();
  const LONGLONG unit = static_cast<LONGLONG>(size) + prefix;
  const LONGLONG total = unit * count;
  if (total > (1ll << 31)) return E_OUTOFMEMORY;
  // aligned_alloc wants a size that is a multiple of the alignment.
  const LONGLONG boundary = align < 16 ? 16 : align;
  // A total of 3000 bytes with a boundary of 16 becomes 3008.
  const LONGLONG bytes = std::max<LONGLONG>(boundary, (total + boundary - 1) / boundary * boundary);
  memory_ = static_cast<BYTE*>(std::aligned_alloc(static_cast<size_t>(boundary), static_cast<size_t>(bytes)));
  if (!memory_) return E_OUTOFMEMORY;
  for (LONG i = 0; i < count; ++i) {
    HRESULT shr = S_OK;
    // The prefix lies just before the pointer handed out. With size 1004 and prefix 4, sample 2
    // points at byte 2 * 1008 + 4 = 2020.
    auto* s = new CMediaSample("memory sample", this, &shr, memory_ + i * unit + prefix, size);
    AddFree(s);
  }
  return S_OK;
}

void CMemAllocator::Free() {
  // The memory stays for the next Commit; the destructor or a change of properties frees it.
}

// The samples point into memory_, so they are deleted before it. No sample may be out when this
// runs.
void CMemAllocator::ReallyFree() {
  DeleteFreeSamples();
  std::free(memory_);
  memory_ = nullptr;
}

// Also true for an allocator that was never committed. When all buffers are out, GetBuffer returns
// VFW_E_TIMEOUT instead, which counts as still committed.
bool IsDecommitted(IMemAllocator* allocator) {
  IMediaSample* probe = nullptr;
  const HRESULT hr = allocator->GetBuffer(&probe, nullptr, nullptr, AM_GBF_NOWAIT);
  if (probe) probe->Release();
  return hr == VFW_E_NOT_COMMITTED;
}
