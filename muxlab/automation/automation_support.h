// The plumbing the analysis and test objects share: an IDispatch object over a dispatch
// table that answers a fixed list of interfaces, members that no exception leaves, and
// the way [out] parameters travel.
#pragma once

#include "muxlab/mpeg_errors.h"
#include "muxlab/muxlab_guids.h"
#include "platform/com/dispatch.h"

#include <atomic>
#include <initializer_list>
#include <new>
#include <vector>

struct ITypeInfo;

namespace muxlab {

std::atomic<LONG>& LiveAnalysisCount();

// Every member is entered through this: the library's exceptions become HRESULTs here.
inline pel::DispHandler Guarded(pel::DispHandler h) {
  return [h = std::move(h)](const pel::DispArgs& a, VARIANT* r) -> HRESULT {
    try {
      return h(a, r);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const bank::BitStreamException& e) {
      return e.hr();
    } catch (const bank::Exception&) {
      return E_MPEG_SYNTAX;  // a packet length the syntax does not allow
    } catch (...) {
      return E_FAIL;
    }
  };
}

template <class Derived>
class CAnalysisObject : public pel::CDispatchObject<Derived, IDispatch> {
 public:
  explicit CAnalysisObject(std::initializer_list<const IID*> answers) : answers_(answers) { ++LiveAnalysisCount(); }

  HRESULT QueryExtra(REFIID iid, void** out) {
    for (const IID* i : answers_) {
      if (*i == iid) {
        *out = static_cast<IDispatch*>(this);
        this->AddRef();
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TYPE_E_LIBNOTREGISTERED;  // no type library on this platform
  }

 protected:
  ~CAnalysisObject() override { --LiveAnalysisCount(); }
  void Method(const char* name, DISPID id, pel::DispHandler h) {
    this->table_.Add({name, id, DISPATCH_METHOD, Guarded(std::move(h))});
  }
  void Get(const char* name, DISPID id, pel::DispHandler h) {
    this->table_.Add({name, id, DISPATCH_PROPERTYGET, Guarded(std::move(h))});
  }
  void Put(const char* name, DISPID id, pel::DispHandler h) {
    this->table_.Add({name, id, DISPATCH_PROPERTYPUT, Guarded(std::move(h))});
  }

 private:
  std::vector<const IID*> answers_;
};

// An [out] parameter i: a by-reference argument in its place, else Invoke's result.
inline bool HasOut(const pel::DispArgs& a, UINT i, VARIANT* r) { return a.Count() > i || r != nullptr; }
inline HRESULT PutOut(const pel::DispArgs& a, UINT i, VARIANT* r, const VARIANT& v) {
  if (a.Count() > i) return a.SetOut(i, v);
  if (!r) return E_POINTER;
  return VariantCopy(r, &v);
}
inline HRESULT GetUI8(const pel::DispArgs& a, UINT i, ULONGLONG& out) {
  CComVariant v;
  const HRESULT hr = a.Get(i, VT_UI8, v);
  if (SUCCEEDED(hr)) out = v.ullVal;
  return hr;
}

}  // namespace muxlab
