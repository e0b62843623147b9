// IDispatch: members looked up by name without regard to case and invoked by DISPID,
// and the description of an automation interface that the dispatch table and the
// cross-process layer share.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/unknown.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct ITypeInfo;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// rgvarg holds the arguments in reverse order: rgvarg[cArgs-1] is the first.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

struct IDispatch : IUnknown {
  static constexpr IID kIid = pel::MakeGuid("{00020400-0000-0000-C000-000000000046}");
  using Base = IUnknown;
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // names are UTF-8; unknown names give DISP_E_UNKNOWNNAME with DISPID_UNKNOWN in their slot.
  virtual HRESULT GetIDsOfNames(REFIID iid, LPCSTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
inline constexpr IID IID_IDispatch = IDispatch::kIid;

inline CComVariant::CComVariant(IDispatch* p) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  if (p) p->AddRef();
}

namespace pel {

// How a parameter travels. RetVal is the [out, retval] value that Invoke answers in its
// result (a property get's value); Out and InOut travel as by-reference arguments.
enum class ParamDir { In, Out, InOut, RetVal };

struct ParamInfo {
  VARTYPE vt;                 // element type; VT_ARRAY|x for arrays, VT_VARIANT for any
  ParamDir dir = ParamDir::In;
  const IID* iid = nullptr;   // for VT_DISPATCH / VT_UNKNOWN: the interface it carries
};

// One member of an automation interface: a method, or a property's get or put. A method
// answers its HRESULT and its out parameters in order; a property get has one RetVal
// parameter (the value), a put one in parameter.
struct MemberInfo {
  std::string name;
  DISPID id;
  WORD kind = DISPATCH_METHOD;
  std::vector<ParamInfo> params;
};

// An automation interface: its name (as the code spells it), identifier and members.
struct InterfaceInfo {
  std::string name;
  IID iid;
  std::vector<MemberInfo> members;

  const MemberInfo* FindById(DISPID id, WORD kind) const;
  // Case-insensitive; any kind.
  const MemberInfo* FindByName(std::string_view memberName) const;
  const MemberInfo* FindByName(std::string_view memberName, WORD kind) const;
};

// Interface descriptions known to this process, looked up by IID or by name: the
// cross-process layer finds a sink's or an object's description here.
void RegisterInterfaceInfo(const InterfaceInfo* info);
const InterfaceInfo* FindInterfaceInfo(REFIID iid);
const InterfaceInfo* FindInterfaceInfo(std::string_view name);
// Every description registered, in registration order.
std::vector<const InterfaceInfo*> AllInterfaceInfos();

// The arguments of an Invoke in their natural order, following by-reference ones.
class DispArgs {
 public:
  explicit DispArgs(DISPPARAMS* params) : params_(params) {}
  UINT Count() const { return params_ ? params_->cArgs : 0; }
  // The i-th argument (0 = first) as given, by-reference or not; null when absent.
  VARIANT* Raw(UINT i) const;
  // The i-th argument converted to vt (by-reference followed). DISP_E_PARAMNOTFOUND
  // when absent, DISP_E_TYPEMISMATCH/DISP_E_OVERFLOW as VariantChangeType gives.
  HRESULT Get(UINT i, VARTYPE vt, CComVariant& out) const;
  HRESULT GetI4(UINT i, LONG& out) const;
  HRESULT GetUI4(UINT i, ULONG& out) const;
  HRESULT GetBstr(UINT i, std::string& out) const;
  // Writes value (converted to the slot's type) where a by-reference argument points.
  HRESULT SetOut(UINT i, const VARIANT& value) const;

 private:
  DISPPARAMS* params_;
};

// A member implementation: reads its arguments, writes the result (for property gets
// and methods with a return value) and answers the HRESULT.
using DispHandler = std::function<HRESULT(const DispArgs& args, VARIANT* result)>;

struct DispEntry {
  std::string name;
  DISPID id;
  WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  DispHandler handler;
};

// Name lookup (ASCII case ignored) and Invoke by DISPID over a table of entries; an
// object's IDispatch methods forward here.
class CDispatchTable {
 public:
  CDispatchTable() = default;
  CDispatchTable(std::initializer_list<DispEntry> entries) : entries_(entries) {}
  void Add(DispEntry entry) { entries_.push_back(std::move(entry)); }
  HRESULT GetIDsOfNames(LPCSTR* names, UINT count, DISPID* ids) const;
  // DISP_E_MEMBERNOTFOUND for an unknown DISPID or a kind the member lacks; a method
  // called as a property get (DISPATCH_METHOD|DISPATCH_PROPERTYGET) takes either.
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const;

 private:
  std::vector<DispEntry> entries_;
};

// An automation object whose IDispatch is its dispatch table: derive from
// CDispatchObject<CMyObject, IDispatch, ...> and fill table_ in the constructor.
template <typename Derived, typename... Interfaces>
class CDispatchObject : public CComObjectBase<Derived, Interfaces...> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) override {
    return table_.GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    return table_.Invoke(id, flags, params, result);
  }

 protected:
  CDispatchTable table_;
};

// Helpers for callers: invoke by DISPID or name with arguments in natural order.
HRESULT InvokeDispatch(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT*> args, VARIANT* result);
HRESULT InvokeByName(IDispatch* target, std::string_view name, WORD flags, std::vector<VARIANT*> args,
                     VARIANT* result);

// Builds a by-reference VARIANT pointing at value (no ownership).
VARIANT MakeByRef(VARTYPE vt, void* value);

// ASCII case-insensitive comparison used for member names.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace pel
