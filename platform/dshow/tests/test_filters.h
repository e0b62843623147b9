// Small filters for the runtime's tests and benchmark: a source of numbered samples
// (with seeking), a copying transform, an in-place filter, a recording renderer and a
// sink that holds the samples it receives.
#pragma once

#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/seeking.h"
#include "platform/dshow/source.h"
#include "platform/dshow/transform.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace testf {

inline constexpr GUID kSubtypeNumbers = FourccSubtype(MakeFourcc('N', 'U', 'M', 'S'));
inline constexpr REFERENCE_TIME kFrame = 400'000;  // 40 ms a sample

inline CMediaType NumbersType() {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&kSubtypeNumbers);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(4);
  return mt;
}

inline DWORD NumberOf(IMediaSample* s) {
  BYTE* p = nullptr;
  s->GetPointer(&p);
  DWORD v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

class CNumberSource;

// Numbers first..count-1 at kFrame intervals; seeking moves the first number.
class CNumberStream : public CSourceStream, public CSourceSeeking {
 public:
  CNumberStream(CNumberSource* filter, HRESULT* hr, DWORD count, LONG buffers);

  // Both bases are IUnknowns: the pin answers for both, counting on the filter.
  HRESULT QueryInterface(REFIID iid, void** object) override { return CSourceStream::QueryInterface(iid, object); }
  ULONG AddRef() override { return CSourceStream::AddRef(); }
  ULONG Release() override { return CSourceStream::Release(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
  }
  ULONG NonDelegatingAddRef() override { return CSourceStream::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CSourceStream::NonDelegatingRelease(); }

  HRESULT GetMediaType(CMediaType* mt) override {
    *mt = NumbersType();
    return S_OK;
  }
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max(req->cBuffers, buffers_), std::max<LONG>(req->cbBuffer, 4), 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cbBuffer >= 4 ? S_OK : E_FAIL;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    if (gate) gate->Wait(INFINITE);  // a held gate keeps the stream from starting
    const Segment seg = CurrentSegment();
    std::lock_guard l(m_);
    if (next_ >= count_ || static_cast<REFERENCE_TIME>(next_) * kFrame >= seg.stop) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, &next_, 4);
    s->SetActualDataLength(4);
    REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(next_) * kFrame - seg.start;
    REFERENCE_TIME t1 = t0 + kFrame;
    s->SetTime(&t0, &t1);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(discontinuity_);
    discontinuity_ = false;
    ++next_;
    ++delivered_;
    return S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    const Segment seg = CurrentSegment();
    return DeliverNewSegment(seg.start, seg.stop, seg.rate);
  }
  HRESULT OnThreadCreate() override {
    const Segment seg = CurrentSegment();
    std::lock_guard l(m_);
    next_ = static_cast<DWORD>(seg.start / kFrame);
    discontinuity_ = true;
    return S_OK;
  }

  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

  CAMEvent* gate = nullptr;  // manual reset; set before Stop
  int Delivered() {
    std::lock_guard l(m_);
    return delivered_;
  }

 private:
  struct Segment {
    REFERENCE_TIME start, stop;
    double rate;
  };
  // The positions SetPositions writes, read under the seeking lock.
  Segment CurrentSegment() {
    CAutoLock lock(CSourceSeeking::m_pLock);
    return Segment{m_rtStart, m_rtStop, m_dRateSeeking};
  }

  CCritSec seekLock_;  // the seeking positions; never held while waiting for the stream
  std::mutex m_;
  DWORD next_ = 0;
  DWORD count_;
  LONG buffers_;
  bool discontinuity_ = true;
  int delivered_ = 0;
};

class CNumberSource : public CSource {
 public:
  static CNumberSource* Create(DWORD count, LONG buffers = 2) {
    auto* f = new CNumberSource();
    HRESULT hr = S_OK;
    f->stream_ = new CNumberStream(f, &hr, count, buffers);
    f->NonDelegatingAddRef();
    return f;
  }
  CNumberStream* Stream() { return stream_; }
  IPin* Out() { return stream_; }

