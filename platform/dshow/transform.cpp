/*
 * Carries media samples from an input pin to an output pin of one DirectShow filter, with a hook
 * between them where a derived class works on the data. The pins pass most calls to the filter,
 * which answers them or forwards them through the output pin. Two locks divide the work:
 * m_csFilter covers state changes, flushes and pin creation, m_csReceive covers samples and end of
 * stream. Where both are needed, m_csFilter is taken first. Types settle from the input side, and
 * the output pin refuses a type until the input is connected. The in-place variant substitutes its
 * own pins so that one allocator can serve both connections.
 */
#include "platform/dshow/transform.h"

#include "platform/win/trace.h"

#include <cstring>

PEL_TRACE_CHANNEL(dshow);

// ---- pins ----

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr,
                                       const WCHAR* name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, hr, name), m_pTransformFilter(filter) {}

// The filter's hook runs first, so a derived class can veto a peer before the base pin makes its
// own checks.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receive);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mt);
  // Compared with S_OK and not tested with FAILED, so a filter that answers S_FALSE rejects the
  // type too.
  if (hr != S_OK) return hr;
  // With the output already connected, the new input must still give its type.
  if (m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected())
    return m_pTransformFilter->CheckTransform(mt, &m_pTransformFilter->m_pOutput->CurrentMediaType());
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// Holds m_csReceive through the transform and the delivery downstream, so samples and end of
// stream pass one at a time. Stop takes the same lock to wait for a call in progress.
HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // The base pin may turn a sample away with a success code such as S_FALSE; anything but S_OK
  // goes back upstream without reaching the filter.
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  // The streaming lock keeps the end of stream from overtaking a sample that is still being
  // transformed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pTransformFilter->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
  // Takes m_csFilter and not m_csReceive: a Receive in progress may hold the latter while it waits
  // for a buffer, and the flush has to get past it.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse of the order in BeginFlush: the filter and downstream leave the flush first, the
  // input pin last.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* hr,
                                         const WCHAR* name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, hr, name), m_pTransformFilter(filter) {}

// The helper is held by plain pointer and created only when seeking is first asked for, so it may
// still be null here, which delete accepts.
CTransformOutputPin::~CTransformOutputPin() { delete m_pPosition; }

HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) {
    // Keeps two first requests from each creating a helper. Later queries reuse the one stored
    // here.
    CAutoLock lock(m_pLock);
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      m_pPosition = new CPosPassThru("transform position", GetOwner(), &hr, m_pTransformFilter->InputPin());
    }
    return m_pPosition->NonDelegatingQueryInterface(iid, object);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output's types follow from the input's: connect the input first.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receive);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receive);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
  // An output type is judged only as half of a pair, against the type the input is connected with.
  return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->GetMediaType(position, mt);
}

// Tries three receivers in turn. S_FALSE from AlterQuality, its default answer, means "not
// handled"; any other result, errors included, ends the search. Next comes a sink set on this pin,
// then the pin that feeds the input, if it offers IQualityControl.
HRESULT CTransformOutputPin::Notify(IBaseFilter* self, Quality q) {
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  if (hr != S_FALSE) return hr;
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  IPin* upstream = m_pTransformFilter->m_pInput->GetConnected();
  if (!upstream) return VFW_E_NOT_FOUND;
  CComPtr<IQualityControl> qc = CComPtr<IQualityControl>::From(upstream);
  return qc ? qc->Notify(m_pFilter, q) : VFW_E_NOT_FOUND;
}

// ---- CTransformFilter ----

CTransformFilter::CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(objectName, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Both constructors report into the same hr. On failure the pins may already exist; GetPin, which
// calls this, deletes them.
HRESULT CTransformFilter::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new CTransformInputPin("transform input", this, &hr, u"XForm In");
  m_pOutput = new CTransformOutputPin("transform output", this, &hr, u"XForm Out");
  return hr;
}

