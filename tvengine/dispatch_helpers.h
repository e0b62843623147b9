// Dispatch entries of the library's interfaces: DISPIDs in declaration order from
// 0x60020000 (a property's get and put share one), results as the retval VARIANT.
#pragma once

#include "platform/com/dispatch.h"

#include <string>

namespace pelsetup2::disp {

inline constexpr DISPID kFirst = 0x60020000;

// Result setters: only a succeeding call (S_OK or S_FALSE) gives a value.
inline HRESULT SetUI4(HRESULT hr, ULONG v, VARIANT* r) {
  if (SUCCEEDED(hr) && r) {
    VariantClear(r);
    r->vt = VT_UI4;
    r->ulVal = v;
  }
  return hr;
}
inline HRESULT SetI4(HRESULT hr, LONG v, VARIANT* r) {
  if (SUCCEEDED(hr) && r) {
    VariantClear(r);
    r->vt = VT_I4;
    r->lVal = v;
  }
  return hr;
}
inline HRESULT SetBstr(HRESULT hr, BSTR b, VARIANT* r) {
  if (SUCCEEDED(hr) && r) {
    VariantClear(r);
    r->vt = VT_BSTR;
    r->bstrVal = b;
    return hr;
  }
  SysFreeString(b);
  return hr;
}
inline HRESULT SetArray(HRESULT hr, VARTYPE element, SAFEARRAY* a, VARIANT* r) {
  if (SUCCEEDED(hr) && r) {
    VariantClear(r);
    r->vt = static_cast<VARTYPE>(VT_ARRAY | element);
    r->parray = a;
    return hr;
  }
  SafeArrayDestroy(a);
  return hr;
}
inline HRESULT SetDispatch(HRESULT hr, IDispatch* p, VARIANT* r) {
  if (SUCCEEDED(hr) && r) {
    VariantClear(r);
    r->vt = VT_DISPATCH;
    r->pdispVal = p;  // the call's reference passes to the VARIANT
    return hr;
  }
  if (p) p->Release();
  return hr;
}

// A BSTR argument (the text as a new BSTR the caller of the method does not keep).
class BstrArg {
 public:
  HRESULT Read(const pel::DispArgs& a, UINT i) {
    std::string text;
    const HRESULT hr = a.GetBstr(i, text);
    if (SUCCEEDED(hr)) b_ = CComBSTR(text);
    return hr;
  }
  operator BSTR() const { return b_; }

 private:
  CComBSTR b_;
};

}  // namespace pelsetup2::disp
