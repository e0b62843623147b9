#include "muxlab/splitter/sequential_allocator.h"

#include <algorithm>
#include <cstring>

namespace MPEG {

CSequentialAllocator::CSequentialAllocator(HRESULT* hr) : CMemAllocator("CSequential Allocator", nullptr, hr) {}

CSequentialAllocator::~CSequentialAllocator() = default;

CSequentialAllocator* CSequentialAllocator::Create(HRESULT* hr) {
  return NewReferenced<CSequentialAllocator>(hr, [](HRESULT* h) { return new CSequentialAllocator(h); });
}

HRESULT CSequentialAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  ALLOCATOR_PROPERTIES r = *request;
  r.cbPrefix = 0;
  return CMemAllocator::SetProperties(&r, actual);
}

HRESULT CSequentialAllocator::Alloc() {
  HRESULT hr = CMemAllocator::Alloc();
  if (FAILED(hr)) return hr;
  std::lock_guard l(m_);
  try {
    table_.assign(free_.size(), nullptr);
    held_.assign(free_.size(), false);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  size_ = m_lSize;
  base_ = nullptr;
  for (CMediaSample* s : free_) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!base_ || p < base_) base_ = p;
  }
  for (CMediaSample* s : free_) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    table_[IndexOf(p)] = s;
  }
  end_ = base_ + static_cast<size_t>(size_) * free_.size();
  next_ = read_ = base_;
  pending_ = 0;
  return S_OK;
}

HRESULT CSequentialAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s = nullptr;
  bool hooked = false;
  {
    std::unique_lock l(m_);
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      const auto it = std::find_if(free_.begin(), free_.end(), [&](CMediaSample* c) {
        BYTE* p = nullptr;
        c->GetPointer(&p);
        return p == next_;
      });
      if (it != free_.end()) {
        s = *it;
        free_.erase(it);
        break;
      }
      if (waitHook_ && !hooked) {
        // Before waiting, whatever still holds buffers without being on its way goes.
        hooked = true;
        l.unlock();
        waitHook_();
        l.lock();
        continue;
      }
      // Not back yet: let any other waiter look at what is free, and wait for a release.
      if (!free_.empty()) cv_.notify_all();
      cv_.wait(l);
    }
    if (pending_ == 0) read_ = next_;
    next_ += size_;
    if (next_ >= end_) next_ = base_;
  }
  s->ResetProperties();
  s->AddRef();
  AddRef();  // the allocator lives while one of its samples is out
  *sample = s;
  return S_OK;
}

void CSequentialAllocator::Append(IMediaSample* sample) {
  if (!sample) return;
  const LONG n = sample->GetActualDataLength();
  if (n <= 0) return;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::lock_guard l(m_);
  if (!base_ || p < base_ || p >= end_) return;
  const size_t i = IndexOf(p);
  if (!held_[i]) {
    sample->AddRef();
    held_[i] = true;
  }
  if (pending_ == 0) read_ = p;
  pending_ += n;
}

BYTE* CSequentialAllocator::GetData(LONG* length) {
  std::lock_guard l(m_);
  if (length) *length = pending_;
  return read_;
}

LONG CSequentialAllocator::Pending() {
  std::lock_guard l(m_);
  return pending_;
}

IMediaSample* CSequentialAllocator::SampleAt(const BYTE* address) {
  std::lock_guard l(m_);
  if (!base_ || address < base_ || address >= end_) return nullptr;
  return table_[IndexOf(address)];
}

void CSequentialAllocator::CollectUnheldLocked(std::vector<IMediaSample*>& release) {
  for (size_t i = 0; i < held_.size(); ++i) {
    if (!held_[i]) continue;
    const BYTE* b = base_ + i * static_cast<size_t>(size_);
    const bool pending = pending_ > 0 && read_ < b + size_ && read_ + pending_ > b;
    if (pending) continue;
    held_[i] = false;
    release.push_back(table_[i]);
  }
}

void CSequentialAllocator::HoldPendingLocked() {
  if (pending_ <= 0) return;
  const size_t first = IndexOf(read_), last = IndexOf(read_ + pending_ - 1);
  for (size_t i = first; i <= last && i < held_.size(); ++i) {
    if (held_[i]) continue;
    // Only the buffer being appended can lack the ring's reference here, and its filler
    // still holds it: the sample is referenced, never on the free list.
    table_[i]->AddRef();
    held_[i] = true;
  }
}

HRESULT CSequentialAllocator::Consume(LONG n) {
  std::vector<IMediaSample*> release;
  {
    std::lock_guard l(m_);
    n = std::clamp<LONG>(n, 0, pending_);
    read_ += n;
    pending_ -= n;
    CollectUnheldLocked(release);
  }
  for (IMediaSample* s : release) s->Release();
  return Relocate();
}

HRESULT CSequentialAllocator::ConsumeAll() {
  std::vector<IMediaSample*> release;
  {
    std::lock_guard l(m_);
    read_ += pending_;
    pending_ = 0;
    CollectUnheldLocked(release);
  }
  for (IMediaSample* s : release) s->Release();
  return S_OK;
}

HRESULT CSequentialAllocator::Relocate() {
  std::vector<IMediaSample*> release;
  LONG buffers = 0, count = 0;
  {
    std::lock_guard l(m_);
    if (pending_ == 0 || read_ + pending_ == next_) return S_OK;
    if (next_ != base_) {
      // A short buffer left a gap before the next one: close it by moving the pending
      // bytes up. They and the gap lie in buffers the ring holds (or the one just
      // appended), and no output sample points at bytes that are still pending.
      BYTE* dest = next_ - pending_;
      std::memmove(dest, read_, static_cast<size_t>(pending_));
      read_ = dest;
      HoldPendingLocked();
      CollectUnheldLocked(release);
    } else {
      buffers = (pending_ + size_ - 1) / size_;
      count = static_cast<LONG>(table_.size());
    }
  }
  for (IMediaSample* s : release) s->Release();
  if (buffers == 0) return S_OK;
  if (buffers * 2 > count) {
    // More pending than half the ring: it could never be moved to the ring's start
    // without waiting for itself. Only damaged data gets here; it is dropped.
    return ConsumeAll();
  }
  // At the ring's end: the pending bytes move to end exactly where the buffer after the
  // first `buffers` of the ring begins, which is the next one to be filled.
  std::vector<IMediaSample*> taken;
  for (LONG i = 0; i < buffers; ++i) {
    IMediaSample* s = nullptr;
    const HRESULT hr = GetBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      for (IMediaSample* t : taken) t->Release();
      return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
    }
    taken.push_back(s);
  }
  {
    std::lock_guard l(m_);
    BYTE* dest = base_ + static_cast<size_t>(buffers) * static_cast<size_t>(size_) - pending_;
    std::memmove(dest, read_, static_cast<size_t>(pending_));
    read_ = dest;
    for (LONG i = 0; i < buffers; ++i) held_[static_cast<size_t>(i)] = true;  // GetBuffer's references
    CollectUnheldLocked(release);
  }
  for (IMediaSample* s : release) s->Release();
  return S_OK;
}

}  // namespace MPEG
