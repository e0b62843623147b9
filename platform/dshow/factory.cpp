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

CClassObjectCookies::~CClassObjectCookies() {
  std::lock_guard<std::mutex> lock(lock_);
  for (const DWORD cookie : cookies_) CoRevokeClassObject(cookie);
}

void CClassObjectCookies::Add(DWORD cookie) {
  std::lock_guard<std::mutex> lock(lock_);
  cookies_.push_back(cookie);
}

HRESULT RegisterClassObjectFor(CClassObjectCookies& owner, REFCLSID clsid,
                               std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)> create) {
  auto* factory = new CClassFactory(std::move(create));
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(clsid, factory, 0x1 /* CLSCTX_INPROC_SERVER */, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (SUCCEEDED(hr)) owner.Add(cookie);
  return hr;
}

HRESULT RegisterTemplatesFor(CClassObjectCookies& owner, std::span<const CFactoryTemplate> templates) {
  for (const CFactoryTemplate& t : templates) {
    if (!t.m_ClsID || !t.m_lpfnNew) continue;
    const CFactoryTemplate* one = &t;
    const HRESULT hr = RegisterClassObjectFor(owner, *t.m_ClsID, [one](IUnknown* outer, REFIID iid, void** object) {
      return CreateFromTemplates(std::span<const CFactoryTemplate>(one, 1), *one->m_ClsID, outer, iid, object);
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace pel
