// The exports of PELOPTIONS.so.
#include "options/options_module.h"
#include "platform/com/class_table.h"

#define PELOPTIONS_EXPORT extern "C" __attribute__((visibility("default")))

PELOPTIONS_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const peloptions::OptionsClass* c = peloptions::FindOptionsClass(clsid);
  if (!c) return CLASS_E_CLASSNOTAVAILABLE;
  pel::CClassFactory* factory = nullptr;
  try {
    factory = new pel::CClassFactory(
        [create = c->create](IUnknown* outer, REFIID id, void** out) -> HRESULT {
          if (!out) return E_POINTER;
          *out = nullptr;
          if (outer) return CLASS_E_NOAGGREGATION;
          return create(id, out);
        });
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

// Objects of the module count in the process's object count.
PELOPTIONS_EXPORT HRESULT DllCanUnloadNow() {
  return pel::ObjectCount() == 0 ? S_OK : S_FALSE;
}

PELOPTIONS_EXPORT HRESULT DllRegisterServer() {
  // No type library on this platform: the page scripts reach the objects by member name.
  return peloptions::RegisterOptionsClasses(
      pel::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

PELOPTIONS_EXPORT HRESULT DllUnregisterServer() {
  return peloptions::UnregisterOptionsClasses();
}
