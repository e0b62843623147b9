// The exports of GuideGrid.so.
#include "guidegrid/guide_module.h"
#include "platform/com/class_table.h"

#define GUIDEGRID_EXPORT extern "C" __attribute__((visibility("default")))

GUIDEGRID_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_GuideGrid) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new pel::CClassFactory(
      [](IUnknown* outer, REFIID id, void** out) -> HRESULT {
        if (outer) return CLASS_E_NOAGGREGATION;
        return guidegrid::CreateGuideGrid(id, out);
      });
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

GUIDEGRID_EXPORT HRESULT DllCanUnloadNow() { return guidegrid::LiveGuideGridObjects() == 0 ? S_OK : S_FALSE; }

GUIDEGRID_EXPORT HRESULT DllRegisterServer() {
  // No type library on this platform: the control is driven by its DISPIDs.
  return guidegrid::RegisterGuideGrid(pel::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

GUIDEGRID_EXPORT HRESULT DllUnregisterServer() { return guidegrid::UnregisterGuideGrid(); }
