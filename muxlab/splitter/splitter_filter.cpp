#include "muxlab/splitter/splitter_filter.h"

#include "muxlab/muxlab_guids.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/system_filters.h"
#include "platform/win/trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

PEL_TRACE_CHANNEL(muxlab);

namespace MPEG {

namespace {

constexpr LONG kOutputBuffers = 8;
constexpr LONG kOutputBufferSize = 65536;
constexpr LONG kQueueBatch = 50;
// Input buffers a queued sample may wait for its batch before the queue is told to send
// it anyway; whenever the pull is about to wait for a ring buffer everything goes at once.
constexpr ULONGLONG kSendAge = 3;
std::atomic<LONG> gLiveFilters{0};

std::u16string ToU16(const std::wstring& w) {
  std::u16string s;
  for (wchar_t c : w) s += static_cast<char16_t>(c);
  return s;
}

// The elementary kinds: which system streams a type may be carried in.
enum class Kind { None, Mpeg1, Mpeg2, Shared };

bool IsMpeg1Audio(const CMediaType& mt) {
  if (mt.majortype == MEDIATYPE_Stream && mt.subtype == MEDIASUBTYPE_MPEG1Audio)
    return mt.formattype == FORMAT_WaveFormatEx || mt.formattype == FORMAT_None || mt.formattype == GUID_NULL;
  return mt.majortype == MEDIATYPE_Audio &&
         (mt.subtype == MEDIASUBTYPE_MPEG1Payload || mt.subtype == MEDIASUBTYPE_MPEG1AudioPayload) &&
         mt.formattype == FORMAT_WaveFormatEx;
}

Kind ElementaryKind(const CMediaType& mt) {
  if (mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_MPEG1Payload && mt.formattype == FORMAT_MPEGVideo)
    return Kind::Mpeg1;
  const bool mpeg2Video =
      mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO &&
      ((mt.majortype == MEDIATYPE_Stream && (mt.formattype == FORMAT_None || mt.formattype == GUID_NULL)) ||
       (mt.majortype == MEDIATYPE_Video && mt.formattype == FORMAT_MPEG2Video));
  if (mpeg2Video) return Kind::Mpeg2;
  if (IsMpeg1Audio(mt)) return Kind::Shared;
  if (mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_MPEG2_AUDIO && mt.formattype == FORMAT_WaveFormatEx)
    return Kind::Mpeg2;
  return Kind::None;
}

bool KindFitsSystem(Kind k, int system) {
  if (k == Kind::Shared) return system == 1 || system == 2;
  if (k == Kind::Mpeg1) return system == 1;
  if (k == Kind::Mpeg2) return system == 2;
  return false;
}

bool SameType(const CMediaType& a, const CMediaType& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

}  // namespace

// ---- CAsyncReaderByteSource ----

CAsyncReaderByteSource::CAsyncReaderByteSource(IAsyncReader* reader) : reader_(reader) { reader_->AddRef(); }
CAsyncReaderByteSource::~CAsyncReaderByteSource() { reader_->Release(); }

HRESULT CAsyncReaderByteSource::Length(LONGLONG* total) {
  LONGLONG available = 0;
  HRESULT hr = reader_->Length(total, &available);
  if (FAILED(hr)) return hr;
  // A source still being written serves what is there now.
  if (available >= 0 && available < *total) *total = available;
  return S_OK;
}

HRESULT CAsyncReaderByteSource::SyncRead(LONGLONG pos, LONG n, BYTE* buffer) {
  if (n < 0 || pos < 0) return E_INVALIDARG;
  LONGLONG total = 0;
  HRESULT hr = Length(&total);
  if (FAILED(hr)) return hr;
  LONG want = n;
  if (pos >= total) want = 0;
  else if (total - pos < n) want = static_cast<LONG>(total - pos);
  if (want > 0) {
    hr = reader_->SyncRead(pos, want, buffer);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return S_FALSE;
  }
  if (want < n) {
    std::memset(buffer + want, 0, static_cast<size_t>(n - want));
    return S_FALSE;
  }
  return S_OK;
}

// ---- CSplitterPull ----

HRESULT CSplitterPull::Receive(IMediaSample* sample) { return pin_->Receive(sample); }
HRESULT CSplitterPull::EndOfStream() { return pin_->EndOfStream(); }
HRESULT CSplitterPull::BeginFlush() { return pin_->BeginFlush(); }
HRESULT CSplitterPull::EndFlush() { return pin_->EndFlush(); }

void CSplitterPull::OnError(HRESULT hr) {
  if (hr == VFW_E_WRONG_STATE) return;
  pin_->Filter()->NotifyEvent(EC_ERRORABORT, hr, 0);
  pin_->EndOfStream();
}

void CSplitterPull::BeforeRead() {
  grew_ = false;
  if (!m_pReader) return;
  LONGLONG total = 0, available = 0;
  if (FAILED(m_pReader->Length(&total, &available))) return;
  if (available >= 0 && available < total) total = available;
  const REFERENCE_TIME length = total * UNITS;
  if (length != m_tDuration) {
    m_tDuration = length;
    m_tStop = length;
    grew_ = true;
  }
}

// A source that only estimates its length (a file that is still being written) is waited
// for at its end: the stream goes on once it has grown and ends when it has not grown for
// kGrowthWaitMs. A command for the thread ends the wait at once.
bool CSplitterPull::WaitForMore() {
  if (!m_pReader) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGrowthWaitMs);
  for (;;) {
    if (CheckRequest(nullptr)) return true;
    LONGLONG total = 0, available = 0;
    const HRESULT hr = m_pReader->Length(&total, &available);
    if (hr != VFW_S_ESTIMATED) return false;
    if (available >= 0 && available < total) total = available;
    if (total * UNITS > m_tStop) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void CSplitterPull::StoreRange(REFERENCE_TIME start, REFERENCE_TIME stop) {
  m_tStart = start;
  m_tStop = stop;
}

// ---- CMpegSplitterInputPin ----

CMpegSplitterInputPin::CMpegSplitterInputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBaseInputPin("splitter input", filter, lock, hr, u"Input"), filter_(filter), pull_(this) {}

CMpegSplitterInputPin::~CMpegSplitterInputPin() {
  pull_.Disconnect();
  if (ring_) {
    ring_->ConsumeAll();
    ring_->Release();
  }
}

HRESULT CMpegSplitterInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMemInputPin::kIid) {
    if (!object) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMpegSplitterInputPin::GetMediaType(int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  *mt = CMediaType(MEDIATYPE_Stream);
  mt->SetSubtype(position == 0 ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM);
  mt->SetFormatType(&GUID_NULL);
  return S_OK;
}

HRESULT CMpegSplitterInputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  bool offered = false;
  for (int i = 0; i < 2; ++i) {
    CMediaType o;
    GetMediaType(i, &o);
    if (SameType(*mt, o)) offered = true;
  }
  if (!offered) return VFW_E_TYPE_NOT_ACCEPTED;
  const int kind = SystemKindOf(*mt);
  if (m_mt.IsValid() && SystemKindOf(m_mt) != 0 && SystemKindOf(m_mt) != kind) return VFW_E_TYPE_NOT_ACCEPTED;
  if (filter_->AnyOutputConnected() && !filter_->OutputsFit(kind)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMpegSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  if (ring_) {
    pull_.Disconnect();
    ring_->Release();
    ring_ = nullptr;
  }
  ring_ = CSequentialAllocator::Create(&hr);
  if (!ring_) return E_OUTOFMEMORY;
  // The pull thread is about to wait for a ring buffer: the queues send what they hold.
  ring_->SetWaitHook([f = filter_] {
    for (CMpegSplitterOutputPin* p : f->Outputs()) p->SendQueued(0, true);
  });
  hr = pull_.Connect(pin, ring_, TRUE);
  if (FAILED(hr)) return hr;
  // The parser walks the ring in place: a reader that wants its own allocator cannot feed it.
  if (pull_.GetAllocator() != static_cast<IMemAllocator*>(ring_)) {
    pull_.Disconnect();
    return VFW_E_NO_ALLOCATOR;
  }
  return S_OK;
}

HRESULT CMpegSplitterInputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return filter_->InputConnected(pin);
}

HRESULT CMpegSplitterInputPin::BreakConnect() {
  m_mt = CMediaType();
  filter_->RemoveOutputPins();
  pull_.Disconnect();
  if (ring_) {
    ring_->ConsumeAll();
    ring_->Release();
    ring_ = nullptr;
  }
  return CBaseInputPin::BreakConnect();
}

HRESULT CMpegSplitterInputPin::Active() { return pull_.Active(); }

HRESULT CMpegSplitterInputPin::Inactive() {
  pull_.Inactive();
  m_bRunTimeError = false;
  if (!ring_) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = false;
  return ring_->Decommit();
}

HRESULT CMpegSplitterInputPin::CheckStreaming() {
  if (!filter_->AnyOutputConnected()) return VFW_E_NOT_CONNECTED;
  if (m_bFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CMpegSplitterInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  CAutoLock l(filter_->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  if (pull_.SourceGrew()) filter_->RefreshDurationAfterGrowth();
  hr = filter_->ProcessSample(sample);
  if (hr != S_OK) {
    // A decommitted ring means the filter stops: that is no error for the graph.
    if (FAILED(hr) && hr != VFW_E_WRONG_STATE) filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
    EndOfStream();
  }
  return hr;
}

HRESULT CMpegSplitterInputPin::EndOfStream() {
  CAutoLock l(filter_->ReceiveLock());
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return filter_->EndOfStreamAll();
}

HRESULT CMpegSplitterInputPin::BeginFlush() {
  {
    CAutoLock l(m_pLock);
    CBaseInputPin::BeginFlush();
    filter_->BeginFlushAll();
  }
  // A Receive in progress ends (it sees the flush) before the flush goes on.
  CAutoLock wait(filter_->ReceiveLock());
  return S_OK;
}

HRESULT CMpegSplitterInputPin::EndFlush() {
  CAutoLock l(filter_->ReceiveLock());
  CBaseInputPin::EndFlush();
  return filter_->EndFlushAll();
}

// ---- COutputSampleAllocator ----

namespace {
// A payload's sample: which segment it was made in, for the taken position.
class CSplitterSample final : public CMediaSample {
 public:
  CSplitterSample(CBaseAllocator* allocator, HRESULT* hr, BYTE* payload, LONG length, ULONGLONG serial)
      : CMediaSample("splitter sample", allocator, hr, payload, length), serial_(serial) {}
  ULONGLONG Serial() const { return serial_; }

 private:
  ULONGLONG serial_;
};
}  // namespace

COutputSampleAllocator::COutputSampleAllocator(CSequentialAllocator* ring, HRESULT* hr,
                                               std::shared_ptr<CTakenPosition> taken, DWORD pin)
    : CBaseAllocator("output samples", nullptr, hr, TRUE, FALSE), ring_(ring), taken_(std::move(taken)), pin_(pin) {
  ring_->AddRef();
}

COutputSampleAllocator::~COutputSampleAllocator() { ring_->Release(); }

COutputSampleAllocator* COutputSampleAllocator::Create(CSequentialAllocator* ring, HRESULT* hr,
                                                       std::shared_ptr<CTakenPosition> taken, DWORD pin) {
  if (!ring) {
    if (hr) *hr = E_POINTER;
    return nullptr;
  }
  return NewReferenced<COutputSampleAllocator>(
      hr, [&](HRESULT* h) { return new COutputSampleAllocator(ring, h, std::move(taken), pin); });
}

HRESULT COutputSampleAllocator::MakeSample(const BYTE* payload, LONG length, IMediaSample** sample) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  IMediaSample* holder = ring_->SampleAt(payload);
  if (!holder) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  CMediaSample* s = nullptr;
  try {
    s = new CSplitterSample(this, &hr, const_cast<BYTE*>(payload), length, taken_ ? taken_->Serial() : 0);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    delete s;
    return hr;
  }
  holder->AddRef();
  s->AddRef();
  AddRef();
  *sample = s;
  return S_OK;
}

HRESULT COutputSampleAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  if (IMediaSample* holder = ring_->SampleAt(p)) holder->Release();
  auto* own = static_cast<CSplitterSample*>(sample);
  LONGLONG m0 = 0, m1 = 0;
  if (taken_ && own->GetMediaTime(&m0, &m1) == S_OK) taken_->Taken(own->Serial(), pin_, m0);
  delete own;
  Release();
  return S_OK;
}

// ---- CMpegSplitterOutputPin ----

CMpegSplitterOutputPin::CMpegSplitterOutputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr,
                                               const std::u16string& name, CSplitterStream* record)
    : CBaseOutputPin("splitter output", filter, lock, hr, name.c_str()),
      CSourceSeeking("splitter seeking", nullptr, hr, lock),
      filter_(filter),
      record_(record) {
  m_dwSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
}

CMpegSplitterOutputPin::~CMpegSplitterOutputPin() = default;

HRESULT CMpegSplitterOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) {
    CMpegSplitterOutputPin* master = filter_->MasterPin();
    if (master && master != this) return master->NonDelegatingQueryInterface(iid, object);
    return GetInterface(static_cast<IMediaSeeking*>(this), object);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMpegSplitterOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  const int system = filter_->InputKind();
  if (system == 0) return E_INVALIDARG;
  if (!SameType(*mt, record_->mediaType)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!filter_->OutputTypeFits(*mt, this)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!KindFitsSystem(ElementaryKind(*mt), system)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = record_->mediaType;
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::InitAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  CSequentialAllocator* ring = filter_->Input()->Ring();
  if (!ring) return VFW_E_NOT_CONNECTED;
  HRESULT hr = S_OK;
  COutputSampleAllocator* a = COutputSampleAllocator::Create(ring, &hr, filter_->Taken(), StreamId());
  if (!a) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  *allocator = a;
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  HRESULT hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES request{};
    hr = DecideBufferSize(*allocator, &request);
    // Downstream reads the ring's bytes: the samples are read-only.
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, TRUE);
  }
  if (FAILED(hr) && *allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT CMpegSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  ALLOCATOR_PROPERTIES want{kOutputBuffers, kOutputBufferSize, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cBuffers < kOutputBuffers || got.cbBuffer < kOutputBufferSize ? E_FAIL : S_OK;
}

HRESULT CMpegSplitterOutputPin::Active() {
  newSegment_ = true;
  bytes_ = 0;
  if (!IsConnected()) return S_OK;
  filter_->Taken()->AddPin(StreamId());
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  hr = S_OK;
  std::unique_ptr<COutputQueue> q;
  try {
    q = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE, TRUE, kQueueBatch, TRUE, kQueueBatch, 0, false);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  std::lock_guard l(queueLock_);
  queue_ = std::move(q);
  firstUnsent_ = 0;
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::Inactive() {
  filter_->Taken()->RemovePin(StreamId());
  const HRESULT hr = CBaseOutputPin::Inactive();
  std::unique_ptr<COutputQueue> q;
  {
    std::lock_guard l(queueLock_);
    q = std::move(queue_);
  }
  q.reset();  // joins the queue's thread
  return hr;
}

void CMpegSplitterOutputPin::SendQueued(ULONGLONG buffer, bool now) {
  std::lock_guard l(queueLock_);
  if (!queue_ || firstUnsent_ == 0) return;
  if (!now && buffer - firstUnsent_ < kSendAge) return;
  firstUnsent_ = 0;
  queue_->SendAnyway();
}

HRESULT CMpegSplitterOutputPin::DeliverEndOfStream() {
  std::lock_guard l(queueLock_);
  if (queue_) queue_->EOS();
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::DeliverBeginFlush() {
  std::lock_guard l(queueLock_);
  if (queue_) queue_->BeginFlush();
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::DeliverEndFlush() {
  newSegment_ = true;
  std::lock_guard l(queueLock_);
  if (queue_) queue_->EndFlush();
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  LONGLONG d = 0;
  if (SUCCEEDED(filter_->Duration(&d))) {
    CAutoLock l(CSourceSeeking::m_pLock);
    m_rtDuration = d;
  }
  return CSourceSeeking::GetDuration(duration);
}

HRESULT CMpegSplitterOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  LONGLONG d = 0;
  if (SUCCEEDED(filter_->Duration(&d))) {
    CAutoLock l(CSourceSeeking::m_pLock);
    m_rtDuration = d;
  }
  const HRESULT hr = CSourceSeeking::GetAvailable(earliest, latest);
  // The stream begins at its first time stamp.
  if (SUCCEEDED(hr) && earliest) *earliest = filter_->TimeBase();
  return hr;
}

HRESULT CMpegSplitterOutputPin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  *current = filter_->ReportedPosition();
  return S_OK;
}

void CMpegSplitterOutputPin::CopySegmentValues() {
  REFERENCE_TIME start, stop;
  double rate;
  {
    CAutoLock l(CSourceSeeking::m_pLock);
    start = m_rtStart;
    stop = m_rtStop;
    rate = m_dRateSeeking;
  }
  std::lock_guard g(segmentLock_);
  segStart_ = start;
  segStop_ = stop;
  segRate_ = rate;
}

void CMpegSplitterOutputPin::SegmentValues(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) {
  std::lock_guard g(segmentLock_);
  *start = segStart_;
  *stop = segStop_;
  *rate = segRate_;
}

void CMpegSplitterOutputPin::SetInitialDuration(LONGLONG duration) {
  {
    CAutoLock l(CSourceSeeking::m_pLock);
    m_rtDuration = duration;
    m_rtStart = 0;
    m_rtStop = duration;
    m_dRateSeeking = 1.0;
  }
  CopySegmentValues();
}

void CMpegSplitterOutputPin::OnDurationGrew(LONGLONG duration) {
  // The pull thread must not wait for the filter lock: a flush holds it while it waits
  // for this thread.
  std::recursive_mutex& lock = CSourceSeeking::m_pLock->Native();
  if (!lock.try_lock()) return;
  m_rtDuration = duration;
  m_rtStop = duration;
  lock.unlock();
  std::lock_guard g(segmentLock_);
  segStop_ = duration;
}

HRESULT CMpegSplitterOutputPin::ChangeStart() {
  CopySegmentValues();
  LONGLONG t = 0;
  {
    CAutoLock l(CSourceSeeking::m_pLock);
    t = m_rtStart;
  }
  return filter_->SeekTo(t, toKeyFrame_.load());
}

HRESULT CMpegSplitterOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  if (currentFlags & AM_SEEKING_PositioningBitsMask) toKeyFrame_ = (currentFlags & AM_SEEKING_SeekToKeyFrame) != 0;
  return CSourceSeeking::SetPositions(current, currentFlags, stop, stopFlags);
}

HRESULT CMpegSplitterOutputPin::ChangeStop() {
  CopySegmentValues();
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::ChangeRate() {
  CopySegmentValues();
  return S_OK;
}

HRESULT CMpegSplitterOutputPin::DeliverData(const BYTE* payload, ULONG length, REFERENCE_TIME time,
                                            bool timePresent) {
  if (!IsConnected()) return S_FALSE;
  auto* allocator = static_cast<COutputSampleAllocator*>(Allocator());
  if (!allocator) return VFW_E_NO_ALLOCATOR;
  IMediaSample* s = nullptr;
  HRESULT hr = allocator->MakeSample(payload, static_cast<LONG>(length), &s);
  if (FAILED(hr)) return hr;
  std::lock_guard l(queueLock_);
  if (!queue_) {
    s->Release();
    return VFW_E_WRONG_STATE;
  }
  if (newSegment_.exchange(false)) {
    s->SetDiscontinuity(TRUE);
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
    if (CMpegSplitterOutputPin* master = filter_->MasterPin()) master->SegmentValues(&start, &stop, &rate);
    // The segment starts where its sample times count from.
    if (const REFERENCE_TIME s0 = filter_->SegmentStart(); s0 > 0) start = s0;
    queue_->NewSegment(start, stop, rate);
  }
  if (timePresent) {
    REFERENCE_TIME t0 = filter_->StampTime(time);
    REFERENCE_TIME t1 = t0 + 1;
    s->SetTime(&t0, &t1);
    // Before a seek's target: for decoding only, not to be shown.
    if (t0 < 0 && filter_->PrerollBeforeStart()) s->SetPreroll(TRUE);
    LONGLONG m0 = time, m1 = time + 1;
    s->SetMediaTime(&m0, &m1);
    s->SetSyncPoint(TRUE);
  }
  s->SetActualDataLength(static_cast<LONG>(length));
  if (firstUnsent_ == 0) firstUnsent_ = filter_->BufferNumber();
  hr = queue_->Receive(s);  // takes the reference
  if (hr == S_OK) bytes_ += length;
  return hr;
}

// ---- CSplitterSeekEngine ----

HRESULT CSplitterSeekEngine::SetPosition(LONGLONG p, LONGLONG t) {
  CSeekEngine::SetPosition(p, t);
  return filter_->SetPosition(p, t);
}

// ---- CMpegSplitterFilter ----

CMpegSplitterFilter::CMpegSplitterFilter(IUnknown* outer)
    : CBaseFilter("MPEG-1/2 splitter", outer, &filterLock_, muxlab::CLSID_MpegSplitterFilter) {
  ++gLiveFilters;
}

LONG CMpegSplitterFilter::LiveFilters() { return gLiveFilters.load(); }

CMpegSplitterFilter* CMpegSplitterFilter::NewUnreferenced(HRESULT* hr) {
  auto* f = new CMpegSplitterFilter(nullptr);
  HRESULT local = S_OK;
  f->input_ = std::make_unique<CMpegSplitterInputPin>(f, &f->filterLock_, &local);
  if (hr) *hr = local;
  return f;
}

CMpegSplitterFilter* CMpegSplitterFilter::Create(IUnknown*, HRESULT* hr) {
  CMpegSplitterFilter* f = NewUnreferenced(hr);
  f->NonDelegatingAddRef();
  return f;
}

HRESULT CMpegSplitterFilter::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CMpegSplitterFilter* f = nullptr;
  try {
    HRESULT hr = S_OK;
    f = Create(nullptr, &hr);
    if (FAILED(hr)) {
      f->NonDelegatingRelease();
      return hr;
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = f->NonDelegatingQueryInterface(iid, object);
  f->NonDelegatingRelease();
  return hr;
}

CMpegSplitterFilter::~CMpegSplitterFilter() {
  input_.reset();  // stops the pull and lets go of the ring
  for (CMpegSplitterOutputPin* p : outputs_) delete p;
  for (CMpegSplitterOutputPin* p : retired_) delete p;
  --gLiveFilters;
}

int CMpegSplitterFilter::GetPinCount() {
  std::lock_guard l(pinListLock_);
  return 1 + static_cast<int>(outputs_.size());
}

CBasePin* CMpegSplitterFilter::GetPin(int n) {
  std::lock_guard l(pinListLock_);
  if (n == 0) return input_.get();
  if (n < 0 || n > static_cast<int>(outputs_.size())) return nullptr;
  return outputs_[static_cast<size_t>(n - 1)];
}

CMpegSplitterOutputPin* CMpegSplitterFilter::MasterPin() {
  std::lock_guard l(pinListLock_);
  if (master_ || outputs_.empty()) return master_;
  for (CMpegSplitterOutputPin* p : outputs_)
    if (p->Record()->IsAudio()) return master_ = p;
  for (CMpegSplitterOutputPin* p : outputs_)
    if (p->Record()->IsVideo()) return master_ = p;
  return master_ = outputs_.front();
}

std::vector<CMpegSplitterOutputPin*> CMpegSplitterFilter::Outputs() {
  std::lock_guard l(pinListLock_);
  return outputs_;
}

bool CMpegSplitterFilter::AnyOutputConnected() {
  std::lock_guard l(pinListLock_);
  return std::any_of(outputs_.begin(), outputs_.end(), [](CMpegSplitterOutputPin* p) { return p->IsConnected(); });
}

int CMpegSplitterFilter::InputKind() {
  if (!input_ || !input_->IsConnected()) return 0;
  return SystemKindOf(input_->CurrentMediaType());
}

bool CMpegSplitterFilter::OutputsFit(int systemKind) {
  Kind summary = Kind::None;
  std::lock_guard l(pinListLock_);
  for (CMpegSplitterOutputPin* p : outputs_) {
    if (!p->IsConnected()) continue;
    const Kind k = ElementaryKind(p->CurrentMediaType());
    if (k == Kind::Mpeg2 || k == Kind::Mpeg1) summary = k;
    else if (k == Kind::Shared && summary == Kind::None) summary = k;
  }
  if (systemKind == 1) return summary == Kind::Mpeg1 || summary == Kind::Shared;
  if (systemKind == 2) return summary == Kind::Mpeg2 || summary == Kind::Shared;
  return false;
}

bool CMpegSplitterFilter::OutputTypeFits(const CMediaType& mt, const CMpegSplitterOutputPin* self) {
  const Kind mine = ElementaryKind(mt);
  std::lock_guard l(pinListLock_);
  for (CMpegSplitterOutputPin* p : outputs_) {
    if (p == self || !p->IsConnected()) continue;
    const Kind other = ElementaryKind(p->CurrentMediaType());
    if (other == Kind::None) return false;
    if (other != mine && other != Kind::Shared && mine != Kind::Shared) return false;
  }
  return true;
}

HRESULT CMpegSplitterFilter::CreateOutputPin(const std::wstring& name, CSplitterStream* record) {
  HRESULT hr = S_OK;
  auto* pin = new CMpegSplitterOutputPin(this, &filterLock_, &hr, ToU16(name), record);
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  CAutoLock f(&filterLock_);
  std::lock_guard l(pinListLock_);
  outputs_.push_back(pin);
  record->pinStream = pin;
  return S_OK;
}

void CMpegSplitterFilter::RemoveOutputPins() {
  CAutoLock f(&filterLock_);
  std::vector<CMpegSplitterOutputPin*> pins;
  {
    std::lock_guard l(pinListLock_);
    pins.swap(outputs_);
    master_ = nullptr;
  }
  for (CMpegSplitterOutputPin* p : pins) {
    if (IPin* peer = p->GetConnected()) {
      peer->Disconnect();
      p->Disconnect();
    }
  }
  // A caller may still hold an old pin (its references count on the filter): the pins and
  // the records they read stay allocated until the filter goes.
  retired_.insert(retired_.end(), pins.begin(), pins.end());
  engine_.reset();
  if (parser_) retiredParsers_.push_back(std::move(parser_));
  source_.reset();
}

HRESULT CMpegSplitterFilter::InputConnected(IPin*) {
  CAutoLock l(&filterLock_);
  if (parser_) retiredParsers_.push_back(std::move(parser_));
  std::unique_ptr<IMpegStreamParser> parser = CreateStreamParser(input_->CurrentMediaType());
  if (!parser) return VFW_E_TYPE_NOT_ACCEPTED;
  IAsyncReader* reader = input_->Pull().Reader();
  if (!reader) return E_UNEXPECTED;
  auto source = std::make_unique<CAsyncReaderByteSource>(reader);
  HRESULT hr = parser->CreatePins(*source, this);
  if (FAILED(hr)) {
    RemoveOutputPins();
    retiredParsers_.push_back(std::move(parser));
    return hr;
  }
  engine_ = std::make_unique<CSplitterSeekEngine>(this, *source, parser->Version(), parser->IsFixedRate());
  source_ = std::move(source);
  // The ring: the parser's buffer count and size (a refusal keeps the pull's own).
  ALLOCATOR_PROPERTIES props{};
  if (CSequentialAllocator* ring = input_->Ring(); ring && SUCCEEDED(ring->GetProperties(&props))) {
    parser->GetAllocatorProperties(&props.cbBuffer, &props.cBuffers);
    ALLOCATOR_PROPERTIES got{};
    ring->SetProperties(&props, &got);
  }
  parser_ = std::move(parser);
  LONGLONG duration = 0;
  engine_->UpdateDuration(&duration);
  std::lock_guard p(pinListLock_);
  for (CMpegSplitterOutputPin* pin : outputs_) pin->SetInitialDuration(duration);
  return S_OK;
}

HRESULT CMpegSplitterFilter::Pause() {
  CAutoLock l(&filterLock_);
  if (m_State != State_Stopped) {
    m_State = State_Paused;
    return S_OK;
  }
  const std::vector<CMpegSplitterOutputPin*> pins = Outputs();
  std::vector<CMpegSplitterOutputPin*> active;
  for (CMpegSplitterOutputPin* p : pins) {
    if (!p->IsConnected()) continue;
    const HRESULT hr = p->Active();
    if (FAILED(hr)) {
      for (CMpegSplitterOutputPin* a : active) a->Inactive();
      return hr;
    }
    active.push_back(p);
  }
  CAutoLock r(&receiveLock_);
  if (input_->IsConnected()) {
    const HRESULT hr = input_->Active();
    if (FAILED(hr)) {
      for (CMpegSplitterOutputPin* a : active) a->Inactive();
      return hr;
    }
  }
  m_State = State_Paused;
  Reset();
  return S_OK;
}

HRESULT CMpegSplitterFilter::Stop() {
  CAutoLock l(&filterLock_);
  if (m_State == State_Stopped) return S_OK;
  // The pull thread goes first: a downstream filter that holds samples cannot keep it,
  // since the ring's decommit wakes a wait for a buffer.
  if (input_->IsConnected()) input_->Inactive();
  CAutoLock r(&receiveLock_);
  for (CMpegSplitterOutputPin* p : Outputs())
    if (p->IsConnected()) p->Inactive();
  Reset();
  if (engine_) engine_->ClearSeekCache();
  m_State = State_Stopped;
  return S_OK;
}

void CMpegSplitterFilter::Reset() {
  if (CSequentialAllocator* ring = input_->Ring()) ring->ConsumeAll();
  // The walk starts again where the pull starts next.
  if (parser_) parser_->Reset(static_cast<ULONGLONG>(std::max<LONGLONG>(0, input_->Pull().StartByte())));
  segmentBase_ = 0;
}

HRESULT CMpegSplitterFilter::ProcessSample(IMediaSample* sample) {
  CSequentialAllocator* ring = input_->Ring();
  if (!ring || !parser_) return E_UNEXPECTED;
  ring->Append(sample);
  const ULONGLONG buffer = ++buffers_;
  // The queues are looked at after every buffer, whatever its outcome: a queued sample
  // keeps the ring buffer of its payload, and the ring's wrap and next buffer wait for it.
  // What waited kSendAge buffers goes out, and after damage everything does; so does
  // everything whenever the pull is about to wait for a ring buffer (the ring's wait
  // hook). A queue thread is thus woken for a batch, not for every buffer.
  bool damaged = false;
  struct SendOnExit {
    CMpegSplitterFilter* f;
    ULONGLONG buffer;
    const bool& now;
    ~SendOnExit() {
      for (CMpegSplitterOutputPin* p : f->Outputs()) p->SendQueued(buffer, now);
    }
  } send{this, buffer, damaged};
  for (;;) {
    LONG pending = 0;
    const BYTE* data = ring->GetData(&pending);
    ULONG consumed = 0;
    const HRESULT r = parser_->ProcessBuffer(data, static_cast<ULONG>(pending), &consumed);
    if (r == S_OK || r == S_FALSE) {
      const HRESULT hr = ring->Consume(static_cast<LONG>(consumed));
      return FAILED(hr) ? hr : S_OK;
    }
    damaged = true;
    if (r != E_MPEG_SYNTAX) return S_FALSE;
    // Damaged data: the bytes up to the next pack start go, and the walk resumes there,
    // in this buffer when it holds one.
    PEL_TRACE(muxlab, "splitter: damaged data before byte %llu, the walk resumes there",
              static_cast<unsigned long long>(parser_->GetResyncPosition()));
    const HRESULT hr = ring->Consume(static_cast<LONG>(consumed));
    if (FAILED(hr)) return hr;
    Resync();
    if (consumed == 0 || consumed >= static_cast<ULONG>(pending)) return S_OK;
  }
}

HRESULT CMpegSplitterFilter::Resync() {
  if (!engine_ || !parser_) return E_UNEXPECTED;
  LONGLONG start = 0;
  resyncing_ = true;
  const HRESULT hr = Guarded([&] { return engine_->Resync(static_cast<LONGLONG>(parser_->GetResyncPosition()), &start); });
  resyncing_ = false;
  return hr;
}

HRESULT CMpegSplitterFilter::EndOfStreamAll() {
  Reset();
  for (CMpegSplitterOutputPin* p : Outputs())
    if (p->IsConnected()) p->DeliverEndOfStream();
  return S_OK;
}

HRESULT CMpegSplitterFilter::BeginFlushAll() {
  taken_->Invalidate();  // what the flush drops was never taken
  for (CMpegSplitterOutputPin* p : Outputs())
    if (p->IsConnected()) p->DeliverBeginFlush();
  return S_OK;
}

HRESULT CMpegSplitterFilter::EndFlushAll() {
  // A parse that was under way when the flush began may have delivered a few more payloads
  // of the old position into it: they were dropped too.
  taken_->Invalidate();
  Reset();
  for (CMpegSplitterOutputPin* p : Outputs())
    if (p->IsConnected()) p->DeliverEndFlush();
  return S_OK;
}

void CMpegSplitterFilter::RefreshDurationAfterGrowth() {
  if (!engine_) return;
  LONGLONG d = 0;
  if (FAILED(engine_->UpdateDuration(&d))) return;
  if (CMpegSplitterOutputPin* master = MasterPin()) master->OnDurationGrew(d);
}

REFERENCE_TIME CMpegSplitterFilter::StampTime(REFERENCE_TIME time) {
  // The sample times count from the segment's start when it is known, else from the first
  // time stamp met.
  REFERENCE_TIME expected = 0;
  const REFERENCE_TIME s0 = segmentStart_.load();
  segmentBase_.compare_exchange_strong(expected, s0 > 0 ? s0 : time);
  if (engine_) engine_->SetCurrentPosition(time - engine_->TimeBase());
  return time - segmentBase_.load();
}

HRESULT CMpegSplitterFilter::Duration(LONGLONG* duration) {
  CSeekEngine* e = nullptr;
  {
    CAutoLock l(&filterLock_);
    e = engine_.get();
  }
  if (!e) return VFW_E_NOT_CONNECTED;
  HRESULT hr = e->UpdateDuration(duration);
  return FAILED(hr) ? hr : S_OK;
}

LONGLONG CMpegSplitterFilter::ReportedPosition() {
  {
    CAutoLock l(&filterLock_);
    if (!engine_) return 0;
  }
  return taken_->Time();
}

LONGLONG CMpegSplitterFilter::TimeBase() {
  CAutoLock l(&filterLock_);
  if (!engine_) return 0;
  engine_->FindTimeBase();
  return engine_->TimeBase();
}

HRESULT CMpegSplitterFilter::SeekTo(LONGLONG t, bool toKeyFrame) {
  CAutoLock l(&filterLock_);
  CAutoLock s(&seekLock_);
  if (!engine_) return VFW_E_NOT_CONNECTED;
  if (t < 0) return E_INVALIDARG;
  LONGLONG start = 0;
  engine_->FindTimeBase();
  const REFERENCE_TIME segment = t > 0 ? t : engine_->TimeBase();
  segmentStart_ = toKeyFrame ? -1 : segment;
  prerollBeforeStart_ = t > 0 && !toKeyFrame;
  taken_->Restart(segment);
  return engine_->SeekTo(t, &start);
}

HRESULT CMpegSplitterFilter::SetPosition(LONGLONG p, LONGLONG) {
  if (!source_) return VFW_E_NOT_CONNECTED;
  LONGLONG length = 0;
  HRESULT hr = source_->Length(&length);
  if (FAILED(hr)) return hr;
  if (resyncing_) {
    // From the pull thread after damaged data: the running pull goes on in file order
    // (the parser keeps counting there); the next start begins at p.
    input_->Pull().StoreRange(p * UNITS, length * UNITS);
    return S_OK;
  }
  // The parser's base position becomes p at the reset that the pull's end of flush (or the
  // next Pause) makes, before the pull thread reads from there.
  return input_->Pull().Seek(p * UNITS, length * UNITS);
}

CUnknown* NewSplitterObject(IUnknown* outer, HRESULT* hr) {
  if (outer) {
    *hr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  try {
    return CMpegSplitterFilter::NewUnreferenced(hr);
  } catch (...) {
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
}

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                             {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kInputTypes},
    {u"Video", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 2, kVideoTypes},
    {u"Audio", FALSE, TRUE, TRUE, TRUE, nullptr, nullptr, 3, kAudioTypes}};
const AMOVIESETUP_FILTER kSetup{&muxlab::CLSID_MpegSplitterFilter, u"VELMORA MPEG-1/2 Splitter",
                                MERIT_NORMAL + 1, 3, kPins};
const CFactoryTemplate kTemplates[] = {
    {u"VELMORA MPEG-1/2 Splitter", &muxlab::CLSID_MpegSplitterFilter, NewSplitterObject, nullptr, &kSetup}};

}  // namespace

HRESULT RegisterSplitterFilter() {
  static const HRESULT result = pel::RegisterFilterTemplates(kTemplates);
  return result;
}

}  // namespace MPEG
