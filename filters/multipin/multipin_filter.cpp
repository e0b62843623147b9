/*
 * Routes calls that arrive at the pins of a filter with several inputs and outputs to the one
 * filter object, adding the pin's index, and supplies plain answers for them. Samples and ends of
 * stream come in under m_csReceive, while connecting, stopping and pausing take m_csFilter, which
 * is also the pins' own lock. Flushes, segments and ends of stream fan out from an input to the
 * outputs; quality messages travel back from an output to the inputs. Samples do not pass by
 * themselves: Receive accepts them without forwarding, and Deliver sends one to a chosen output.
 */
#include "filters/multipin/multipin_filter.h"

#include "platform/win/trace.h"

#include <string>

PEL_TRACE_CHANNEL(dshow);

namespace {

// Widens character by character, which is right for ASCII prefixes only. "Input-" with index 0
// gives "Input-0".
std::u16string PinName(const char* prefix, int index) {
  std::u16string name;
  for (const char* p = prefix; *p; ++p) name += static_cast<char16_t>(*p);
  for (char c : std::to_string(index)) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

// ---- input pin ----

CMultiPinInputPin::CMultiPinInputPin(CMultiPinTransformFilter* filter, int index, HRESULT* hr)
    : CBaseInputPin("multi-pin input", filter, &filter->m_csFilter, hr, PinName("Input-", index).c_str()),
      owner_(filter),
      index_(index) {}

HRESULT CMultiPinInputPin::CheckMediaType(const CMediaType* mt) {
  CAutoLock lock(m_pLock);
  const HRESULT hr = owner_->CheckInputType(index_, mt);
  // S_FALSE is a refusal too, so the test is against S_OK and not FAILED.
  if (hr != S_OK) PEL_TRACE(dshow, "input %d of %s refuses a type: %08x", index_, m_pFilter->Name(), static_cast<unsigned>(hr));
  return hr;
}

HRESULT CMultiPinInputPin::GetMediaType(int position, CMediaType* mt) {
  CAutoLock lock(m_pLock);
  return owner_->GetInputMediaType(index_, position, mt);
}

HRESULT CMultiPinInputPin::CompleteConnect(IPin* pin) {
  CAutoLock lock(m_pLock);
  // The base class goes first: the filter hears of a connection only once the base class has
  // accepted it, and then gets the pin's m_mt. A failure from the filter becomes the result of the
  // connection.
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return owner_->CompleteInputConnect(index_, &m_mt);
}

HRESULT CMultiPinInputPin::BreakConnect() {
  CAutoLock lock(m_pLock);
  // The filter is told before the base class undoes its part of the connection; its answer does
  // not stop the disconnect.
  owner_->BreakInputConnect(index_);
  return CBaseInputPin::BreakConnect();
}

HRESULT CMultiPinInputPin::BeginFlush() {
  // m_pLock is the filter's m_csFilter and not m_csReceive, so a flush can go through while a
  // Receive call is still under way.
  CAutoLock lock(m_pLock);
  owner_->BeginFlush(index_);
  return CBaseInputPin::BeginFlush();
}

HRESULT CMultiPinInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  owner_->EndFlush(index_);
  return CBaseInputPin::EndFlush();
}

HRESULT CMultiPinInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  owner_->NewSegment(index_, start, stop, rate);
  return CBaseInputPin::NewSegment(start, stop, rate);
}

HRESULT CMultiPinInputPin::EndOfStream() {
  // Shares m_csReceive with Receive, so the end of the stream cannot overtake a sample that is
  // still being processed on any input.
  CAutoLock lock(&owner_->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return owner_->EndOfStream(index_);
}

HRESULT CMultiPinInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&owner_->m_csReceive);
  // The base class checks first whether the pin may take samples. Any result but S_OK, S_FALSE
  // included, goes back to the caller and the filter does not see the sample.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return owner_->Receive(index_, sample);
}

HRESULT CMultiPinInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  HRESULT hr = owner_->GetAllocatorRequirements(index_, properties);
  // E_NOTIMPL is the filter's way of leaving the decision to the base class; any other code,
  // success or failure, is final. GetAllocator and NotifyAllocator follow the same rule.
  if (hr != E_NOTIMPL) return hr;
  return CBaseInputPin::GetAllocatorRequirements(properties);
}

HRESULT CMultiPinInputPin::GetAllocator(IMemAllocator** allocator) {
  HRESULT hr = owner_->GetAllocator(index_, allocator);
  if (hr != E_NOTIMPL) return hr;
  return CBaseInputPin::GetAllocator(allocator);
}

