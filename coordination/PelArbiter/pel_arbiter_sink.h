// A client's sink of the arbiter's _IPelArbiterEvents: the programs that hold tuners hand
// each release request to their own answer through it.
#pragma once

#include "interface/pel_arbiter_ids.h"
#include "platform/com/unknown.h"

#include <functional>

namespace pel::arbiter {

// OnReleaseRequest (DISPID 1: the tuner's index as VT_I4, the answer as VT_BOOL by
// reference) goes to the handler; when it succeeds, its answer is written where the
// reference points. An index that is not a number answers DISP_E_TYPEMISMATCH, every
// other member DISP_E_MEMBERNOTFOUND, and after Detach every request E_UNEXPECTED (not
// released). Made with one reference, the owner's; the owner detaches it before it goes.
class CReleaseRequestSink final : public pel::CComObjectBase<CReleaseRequestSink, IDispatch> {
 public:
  using Handler = std::function<HRESULT(LONG index, VARIANT_BOOL* released)>;

  explicit CReleaseRequestSink(Handler handler) : handler_(std::move(handler)) {}
  void Detach() { handler_ = nullptr; }

  HRESULT QueryExtra(REFIID iid, void** object);
  HRESULT GetTypeInfoCount(UINT* n) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override;

 private:
  Handler handler_;
};

}  // namespace pel::arbiter
