// Making the library's objects: a new object of class T asked for iid, as the class
// objects and the settings object make them.
#pragma once

#include "platform/com/unknown.h"

#include <new>

namespace peloptions {

template <typename T>
HRESULT NewComObject(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new (std::nothrow) T();
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace peloptions