HRESULT CMultiPinInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  HRESULT hr = owner_->NotifyAllocator(index_, allocator, readOnly);
  if (hr != E_NOTIMPL) return hr;
  return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT CMultiPinInputPin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  *id = CopyToTaskMem(u"Int");
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMultiPinInputPin::PassNotify(Quality q) {
  // A sink set on the pin takes precedence. Otherwise the message goes upstream to the connected
  // pin, if that offers IQualityControl.
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  CComPtr<IQualityControl> qc = CComPtr<IQualityControl>::From(m_Connected);
  return qc ? qc->Notify(m_pFilter, q) : VFW_E_NOT_FOUND;
}

// ---- output pin ----

CMultiPinOutputPin::CMultiPinOutputPin(CMultiPinTransformFilter* filter, int index, HRESULT* hr)
    : CBaseOutputPin("multi-pin output", filter, &filter->m_csFilter, hr, PinName("Output-", index).c_str()),
      owner_(filter),
      index_(index) {
  m_bTryMyTypesFirst = filter->tryMyTypesFirst_ != FALSE;
}

// position_ is owned by the pin and deleted, not released, because its references are counted on
// the pin's owner. It is null if seeking was never asked for.
CMultiPinOutputPin::~CMultiPinOutputPin() { delete position_; }

// Answers IMediaSeeking with a pass-through to the input of the same index, made at the first
// request and kept as long as the pin. Output 1 thus seeks through input 1. An output without such
// an input, for example output 2 of a filter with two inputs, falls back to the base class.
HRESULT CMultiPinOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) {
    if (!object) return E_POINTER;
    CMultiPinInputPin* input = owner_->GetInputPin(index_);
    if (input) {
      CAutoLock lock(m_pLock);
      if (!position_) {
        HRESULT hr = S_OK;
        position_ = new CPosPassThru("multi-pin position", GetOwner(), &hr, input);
      }
      return position_->NonDelegatingQueryInterface(iid, object);
    }
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMultiPinOutputPin::CheckMediaType(const CMediaType* mt) {
  const HRESULT hr = owner_->CheckOutputType(index_, mt);
  if (hr != S_OK) PEL_TRACE(dshow, "output %d of %s refuses a type: %08x", index_, m_pFilter->Name(), static_cast<unsigned>(hr));
  return hr;
}

HRESULT CMultiPinOutputPin::GetMediaType(int position, CMediaType* mt) {
  return owner_->GetOutputMediaType(index_, position, mt);
}

HRESULT CMultiPinOutputPin::CompleteConnect(IPin* pin) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseOutputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return owner_->CompleteOutputConnect(index_, &m_mt);
}

HRESULT CMultiPinOutputPin::BreakConnect() {
  CAutoLock lock(m_pLock);
  owner_->BreakOutputConnect(index_);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CMultiPinOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  return owner_->DecideBufferSize(index_, allocator, properties);
}

HRESULT CMultiPinOutputPin::Notify(IBaseFilter*, Quality q) {
  HRESULT hr = owner_->AlterQuality(q);
  // S_FALSE means that the filter did not deal with the message, so it goes to every input that
  // exists. What the inputs answer is dropped, as one of them may have nothing upstream that
  // listens.
  if (hr != S_FALSE) return hr;
  for (int i = 0; i < owner_->InputCount(); ++i)
    if (CMultiPinInputPin* input = owner_->GetInputPin(i)) input->PassNotify(q);
  return S_OK;
}

HRESULT CMultiPinOutputPin::QueryId(WCHAR** id) {
  if (!id) return E_POINTER;
  *id = CopyToTaskMem(u"Out");
  return *id ? S_OK : E_OUTOFMEMORY;
}

void CMultiPinOutputPin::SetAllocator(IMemAllocator* allocator) {
  // The new reference is taken before the old one is given up, so setting the same allocator again
  // cannot destroy it in between. Null just clears the pin's allocator.
  if (allocator) allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
}

// ---- filter ----

CMultiPinTransformFilter::CMultiPinTransformFilter(const char* objectName, int inputs, int outputs,
                                                   IUnknown* outer, REFCLSID clsid, BOOL tryMyTypesFirst)
    : CBaseFilter(objectName ? objectName : "multi-pin transform", outer, &m_csFilter, clsid),
      tryMyTypesFirst_(tryMyTypesFirst),
      inputCount_(inputs > 0 ? inputs : 0),
      outputCount_(outputs > 0 ? outputs : 0) {}

