#include "coordination/PelArbiter/pel_arbiter_sink.h"

namespace pel::arbiter {

HRESULT CReleaseRequestSink::QueryExtra(REFIID iid, void** object) {
  if (iid != DIID__IPelArbiterEvents) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IDispatch*>(this);
  return S_OK;
}

HRESULT CReleaseRequestSink::GetTypeInfoCount(UINT* n) {
  if (n) *n = 0;
  return S_OK;
}

HRESULT CReleaseRequestSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                    EXCEPINFO*, UINT*) {
  if (id != DISPID_OnReleaseRequest) return DISP_E_MEMBERNOTFOUND;
  pel::DispArgs args(params);
  LONG index = 0;
  if (FAILED(args.GetI4(0, index))) return DISP_E_TYPEMISMATCH;
  if (!handler_) return E_UNEXPECTED;
  VARIANT_BOOL released = VARIANT_FALSE;
  const HRESULT hr = handler_(index, &released);
  if (SUCCEEDED(hr) && args.Raw(1)) args.SetOut(1, CComVariant(released != VARIANT_FALSE));
  return hr;
}

}  // namespace pel::arbiter