 private:
  CNumberSource() : CSource("number source", nullptr, GUID_NULL) {}
  CNumberStream* stream_ = nullptr;
};

inline CNumberStream::CNumberStream(CNumberSource* filter, HRESULT* hr, DWORD count, LONG buffers)
    : CSourceStream("numbers", hr, filter, u"Out"),
      CSourceSeeking("numbers seeking", nullptr, hr, &seekLock_),
      count_(count),
      buffers_(buffers) {
  m_rtDuration = static_cast<REFERENCE_TIME>(count) * kFrame;
  m_rtStop = m_rtDuration;
}

inline HRESULT CNumberStream::ChangeStart() {
  {
    const Segment seg = CurrentSegment();
    std::lock_guard l(m_);
    next_ = static_cast<DWORD>(seg.start / kFrame);
    discontinuity_ = true;
  }
  if (!ThreadExists()) return S_OK;
  // Restart the stream at the new position: flush downstream, park the thread, go on.
  DeliverBeginFlush();
  Stop();
  DeliverEndFlush();
  Run();
  return S_OK;
}

// Copies each sample, adding 1000 to the number.
class CAddTransform : public CTransformFilter {
 public:
  static CAddTransform* Create() {
    auto* f = new CAddTransform();
    f->NonDelegatingAddRef();
    return f;
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->subtype == kSubtypeNumbers ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return in->subtype == out->subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    if (pos < 0) return E_INVALIDARG;
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = NumbersType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    ALLOCATOR_PROPERTIES want{std::max<LONG>(req->cBuffers, 1), 4, 1, 0}, got{};
    return a->SetProperties(&want, &got);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    const DWORD v = NumberOf(in) + 1000;
    if (drop_ && v % 2) return S_FALSE;  // drop odd ones when asked to
    BYTE* p = nullptr;
    out->GetPointer(&p);
    std::memcpy(p, &v, 4);
    out->SetActualDataLength(4);
    return S_OK;
  }
  HRESULT AlterQuality(Quality q) override {
    ++qualityMessages_;
    return S_OK;
  }
  bool drop_ = false;
  std::atomic<int> qualityMessages_{0};
  IPin* In() { return InputPin(); }
  IPin* Out() { return OutputPin(); }

 private:
  CAddTransform() : CTransformFilter("add transform", nullptr, GUID_NULL) {}
};

// Doubles the number in place.
class CDoubleInPlace : public CTransInPlaceFilter {
 public:
  static CDoubleInPlace* Create() {
    auto* f = new CDoubleInPlace();
    f->NonDelegatingAddRef();
    return f;
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->subtype == kSubtypeNumbers ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    DWORD v = 0;
    std::memcpy(&v, p, 4);
    v *= 2;
    std::memcpy(p, &v, 4);
    return S_OK;
  }
  IPin* In() { return InputPin(); }
  IPin* Out() { return OutputPin(); }

 private:
  CDoubleInPlace() : CTransInPlaceFilter("double in place", nullptr, GUID_NULL) {}
};

struct Rendered {
  DWORD number;
  REFERENCE_TIME start;
  bool discontinuity;
  REFERENCE_TIME late;  // on the clock; 0 without
};