CMultiPinTransformFilter::~CMultiPinTransformFilter() {
  // Entries may be null for pins that could not be made; delete ignores those.
  for (CMultiPinInputPin* p : inputs_) delete p;
  for (CMultiPinOutputPin* p : outputs_) delete p;
}

// Makes the pins once, under the filter lock; later calls return at once. Each index gets exactly
// one entry, null included, so that positions in the vectors always match the pin indices.
void CMultiPinTransformFilter::CreatePins() {
  CAutoLock lock(&m_csFilter);
  if (pinsMade_) return;
  pinsMade_ = true;
  // A pin that cannot be made leaves a null entry; the others work.
  auto make = [](auto factory) -> decltype(factory()) {
    try {
      return factory();
    } catch (...) {
      return nullptr;
    }
  };
  for (int i = 0; i < inputCount_; ++i) {
    HRESULT hr = S_OK;
    inputs_.push_back(make([&] { return new CMultiPinInputPin(this, i, &hr); }));
  }
  for (int j = 0; j < outputCount_; ++j) {
    HRESULT hr = S_OK;
    outputs_.push_back(make([&] { return new CMultiPinOutputPin(this, j, &hr); }));
  }
}

// Taken from the configured counts, so it holds before the pins are made and also counts null
// entries.
int CMultiPinTransformFilter::GetPinCount() { return inputCount_ + outputCount_; }

// Inputs come first, then outputs. With two inputs and three outputs, n = 3 is outputs_[1], while
// n = 5 gives 5 - 2 = 3, which is past the last output, and returns null.
CBasePin* CMultiPinTransformFilter::GetPin(int n) {
  if (!pinsMade_) CreatePins();
  if (n < 0) return nullptr;
  if (n < inputCount_) return inputs_[static_cast<size_t>(n)];
  if (n - inputCount_ < outputCount_) return outputs_[static_cast<size_t>(n - inputCount_)];
  return nullptr;
}

// Null stands for an index out of range as well as for a pin that could not be made, so callers
// have to check.
CMultiPinInputPin* CMultiPinTransformFilter::GetInputPin(int i) {
  if (!pinsMade_) CreatePins();
  if (i < 0 || i >= inputCount_) return nullptr;
  return inputs_[static_cast<size_t>(i)];
}

CMultiPinOutputPin* CMultiPinTransformFilter::GetOutputPin(int j) {
  if (!pinsMade_) CreatePins();
  if (j < 0 || j >= outputCount_) return nullptr;
  return outputs_[static_cast<size_t>(j)];
}

HRESULT CMultiPinTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Inputs are made inactive before StopStreaming and outputs after it, so the filter can finish
  // its streaming work while its outputs are still active.
  for (int i = 0; i < inputCount_; ++i) {
    CMultiPinInputPin* p = GetInputPin(i);
    if (p && p->IsConnected()) p->Inactive();
  }
  HRESULT hr = StopStreaming();
  for (int j = 0; j < outputCount_; ++j) {
    CMultiPinOutputPin* p = GetOutputPin(j);
    if (p && p->IsConnected()) p->Inactive();
  }
  // If StopStreaming fails, the state stays as it was and the caller gets the error.
  if (SUCCEEDED(hr)) m_State = State_Stopped;
  return hr;
}

HRESULT CMultiPinTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Paused) return S_OK;
  if (m_State == State_Stopped) {
    // Coming from stopped, the filter prepares itself before the base class changes the state; a
    // failure leaves it stopped. Coming from running, only PauseStreaming is called and its result
    // is not used.
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    return CBaseFilter::Pause();
  }
  PauseStreaming();
  return CBaseFilter::Pause();
}

