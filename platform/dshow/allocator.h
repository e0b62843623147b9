// Media samples and allocators: CMediaSample (a buffer with times and flags that goes
// back to its allocator on its last Release), CBaseAllocator (properties, commit and
// decommit, a blocking GetBuffer) and CMemAllocator (one block of memory cut into
// buffers). A derived allocator may hand out samples over outside memory: it makes its
// samples itself, overrides ReleaseBuffer, and gives Free nothing to do.
#pragma once

#include "platform/dshow/base.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class CBaseAllocator;

inline constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x1;
inline constexpr DWORD AM_SAMPLE_PREROLL = 0x2;
inline constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x4;
inline constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x8;
inline constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
inline constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
inline constexpr DWORD AM_SAMPLE_MEDIATIMEVALID = 0x200;  // this runtime's own bit

class CMediaSample : public IMediaSample {
 public:
  // allocator: where the last Release sends the sample (not referenced by the sample).
  CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* hr, BYTE* buffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT SetPointer(BYTE* buffer, LONG length);
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return cbBuffer_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override { return (flags_ & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, sync); }
  HRESULT IsPreroll() override { return (flags_ & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override { return SetFlag(AM_SAMPLE_PREROLL, preroll); }
  LONG GetActualDataLength() override { return lActual_; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override { return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL d) override { return SetFlag(AM_SAMPLE_DATADISCONTINUITY, d); }
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  // Clears times, flags, length and media type (done when the allocator hands it out).
  void ResetProperties();
  CBaseAllocator* Allocator() const { return allocator_; }

 private:
  friend class CBaseAllocator;
  HRESULT SetFlag(DWORD flag, BOOL on);

  CBaseAllocator* allocator_;
  std::atomic<LONG> refs_{0};
  BYTE* buffer_;
  LONG cbBuffer_;
  LONG lActual_ = 0;
  DWORD flags_ = 0;
  REFERENCE_TIME start_ = 0, end_ = 0;
  LONGLONG mediaStart_ = 0, mediaEnd_ = 0;
  AM_MEDIA_TYPE* mediaType_ = nullptr;
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  // event / releaseCallback: accepted for the usual signature; waiting for a free
  // buffer never needs an event of the caller's here, and no callback is made.
  CBaseAllocator(const char* name, IUnknown* outer, HRESULT* hr, BOOL event = TRUE, BOOL releaseCallback = FALSE);
  ~CBaseAllocator() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  // Called by a sample's last Release: back onto the free list.
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  bool IsCommitted();
  // Samples handed out and not yet returned.
  LONG Outstanding();

 protected:
  // Makes the samples (after Commit); the base checks that the properties are set.
  virtual HRESULT Alloc();
  // Frees the samples' memory once every sample is back after a Decommit.
  virtual void Free() = 0;
  // Adds a made sample to the free list (for Alloc of a derived class).
  void AddFree(CMediaSample* sample);
  // Deletes every sample on the free list.
  void DeleteFreeSamples();

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<CMediaSample*> free_;
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  LONG m_lAllocated = 0;  // samples made
  bool m_bChanged = false;
  bool m_bCommitted = false;
  bool m_bDecommitInProgress = false;

 private:
  void FreeIfIdleLocked(std::unique_lock<std::mutex>& l);
};

// True once the allocator has been decommitted: a filter that stops decommits the buffers
// it fills before it waits for its streaming threads, so a filter downstream that waits
// for something else in one of those threads can tell that it should stop waiting. A
// buffer the probe gets is given back at once.
bool IsDecommitted(IMemAllocator* allocator);

// Allocates count buffers of size + prefix bytes, each start aligned.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* name, IUnknown* outer, HRESULT* hr);
  ~CMemAllocator() override;
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  static CMemAllocator* Create();  // one reference

 protected:
  HRESULT Alloc() override;
  void Free() override;

 private:
  void ReallyFree();
  BYTE* memory_ = nullptr;
};