// Records what it draws.
class CRecordingRenderer : public CBaseVideoRenderer {
 public:
  static CRecordingRenderer* Create() {
    HRESULT hr = S_OK;
    auto* f = new CRecordingRenderer(&hr);
    f->NonDelegatingAddRef();
    return f;
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->subtype == kSubtypeNumbers ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    REFERENCE_TIME t0 = -1, t1 = -1;
    s->GetTime(&t0, &t1);
    std::lock_guard l(rm_);
    rendered_.push_back(Rendered{NumberOf(s), t0, s->IsDiscontinuity() == S_OK, 0});
    rcv_.notify_all();
    return S_OK;
  }
  void OnRendered(IMediaSample* s, REFERENCE_TIME late) override {
    {
      std::lock_guard l(rm_);
      if (!rendered_.empty()) rendered_.back().late = late;
    }
    CBaseVideoRenderer::OnRendered(s, late);
  }
  std::vector<Rendered> Taken() {
    std::lock_guard l(rm_);
    return rendered_;
  }
  std::vector<DWORD> Numbers() {
    std::lock_guard l(rm_);
    std::vector<DWORD> v;
    for (auto& r : rendered_) v.push_back(r.number);
    return v;
  }
  void Clear() {
    std::lock_guard l(rm_);
    rendered_.clear();
  }
  // Waits until n samples were drawn (false after the time-out).
  bool WaitRendered(size_t n, int ms = 20000) {
    std::unique_lock l(rm_);
    return rcv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return rendered_.size() >= n; });
  }
  IPin* In() { return InputPin(); }

 private:
  explicit CRecordingRenderer(HRESULT* hr) : CBaseVideoRenderer(GUID_NULL, "recording renderer", nullptr, hr) {}
  std::mutex rm_;
  std::condition_variable rcv_;
  std::vector<Rendered> rendered_;
};

// Keeps every sample it receives until told to let go (not even Stop releases them),
// and asks for `buffers` buffers.
class CHoldingSink : public CBaseFilter {
 public:
  static CHoldingSink* Create(LONG buffers) {
    auto* f = new CHoldingSink(buffers);
    f->NonDelegatingAddRef();
    return f;
  }
  ~CHoldingSink() override {
    ReleaseAll();
    delete pin_;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  IPin* In() { return pin_; }
  size_t Held() {
    std::lock_guard l(m_);
    return held_.size();
  }
  void ReleaseAll() {
    std::vector<IMediaSample*> v;
    {
      std::lock_guard l(m_);
      v.swap(held_);
    }
    for (auto* s : v) s->Release();
  }
  // Waits until n samples are held (false after the time-out).
  bool WaitHeld(size_t n, int ms = 20000) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return held_.size() >= n; });
  }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CHoldingSink* f, HRESULT* hr) : CBaseInputPin("holding input", f, &f->lock_, hr, u"In"), f_(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* p) override {
      *p = ALLOCATOR_PROPERTIES{f_->buffers_, 4, 1, 0};
      return S_OK;
    }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      s->AddRef();
      {
        std::lock_guard l(f_->m_);
        f_->held_.push_back(s);
      }
      f_->cv_.notify_all();
      return S_OK;
    }
    HRESULT EndOfStream() override {
      f_->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return S_OK;
    }
    CHoldingSink* f_;
  };
  explicit CHoldingSink(LONG buffers) : CBaseFilter("holding sink", nullptr, &lock_, GUID_NULL), buffers_(buffers) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  CCritSec lock_;
  LONG buffers_;
  Pin* pin_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<IMediaSample*> held_;
};

// Waits for one event of the code given, skipping others (false on time-out).
inline bool WaitEvent(IMediaEventEx* events, LONG want, LONG_PTR* p1 = nullptr, int ms = 20000) {
  for (;;) {
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (events->GetEvent(&code, &a, &b, ms) != S_OK) return false;
    if (code == want) {
      if (p1) *p1 = a;
      return true;
    }
  }
}

// The interface I of an object, or null.
template <typename I, typename From>
CComPtr<I> Query(From* from) {
  return CComPtr<I>::From(from);
}

// A filter's pin by index (no reference of its own: the filter keeps the pin), or null.
inline IPin* PinAt(IBaseFilter* f, int index) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  e->Skip(static_cast<ULONG>(index));
  IPin* p = nullptr;
  ULONG got = 0;
  if (e->Next(1, &p, &got) != S_OK) return nullptr;
  p->Release();
  return p;
}

}  // namespace testf
