// The exports of ClipShelf.so.
#include "clipshelf/ui/clipshelf_module.h"
#include "clipshelf/ui/prop_page.h"

#define CLIPSHELF_EXPORT extern "C" __attribute__((visibility("default")))

CLIPSHELF_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_ClipShelfPropPage) {
    auto* pages = new pel::CClassFactory([](IUnknown* outer, REFIID id, void** out) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      HRESULT hr = S_OK;
      CUnknown* page = clipshelf::CClipShelfPropPage::CreateInstance(nullptr, &hr);
      if (!page) return hr;
      page->NonDelegatingAddRef();
      hr = page->NonDelegatingQueryInterface(id, out);
      page->NonDelegatingRelease();
      return hr;
    });
    const HRESULT hr = pages->QueryInterface(iid, object);
    pages->Release();
    return hr;
  }
  if (clsid != CLSID_ClipShelf) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new pel::CClassFactory([](IUnknown* outer, REFIID id, void** out) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    return clipshelf::CreateClipShelf(id, out);
  });
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

CLIPSHELF_EXPORT HRESULT DllCanUnloadNow() {
  return clipshelf::LiveClipShelfObjects() == 0 && clipshelf::CClipShelfPropPage::LivePages() == 0 ? S_OK : S_FALSE;
}

CLIPSHELF_EXPORT HRESULT DllRegisterServer() {
  // No type library on this platform: the control is driven by its DISPIDs.
  return clipshelf::RegisterClipShelf(pel::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

CLIPSHELF_EXPORT HRESULT DllUnregisterServer() { return clipshelf::UnregisterClipShelf(); }