HRESULT CMultiPinTransformFilter::FindPin(const WCHAR* id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return VFW_E_NOT_FOUND;
  CAutoLock lock(&m_csFilter);
  // The first pin with an equal id wins, inputs before outputs. QueryId allocates each string, so
  // it is freed on every pass, match or not.
  for (int n = 0; n < GetPinCount(); ++n) {
    CBasePin* p = GetPin(n);
    if (!p) continue;
    WCHAR* pid = nullptr;
    if (FAILED(p->QueryId(&pid)) || !pid) continue;
    const bool same = std::u16string(pid) == id;
    CoTaskMemFree(pid);
    if (same) {
      *pin = p;
      // The caller receives its own reference and has to release it.
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CMultiPinTransformFilter::CheckInputType(int, const CMediaType*) { return S_OK; }
HRESULT CMultiPinTransformFilter::CheckOutputType(int, const CMediaType*) { return S_OK; }
// No types are offered: a success code other than S_OK ends the enumeration at position 0.
HRESULT CMultiPinTransformFilter::GetInputMediaType(int, int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CMultiPinTransformFilter::GetOutputMediaType(int, int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }
HRESULT CMultiPinTransformFilter::CompleteInputConnect(int, const CMediaType*) { return S_OK; }
HRESULT CMultiPinTransformFilter::CompleteOutputConnect(int, const CMediaType*) { return S_OK; }
HRESULT CMultiPinTransformFilter::BreakInputConnect(int) { return S_OK; }
HRESULT CMultiPinTransformFilter::BreakOutputConnect(int) { return S_OK; }
HRESULT CMultiPinTransformFilter::DecideBufferSize(int, IMemAllocator*, ALLOCATOR_PROPERTIES*) { return S_OK; }
HRESULT CMultiPinTransformFilter::StartStreaming() { return S_OK; }
HRESULT CMultiPinTransformFilter::PauseStreaming() { return S_OK; }
HRESULT CMultiPinTransformFilter::StopStreaming() { return S_OK; }

HRESULT CMultiPinTransformFilter::BeginFlush(int) {
  // Only the first of several overlapping flushes goes downstream. If input 0 and then input 1
  // begin one, the second call finds flushing_ already true and returns S_OK without reaching the
  // outputs.
  if (flushing_.exchange(true)) return S_OK;
  HRESULT result = S_OK;
  for (int j = 0; j < outputCount_; ++j) {
    CMultiPinOutputPin* p = GetOutputPin(j);
    if (!p) continue;
    HRESULT hr = p->DeliverBeginFlush();
    // One failing output does not keep the others from being told; the last failure is returned.
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CMultiPinTransformFilter::EndFlush(int) {
  HRESULT result = S_OK;
  for (int j = 0; j < outputCount_; ++j) {
    CMultiPinOutputPin* p = GetOutputPin(j);
    if (!p) continue;
    HRESULT hr = p->DeliverEndFlush();
    if (FAILED(hr)) result = hr;
  }
  // Lets the next BeginFlush through to the outputs again.
  flushing_ = false;
  return result;
}

// The index is ignored and ends are not counted: the end of any one input goes to every output at
// once.
HRESULT CMultiPinTransformFilter::EndOfStream(int) {
  for (int j = 0; j < outputCount_; ++j)
    if (CMultiPinOutputPin* p = GetOutputPin(j)) p->DeliverEndOfStream();
  return S_OK;
}

HRESULT CMultiPinTransformFilter::NewSegment(int, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  for (int j = 0; j < outputCount_; ++j)
    if (CMultiPinOutputPin* p = GetOutputPin(j)) p->DeliverNewSegment(start, stop, rate);
  return S_OK;
}

HRESULT CMultiPinTransformFilter::Receive(int, IMediaSample*) { return S_OK; }

HRESULT CMultiPinTransformFilter::Deliver(int j, IMediaSample* sample) {
  CMultiPinOutputPin* p = GetOutputPin(j);
  // Also the result for an output that could not be made, so E_NOTIMPL here does not come from the
  // connected pin.
  if (!p) return E_NOTIMPL;
  HRESULT hr = p->Deliver(sample);
  if (FAILED(hr)) PEL_TRACE(dshow, "multi-pin output %d: delivery failed: %08x", j, static_cast<unsigned>(hr));
  return hr;
}

// S_FALSE makes CMultiPinOutputPin::Notify pass the message on to the inputs.
HRESULT CMultiPinTransformFilter::AlterQuality(Quality) { return S_FALSE; }
HRESULT CMultiPinTransformFilter::GetAllocatorRequirements(int, ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }
HRESULT CMultiPinTransformFilter::GetAllocator(int, IMemAllocator**) { return E_NOTIMPL; }
HRESULT CMultiPinTransformFilter::NotifyAllocator(int, IMemAllocator*, BOOL) { return E_NOTIMPL; }

HRESULT CMultiPinTransformFilter::GetDeliveryBuffer(int j, IMediaSample** sample, REFERENCE_TIME* start,
                                                    REFERENCE_TIME* stop, DWORD flags) {
  CMultiPinOutputPin* p = GetOutputPin(j);
  if (!p) {
    // Cleared so that the caller is not left with a stale pointer that it might release.
    if (sample) *sample = nullptr;
    return E_NOTIMPL;
  }
  return p->GetDeliveryBuffer(sample, start, stop, flags);
}
