/*
 * Splits a pushed program stream into elementary streams. The input pin hands each sample to Push,
 * the parser cuts it into PES packets, and OnPacket offers each packet to the connected outputs
 * whose map names its stream id; DeliverBytes then copies the chosen bytes into downstream
 * samples. Times count from the first PTS seen after the filter leaves the stopped state. The
 * streaming side walks the pin list without the filter lock, which works because pins are added
 * and deleted only while stopped. Parser and time base have their own lock, and each output guards
 * its map with another.
 */
#include "platform/media/mpeg2_demultiplexer.h"

#include "platform/win/trace.h"

#include <algorithm>
#include <cstring>

PEL_TRACE_CHANNEL(media);

namespace pel::media {

namespace {

// Enumerates a private copy of the mappings, so mapping or unmapping on the pin does not disturb a
// running enumeration and no lock is needed. The reference count starts at 0; whoever creates one
// must call AddRef before handing it out.
class CEnumStreamIdMap final : public IEnumStreamIdMap {
 public:
  explicit CEnumStreamIdMap(std::vector<STREAM_ID_MAP> maps, size_t at = 0) : maps_(std::move(maps)), at_(at) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IUnknown::kIid || iid == IEnumStreamIdMap::kIid) {
      AddRef();
      *object = static_cast<IEnumStreamIdMap*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the members are gone after delete.
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  // Copies what is left, up to count, and reports a short read with S_FALSE. With 3 mappings,
  // position 2 and count 2, it copies one, sets fetched to 1 and returns S_FALSE.
  HRESULT Next(ULONG count, STREAM_ID_MAP* maps, ULONG* fetched) override {
    if (!maps) return E_POINTER;
    ULONG n = 0;
    while (n < count && at_ < maps_.size()) maps[n++] = maps_[at_++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    at_ = std::min(maps_.size(), at_ + count);
    return at_ < maps_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  // The clone starts at the current position and moves independently from then on.
  HRESULT Clone(IEnumStreamIdMap** e) override {
    if (!e) return E_POINTER;
    *e = new CEnumStreamIdMap(maps_, at_);
    (*e)->AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{0};
  std::vector<STREAM_ID_MAP> maps_;
  size_t at_;
};

}  // namespace

// ---- Output pins ----

CDemuxOutputPin::CDemuxOutputPin(CMpeg2Demultiplexer* f, HRESULT* hr, const std::u16string& name, const CMediaType& mt)
    : CBaseOutputPin("demultiplexer output", f, f->Lock(), hr, name.c_str()), f_(f), type_(mt) {}

HRESULT CDemuxOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMPEG2StreamIdMap::kIid) return GetInterface(static_cast<IMPEG2StreamIdMap*>(this), object);
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

// Only major type and subtype have to match; a differing format block is accepted.
HRESULT CDemuxOutputPin::CheckMediaType(const CMediaType* mt) {
  return mt->majortype == type_.majortype && mt->subtype == type_.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDemuxOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = type_;
  return S_OK;
}

HRESULT CDemuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // These are minimum sizes, and a larger request from downstream is kept.
  const LONG size = type_.majortype == MEDIATYPE_Video ? 256 * 1024 : 64 * 1024;
  ALLOCATOR_PROPERTIES want{std::max<LONG>(request->cBuffers, 8), std::max(request->cbBuffer, size), 1, 0}, got{};
  HRESULT hr = allocator->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // A smaller buffer than requested is fine, because DeliverBytes spreads a packet over several
  // samples. Only an empty one is useless.
  return got.cbBuffer > 0 ? S_OK : E_FAIL;
}

HRESULT CDemuxOutputPin::MapStreamId(ULONG streamId, DWORD content, ULONG substreamFilter, int dataOffset) {
  // The accepted range runs from private stream 1 (0xBD) through the audio ids (0xC0 to 0xDF) to
  // the last video id (0xEF).
  if (streamId < 0xBD || streamId > 0xEF) return E_INVALIDARG;
  if (content != MPEG2_PROGRAM_ELEMENTARY_STREAM && content != MPEG2_PROGRAM_STREAM_MAP) return E_INVALIDARG;
  if (dataOffset < 0 || dataOffset > 255) return E_INVALIDARG;
  std::lock_guard l(mapLock_);
  // Mapping an id again replaces its entry. A pin therefore holds at most one entry per id and
  // gets a packet no more than once.
  for (auto& m : maps_)
    if (m.stream_id == streamId) {
      m = STREAM_ID_MAP{streamId, content, substreamFilter, dataOffset};
      return S_OK;
    }
  maps_.push_back(STREAM_ID_MAP{streamId, content, substreamFilter, dataOffset});
  return S_OK;
}

// Ids that are not mapped are passed over without an error, and a null array is accepted when
// count is 0.
HRESULT CDemuxOutputPin::UnmapStreamId(ULONG count, ULONG* streamIds) {
  if (count && !streamIds) return E_POINTER;
  std::lock_guard l(mapLock_);
  for (ULONG i = 0; i < count; ++i)
    maps_.erase(std::remove_if(maps_.begin(), maps_.end(), [&](const STREAM_ID_MAP& m) { return m.stream_id == streamIds[i]; }),
                maps_.end());
  return S_OK;
}

HRESULT CDemuxOutputPin::EnumStreamIdMap(IEnumStreamIdMap** e) {
  if (!e) return E_POINTER;
  *e = new CEnumStreamIdMap(Maps());
  (*e)->AddRef();
  return S_OK;
}

// Returns a copy so that the lock is not held while samples go downstream. A change made during
// streaming is seen from the next packet on.
std::vector<STREAM_ID_MAP> CDemuxOutputPin::Maps() {
  std::lock_guard l(mapLock_);
  return maps_;
}

// Sends one packet's bytes as one or more samples. With 256 KB buffers, 600 KB go out as 256, 256
// and 88 KB. An empty span sends nothing and succeeds.
HRESULT CDemuxOutputPin::DeliverBytes(std::span<const uint8_t> bytes, bool timed, REFERENCE_TIME start) {
  bool first = true;
  while (!bytes.empty()) {
    IMediaSample* s = nullptr;
    HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const size_t n = std::min<size_t>(bytes.size(), static_cast<size_t>(s->GetSize()));
    std::memcpy(p, bytes.data(), n);
    s->SetActualDataLength(static_cast<LONG>(n));
    // The PTS belongs to the start of the packet, so only the first piece carries it. The duration
    // is unknown here, and the stop time is simply one unit later.
    if (first && timed) {
      REFERENCE_TIME stop = start + 1;
      s->SetTime(&start, &stop);
      s->SetSyncPoint(TRUE);
    }
    // Must be worked out before started is set, or the first sample after a stop would lose its
    // discontinuity mark.
    s->SetDiscontinuity(first && !started);
    started = true;
    hr = Deliver(s);
    s->Release();
    // Not only failures end the loop: S_FALSE means downstream wants no more, so the remaining
    // pieces are dropped.
    if (hr != S_OK) return hr;
    bytes = bytes.subspan(n);
    first = false;
  }
  return S_OK;
}

// ---- Input pin ----

CDemuxInputPin::CDemuxInputPin(CMpeg2Demultiplexer* f, HRESULT* hr)
    : CBaseInputPin("demultiplexer input", f, f->Lock(), hr, u"MPEG-2 Stream"), f_(f) {}

HRESULT CDemuxInputPin::CheckMediaType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  return mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM || mt->subtype == MEDIASUBTYPE_MPEG1System ? S_OK
                                                                                            : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDemuxInputPin::Receive(IMediaSample* sample) {
  // The base class refuses samples while flushing or stopped, and its answer, S_FALSE included,
  // goes back upstream without the parser seeing the data.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return f_->Push(sample);
}

HRESULT CDemuxInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return f_->Ended();
}

HRESULT CDemuxInputPin::BeginFlush() {
  // The base class goes first so that new samples are already refused when the flush travels
  // downstream.
  CBaseInputPin::BeginFlush();
  f_->Flush(true);
  return S_OK;
}

HRESULT CDemuxInputPin::EndFlush() {
  CBaseInputPin::EndFlush();
  f_->Flush(false);
  return S_OK;
}

// ---- Filter ----

CMpeg2Demultiplexer::CMpeg2Demultiplexer(IUnknown* outer, HRESULT* hr)
    : CBaseFilter("MPEG-2 Demultiplexer", outer, &lock_, CLSID_MPEG2Demultiplexer),
      parser_([this](const PesPacket& pes) { OnPacket(pes); }) {
  m_pName = u"MPEG-2 Demultiplexer";
  input_ = std::make_unique<CDemuxInputPin>(this, hr);
}

CMpeg2Demultiplexer::~CMpeg2Demultiplexer() = default;

HRESULT CMpeg2Demultiplexer::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMpeg2Demultiplexer::kIid) return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int CMpeg2Demultiplexer::GetPinCount() {
  CAutoLock l(&lock_);
  return static_cast<int>(1 + outputs_.size());
}

