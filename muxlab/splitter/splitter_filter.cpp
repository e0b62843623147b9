#include "muxlab/splitter/splitter_filter.h"

#include "muxlab/muxlab_guids.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/dshow/system_filters.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace MPEG {

namespace {

// A packet's payload is at most 65535 bytes; one sample holds any of them.
constexpr LONG kSampleBytes = 0x10000;
constexpr LONG kSamplesPerPin = 16;
std::atomic<LONG> gLiveFilters{0};

std::u16string ToU16(const std::wstring& w) {
  std::u16string s;
  for (wchar_t c : w) s += static_cast<char16_t>(c);
  return s;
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
    if (hr == S_FALSE) return S_FALSE;  // the reader zeroes nothing; treat as short
  }
  if (want < n) {
    std::memset(buffer + want, 0, static_cast<size_t>(n - want));
    return S_FALSE;
  }
  return S_OK;
}

// ---- CSplitterInputPin ----

CSplitterInputPin::CSplitterInputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin("splitter input", filter, lock, hr, u"Input", PINDIR_INPUT), filter_(filter) {}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (mt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->subtype != MEDIASUBTYPE_MPEG2_PROGRAM && mt->subtype != MEDIASUBTYPE_MPEG1System &&
      mt->subtype != GUID_NULL)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  if (FAILED(pin->QueryInterface(IAsyncReader::kIid, reinterpret_cast<void**>(&reader))) || !reader)
    return VFW_E_TYPE_NOT_ACCEPTED;
  reader->Release();
  return S_OK;
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pin) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = pin->QueryInterface(IAsyncReader::kIid, reinterpret_cast<void**>(&reader));
  if (FAILED(hr) || !reader) return VFW_E_TYPE_NOT_ACCEPTED;
  hr = filter_->OnInputConnect(reader);
  reader->Release();
  return hr;
}

HRESULT CSplitterInputPin::BreakConnect() {
  filter_->OnInputDisconnect();
  return S_OK;
}

// ---- CSplitterOutputPin ----

CSplitterOutputPin::CSplitterOutputPin(CMpegSplitterFilter* filter, CCritSec* lock, HRESULT* hr,
                                       const std::u16string& name, CSplitterStream* record)
    : CBaseOutputPin("splitter output", filter, lock, hr, name.c_str()),
      CSourceSeeking("splitter seeking", nullptr, hr, lock),
      filter_(filter),
      record_(record) {
  m_dwSeekingCaps |= AM_SEEKING_CanGetCurrentPos;
}

CSplitterOutputPin::~CSplitterOutputPin() = default;

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  return *mt == record_->mediaType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSplitterOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = record_->mediaType;
  return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, kSamplesPerPin), std::max(request->cbBuffer, kSampleBytes),
                            std::max<LONG>(request->cbAlign, 1), request->cbPrefix};
  ALLOCATOR_PROPERTIES got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  return got.cbBuffer >= 1 && got.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CSplitterOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  std::lock_guard l(queueLock_);
  hr = S_OK;
  // Delivery on a thread of the queue's own, so a blocking downstream pin does not
  // hold the other streams.
  queue_ = std::make_unique<COutputQueue>(GetConnected(), &hr, FALSE, TRUE, 1, FALSE, kSamplesPerPin);
  if (FAILED(hr)) queue_.reset();
  bytes_ = 0;
  return hr;
}

HRESULT CSplitterOutputPin::Inactive() {
  HRESULT hr = CBaseOutputPin::Inactive();
  std::unique_ptr<COutputQueue> q;
  {
    std::lock_guard l(queueLock_);
    q = std::move(queue_);
  }
  q.reset();  // joins the queue's thread; downstream is stopped already and refuses at once
  return hr;
}

HRESULT CSplitterOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  return filter_->Duration(duration);
}

HRESULT CSplitterOutputPin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  *current = filter_->ReportedPosition();
  return S_OK;
}

HRESULT CSplitterOutputPin::ChangeStart() {
  LONGLONG t = 0;
  {
    CAutoLock l(CSourceSeeking::m_pLock);
    t = m_rtStart;
  }
  return filter_->SeekTo(t);
}

