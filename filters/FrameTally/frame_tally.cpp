#include "filters/FrameTally/frame_tally.h"

#include "platform/win/trace.h"

PEL_TRACE_CHANNEL(frametally);

CFrameTallyFilter::CFrameTallyFilter(IUnknown* outer)
    : CTransInPlaceFilter("FrameTally", outer, CLSID_FrameTally, /*modifiesData=*/true) {}

CUnknown* CFrameTallyFilter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  CFrameTallyFilter* f = nullptr;
  try {
    f = new CFrameTallyFilter(outer);
  } catch (...) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (hr) *hr = S_OK;
  return f;
}

HRESULT CFrameTallyFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IFrameTally::kIid) return GetInterface(static_cast<IFrameTally*>(this), object);
  if (iid == ISpecifyPropertyPages::kIid) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CFrameTallyFilter::GetByteCount(LONGLONG* total) {
  if (!total) return E_POINTER;
  CAutoLock l(&counterLock_);
  *total = total_;
  return S_OK;
}

HRESULT CFrameTallyFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

HRESULT CFrameTallyFilter::Transform(IMediaSample* sample) {
  const LONGLONG n = static_cast<LONG>(sample->GetActualDataLength());  // sign-extended
  CAutoLock l(&counterLock_);
  total_ += n;
  PEL_TRACE(frametally, "sample of %ld bytes, total %lld", static_cast<long>(n), static_cast<long long>(total_));
  return S_OK;
}

namespace frametally {

namespace {
const AMOVIESETUP_MEDIATYPE kAnyType{&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kAnyType},
};
const AMOVIESETUP_FILTER kSetup{&CLSID_FrameTally, u"VELMORA FrameTally", MERIT_DO_NOT_USE, 2, kPins};
const CFactoryTemplate kTemplates[] = {
    {u"VELMORA FrameTally", &CLSID_FrameTally, CFrameTallyFilter::CreateInstance, nullptr, &kSetup},
};
}  // namespace

std::span<const CFactoryTemplate> Templates() { return kTemplates; }

}  // namespace frametally