// Pin 0 is the input and pin n is outputs_[n - 1]. An index out of range gives null.
CBasePin* CMpeg2Demultiplexer::GetPin(int n) {
  CAutoLock l(&lock_);
  if (n == 0) return input_.get();
  if (n < 1 || n > static_cast<int>(outputs_.size())) return nullptr;
  return outputs_[static_cast<size_t>(n - 1)].get();
}

// Takes no lock itself, so callers must hold lock_. The pin stays owned by outputs_.
CDemuxOutputPin* CMpeg2Demultiplexer::FindOutput(const std::u16string& name) {
  for (auto& o : outputs_)
    if (o->Name() == name) return o.get();
  return nullptr;
}

HRESULT CMpeg2Demultiplexer::CreateOutputPin(AM_MEDIA_TYPE* mt, const WCHAR* name, IPin** pin) {
  if (!mt || !name || !pin) return E_POINTER;
  *pin = nullptr;
  if (!*name || mt->majortype == GUID_NULL) return E_INVALIDARG;
  CAutoLock l(&lock_);
  // Adding to the vector may move its storage, which must not happen while the streaming thread
  // walks it.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (FindOutput(name)) return VFW_E_DUPLICATE_NAME;
  HRESULT hr = S_OK;
  outputs_.push_back(std::make_unique<CDemuxOutputPin>(this, &hr, name, CMediaType(*mt)));
  CDemuxOutputPin* p = outputs_.back().get();
  // QueryInterface adds the reference the caller has to release; outputs_ keeps owning the pin.
  return p->QueryInterface(IPin::kIid, reinterpret_cast<void**>(pin));
}

