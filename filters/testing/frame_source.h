// A push source for the filter tests: each output pin delivers a list of prepared frames
// (bytes, times, sync flag) with the media type given, then ends its stream.
#pragma once

#include "platform/dshow/graph.h"
#include "platform/dshow/source.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace ftest {

struct Frame {
  std::vector<BYTE> data;
  std::optional<REFERENCE_TIME> start;  // no times when empty
  REFERENCE_TIME stop = 0;
  bool sync = true;
};

class CFrameStream : public CSourceStream {
 public:
  CFrameStream(CSource* filter, HRESULT* hr, const WCHAR* name, const CMediaType& mt, std::vector<Frame> frames)
      : CSourceStream("frame stream", hr, filter, name),
        mt_(mt),
        frames_(std::move(frames)) {}

  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = mt_;
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    LONG largest = 16;
    for (const Frame& f : frames_) largest = std::max<LONG>(largest, static_cast<LONG>(f.data.size()));
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 4), std::max(req->cbBuffer, largest), 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cbBuffer >= largest ? S_OK : E_FAIL;
  }
  HRESULT OnThreadCreate() override {
    std::lock_guard l(m_);
    next_ = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    std::lock_guard l(m_);
    if (next_ >= frames_.size()) return S_FALSE;
    const Frame& f = frames_[next_++];
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!f.data.empty()) std::memcpy(p, f.data.data(), f.data.size());
    s->SetActualDataLength(static_cast<LONG>(f.data.size()));
    if (f.start) {
      REFERENCE_TIME t0 = *f.start, t1 = f.stop;
      s->SetTime(&t0, &t1);
    } else {
      s->SetTime(nullptr, nullptr);
    }
    s->SetSyncPoint(f.sync ? TRUE : FALSE);
    return S_OK;
  }

 private:
  std::mutex m_;
  CMediaType mt_;
  std::vector<Frame> frames_;
  size_t next_ = 0;
};

class CFrameSource : public CSource {
 public:
  // One reference for the caller.
  static CFrameSource* Create() {
    auto* f = new CFrameSource();
    f->NonDelegatingAddRef();
    return f;
  }
  // A new pin (the filter owns it).
  IPin* AddStream(const WCHAR* name, const CMediaType& mt, std::vector<Frame> frames) {
    HRESULT hr = S_OK;
    auto* s = new CFrameStream(this, &hr, name, mt, std::move(frames));
    return s;
  }

 private:
  CFrameSource() : CSource("frame source", nullptr, GUID_NULL) {}
};

// Waits for one event of the code given, skipping others (false on time-out).
inline bool WaitEvent(IMediaEventEx* events, LONG want, int ms = 20000) {
  for (;;) {
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (events->GetEvent(&code, &a, &b, ms) != S_OK) return false;
    if (code == want) return true;
  }
}

}  // namespace ftest
