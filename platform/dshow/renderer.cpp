#include "platform/dshow/renderer.h"

#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(dshow);

// ---- CRendererInputPin ----

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, const WCHAR* name)
    : CBaseInputPin("renderer input", renderer, &renderer->m_InterfaceLock, hr, name), m_pRenderer(renderer) {}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pRenderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_OK;
  return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
  m_pRenderer->EndFlush();
  return CBaseInputPin::EndFlush();
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) { return m_pRenderer->CheckMediaType(mt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(mt);
}

HRESULT CRendererInputPin::BreakConnect() {
  m_pRenderer->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receive) {
  HRESULT hr = m_pRenderer->CompleteConnect(receive);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receive);
}

HRESULT CRendererInputPin::Active() { return S_OK; }

HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

HRESULT CRendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_pRenderer->Position()->SetSegmentStart(start);
  return CBaseInputPin::NewSegment(start, stop, rate);
}

// ---- CBaseRenderer ----

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* hr)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid) {
  m_pInputPin = new CRendererInputPin(this, hr, u"In");
  HRESULT phr = S_OK;
  m_pPosition = new CRendererPosPassThru("renderer position", GetOwner(), &phr, m_pInputPin);
  m_pPosition->NonDelegatingAddRef();
}

CBaseRenderer::~CBaseRenderer() {
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
  delete m_pInputPin;
}

CRendererPosPassThru* CBaseRenderer::Position() { return m_pPosition; }

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) return Position()->NonDelegatingQueryInterface(iid, object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

bool CBaseRenderer::IsEndOfStream() {
  std::lock_guard l(m_);
  return m_bEOS;
}

bool CBaseRenderer::HasSample() {
  std::lock_guard l(m_);
  return m_bHaveSample;
}

HRESULT CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) return S_OK;
  {
    std::lock_guard l(m_);
    m_State = State_Stopped;
    m_bEOS = false;
    m_bEOSDelivered = false;
    if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
  }
  m_evReady.Set();
  Wake();  // a Receive waiting for its time gives up
  if (m_pInputPin->IsConnected()) m_pInputPin->Inactive();
  if (m_bStreaming) {
    m_bStreaming = false;
    OnStopStreaming();
  }
  if (m_pPosition) m_pPosition->ResetMediaTime();
  return S_OK;
}

HRESULT CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  const FILTER_STATE old = m_State;
  if (old == State_Paused) return S_OK;
  if (old == State_Stopped) {
    if (m_pInputPin->IsConnected()) {
      HRESULT hr = m_pInputPin->Active();
      if (FAILED(hr)) return hr;
    }
    if (!m_bStreaming) {
      m_bStreaming = true;
      OnStartStreaming();
    }
  }
  {
    std::lock_guard l(m_);
    m_State = State_Paused;
    if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
    // From Stop, Pause completes when the first sample (or the end) arrives.
    if (old == State_Stopped && m_pInputPin->IsConnected() && !m_bHaveSample && !m_bEOS) m_evReady.Reset();
  }
  Wake();
  return S_OK;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running) return S_OK;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  std::unique_lock l(m_);
  m_tStart = start;
  m_State = State_Running;
  // A stream that ended while paused completes now; a renderer with nothing connected
  // has no stream to wait for and completes at once.
  if ((m_bEOS && !m_bHaveSample) || !m_pInputPin->IsConnected()) SendEndOfStreamLocked(l);
  l.unlock();
  Wake();
  return S_OK;
}

