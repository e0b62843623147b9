// velmp3f: the MPEG audio Layer-3 encoder as a library of its own. The AVI recording
// loads it from the install folder and calls CoCreateMP3Filter.
#include "platform/media/encoder_filter.h"

#include <new>

extern "C" __attribute__((visibility("default"))) HRESULT CoCreateMP3Filter(const GUID* request, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (request && *request != GUID_Mp3FilterRequest) return CLASS_E_CLASSNOTAVAILABLE;
  const auto* kind = pel::media::FindEncoderKind(CLSID_Mp3AudioEncoder);
  if (!kind) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) pel::media::CAvEncoderFilter(*kind, nullptr, &hr);
  if (!f) return E_OUTOFMEMORY;
  f->NonDelegatingAddRef();
  if (FAILED(hr)) {
    f->NonDelegatingRelease();
    return hr;
  }
  hr = f->NonDelegatingQueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(filter));
  f->NonDelegatingRelease();
  return hr;
}
