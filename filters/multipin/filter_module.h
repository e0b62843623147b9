// The frame of an in-process filter module: its class objects, its unload check and its
// registration from a table of filter classes.
//
// Registration writes, under HKEY_LOCAL_MACHINE\SOFTWARE\Classes, for every class:
//   CLSID\{clsid}                 (default) the filter's name
//   CLSID\{clsid}\InprocServer32  (default) the module's path, "ThreadingModel" "Both"
// and registers the filter with the filter mapper in the category of ordinary filters,
// with the table's merit and pins. All classes or none: a failure takes back what was
// written before it.
//
// Each module links its own copy of this library (its symbols stay inside the module),
// so the object count below is the module's own.
#pragma once

#include "platform/dshow/base.h"
#include "platform/dshow/filter_mapper.h"

#include <span>
#include <vector>

namespace pelfilters {

struct FilterPin {
  const WCHAR* name;           // registered pin name
  BOOL output;
  const WCHAR* connectsToPin;  // label of the pin it connects to
  std::vector<REGPINTYPES> types;
};

struct FilterClass {
  const CLSID* clsid;
  const WCHAR* name;
  DWORD merit;
  std::vector<FilterPin> pins;
  // A new object without references, or null with *hr set.
  CUnknown* (*create)(IUnknown* outer, HRESULT* hr);
};

// Filters of the module count themselves while they live (constructor / destructor).
void ObjectMade();
void ObjectGone();
LONG LiveObjects();

HRESULT GetClassObject(std::span<const FilterClass> classes, REFCLSID clsid, REFIID iid, void** object);
// S_OK when no object, class object or server lock of the module is alive.
HRESULT CanUnloadNow();
// moduleAddress: any address inside the module (its path is written as the server).
HRESULT RegisterServer(std::span<const FilterClass> classes, const void* moduleAddress);
HRESULT UnregisterServer(std::span<const FilterClass> classes);

}  // namespace pelfilters