HRESULT CBaseRenderer::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  // Paused, or running from a pause that never completed: the first sample (or the end of
  // the stream) completes the change.
  const FILTER_STATE now = m_State;
  if (now != State_Stopped && !m_evReady.Wait(msTimeout)) {
    *state = now;
    return VFW_S_STATE_INTERMEDIATE;
  }
  *state = now;
  return S_OK;
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) { return S_FALSE; }

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  {
    std::lock_guard l(m_);
    if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
    if (m_bFlushing) return S_FALSE;
    m_bHaveSample = true;
  }
  OnReceiveFirstSample(sample);
  m_evReady.Set();

  // Wait for Run and for the sample's time.
  HRESULT result = S_OK;
  bool draw = false;
  REFERENCE_TIME late = 0;
  bool haveLate = false;
  for (;;) {
    {
      std::lock_guard l(m_);
      if (m_bFlushing || m_State == State_Stopped) {
        result = m_bFlushing ? S_FALSE : VFW_E_WRONG_STATE;
        break;
      }
      if (m_State == State_Running) {
        HRESULT should = ShouldDrawSampleNow(sample, &start, &stop);
        if (FAILED(should)) {
          PEL_TRACE(dshow, "%s: sample at %lld dropped (%08x)", Name(), static_cast<long long>(start),
                    static_cast<unsigned>(should));
          break;
        }
        if (should == S_OK || !timed || !m_pClock) {
          draw = true;
          break;
        }
        REFERENCE_TIME now = 0;
        m_pClock->GetTime(&now);
        const REFERENCE_TIME due = m_tStart + start;
        if (now >= due) {
          late = now - due;
          haveLate = true;
          draw = true;
          break;
        }
        if (!m_dwAdvise) {
          if (FAILED(m_pClock->AdviseTime(m_tStart, start, m_evWake.Handle(), &m_dwAdvise))) {
            m_dwAdvise = 0;
            draw = true;
            break;
          }
        }
      }
    }
    m_evWake.Wait(INFINITE);
  }
  {
    std::lock_guard l(m_);
    if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
  }
  if (draw) {
    OnRenderStart(sample);
    result = DoRenderSample(sample);
    OnRenderEnd(sample);
    if (m_pPosition) m_pPosition->RegisterMediaTime(sample);
    if (haveLate || (m_pClock && timed)) OnRendered(sample, late);
  }
  std::unique_lock l(m_);
  m_bHaveSample = false;
  return result;
}

void CBaseRenderer::SendEndOfStreamLocked(std::unique_lock<std::mutex>& l) {
  if (m_bEOSDelivered) return;
  m_bEOSDelivered = true;
  l.unlock();
  if (m_pPosition) m_pPosition->EOS();
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  l.lock();
}

HRESULT CBaseRenderer::EndOfStream() {
  std::unique_lock l(m_);
  if (m_State == State_Stopped) return S_OK;
  m_bEOS = true;
  m_evReady.Set();
  if (m_State == State_Running && !m_bHaveSample) SendEndOfStreamLocked(l);
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  {
    std::lock_guard l(m_);
    m_bFlushing = true;
  }
  Wake();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  std::lock_guard l(m_);
  m_bFlushing = false;
  m_bEOS = false;
  m_bEOSDelivered = false;
  if (m_State == State_Paused && !m_bHaveSample) m_evReady.Reset();
  if (m_pPosition) m_pPosition->ResetMediaTime();
  return S_OK;
}

// ---- CBaseVideoRenderer ----

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* hr)
    : CBaseRenderer(clsid, name, outer, hr) {}

HRESULT CBaseVideoRenderer::Pause() { return CBaseRenderer::Pause(); }

HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (m_rtDropLate > 0 && m_pClock) {
    REFERENCE_TIME now = 0;
    m_pClock->GetTime(&now);
    if (now - (m_tStart + *start) > m_rtDropLate) {
      ++m_cFramesDropped;
      return E_FAIL;
    }
  }
  return S_FALSE;
}

void CBaseVideoRenderer::OnRendered(IMediaSample* sample, REFERENCE_TIME late) {
  ++m_cFramesDrawn;
  // Tell upstream how we keep up: late samples ask for less, early ones allow more.
  Quality q{late > 0 ? Famine : Flood, 1000, late, 0};
  REFERENCE_TIME s = 0, e = 0;
  if (SUCCEEDED(sample->GetTime(&s, &e))) q.TimeStamp = s;
  IPin* upstream = m_pInputPin->GetConnected();
  if (!upstream) return;
  CComPtr<IQualityControl> qc = CComPtr<IQualityControl>::From(upstream);
  if (qc) qc->Notify(this, q);
}
