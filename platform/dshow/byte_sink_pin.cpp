#include "platform/dshow/byte_sink_pin.h"

HRESULT CByteSinkPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p))) return E_POINTER;
  const LONG n = sample->GetActualDataLength();
  if (n < 0 || n > sample->GetSize()) return E_INVALIDARG;
  hr = Consume(p, n);
  if (FAILED(hr)) {
    OnConsumeFailed(hr);
    m_bRunTimeError = true;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}
