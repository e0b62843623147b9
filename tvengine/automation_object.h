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

// An object made as part of an outer object (aggregated) hands every IUnknown call of its
// interfaces to the outer one; the outer object holds it through its inner IUnknown, which
// keeps the object's own count and answers its interfaces.
template <typename Derived, typename... Interfaces>
class CAutomationObject : public pel::CDispatchObject<Derived, Interfaces...> {
  using Own = pel::CDispatchObject<Derived, Interfaces...>;

 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return outer_ ? outer_->QueryInterface(iid, object) : Own::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : Own::AddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : Own::Release(); }

  // Makes the object part of outer (which it does not hold) and answers its inner
  // IUnknown, carrying the one reference the object was made with.
  IUnknown* Aggregate(IUnknown* outer) {
    outer_ = outer;
    return &inner_;
  }
  IUnknown* Outer() const { return outer_; }

 protected:
  CAutomationObject() { ModuleLock(); }
  ~CAutomationObject() override { ModuleUnlock(); }

 private:
  // The inner IUnknown: IUnknown itself is this one; every other interface is the
  // object's, whose AddRef (called as it is handed out) goes to the outer object.
  class CInner final : public IUnknown {
   public:
    explicit CInner(CAutomationObject& self) : self_(self) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = this;
        AddRef();
        return S_OK;
      }
      return self_.Own::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return self_.Own::AddRef(); }
    ULONG Release() override { return self_.Own::Release(); }

   private:
    CAutomationObject& self_;
  };

  IUnknown* outer_ = nullptr;
  CInner inner_{*this};
};

// Creates an object of T (constructor arguments args), runs its initial step (a member
// HRESULT FinalConstruct(), when T has one) and hands out interface iid. A failing step
// or QueryInterface destroys the object and answers the failure. With an outer object
// the new one becomes part of it: only IUnknown may be asked (its inner IUnknown is
// answered), anything else is CLASS_E_NOAGGREGATION.
template <typename T, typename... Args>
HRESULT CreateAggregate(IUnknown* outer, REFIID iid, void** object, Args&&... args) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* p = nullptr;
  try {
    p = new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = S_OK;
  if constexpr (requires { p->FinalConstruct(); }) hr = p->FinalConstruct();
  if (FAILED(hr)) {
    p->Release();
    return hr;
  }
  if (outer) {
    *object = p->Aggregate(outer);
    return S_OK;
  }
  hr = p->QueryInterface(iid, object);
  p->Release();
  return hr;
}

// The same, never aggregated.
template <typename T, typename... Args>
HRESULT CreateObject(REFIID iid, void** object, Args&&... args) {
  return CreateAggregate<T>(nullptr, iid, object, std::forward<Args>(args)...);
}

template <typename I, typename T, typename... Args>
HRESULT CreateObject(I** out, Args&&... args) {
  return CreateObject<T>(I::kIid, reinterpret_cast<void**>(out), std::forward<Args>(args)...);
}

}  // namespace pelsetup2
