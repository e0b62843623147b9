// The exports of ClipShelf.so.
#include "clipshelf/ui/clipshelf_module.h"

#define CLIPSHELF_EXPORT extern "C" __attribute__((visibility("default")))

CLIPSHELF_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_ClipShelf) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new pel::CClassFactory([](IUnknown* outer, REFIID id, void** out) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    return clipshelf::CreateClipShelf(id, out);
  });
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

CLIPSHELF_EXPORT HRESULT DllCanUnloadNow() { return clipshelf::LiveClipShelfObjects() == 0 ? S_OK : S_FALSE; }

CLIPSHELF_EXPORT HRESULT DllRegisterServer() {
  // No type library on this platform: the control is driven by its DISPIDs.
  return clipshelf::RegisterClipShelf(pel::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

CLIPSHELF_EXPORT HRESULT DllUnregisterServer() { return clipshelf::UnregisterClipShelf(); }
