#include "platform/dshow/factory.h"

#include "platform/com/class_table.h"

namespace pel {

HRESULT CreateFromTemplates(std::span<const CFactoryTemplate> templates, REFCLSID clsid, IUnknown* outer, REFIID iid,
                            void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  for (const CFactoryTemplate& t : templates) {
    if (!t.IsClassID(clsid) || !t.m_lpfnNew) continue;
    HRESULT hr = S_OK;
    CUnknown* made = t.CreateInstance(outer, &hr);
    if (!made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      made->NonDelegatingAddRef();
      made->NonDelegatingRelease();
      return hr;
    }
    // The caller's reference comes from the query; the new object had none.
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(iid, object);
    made->NonDelegatingRelease();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisterTemplates(std::span<const CFactoryTemplate> templates) {
  for (const CFactoryTemplate& t : templates) {
    if (!t.m_ClsID || !t.m_lpfnNew) continue;
    const CFactoryTemplate* one = &t;
    auto* factory = new CClassFactory([one](IUnknown* outer, REFIID iid, void** object) {
      return CreateFromTemplates(std::span<const CFactoryTemplate>(one, 1), *one->m_ClsID, outer, iid, object);
    });
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(*t.m_ClsID, factory, 0x1 /* CLSCTX_INPROC_SERVER */, REGCLS_MULTIPLEUSE,
                                       &cookie);
    factory->Release();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace pel
