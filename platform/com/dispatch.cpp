#include "platform/com/dispatch.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace pel {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const MemberInfo* InterfaceInfo::FindById(DISPID id, WORD kind) const {
  for (const MemberInfo& m : members)
    if (m.id == id && (m.kind & kind)) return &m;
  return nullptr;
}

const MemberInfo* InterfaceInfo::FindByName(std::string_view memberName) const {
  for (const MemberInfo& m : members)
    if (EqualsNoCase(m.name, memberName)) return &m;
  return nullptr;
}

const MemberInfo* InterfaceInfo::FindByName(std::string_view memberName, WORD kind) const {
  for (const MemberInfo& m : members)
    if ((m.kind & kind) && EqualsNoCase(m.name, memberName)) return &m;
  return nullptr;
}

namespace {
std::mutex& InfoMutex() {
  static std::mutex m;
  return m;
}
std::vector<const InterfaceInfo*>& Infos() {
  static std::vector<const InterfaceInfo*> v;
  return v;
}
}  // namespace

void RegisterInterfaceInfo(const InterfaceInfo* info) {
  if (!info) return;
  std::lock_guard lock(InfoMutex());
  auto& v = Infos();
  for (auto& p : v)
    if (p->iid == info->iid) {
      p = info;
      return;
    }
  v.push_back(info);
}

const InterfaceInfo* FindInterfaceInfo(REFIID iid) {
  std::lock_guard lock(InfoMutex());
  for (const InterfaceInfo* p : Infos())
    if (p->iid == iid) return p;
  return nullptr;
}

const InterfaceInfo* FindInterfaceInfo(std::string_view name) {
  std::lock_guard lock(InfoMutex());
  for (const InterfaceInfo* p : Infos())
    if (p->name == name) return p;
  return nullptr;
}

std::vector<const InterfaceInfo*> AllInterfaceInfos() {
  std::lock_guard lock(InfoMutex());
  return Infos();
}

VARIANT* DispArgs::Raw(UINT i) const {
  if (!params_ || i >= params_->cArgs || !params_->rgvarg) return nullptr;
  return &params_->rgvarg[params_->cArgs - 1 - i];
}

HRESULT DispArgs::Get(UINT i, VARTYPE vt, CComVariant& out) const {
  VARIANT* v = Raw(i);
  if (!v) return DISP_E_PARAMNOTFOUND;
  CComVariant converted;
  HRESULT hr = VariantChangeType(&converted, v, 0, vt);
  if (FAILED(hr)) return hr;
  out = std::move(converted);
  return S_OK;
}

HRESULT DispArgs::GetI4(UINT i, LONG& out) const {
  CComVariant v;
  HRESULT hr = Get(i, VT_I4, v);
  if (SUCCEEDED(hr)) out = v.lVal;
  return hr;
}

HRESULT DispArgs::GetUI4(UINT i, ULONG& out) const {
  // Automation callers pass unsigned values as VT_I4 as often as VT_UI4: keep the bits.
  VARIANT* v = Raw(i);
  if (!v) return DISP_E_PARAMNOTFOUND;
  CComVariant value;
  HRESULT hr = VariantCopyInd(&value, v);
  if (FAILED(hr)) return hr;
  if (value.vt == VT_I4) {
    out = static_cast<ULONG>(value.lVal);
    return S_OK;
  }
  hr = value.ChangeType(VT_UI4);
  if (SUCCEEDED(hr)) out = value.ulVal;
  return hr;
}

HRESULT DispArgs::GetBstr(UINT i, std::string& out) const {
  CComVariant v;
  HRESULT hr = Get(i, VT_BSTR, v);
  if (SUCCEEDED(hr)) out.assign(BstrView(v.bstrVal));
  return hr;
}

HRESULT DispArgs::SetOut(UINT i, const VARIANT& value) const {
  VARIANT* v = Raw(i);
  if (!v) return DISP_E_PARAMNOTFOUND;
  if (!(v->vt & VT_BYREF) || !v->byref) return DISP_E_TYPEMISMATCH;
  const VARTYPE base = v->vt & ~VT_BYREF;
  if (base == VT_VARIANT) return VariantCopy(v->pvarVal, &value);
  CComVariant converted;
  HRESULT hr = VariantChangeType(&converted, &value, 0, base);
  if (FAILED(hr)) return hr;
  switch (base) {
    case VT_BSTR:
      SysFreeString(*v->pbstrVal);
      *v->pbstrVal = converted.bstrVal;
      converted.vt = VT_EMPTY;
      return S_OK;
    case VT_UNKNOWN: case VT_DISPATCH:
      if (*v->ppunkVal) (*v->ppunkVal)->Release();
      *v->ppunkVal = converted.punkVal;
      converted.vt = VT_EMPTY;
      return S_OK;
    default:
      if (base & VT_ARRAY) {
        SafeArrayDestroy(*v->pparray);
        *v->pparray = converted.parray;
        converted.vt = VT_EMPTY;
        return S_OK;
      }
      break;
  }
  size_t size = 0;
  switch (base) {
    case VT_I1: case VT_UI1: size = 1; break;
    case VT_I2: case VT_UI2: case VT_BOOL: size = 2; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: size = 4; break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: size = 8; break;
    default: return DISP_E_BADVARTYPE;
  }
  std::memcpy(v->byref, &converted.llVal, size);
  return S_OK;
}

HRESULT CDispatchTable::GetIDsOfNames(LPCSTR* names, UINT count, DISPID* ids) const {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    // Only the member name (the first) is looked up; named arguments are not supported.
    if (i > 0 || !names[i]) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const DispEntry& e) { return EqualsNoCase(e.name, names[i]); });
    if (it == entries_.end()) hr = DISP_E_UNKNOWNNAME;
    else ids[i] = it->id;
  }
  return hr;
}

HRESULT CDispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // A property put carries its value as a named argument DISPID_PROPERTYPUT; other named
  // arguments are not supported.
  if (params->cNamedArgs > 1 ||
      (params->cNamedArgs == 1 && (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
    return DISP_E_NONAMEDARGS;
  for (const DispEntry& e : entries_) {
    if (e.id != id || !(e.kind & flags)) continue;
    CComVariant local;
    HRESULT hr = e.handler(DispArgs(params), result ? result : &local);
    return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT InvokeDispatch(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT*> args, VARIANT* result) {
  if (!target) return E_POINTER;
  std::vector<VARIANT> reversed(args.size());
  for (size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = *args[i];
  DISPID putId = DISPID_PROPERTYPUT;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                    static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  // The callee may have changed by-value arguments only through by-reference ones, whose
  // targets the caller owns; copy back plain slots so that no ownership is duplicated.
  for (size_t i = 0; i < args.size(); ++i) *args[i] = reversed[args.size() - 1 - i];
  return hr;
}

HRESULT InvokeByName(IDispatch* target, std::string_view name, WORD flags, std::vector<VARIANT*> args,
                     VARIANT* result) {
  if (!target) return E_POINTER;
  std::string n(name);
  LPCSTR names[1] = {n.c_str()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  return InvokeDispatch(target, id, flags, std::move(args), result);
}

VARIANT MakeByRef(VARTYPE vt, void* value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(vt | VT_BYREF);
  v.byref = value;
  return v;
}

}  // namespace pel
