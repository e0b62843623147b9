// Automation types: BSTR, VARIANT, SAFEARRAY and VARIANT_BOOL, with the coercions of
// VariantChangeType. No Qt: the pure libraries use them.
//
// BSTR here is a UTF-8 string: a pointer to the first byte of NUL-terminated text that
// carries its byte length in the four bytes before it, so it may hold NUL bytes. A null
// BSTR is the empty string. SysStringLen answers bytes.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win/types.h"

#include <memory>
#include <string>
#include <string_view>

using BSTR = char*;
using LPBSTR = BSTR*;
using VARIANT_BOOL = SHORT;
using VARTYPE = USHORT;
using DISPID = LONG;
using MEMBERID = DISPID;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, UINT length);      // length bytes; text may be null (zeros)
BSTR SysAllocStringByteLen(const char* text, UINT length);  // the same: BSTRs count bytes
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);
// Replaces *s by a copy of text; FALSE (and *s untouched) when out of memory.
INT SysReAllocString(BSTR* s, const char* text);
INT SysReAllocStringLen(BSTR* s, const char* text, UINT length);

namespace pel {
BSTR SysAllocString(std::string_view text);
std::string_view BstrView(BSTR s);  // empty for null
}  // namespace pel

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct VARIANT;

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_RECORD = 0x0020;

// rgsabound[0] is the fastest-running dimension.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  VARTYPE vt;  // element type
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

void VariantInit(VARIANT* v);
// Frees what v owns (BSTR, array, interface reference) and leaves VT_EMPTY. A by-reference
// variant owns nothing. DISP_E_BADVARTYPE for a type this module does not know.
HRESULT VariantClear(VARIANT* v);
// A deep copy: BSTRs and arrays are copied, interfaces AddRef'd; by-reference stays so.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, with a by-reference source copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src (by-reference followed) to type vt into dest (which may be src).
// Numbers convert among themselves (real to integer rounds half to even; out of range:
// DISP_E_OVERFLOW), to and from text ("True"/"False" or "-1"/"0" for booleans as
// VARIANT_ALPHABOOL asks, text dates as "YYYY-MM-DD HH:MM:SS"), VT_EMPTY is 0 or "",
// VT_NULL converts only to VT_NULL, an object converts through its value property
// (DISPID 0) unless VARIANT_NOVALUEPROP. Anything else: DISP_E_TYPEMISMATCH.
// On failure dest is left as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

// SAFEARRAY of the element types VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT,
// VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_ERROR, VT_BSTR, VT_UNKNOWN,
// VT_DISPATCH and VT_VARIANT. Elements are addressed by one index per dimension:
// indices[i] goes with rgsabound[i] (the bounds as given to SafeArrayCreate) and with
// dimension i+1 of SafeArrayGetLBound; indices[0] runs fastest in memory. Redim changes
// the last dimension (the slowest). One-dimensional arrays, the common case, have no
// such question.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);        // DISP_E_ARRAYISLOCKED while locked
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound);  // dim counts from 1
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element);
// Put copies the value (a BSTR's text, a VARIANT deeply, an interface AddRef'd);
// Get gives the caller a copy of its own. DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value);
// Changes the last dimension's bounds; new elements are zero, dropped ones freed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* newBound);

namespace pel {
// A one-dimensional VT_RECORD array of plain records (no BSTR or interface fields) of
// recordSize bytes each, zeroed; elements are copied and freed as bytes (SafeArrayCopy,
// SafeArrayPutElement, SafeArrayDestroy work on it). Null for a zero size or no memory.
SAFEARRAY* SafeArrayCreateRecordVector(ULONG recordSize, LONG lowerBound, ULONG elements);
}  // namespace pel

// An owning BSTR.
class CComBSTR {
 public:
  CComBSTR() = default;
  CComBSTR(const char* text) : s_(text ? SysAllocString(text) : nullptr) {}
  CComBSTR(std::string_view text) : s_(pel::SysAllocString(text)) {}
  CComBSTR(const std::string& text) : CComBSTR(std::string_view(text)) {}
  CComBSTR(const CComBSTR& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  CComBSTR(CComBSTR&& o) noexcept : s_(o.Detach()) {}
  ~CComBSTR() { SysFreeString(s_); }
  CComBSTR& operator=(const CComBSTR& o) {
    if (this != std::addressof(o)) *this = CComBSTR(o);
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& o) noexcept {
    if (this != std::addressof(o)) Attach(o.Detach());
    return *this;
  }
  operator BSTR() const { return s_; }
  BSTR* operator&() {
    Empty();
    return &s_;
  }
  UINT Length() const { return SysStringLen(s_); }
  std::string_view View() const { return pel::BstrView(s_); }
  std::string Str() const { return std::string(View()); }
  void Empty() {
    SysFreeString(s_);
    s_ = nullptr;
  }
  void Attach(BSTR s) {
    if (s != s_) SysFreeString(s_);
    s_ = s;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  BSTR Copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return (*out || !s_) ? S_OK : E_OUTOFMEMORY;
  }
  bool operator==(std::string_view text) const { return View() == text; }
  bool operator==(const char* text) const { return View() == std::string_view(text ? text : ""); }

 private:
  BSTR s_ = nullptr;
};

// An owning VARIANT.
class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(const VARIANT& v) {
    VariantInit(this);
    VariantCopy(this, &v);
  }
  CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
  CComVariant(CComVariant&& v) noexcept {
    *static_cast<VARIANT*>(this) = v;
    VariantInit(&v);
  }
  CComVariant(LONG v) { Set(VT_I4).lVal = v; }
  CComVariant(ULONG v) { Set(VT_UI4).ulVal = v; }
  CComVariant(SHORT v) { Set(VT_I2).iVal = v; }
  CComVariant(LONGLONG v) { Set(VT_I8).llVal = v; }
  CComVariant(double v) { Set(VT_R8).dblVal = v; }
  CComVariant(bool v) { Set(VT_BOOL).boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
  CComVariant(const char* text) { Set(VT_BSTR).bstrVal = SysAllocString(text ? text : ""); }
  CComVariant(std::string_view text) { Set(VT_BSTR).bstrVal = pel::SysAllocString(text); }
  CComVariant(const std::string& text) : CComVariant(std::string_view(text)) {}
  CComVariant(IDispatch* p);
  CComVariant(IUnknown* p) {
    Set(VT_UNKNOWN).punkVal = p;
    if (p) p->AddRef();
  }
  ~CComVariant() { VariantClear(this); }
  CComVariant& operator=(const CComVariant& v) {
    if (this != &v) {
      VariantClear(this);
      VariantCopy(this, &v);
    }
    return *this;
  }
  CComVariant& operator=(CComVariant&& v) noexcept {
    if (this != &v) {
      VariantClear(this);
      *static_cast<VARIANT*>(this) = v;
      VariantInit(&v);
    }
    return *this;
  }
  static CComVariant Date(DATE d) {
    CComVariant v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
  }
  HRESULT ChangeType(VARTYPE type, USHORT flags = 0) { return VariantChangeType(this, this, flags, type); }
  HRESULT Clear() { return VariantClear(this); }
  HRESULT CopyTo(VARIANT* out) const { return out ? VariantCopy(out, this) : E_POINTER; }
  HRESULT Detach(VARIANT* out) {
    if (!out) return E_POINTER;
    VariantClear(out);
    *out = *this;
    VariantInit(this);
    return S_OK;
  }

 private:
  VARIANT& Set(VARTYPE t) {
    VariantInit(this);
    vt = t;
    return *this;
  }
};
