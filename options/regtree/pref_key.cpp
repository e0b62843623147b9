// CPELPREFKEY: one key below a base path (by default the suite's Setting key in the
// machine hive), read into a value store and written back by name. Its dispatch has fixed
// member identifiers and checks its arguments itself.
#include "options/regtree/reg_tree.h"

#include "options/com_object.h"
#include "platform/win/ascii.h"
#include "platform/win/product_registry.h"

namespace peloptions {

namespace {

constexpr std::size_t kMaxKeyPath = 260;  // bytes of the joined path with its terminating zero

enum PrefKeyDispid : DISPID { kLong = 1, kStr, kLoad, kSave, kKey, kSubKey };

struct NameToId {
  const char* name;
  DISPID id;
};
constexpr NameToId kNames[] = {
    {"longProp", kLong},     {"get_longProp", kLong}, {"put_longProp", kLong}, {"strProp", kStr},
    {"get_strProp", kStr},   {"put_strProp", kStr},   {"Load", kLoad},         {"Save", kSave},
    {"Key", kKey},           {"get_Key", kKey},       {"put_Key", kKey},       {"SubKey", kSubKey},
    {"get_SubKey", kSubKey}, {"put_SubKey", kSubKey},
};

std::optional<std::string> Text(BSTR b) {
  if (!b) return std::nullopt;
  return std::string(pel::BstrView(b));
}

class CPELPREFKEY final : public pel::CComObjectBase<CPELPREFKEY, IPELPREFKEY> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // no type libraries on this platform
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return index != 0 ? DISP_E_BADINDEX : TYPE_E_LIBNOTREGISTERED;
  }
  HRESULT GetIDsOfNames(REFIID, LPCSTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const NameToId& n : kNames)
        if (names[i] && pel::AsciiEqualNoCase(names[i], n.name)) ids[i] = n.id;
      if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT* argErr) override;

  HRESULT get_longProp(BSTR name, LONG* value) override {
    if (!value) return E_POINTER;
    auto it = store_.dwords.find(Text(name));
    *value = it == store_.dwords.end() ? 0 : it->second;
    return S_OK;
  }
  HRESULT put_longProp(BSTR name, LONG value) override {
    store_.PutDword(Text(name), value);
    return S_OK;
  }
  HRESULT get_strProp(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    auto it = store_.strings.find(Text(name));
    *value =
        pel::SysAllocString(it != store_.strings.end() && it->second ? std::string_view(*it->second)
                                                                     : std::string_view());
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_strProp(BSTR name, BSTR value) override {
    store_.PutString(Text(name), Text(value));
    return S_OK;
  }
  HRESULT Load(BSTR keyName) override {
    std::string path;
    if (!Join(keyName, path)) return E_INVALIDARG;
    return LoadKeyValues(store_, path, root_);
  }
  HRESULT Save(BSTR keyName) override {
    std::string path;
    if (!Join(keyName, path)) return E_INVALIDARG;
    return SaveKeyValues(store_, path, root_);
  }
  HRESULT get_Key(LONG* root) override {
    if (!root) return E_POINTER;
    *root = static_cast<LONG>(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(root_)));
    return S_OK;
  }
  HRESULT put_Key(LONG root) override {
    root_ = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<ULONG>(root)));
    return S_OK;
  }
  HRESULT get_SubKey(BSTR* basePath) override {
    if (!basePath) return E_POINTER;
    *basePath = pel::SysAllocString(base_);
    return *basePath ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_SubKey(BSTR basePath) override {
    base_ = std::string(pel::BstrView(basePath));
    return S_OK;
  }

 private:
  // The base path, a backslash and the key name; false when that does not fit the path
  // limit (nothing is read or written then).
  bool Join(BSTR keyName, std::string& path) const {
    path = base_ + "\\" + std::string(pel::BstrView(keyName));
    return path.size() < kMaxKeyPath;
  }

  RegValueStore store_;
  HKEY root_ = HKEY_LOCAL_MACHINE;
  std::string base_ = pel::reg::kSettingKey;
};

// Coerces rgvarg[index] to vt; DISP_E_TYPEMISMATCH with the index in argErr when it cannot.
HRESULT Arg(DISPPARAMS* p, UINT index, VARTYPE vt, CComVariant& out, UINT* argErr) {
  VARIANT* v = &p->rgvarg[index];
  if ((v->vt & VT_BYREF) && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  if (FAILED(VariantChangeType(&out, v, 0, vt))) {
    if (argErr) *argErr = index;
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

void PutResult(VARIANT* result, CComVariant value) {
  if (result) value.Detach(result);
}

HRESULT CPELPREFKEY::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result,
                            EXCEPINFO*, UINT* argErr) {
  if (!p) return DISP_E_PARAMNOTOPTIONAL;
  if (p->cArgs > 2) return DISP_E_BADPARAMCOUNT;
  if (p->cNamedArgs > 1 || (p->cNamedArgs == 1 && (!p->rgdispidNamedArgs ||
                                                   p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
    return DISP_E_NONAMEDARGS;
  if (p->cArgs > 0 && !p->rgvarg) return DISP_E_PARAMNOTOPTIONAL;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  const bool get = !put && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
  const UINT n = p->cArgs;
  CComVariant a0, a1;
  switch (id) {
    case kLong:
    case kStr: {
      const VARTYPE vt = id == kLong ? VT_I4 : VT_BSTR;
      if (get) {
        if (n != 1) return DISP_E_BADPARAMCOUNT;
        if (HRESULT hr = Arg(p, 0, VT_BSTR, a0, argErr); FAILED(hr)) return hr;
        if (id == kLong) {
          LONG v = 0;
          get_longProp(a0.bstrVal, &v);
          PutResult(result, CComVariant(v));
          return S_OK;
        }
        BSTR s = nullptr;
        if (HRESULT hr = get_strProp(a0.bstrVal, &s); FAILED(hr)) return hr;
        CComVariant r(pel::BstrView(s));
        SysFreeString(s);
        PutResult(result, std::move(r));
        return S_OK;
      }
      if (!put) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      if (HRESULT hr = Arg(p, 0, vt, a0, argErr); FAILED(hr)) return hr;
      if (HRESULT hr = Arg(p, 1, VT_BSTR, a1, argErr); FAILED(hr)) return hr;
      return id == kLong ? put_longProp(a1.bstrVal, a0.lVal) : put_strProp(a1.bstrVal, a0.bstrVal);
    }
    case kLoad:
    case kSave:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      if (HRESULT hr = Arg(p, 0, VT_BSTR, a0, argErr); FAILED(hr)) return hr;
      return id == kLoad ? Load(a0.bstrVal) : Save(a0.bstrVal);
    case kKey:
    case kSubKey:
      if (get) {
        if (n != 0) return DISP_E_BADPARAMCOUNT;
        if (id == kKey) {
          LONG v = 0;
          get_Key(&v);
          PutResult(result, CComVariant(v));
        } else {
          PutResult(result, CComVariant(base_));
        }
        return S_OK;
      }
      if (!put) return DISP_E_MEMBERNOTFOUND;
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      if (HRESULT hr = Arg(p, 0, id == kKey ? VT_I4 : VT_BSTR, a0, argErr); FAILED(hr)) return hr;
      return id == kKey ? put_Key(a0.lVal) : put_SubKey(a0.bstrVal);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT CreatePrefKey(REFIID iid, void** out) {
  return NewComObject<CPELPREFKEY>(iid, out);
}

}  // namespace peloptions
