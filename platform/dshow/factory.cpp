#include "platform/dshow/factory.h"

#include "platform/com/class_table.h"

#include <mutex>

#include <vector>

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

namespace {

// The class objects this copy of the library registered, revoked when it goes (at the
// end of the process, or when a module holding this copy is unloaded).
class COwnClassObjects {
 public:
  ~COwnClassObjects() {
    std::lock_guard<std::mutex> lock(lock_);
    for (const DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  }
  void Add(DWORD cookie) {
    std::lock_guard<std::mutex> lock(lock_);
    cookies_.push_back(cookie);
  }

 private:
  std::mutex lock_;
  std::vector<DWORD> cookies_;
};

COwnClassObjects& OwnClassObjects() {
  static COwnClassObjects objects;
  return objects;
}

}  // namespace

HRESULT RegisterOwnClassObject(REFCLSID clsid,
                               std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)> create) {
  COwnClassObjects& own = OwnClassObjects();  // made before the registration, so it goes after
  auto* factory = new CClassFactory(std::move(create));
  DWORD cookie = 0;
  const HRESULT hr = CoRegisterClassObject(clsid, factory, 0x1 /* CLSCTX_INPROC_SERVER */, REGCLS_MULTIPLEUSE, &cookie);
  factory->Release();
  if (SUCCEEDED(hr)) own.Add(cookie);
  return hr;
}

HRESULT RegisterTemplates(std::span<const CFactoryTemplate> templates) {
  for (const CFactoryTemplate& t : templates) {
    if (!t.m_ClsID || !t.m_lpfnNew) continue;
    const CFactoryTemplate* one = &t;
    const HRESULT hr = RegisterOwnClassObject(*t.m_ClsID, [one](IUnknown* outer, REFIID iid, void** object) {
      return CreateFromTemplates(std::span<const CFactoryTemplate>(one, 1), *one->m_ClsID, outer, iid, object);
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace pel
