// The makers of the system filters, one file each (internal to system_filters.cpp).
#pragma once

#include "platform/dshow/base.h"

namespace pel::sysfilters {

// The object, or E_OUTOFMEMORY in *hr when there is none.
template <typename T>
CUnknown* Made(T* object, HRESULT* hr) {
  if (!object) *hr = E_OUTOFMEMORY;
  return object;
}

CUnknown* NewNullRenderer(IUnknown* outer, HRESULT* hr);
CUnknown* NewInfTee(IUnknown* outer, HRESULT* hr);
CUnknown* NewTeeSink(IUnknown* outer, HRESULT* hr);
CUnknown* NewFileWriter(IUnknown* outer, HRESULT* hr);
CUnknown* NewFileSource(IUnknown* outer, HRESULT* hr);
CUnknown* NewAudioRenderer(IUnknown* outer, HRESULT* hr);

}  // namespace pel::sysfilters
