#include "platform/dshow/seeking.h"

namespace {
bool IsMediaTime(const GUID* f) { return f && *f == TIME_FORMAT_MEDIA_TIME; }
}  // namespace

// ---- CSourceSeeking ----

CSourceSeeking::CSourceSeeking(const char* name, IUnknown* outer, HRESULT*, CCritSec* lock)
    : CUnknown(name, outer), m_rtStop(0), m_pLock(lock) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSourceSeeking::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = m_dwSeekingCaps;
  return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  const DWORD asked = *caps;
  *caps &= m_dwSeekingCaps;
  if (*caps == asked) return S_OK;
  return *caps ? S_FALSE : E_FAIL;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return IsMediaTime(format) ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return IsMediaTime(format) ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return IsMediaTime(format) ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  CAutoLock lock(m_pLock);
  *duration = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  CAutoLock lock(m_pLock);
  *stop = m_rtStop;
  return S_OK;
}

// The position of a source is known downstream, at the renderer.
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  if ((!targetFormat || IsMediaTime(targetFormat)) && (!sourceFormat || IsMediaTime(sourceFormat))) {
    *target = source;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  const DWORD startBits = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopBits = stopFlags & AM_SEEKING_PositioningBitsMask;
  if ((startBits && !current) || (stopBits && !stop)) return E_POINTER;
  if (startBits == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    if (startBits) {
      const REFERENCE_TIME t = startBits == AM_SEEKING_RelativePositioning ? m_rtStart + *current : *current;
      m_rtStart = t;
    }
    if (stopBits) {
      REFERENCE_TIME t = *stop;
      if (stopBits == AM_SEEKING_IncrementalPositioning) t = m_rtStart + *stop;
      else if (stopBits == AM_SEEKING_RelativePositioning) t = m_rtStop + *stop;
      m_rtStop = t;
    }
    if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = m_rtStart;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = m_rtStop;
  }
  HRESULT hr = S_OK;
  if (startBits) hr = ChangeStart();
  if (SUCCEEDED(hr) && stopBits) hr = ChangeStop();
  return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  CAutoLock lock(m_pLock);
  if (current) *current = m_rtStart;
  if (stop) *stop = m_rtStop;
  return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CAutoLock lock(m_pLock);
  if (earliest) *earliest = 0;
  if (latest) *latest = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate) {
  if (rate == 0.0) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = rate;
  }
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *rate = m_dRateSeeking;
  return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- CPosPassThru ----

CPosPassThru::CPosPassThru(const char* name, IUnknown* outer, HRESULT* hr, IPin* pin)
    : CUnknown(name, outer), m_pPin(pin) {
  if (!pin && hr) *hr = E_POINTER;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IMediaSeeking::kIid) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** seeking) {
  *seeking = nullptr;
  IPin* peer = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  HRESULT hr = peer->QueryInterface(IMediaSeeking::kIid, reinterpret_cast<void**>(seeking));
  peer->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

#define PEL_PASS(call)                       \
  IMediaSeeking* s = nullptr;                \
  HRESULT hr = GetPeerSeeking(&s);           \
  if (FAILED(hr)) return hr;                 \
  hr = s->call;                              \
  s->Release();                              \
  return hr

HRESULT CPosPassThru::GetCapabilities(DWORD* caps) { PEL_PASS(GetCapabilities(caps)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* caps) { PEL_PASS(CheckCapabilities(caps)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* format) { PEL_PASS(IsFormatSupported(format)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* format) { PEL_PASS(QueryPreferredFormat(format)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* format) { PEL_PASS(GetTimeFormat(format)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* format) { PEL_PASS(IsUsingTimeFormat(format)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* format) { PEL_PASS(SetTimeFormat(format)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* duration) { PEL_PASS(GetDuration(duration)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* stop) { PEL_PASS(GetStopPosition(stop)); }
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* current) { PEL_PASS(GetCurrentPosition(current)); }
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) {
  PEL_PASS(ConvertTimeFormat(target, tf, source, sf));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* current, DWORD cf, LONGLONG* stop, DWORD sf) {
  PEL_PASS(SetPositions(current, cf, stop, sf));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { PEL_PASS(GetPositions(current, stop)); }
HRESULT CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) { PEL_PASS(GetAvailable(earliest, latest)); }
HRESULT CPosPassThru::SetRate(double rate) { PEL_PASS(SetRate(rate)); }
HRESULT CPosPassThru::GetRate(double* rate) { PEL_PASS(GetRate(rate)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* preroll) { PEL_PASS(GetPreroll(preroll)); }

#undef PEL_PASS

// ---- CRendererPosPassThru ----

CRendererPosPassThru::CRendererPosPassThru(const char* name, IUnknown* outer, HRESULT* hr, IPin* pin)
    : CPosPassThru(name, outer, hr, pin) {}

void CRendererPosPassThru::SetSegmentStart(REFERENCE_TIME start) {
  std::lock_guard l(m_);
  segmentStart_ = start;
}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* sample) {
  LONGLONG start = 0, stop = 0;
  if (FAILED(sample->GetMediaTime(&start, &stop))) {
    // No media time on the sample: its stream time plus the segment's start.
    REFERENCE_TIME s = 0, e = 0;
    if (FAILED(sample->GetTime(&s, &e))) return S_FALSE;
    std::lock_guard l(m_);
    start_ = segmentStart_ + s;
    stop_ = segmentStart_ + e;
    timeValid_ = true;
    return S_OK;
  }
  return RegisterMediaTime(start, stop);
}

HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG start, LONGLONG stop) {
  std::lock_guard l(m_);
  start_ = start;
  stop_ = stop;
  timeValid_ = true;
  return S_OK;
}

HRESULT CRendererPosPassThru::EOS() {
  // At the end the position is where the last sample ended.
  std::lock_guard l(m_);
  if (timeValid_) start_ = stop_;
  return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime() {
  std::lock_guard l(m_);
  timeValid_ = false;
  return S_OK;
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  std::lock_guard l(m_);
  if (!timeValid_) return E_FAIL;
  if (start) *start = start_;
  if (stop) *stop = stop_;
  return S_OK;
}

HRESULT CRendererPosPassThru::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  {
    std::lock_guard l(m_);
    if (timeValid_) {
      *current = start_;
      return S_OK;
    }
  }
  return CPosPassThru::GetCurrentPosition(current);
}