HRESULT CMpeg2Demultiplexer::SetOutputPinMediaType(const WCHAR* name, AM_MEDIA_TYPE* mt) {
  if (!name || !mt) return E_POINTER;
  CAutoLock l(&lock_);
  CDemuxOutputPin* p = FindOutput(name);
  if (!p) return VFW_E_NOT_FOUND;
  // A connected pin has already agreed its type with the other side, so the type may change only
  // before connecting. The filter need not be stopped for this.
  if (p->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  p->SetType(CMediaType(*mt));
  return S_OK;
}

HRESULT CMpeg2Demultiplexer::DeleteOutputPin(const WCHAR* name) {
  if (!name) return E_POINTER;
  CAutoLock l(&lock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->Name() == name; });
  if (it == outputs_.end()) return VFW_E_NOT_FOUND;
  if ((*it)->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  outputs_.erase(it);
  return S_OK;
}

HRESULT CMpeg2Demultiplexer::Pause() {
  CAutoLock l(&lock_);
  // Only the step out of stopped begins a new stream. Pausing from running keeps the parser's
  // partial data and the time base, so times continue unbroken.
  if (m_State == State_Stopped) {
    std::lock_guard p(parse_);
    parser_.Reset();
    haveBase_ = false;
    for (auto& o : outputs_) o->started = false;
  }
  return CBaseFilter::Pause();
}

void CMpeg2Demultiplexer::OnPacket(const PesPacket& pes) {
  if (pes.hasPts && !haveBase_) {
    haveBase_ = true;
    basePts_ = pes.pts;
  }
  for (auto& o : outputs_) {
    if (!o->IsConnected()) continue;
    // Works on a copy of the map, so the pin's map lock is free during delivery.
    for (const STREAM_ID_MAP& m : o->Maps()) {
      if (m.stream_id != pes.streamId) continue;
      std::span<const uint8_t> bytes = m.dwMediaSampleContent == MPEG2_PROGRAM_STREAM_MAP ? pes.whole : pes.payload;
      // In private stream 1 the first payload byte tells the substreams apart, so a filter value
      // of 0x80 passes only payloads starting with 0x80. The payload is tested even when the whole
      // packet is delivered.
      if (m.ulSubstreamFilterValue != SUBSTREAM_FILTER_VAL_NONE && pes.streamId == 0xBD) {
        if (pes.payload.empty() || pes.payload[0] != (m.ulSubstreamFilterValue & 0xFF)) continue;
      }
      // MapStreamId has ruled out negative offsets, so the cast keeps the value. An offset that
      // leaves no bytes skips the packet.
      if (static_cast<size_t>(m.iDataOffset) >= bytes.size()) continue;
      bytes = bytes.subspan(static_cast<size_t>(m.iDataOffset));
      // Times on the 33-bit clock, from the first one seen.
      const int64_t delta = (pes.pts - basePts_) & ((int64_t{1} << 33) - 1);
      // Turns 90 kHz ticks into 100 ns units: 90000 ticks give 10000000, one second. The mask
      // above carries the clock over its wrap, so a base of 2^33 - 9000 and a PTS of 0 differ by
      // 9000 ticks, or 100 ms.
      const REFERENCE_TIME start = delta * 1000 / 9;
      const HRESULT hr = o->DeliverBytes(bytes, pes.hasPts, start);
      // One pin's failure is only traced, so the other pins still get their data.
      if (FAILED(hr)) PEL_TRACE(media, "demultiplexer pin refused a sample: 0x%08x", static_cast<unsigned>(hr));
    }
  }
}

HRESULT CMpeg2Demultiplexer::Push(IMediaSample* sample) {
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n < 0 || n > sample->GetSize()) return E_INVALIDARG;
  // Keeps Pause and the end of a flush from resetting the parser in the middle of a sample.
  std::lock_guard l(parse_);
  parser_.Push(std::span<const uint8_t>(p, static_cast<size_t>(n)));
  return S_OK;
}

HRESULT CMpeg2Demultiplexer::Ended() {
  for (auto& o : outputs_)
    if (o->IsConnected()) o->DeliverEndOfStream();
  return S_OK;
}

// The begin half must not wait for parse_: a Push that holds it may be blocked in a downstream
// delivery, and the flush sent here is what frees it.
void CMpeg2Demultiplexer::Flush(bool begin) {
  for (auto& o : outputs_) {
    if (!o->IsConnected()) continue;
    if (begin) o->DeliverBeginFlush();
    else o->DeliverEndFlush();
  }
  if (!begin) {
    std::lock_guard l(parse_);
    // Drops the partial packet from before the flush so that it is not joined to the bytes that
    // follow.
    parser_.Reset();
  }
}

}  // namespace pel::media
