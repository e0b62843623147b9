// The splitter's input ring: a memory allocator whose buffers lie back to back in one
// block and are handed out strictly in address order, so that the bytes read and not yet
// parsed (the pending bytes) always form one contiguous stretch of memory that the
// parser walks in place. A buffer stays out of the free list while any of its bytes is
// pending; output samples that point into a buffer hold it with a reference of their own.
// When the pending bytes cannot be continued by the next buffer (at the ring's end, or
// after a buffer that came back short), they are moved once so that they end where the
// next buffer begins.
#pragma once

#include "platform/dshow/allocator.h"

#include <functional>
#include <vector>

namespace MPEG {

class CSequentialAllocator final : public CMemAllocator {
 public:
  // A new allocator with one reference, or null with *hr set.
  static CSequentialAllocator* Create(HRESULT* hr);
  ~CSequentialAllocator() override;

  // The buffers must be contiguous: any prefix asked for is dropped.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  // The buffer at the next pointer, waiting while it is still out. Times and flags are
  // ignored.
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;

  // Adds a filled buffer's bytes to the pending ones (the ring holds a reference while any
  // of them is pending). Buffers must come in the order GetBuffer handed them out.
  void Append(IMediaSample* sample);
  // The first pending byte, and how many are pending.
  BYTE* GetData(LONG* length);
  // Consumes n pending bytes. A failure comes only from moving the rest (the allocator was
  // decommitted while it waited for the ring's first buffers): VFW_E_WRONG_STATE.
  HRESULT Consume(LONG n);
  HRESULT ConsumeAll();
  // The buffer sample that holds the address (not referenced), or null.
  IMediaSample* SampleAt(const BYTE* address);
  LONG Pending();
  // Called (without the allocator's lock) before GetBuffer waits for a buffer that is
  // still out, once per wait: the filter sends what its queues hold, so that no buffer is
  // waited for under samples that nobody delivers. Set before the ring is committed.
  void SetWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }

 protected:
  HRESULT Alloc() override;

 private:
  CSequentialAllocator(HRESULT* hr);
  size_t IndexOf(const BYTE* address) const { return static_cast<size_t>(address - base_) / static_cast<size_t>(size_); }
  // Drops the ring's references on buffers that hold no pending byte any more; the
  // samples to release are returned (released outside the lock).
  void CollectUnheldLocked(std::vector<IMediaSample*>& release);
  // Takes a reference on every buffer of the pending range that has none from the ring.
  void HoldPendingLocked();
  // Moves the pending bytes so that they end at the next pointer.
  HRESULT Relocate();

  std::vector<IMediaSample*> table_;  // one per buffer, by index
  std::vector<bool> held_;            // the ring holds a reference on the buffer
  BYTE* base_ = nullptr;
  BYTE* end_ = nullptr;
  BYTE* next_ = nullptr;
  BYTE* read_ = nullptr;
  LONG size_ = 0;
  LONG pending_ = 0;
  std::function<void()> waitHook_;
};

}  // namespace MPEG