HRESULT CSplitterOutputPin::ChangeRate() {
  CAutoLock l(CSourceSeeking::m_pLock);
  if (m_dRateSeeking != 1.0) {
    m_dRateSeeking = 1.0;
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverPayload(const PayloadChunk& c, LONGLONG timeOffset, bool discontinuity) {
  ULONG done = 0;
  bool first = true;
  while (done < c.length) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const ULONG n = std::min<ULONG>(c.length - done, static_cast<ULONG>(sample->GetSize()));
    std::memcpy(p, c.data + done, n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    if (first && c.hasPts) {
      REFERENCE_TIME t0 = PtsToMediaTime(c.pts) - timeOffset;
      REFERENCE_TIME t1 = t0 + 1;
      sample->SetTime(&t0, &t1);
      sample->SetSyncPoint(TRUE);
    }
    sample->SetDiscontinuity(first && discontinuity);
    first = false;
    done += n;
    std::lock_guard l(queueLock_);
    if (!queue_) {
      sample->Release();
      return VFW_E_NOT_COMMITTED;
    }
    hr = queue_->Receive(sample);  // takes the reference
    if (hr != S_OK) return S_OK;   // downstream refused: this stream ends, the others go on
    bytes_ += n;
  }
  return S_OK;
}

void CSplitterOutputPin::QueueNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  std::lock_guard l(queueLock_);
  if (queue_) queue_->NewSegment(start, stop, rate);
}
void CSplitterOutputPin::QueueEndOfStream() {
  std::lock_guard l(queueLock_);
  if (queue_) queue_->EOS();
}
void CSplitterOutputPin::QueueBeginFlush(bool downstream) {
  {
    std::lock_guard l(queueLock_);
    if (downstream && queue_) queue_->BeginFlush();
  }
  if (IMemAllocator* a = Allocator()) a->Decommit();  // wakes a delivery waiting for a buffer
}
void CSplitterOutputPin::QueueEndFlush(bool downstream) {
  if (IMemAllocator* a = Allocator()) a->Commit();
  std::lock_guard l(queueLock_);
  if (downstream && queue_) queue_->EndFlush();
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
  f->input_ = std::make_unique<CSplitterInputPin>(f, &f->filterLock_, &local);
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
  StopStreaming(false);
  for (CSplitterOutputPin* p : outputs_) delete p;
  for (CSplitterOutputPin* p : retired_) delete p;
  --gLiveFilters;
}

int CMpegSplitterFilter::GetPinCount() {
  CAutoLock l(&filterLock_);
  return 1 + static_cast<int>(outputs_.size());
}

CBasePin* CMpegSplitterFilter::GetPin(int n) {
  CAutoLock l(&filterLock_);
  if (n == 0) return input_.get();
  if (n < 0 || n > static_cast<int>(outputs_.size())) return nullptr;
  return outputs_[static_cast<size_t>(n - 1)];
}

HRESULT CMpegSplitterFilter::CreateOutputPin(const std::wstring& name, CSplitterStream* record) {
  HRESULT hr = S_OK;
  auto* pin = new CSplitterOutputPin(this, &filterLock_, &hr, ToU16(name), record);
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  record->pinStream = pin;
  outputs_.push_back(pin);
  return S_OK;
}

HRESULT CMpegSplitterFilter::OnInputConnect(IAsyncReader* reader) {
  CAutoLock l(&filterLock_);
  auto source = std::make_unique<CAsyncReaderByteSource>(reader);
  auto parser = std::make_unique<CStreamParserCore>();
  HRESULT hr = parser->CreatePins(*source, this);
  if (FAILED(hr)) {
    for (CSplitterOutputPin* p : outputs_) delete p;
    outputs_.clear();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  engine_ = std::make_unique<CSeekEngine>(*source, parser->Version(), parser->IsFixedRate());
  hasFirstPts_ = engine_->FindFirstTimeStamp(&firstPts_) == S_OK;
  source_ = std::move(source);
  parser_ = std::move(parser);
  startByte_ = 0;
  segmentStart_ = hasFirstPts_ ? PtsToMediaTime(firstPts_) : 0;
  return S_OK;
}

void CMpegSplitterFilter::OnInputDisconnect() {
  CAutoLock l(&filterLock_);
  StopStreaming(false);
  // The output pins go with the input: disconnect them from their peers first.
  for (CSplitterOutputPin* p : outputs_) {
    if (IPin* peer = p->GetConnected()) {
      peer->Disconnect();
      p->Disconnect();
    }
  }
  // A caller may still hold an old pin (its references count on the filter): the pins and
  // the records they read stay allocated until the filter goes.
  retired_.insert(retired_.end(), outputs_.begin(), outputs_.end());
  outputs_.clear();
  engine_.reset();
  if (parser_) retiredParsers_.push_back(std::move(parser_));
  source_.reset();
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
  CAutoLock l(&filterLock_);
  return engine_ ? engine_->ReportedPosition() : 0;
}

HRESULT CMpegSplitterFilter::SeekTo(LONGLONG t) {
  CAutoLock l(&filterLock_);
  if (!engine_) return VFW_E_NOT_CONNECTED;
  if (t < 0) return E_INVALIDARG;
  LONGLONG start = 0;
  HRESULT hr = engine_->SeekTo(t, &start);
  if (FAILED(hr)) return hr;
  const bool streaming = thread_.joinable();
  if (streaming) StopStreaming(true);
  startByte_ = start;
  segmentStart_ = t > 0 ? t : (hasFirstPts_ ? PtsToMediaTime(firstPts_) : 0);
  if (streaming) StartStreaming();
  return S_OK;
}

HRESULT CMpegSplitterFilter::Pause() {
  CAutoLock l(&filterLock_);
  const bool wasStopped = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  if (wasStopped && parser_) StartStreaming();
  return S_OK;
}

HRESULT CMpegSplitterFilter::Stop() {
  CAutoLock l(&filterLock_);
  StopStreaming(false);
  return CBaseFilter::Stop();
}

void CMpegSplitterFilter::StartStreaming() {
  std::lock_guard g(streamLock_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, b = startByte_, s = segmentStart_] { StreamingThread(b, s); });
}

void CMpegSplitterFilter::StopStreaming(bool flush) {
  std::lock_guard g(streamLock_);
  if (!thread_.joinable()) return;
  stopping_ = true;
  // A seek flushes downstream, which hands back the samples it holds; the decommit wakes
  // a delivery that waits for a buffer, so the thread cannot stay blocked.
  for (CSplitterOutputPin* p : outputs_)
    if (p->IsConnected()) p->QueueBeginFlush(flush);
  thread_.join();
  for (CSplitterOutputPin* p : outputs_)
    if (p->IsConnected()) p->QueueEndFlush(flush);
}

void CMpegSplitterFilter::StreamingThread(LONGLONG startByte, LONGLONG segmentStart) {
  std::map<DWORD, CSplitterOutputPin*> pins;
  std::set<DWORD> ids;
  for (CSplitterOutputPin* p : outputs_) {
    if (!p->IsConnected()) continue;
    pins[p->StreamId()] = p;
    ids.insert(p->StreamId());
    p->QueueNewSegment(segmentStart, 0x7FFFFFFFFFFFFFFFll, 1.0);
  }
  if (pins.empty()) return;
  std::set<DWORD> started;
  HRESULT hr = DeliverPayloads(*source_, parser_->Version(), startByte, ids, [&](const PayloadChunk& c) -> HRESULT {
    if (stopping_) return VFW_E_WRONG_STATE;
    auto it = pins.find(c.streamId);
    if (it == pins.end()) return S_OK;
    const bool first = started.insert(c.streamId).second;
    return it->second->DeliverPayload(c, segmentStart, first);
  });
  if (stopping_) return;
  for (auto& [id, p] : pins) p->QueueEndOfStream();
  if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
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
  static const HRESULT result = [] {
    HRESULT hr = pel::RegisterFilterTemplates(kTemplates);
    if (FAILED(hr)) return hr;
    // A pack start code; the next byte's top bits tell MPEG-2 (01) from MPEG-1 (0010).
    pel::SourceType program{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, CLSID_AsyncReader,
                            {pel::CheckBytes{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, {0x00, 0x00, 0x01, 0xBA, 0x40}}}};
    hr = pel::RegisterSourceType(program);
    if (FAILED(hr)) return hr;
    pel::SourceType system{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, CLSID_AsyncReader,
                           {pel::CheckBytes{0, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x01, 0xBA, 0x20}}}};
    return pel::RegisterSourceType(system);
  }();
  return result;
}

}  // namespace MPEG
