// The object model: IUnknown, class factories, the smart pointer and a base class that
// gives an object its reference count and its QueryInterface by IID.
//
// An interface is a struct of pure virtual methods that names its identifier and its
// base interface:
//   struct IFoo : IUnknown {
//     static constexpr IID kIid = pel::MakeGuid("{...}");
//     using Base = IUnknown;
//     virtual HRESULT Bar(LONG x) = 0;
//   };
// Objects derive from pel::CComObjectBase<CMyObject, IFoo, IBar>: QueryInterface answers
// every listed interface and each one's bases; the object is deleted by its last Release.
#pragma once

#include "platform/win/guid.h"
#include "platform/win/hresult.h"
#include "platform/win/types.h"

#include <atomic>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

struct IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  // outer: the controlling object when the new one is aggregated (null otherwise).
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

namespace pel {

// The identifier of an interface type.
template <typename I>
constexpr const IID& IidOf() {
  return I::kIid;
}

namespace detail {
template <typename I>
constexpr bool AnswersIid(REFIID iid) {
  if (iid == I::kIid) return true;
  if constexpr (!std::is_same_v<I, IUnknown>) return AnswersIid<typename I::Base>(iid);
  return false;
}
}  // namespace detail

// Counts the live objects and locks of this process's COM objects: a local server ends
// when it falls to zero, a module may be unloaded then.
LONG ObjectCount();
void ObjectCountIncrement();
void ObjectCountDecrement();

// Reference counting and QueryInterface for an object implementing Interfaces...
// Derived may override QueryExtra to answer further identifiers (aggregation, tear-offs).
template <typename Derived, typename... Interfaces>
class CComObjectBase : public Interfaces... {
 public:
  CComObjectBase() { ObjectCountIncrement(); }
  CComObjectBase(const CComObjectBase&) = delete;
  CComObjectBase& operator=(const CComObjectBase&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)((detail::AnswersIid<Interfaces>(iid) ? (*object = static_cast<Interfaces*>(this), true) : false) || ...);
    }
    if (!*object) {
      HRESULT hr = static_cast<Derived*>(this)->QueryExtra(iid, object);
      if (FAILED(hr) || !*object) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      return S_OK;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG Release() override {
    const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

  // The object as its IUnknown (the first interface's).
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

  // Further interfaces: AddRef and store into *object, or answer E_NOINTERFACE.
  HRESULT QueryExtra(REFIID, void**) { return E_NOINTERFACE; }

 protected:
  virtual ~CComObjectBase() { ObjectCountDecrement(); }

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<LONG> refs_{1};
};

// Creates an object with one reference (the caller's).
template <typename T, typename... Args>
T* MakeObject(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}

}  // namespace pel

// An owning interface pointer.
template <typename T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p_) {}
  CComPtr(CComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CComPtr() { Release(); }
  CComPtr& operator=(const CComPtr& o) {
    if (o.p_) o.p_->AddRef();
    Release();
    p_ = o.p_;
    return *this;
  }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      Release();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  CComPtr& operator=(T* p) { return *this = CComPtr(p); }

  T* operator->() const { return p_; }
  operator T*() const { return p_; }
  T* Get() const { return p_; }
  // For out parameters: the pointer must be empty (it is released first otherwise).
  T** operator&() {
    Release();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

  void Release() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Takes over a reference without AddRef; gives one up without Release.
  void Attach(T* p) {
    Release();
    p_ = p;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  template <typename Q>
  HRESULT QueryInterface(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p_) return E_POINTER;
    return p_->QueryInterface(Q::kIid, reinterpret_cast<void**>(out));
  }
  // Points at the same object's interface T, or is empty.
  template <typename Q>
  static CComPtr From(Q* other) {
    CComPtr r;
    if (other) other->QueryInterface(T::kIid, reinterpret_cast<void**>(&r.p_));
    return r;
  }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = 0x17 /* CLSCTX_ALL */);

 private:
  T* p_ = nullptr;
};

template <typename T>
using ComPtr = CComPtr<T>;