// Pins are made on first use because CreatePins is virtual: a call from the base constructor would
// not reach a derived class's override. Index 0 is the input and 1 the output.
CBasePin* CTransformFilter::GetPin(int n) {
  if (!m_pInput) {
    CAutoLock lock(&m_csFilter);
    // Tested again under the lock, since another thread may have made the pins meanwhile. Stop and
    // Pause already hold m_csFilter when they call GetPin, so the lock must let its owner enter
    // again. After a failure both pointers return to null and a later call can retry.
    if (!m_pInput && FAILED(CreatePins())) {
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  GetPin(0);
  // Pause skips StartStreaming while a pin is unconnected, so StopStreaming is skipped here as
  // well.
  if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = false;
    return S_OK;
  }
  // The input first: a Receive in progress ends (flushing the allocator), then the
  // output decommits once no sample is being made.
  m_pInput->Inactive();
  // Taken only after the input pin is inactive; taken earlier, it could wait on a Receive that is
  // itself blocked for a buffer. Once it is held, no sample is inside the filter and StopStreaming
  // can release what Transform uses.
  CAutoLock receive(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // If StopStreaming fails, the state stays as it was, so another Stop repeats the sequence and
  // does not return early.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = false;
  }
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  GetPin(0);
  if (m_State == State_Paused) return S_OK;
  if (!m_pInput->IsConnected()) {
    // Nothing can arrive: tell downstream at once that the stream is over.
    if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = true;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  // Only a start from the stopped state calls StartStreaming; going from running back to paused
  // does not. The lock holds samples off until it has finished.
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    hr = StartStreaming();
  }
  // A failed StartStreaming leaves the base Pause uncalled. The two flags are cleared either way,
  // so the next dropped sample can raise EC_QUALITY_CHANGE again.
  if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  m_bSampleSkipped = false;
  m_bQualityChanged = false;
  return hr;
}

// A copying filter has to override this, or each sample fails with E_UNEXPECTED. In-place filters
// use the one-argument overload instead.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Gives the caller an output buffer and a reference it must release. Data and length are not
// filled in here. If sample 2 of three is dropped, m_bSampleSkipped is set; sample 3 then asks for
// its buffer with AM_GBF_PREVFRAMESKIPPED, is marked as a discontinuity, and clears the flag.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
  *out = nullptr;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample may carry no time stamps; the buffer is then requested with null times and SetTime is
  // skipped.
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  IMediaSample* o = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&o, timed ? &start : nullptr, timed ? &stop : nullptr,
                                            m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
  if (FAILED(hr)) return hr;
  if (timed) o->SetTime(&start, &stop);
  o->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  o->SetPreroll(sample->IsPreroll() == S_OK);
  o->SetDiscontinuity(m_bSampleSkipped || sample->IsDiscontinuity() == S_OK);
  LONGLONG ms = 0, me = 0;
  if (SUCCEEDED(sample->GetMediaTime(&ms, &me))) o->SetMediaTime(&ms, &me);
  m_bSampleSkipped = false;
  *out = o;
  return S_OK;
}

// Called by the input pin with m_csReceive held. Transform's result decides: S_OK delivers,
// S_FALSE drops the sample, and anything else goes back upstream as it is.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
    m_bSampleSkipped = false;
  } else if (hr == S_FALSE) {
    // The sample is dropped: tell the graph once until the next pause.
    PEL_TRACE(dshow, "%s: sample dropped by the transform", Name());
    m_bSampleSkipped = true;
    if (!m_bQualityChanged) {
      m_bQualityChanged = true;
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
    }
    // Returned upstream, S_FALSE would mean that no more samples are wanted, so a drop is reported
    // as success.
    hr = S_OK;
  }
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  HRESULT hr = m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
  // Pause reads this flag so as not to announce the end twice. EndFlush and Stop clear it, because
  // new data may follow them.
  m_bEOSDelivered = true;
  return hr;
}

HRESULT CTransformFilter::BeginFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK; }

