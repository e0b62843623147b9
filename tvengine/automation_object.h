// The base of every object of the library: reference counting, QueryInterface from the
// interface list, IDispatch through the object's dispatch table, and one lock on the
// module for as long as the object lives (DllCanUnloadNow).
#pragma once

#include "platform/com/dispatch.h"

#include <atomic>
#include <string>
#include <vector>

namespace pelsetup2 {

// Live objects and LockServer(TRUE) calls of this module.
LONG ModuleLockCount();
void ModuleLock();
void ModuleUnlock();

// A BSTR array of the names (lower bound 0; an element that cannot be allocated stays null).
HRESULT MakeBstrArray(const std::vector<std::string>& names, SAFEARRAY** out);

template <typename Derived, typename... Interfaces>
class CAutomationObject : public pel::CDispatchObject<Derived, Interfaces...> {
 protected:
  CAutomationObject() { ModuleLock(); }
  ~CAutomationObject() override { ModuleUnlock(); }
};

// Creates an object of T (constructor arguments args), runs its initial step (a member
// HRESULT FinalConstruct(), when T has one) and hands out interface iid. A failing step
// or QueryInterface destroys the object and answers the failure.
template <typename T, typename... Args>
HRESULT CreateObject(REFIID iid, void** object, Args&&... args) {
  if (!object) return E_POINTER;
  *object = nullptr;
  T* p = nullptr;
  try {
    p = new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = S_OK;
  if constexpr (requires { p->FinalConstruct(); }) hr = p->FinalConstruct();
  if (SUCCEEDED(hr)) hr = p->QueryInterface(iid, object);
  p->Release();
  return hr;
}

template <typename I, typename T, typename... Args>
HRESULT CreateObject(I** out, Args&&... args) {
  return CreateObject<T>(I::kIid, reinterpret_cast<void**>(out), std::forward<Args>(args)...);
}

}  // namespace pelsetup2
