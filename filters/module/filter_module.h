// The entry points of a filter module, made from the module's factory table.
//
// A module defines its table and forwards its four exports here:
//   DllGetClassObject   a class object per template (CLASS_E_CLASSNOTAVAILABLE otherwise)
//   DllCanUnloadNow     S_OK when no object of the process is alive
//   DllRegisterServer   every template's class under HKLM\SOFTWARE\Classes\CLSID\{clsid}
//                       (InprocServer32 = the module, "ThreadingModel" "Both"), and every
//                       template with setup data in the filter mapper (ordinary filters)
//   DllUnregisterServer takes both back
#pragma once

#include "platform/dshow/factory.h"

#include <span>

namespace pel {

HRESULT ModuleGetClassObject(std::span<const CFactoryTemplate> templates, REFCLSID clsid, REFIID iid, void** object);
HRESULT ModuleCanUnloadNow();
// moduleAddress: any address inside the module (its DllGetClassObject).
HRESULT ModuleRegisterServer(std::span<const CFactoryTemplate> templates, const void* moduleAddress);
HRESULT ModuleUnregisterServer(std::span<const CFactoryTemplate> templates);

}  // namespace pel

// Defines the four exports of a module over its table.
#define PEL_FILTER_MODULE_EXPORTS(table)                                                                  \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, \
                                                                              void** object) {           \
    return pel::ModuleGetClassObject(table, clsid, iid, object);                                          \
  }                                                                                                       \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                           \
    return pel::ModuleCanUnloadNow();                                                                     \
  }                                                                                                       \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                         \
    return pel::ModuleRegisterServer(table, reinterpret_cast<const void*>(&DllGetClassObject));           \
  }                                                                                                       \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                       \
    return pel::ModuleUnregisterServer(table);                                                            \
  }