HRESULT CTransformFilter::EndFlush() {
  m_bEOSDelivered = false;
  return m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---- CTransInPlaceFilter ----

class CTransInPlaceInputPin : public CTransformInputPin {
 public:
  CTransInPlaceInputPin(CTransInPlaceFilter* filter, HRESULT* hr)
      : CTransformInputPin("in-place input", filter, hr, u"Input"), m_pIP(filter) {}

  // Hands upstream the downstream pin's allocator when the output is connected.
  HRESULT GetAllocator(IMemAllocator** allocator) override {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransformOutputPin* out = m_pIP->m_pOutput;
    // The output can connect only after the input, so on a first connection the base pin's
    // allocator is used; this branch serves an input that is reconnected later.
    if (out->IsConnected() && out->InputPin()) return out->InputPin()->GetAllocator(allocator);
    return CTransformInputPin::GetAllocator(allocator);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    HRESULT hr = m_pIP->CheckInputType(mt);
    if (hr != S_OK) return hr;
    CTransformOutputPin* out = m_pIP->m_pOutput;
    // The same type leaves through the output, so the peer there has to accept it too.
    if (out->IsConnected() && out->GetConnected()->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  // Upstream passes the types it offers downstream, too.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    CTransformOutputPin* out = m_pIP->m_pOutput;
    if (!out->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = out->CurrentMediaType();
    return S_OK;
  }

 private:
  CTransInPlaceFilter* m_pIP;
};

// Offers downstream the input's own type and, where possible, its allocator, so that samples can
// pass without a copy. It answers type questions itself and does not use the filter's
// CheckTransform or GetMediaType.
class CTransInPlaceOutputPin : public CTransformOutputPin {
 public:
  CTransInPlaceOutputPin(CTransInPlaceFilter* filter, HRESULT* hr)
      : CTransformOutputPin("in-place output", filter, hr, u"Output"), m_pIP(filter) {}

  HRESULT CheckMediaType(const CMediaType* mt) override {
    CTransformInputPin* in = m_pIP->m_pInput;
    if (!in->IsConnected()) return E_INVALIDARG;
    if (m_pIP->CheckInputType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // The type passes through unchanged: upstream must be able to deliver it.
    if (!(in->CurrentMediaType() == *mt) && in->GetConnected()->QueryAccept(mt) != S_OK)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    CTransformInputPin* in = m_pIP->m_pInput;
    if (!in->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    // There is one type to offer: position 0 gives it, and 1 or above ends the enumeration.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = in->CurrentMediaType();
    return S_OK;
  }
  // Offers downstream the allocator upstream already fills; falls back to the usual way.
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override {
    IMemAllocator* shared = m_pIP->m_pInput->Allocator();
    // A read-only input allocator is not shared by a filter that changes data, as the change would
    // land in upstream's read-only samples.
    if (shared && m_pIP->m_pInput->IsConnected() && !(m_pIP->m_pInput->IsReadOnly() && m_pIP->m_bModifiesData)) {
      if (SUCCEEDED(pin->NotifyAllocator(shared, FALSE))) {
        // Replaced only once downstream has agreed. An allocator already in the caller's pointer
        // is released, and the caller gets its own reference to the shared one.
        if (*allocator) (*allocator)->Release();
        *allocator = shared;
        shared->AddRef();
        return S_OK;
      }
    }
    return CTransformOutputPin::DecideAllocator(pin, allocator);
  }

 private:
  CTransInPlaceFilter* m_pIP;
};

CTransInPlaceFilter::CTransInPlaceFilter(const char* objectName, IUnknown* outer, REFCLSID clsid, bool modifiesData)
    : CTransformFilter(objectName, outer, clsid), m_bModifiesData(modifiesData) {}

HRESULT CTransInPlaceFilter::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new CTransInPlaceInputPin(this, &hr);
  m_pOutput = new CTransInPlaceOutputPin(this, &hr);
  return hr;
}

// Takes the larger of the request and upstream's figures, leaving the request itself unchanged. A
// request for 1 buffer of 0 bytes, with upstream at 4 of 4096, becomes 4 of 4096; without upstream
// figures it becomes 1 of 1.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Our own allocator (when the upstream one is not shared): as many and as large
  // buffers as upstream uses.
  ALLOCATOR_PROPERTIES want = *request;
  IMemAllocator* upstream = m_pInput->Allocator();
  if (upstream) {
    ALLOCATOR_PROPERTIES up{};
    if (SUCCEEDED(upstream->GetProperties(&up))) {
      if (up.cBuffers > want.cBuffers) want.cBuffers = up.cBuffers;
      if (up.cbBuffer > want.cbBuffer) want.cbBuffer = up.cbBuffer;
    }
  }
  if (want.cBuffers <= 0) want.cBuffers = 1;
  if (want.cbBuffer <= 0) want.cbBuffer = 1;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than was asked. A smaller buffer could not hold
  // a full upstream sample, so this counts as failure.
  return actual.cbBuffer < want.cbBuffer || actual.cBuffers < want.cBuffers ? E_FAIL : S_OK;
}

bool CTransInPlaceFilter::UsingDifferentAllocators() {
  if (m_pInput->Allocator() != m_pOutput->Allocator()) return true;
  return m_pInput->IsReadOnly() && m_bModifiesData;
}

// Works on the incoming sample itself, or on a copy when the allocators differ. The variable
// copied records which, because only a copy holds a reference taken here.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  IMediaSample* target = sample;
  bool copied = false;
  if (UsingDifferentAllocators()) {
    HRESULT hr = InitializeOutputSample(sample, &target);
    if (FAILED(hr)) return hr;
    copied = true;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    target->GetPointer(&to);
    const LONG n = sample->GetActualDataLength();
    // Checked before the copy: 5000 bytes do not fit a 4096-byte buffer, so the buffer is released
    // and nothing is delivered.
    if (n > target->GetSize()) {
      target->Release();
      return VFW_E_BUFFER_OVERFLOW;
    }
    if (n > 0) std::memcpy(to, from, static_cast<size_t>(n));
    // InitializeOutputSample carries over times and flags but not the length, so it is set here
    // before Transform sees the sample.
    target->SetActualDataLength(n);
  }
  HRESULT hr = Transform(target);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(target);
  } else if (hr == S_FALSE) {
    PEL_TRACE(dshow, "%s: sample dropped by the transform", Name());
    m_bSampleSkipped = true;
    if (!m_bQualityChanged) {
      m_bQualityChanged = true;
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
    }
    hr = S_OK;
  }
  if (copied) target->Release();
  return hr;
}
