#include "options/regtree/reg_tree.h"

#include "platform/win/ascii.h"

#include <algorithm>
#include <cstring>
#include "options/com_object.h"

namespace peloptions {

namespace {

constexpr DWORD kValueNameBuffer = 128;  // bytes, with the terminating zero
constexpr DWORD kValueDataBuffer = 780;
constexpr DWORD kSubKeyNameBuffer = 200;
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

std::optional<std::string> NameOf(BSTR b) {
  if (!b) return std::nullopt;
  return std::string(pel::BstrView(b));
}

HRESULT OutBstr(std::string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = pel::SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Moves a BSTR the caller owns into a result.
void ResultBstr(VARIANT* r, BSTR b) {
  if (!r) {
    SysFreeString(b);
    return;
  }
  VariantClear(r);
  r->vt = VT_BSTR;
  r->bstrVal = b;
}

const char* RegName(const std::optional<std::string>& name) {
  return name ? name->c_str() : nullptr;
}

}  // namespace

bool ValueNameLess::operator()(const std::optional<std::string>& a,
                               const std::optional<std::string>& b) const {
  if (!a || !b) return !a && b;
  const std::string& x = *a;
  const std::string& y = *b;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char cx = pel::AsciiLower(x[i]), cy = pel::AsciiLower(y[i]);
    if (cx != cy) return static_cast<unsigned char>(cx) < static_cast<unsigned char>(cy);
  }
  if (x.size() != y.size()) return x.size() < y.size();
  // Equal without case: lower case first, then plain bytes.
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    const bool lx = x[i] >= 'a' && x[i] <= 'z', ly = y[i] >= 'a' && y[i] <= 'z';
    if (lx != ly) return lx;
    return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  return false;
}

void RegValueStore::PutString(const std::optional<std::string>& name,
                              const std::optional<std::string>& value) {
  dirty = 1;
  if (name && value) strings[name] = value;
}

void RegValueStore::PutDword(const std::optional<std::string>& name, LONG value) {
  dirty = 1;
  if (name) dwords[name] = value;
}

HRESULT LoadKeyValues(RegValueStore& store, const std::string& keyPath, HKEY root) {
  store.valueCount = 0;
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, kReadWrite, key.put()) == ERROR_SUCCESS) {
    for (DWORD index = 0;; ++index) {
      char name[kValueNameBuffer];
      BYTE data[kValueDataBuffer];
      DWORD nameSize = kValueNameBuffer, dataSize = kValueDataBuffer, type = 0;
      const LSTATUS rc =
          RegEnumValueA(key.get(), index, name, &nameSize, nullptr, &type, data, &dataSize);
      if (rc == ERROR_MORE_DATA) {
        // A name or data too long for the buffers is counted and left out; the values
        // after it are still read, and a save leaves it untouched in the key.
        ++store.valueCount;
        continue;
      }
      if (rc != ERROR_SUCCESS) break;
      ++store.valueCount;
      const std::string valueName(name, nameSize);
      if (type == REG_SZ) {
        std::size_t len = dataSize;
        while (len > 0 && data[len - 1] == 0) --len;
        store.strings[valueName] = std::string(reinterpret_cast<const char*>(data), len);
      } else if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
        DWORD v = 0;
        std::memcpy(&v, data, sizeof v);
        store.dwords[valueName] = static_cast<LONG>(v);
      }
    }
  }
  store.keyPath = keyPath;
  store.root = root;
  return S_OK;
}

HRESULT SaveKeyValues(const RegValueStore& store, const std::string& keyPath, HKEY root) {
  pel::CUniqueHKey key;
  if (RegOpenKeyExA(root, keyPath.c_str(), 0, kReadWrite, key.put()) != ERROR_SUCCESS &&
      RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite,
                      nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  for (const std::string& name : store.pendingDeletes) RegDeleteValueA(key.get(), name.c_str());
  for (const auto& [name, value] : store.strings) {
    if (!value) continue;
    if (RegSetValueExA(key.get(), RegName(name), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value->c_str()),
                       static_cast<DWORD>(value->size() + 1)) != ERROR_SUCCESS)
      return E_FAIL;
  }
  for (const auto& [name, value] : store.dwords) {
    const DWORD v = static_cast<DWORD>(value);
    if (RegSetValueExA(key.get(), RegName(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                       sizeof v) != ERROR_SUCCESS)
      return E_FAIL;
  }
  return S_OK;
}

namespace {

class CRegValue final : public pel::CDispatchObject<CRegValue, IRegValue> {
 public:
  CRegValue() {
    using pel::DispArgs;
    table_ = {
        {"Name", 1, DISPATCH_PROPERTYGET,
         [this](const DispArgs&, VARIANT* r) { return GetText(name_, r); }},
        {"Name", 1, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) { return PutText(a, name_, 0); }},
        {"ValueDWORD", 2, DISPATCH_PROPERTYGET,
         [this](const DispArgs&, VARIANT* r) {
           if (r) CComVariant(static_cast<LONG>(dword_)).Detach(r);
           return S_OK;
         }},
        {"ValueDWORD", 2, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) {
           LONG v = 0;
           if (HRESULT hr = a.GetI4(0, v); FAILED(hr)) return hr;
           return put_ValueDWORD(v);
         }},
        {"ValueSZ", 3, DISPATCH_PROPERTYGET,
         [this](const DispArgs&, VARIANT* r) { return GetText(text_, r); }},
        {"ValueSZ", 3, DISPATCH_PROPERTYPUT,
         [this](const DispArgs& a, VARIANT*) { return PutText(a, text_, 1); }},
    };
  }

  HRESULT get_Name(BSTR* name) override { return OutBstr(name_.value_or(""), name); }
  HRESULT put_Name(BSTR name) override {
    name_ = NameOf(name);
    return S_OK;
  }
  HRESULT get_ValueDWORD(LONG* value) override {
    if (!value) return E_POINTER;
    *value = dword_;
    return S_OK;
  }
  HRESULT put_ValueDWORD(LONG value) override {
    dword_ = value;
    kind_ = REG_DWORD;
    return S_OK;
  }
  HRESULT get_ValueSZ(BSTR* value) override { return OutBstr(text_.value_or(""), value); }
  HRESULT put_ValueSZ(BSTR value) override {
    text_ = NameOf(value);
    kind_ = REG_SZ;
    return S_OK;
  }

  DWORD Kind() const { return kind_; }

 private:
  HRESULT GetText(const std::optional<std::string>& v, VARIANT* r) {
    ResultBstr(r, pel::SysAllocString(v.value_or("")));
    return S_OK;
  }
  HRESULT PutText(const pel::DispArgs& a, std::optional<std::string>& field, int which) {
    CComVariant v;
    if (HRESULT hr = a.Get(0, VT_BSTR, v); FAILED(hr)) return hr;
    field = v.bstrVal ? std::optional<std::string>(std::string(pel::BstrView(v.bstrVal)))
                      : std::nullopt;
    if (which == 1) kind_ = REG_SZ;
    return S_OK;
  }

  std::optional<std::string> name_, text_;
  LONG dword_ = 0;
  DWORD kind_ = 0;
};

HRESULT NewValue(const std::optional<std::string>& name, const std::optional<std::string>* text,
                 const LONG* dword, IRegValue** out) {
  CComPtr<CRegValue> v;
  try {
    v.Attach(new CRegValue());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (name) v->put_Name(CComBSTR(*name));
  if (text) v->put_ValueSZ(*text ? static_cast<BSTR>(CComBSTR(**text)) : nullptr);
  if (dword) v->put_ValueDWORD(*dword);
  *out = v.Detach();
  return S_OK;
}

std::vector<std::string> IgnoreList(SAFEARRAY* names) {
  std::vector<std::string> out;
  if (!names || SafeArrayGetDim(names) != 1) return out;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(names, 1, &lo);
  SafeArrayGetUBound(names, 1, &hi);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(names, &vt);
  for (LONG i = lo; i <= hi; ++i) {
    if (vt == VT_BSTR) {
      BSTR b = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(names, &i, &b))) {
        out.emplace_back(pel::BstrView(b));
        SysFreeString(b);
      }
    } else if (vt == VT_VARIANT) {
      CComVariant v;
      if (SUCCEEDED(SafeArrayGetElement(names, &i, &v)) &&
          SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR)))
        out.emplace_back(pel::BstrView(v.bstrVal));
    }
  }
  return out;
}

class CRegKeys final : public pel::CDispatchObject<CRegKeys, IRegKeys> {
 public:
  CRegKeys() { BuildTable(); }

  HRESULT Load(BSTR keyName, ULONG root, SAFEARRAY* ignoreKeys) override {
    return LoadTree(std::string(pel::BstrView(keyName)),
                    reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)), IgnoreList(ignoreKeys));
  }

  HRESULT Save() override {
    if (!store_.root || store_.keyPath.empty()) return E_FAIL;
    if (HRESULT hr = SaveKeyValues(store_, store_.keyPath, store_.root); FAILED(hr)) return hr;
    for (const CComPtr<CRegKeys>& child : children_)
      if (HRESULT hr = child->Save(); FAILED(hr)) return hr;
    return S_OK;
  }

  HRESULT get_KeyPath(BSTR* path) override { return OutBstr(store_.keyPath, path); }
  HRESULT get_KeyName(BSTR* name) override { return OutBstr(KeyName(), name); }
  HRESULT get_KeyHandle(ULONG* root) override {
    if (!root) return E_POINTER;
    *root = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(store_.root));
    return S_OK;
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(store_.valueCount);
    return S_OK;
  }
  HRESULT get_Dirty(LONG* dirty) override {
    if (!dirty) return E_POINTER;
    *dirty = store_.dirty;
    return S_OK;
  }

  HRESULT get_Value_SZ(ULONG index, IRegValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (index >= store_.strings.size()) return S_FALSE;
    auto it = std::next(store_.strings.begin(), index);
    if (!it->second) return S_FALSE;
    return NewValue(it->first, &it->second, nullptr, value);
  }
  HRESULT get_Value_DWORD(ULONG index, IRegValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (index >= store_.dwords.size()) return S_FALSE;
    auto it = std::next(store_.dwords.begin(), index);
    return NewValue(it->first, nullptr, &it->second, value);
  }

  HRESULT DeleteValue(BSTR name) override {
    const std::optional<std::string> n = NameOf(name);
    if (store_.strings.erase(n) == 0 && store_.dwords.erase(n) == 0) return S_FALSE;
    store_.pendingDeletes.push_back(n.value_or(""));
    return S_OK;
  }
  HRESULT DeleteAllValues() override {
    for (const auto& [n, v] : store_.strings) store_.pendingDeletes.push_back(n.value_or(""));
    for (const auto& [n, v] : store_.dwords) store_.pendingDeletes.push_back(n.value_or(""));
    store_.strings.clear();
    store_.dwords.clear();
    return S_OK;
  }

  HRESULT SetCreateSubKeyIfNothing(LONG create) override {
    createIfMissing_ = create;
    return S_OK;
  }

  HRESULT CreateSubKey(BSTR keyName) override {
    return AddChild(std::string(pel::BstrView(keyName)));
  }

  HRESULT SubKey(BSTR keyName, IRegKeys** key) override {
    if (!key) return E_POINTER;
    *key = nullptr;
    const std::string name(pel::BstrView(keyName));
    CRegKeys* child = FindChild(name);
    if (!child) {
      if (!createIfMissing_) return E_FAIL;
      if (HRESULT hr = AddChild(name); FAILED(hr)) return hr;
      child = FindChild(name);
      if (!child) return E_FAIL;
    }
    child->AddRef();
    *key = child;
    return S_OK;
  }

  HRESULT get_SubKeyCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(children_.size());
    return S_OK;
  }
  HRESULT get_SubKeysAt(LONG index, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= children_.size()) return E_INVALIDARG;
    return OutBstr(children_[static_cast<std::size_t>(index)]->KeyName(), name);
  }
  HRESULT FindSubKey(BSTR keyName, IRegKeys** key) override {
    if (!key) return E_POINTER;
    *key = FindChild(std::string(pel::BstrView(keyName)));
    if (*key) (*key)->AddRef();
    return S_OK;
  }

  HRESULT LoadPropAway(BSTR name) override {
    const std::optional<std::string> n = NameOf(name);
    pel::CUniqueHKey key;
    if (LSTATUS rc = RegOpenKeyExA(store_.root, store_.keyPath.c_str(), 0, KEY_READ, key.put());
        rc != ERROR_SUCCESS)
      return HRESULT_FROM_WIN32(rc);
    DWORD type = 0, size = 0;
    if (LSTATUS rc = RegQueryValueExA(key.get(), RegName(n), nullptr, &type, nullptr, &size);
        rc != ERROR_SUCCESS)
      return HRESULT_FROM_WIN32(rc);
    std::vector<BYTE> data;
    try {
      data.resize(std::max<DWORD>(size, 1));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (LSTATUS rc = RegQueryValueExA(key.get(), RegName(n), nullptr, &type, data.data(), &size);
        rc != ERROR_SUCCESS)
      return HRESULT_FROM_WIN32(rc);
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD v = 0;
      std::memcpy(&v, data.data(), sizeof v);
      store_.dwords[n] = static_cast<LONG>(v);
      return S_OK;
    }
    if (type == REG_SZ) {
      std::size_t len = size;
      while (len > 0 && data[len - 1] == 0) --len;
      store_.strings[n] = std::string(reinterpret_cast<const char*>(data.data()), len);
      return S_OK;
    }
    return E_FAIL;
  }
  HRESULT SavePropAway(BSTR) override { return E_NOTIMPL; }

  HRESULT get_ExistProp(BSTR name, VARIANT_BOOL* exists) override {
    if (!exists) return E_POINTER;
    const std::optional<std::string> n = NameOf(name);
    // 1, not VARIANT_TRUE: the page scripts compare the answer with 1.
    *exists = store_.dwords.count(n) || store_.strings.count(n) ? 1 : 0;
    return S_OK;
  }
  HRESULT get_longProp(BSTR name, LONG* value) override { return get_longProp2(name, 0, value); }
  HRESULT get_longProp2(BSTR name, LONG defaultValue, LONG* value) override {
    if (!value) return E_POINTER;
    auto it = store_.dwords.find(NameOf(name));
    *value = it == store_.dwords.end() ? defaultValue : it->second;
    return S_OK;
  }
  HRESULT put_longProp(BSTR name, LONG value) override {
    store_.PutDword(NameOf(name), value);
    return S_OK;
  }
  HRESULT get_strProp(BSTR name, BSTR* value) override {
    return get_strProp2(name, nullptr, value);
  }
  HRESULT get_strProp2(BSTR name, BSTR defaultValue, BSTR* value) override {
    if (!value) return E_POINTER;
    auto it = store_.strings.find(NameOf(name));
    if (it != store_.strings.end() && it->second) return OutBstr(*it->second, value);
    return OutBstr(pel::BstrView(defaultValue), value);
  }
  HRESULT put_strProp(BSTR name, BSTR value) override {
    store_.PutString(NameOf(name), NameOf(value));
    return S_OK;
  }

 private:
  HRESULT LoadTree(const std::string& path, HKEY root, const std::vector<std::string>& ignore) {
    LoadKeyValues(store_, path, root);
    pel::CUniqueHKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, kReadWrite, key.put()) != ERROR_SUCCESS) return S_OK;
    for (DWORD index = 0;; ++index) {
      char name[kSubKeyNameBuffer];
      DWORD size = kSubKeyNameBuffer;
      const LSTATUS rc =
          RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      const std::string sub(name, size);
      if (std::any_of(ignore.begin(), ignore.end(),
                      [&](const std::string& i) { return pel::AsciiEqualNoCase(i, sub); }))
        continue;
      CComPtr<CRegKeys> child;
      try {
        child.Attach(new CRegKeys());
      } catch (...) {
        return E_OUTOFMEMORY;
      }
      child->createIfMissing_ = createIfMissing_;
      if (HRESULT hr = child->LoadTree(path + "\\" + sub, root, ignore); FAILED(hr)) return hr;
      children_.push_back(std::move(child));
    }
    return S_OK;
  }

  HRESULT AddChild(const std::string& name) {
    if (FindChild(name)) return S_FALSE;
    CComPtr<CRegKeys> child;
    try {
      child.Attach(new CRegKeys());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    child->createIfMissing_ = createIfMissing_;
    if (HRESULT hr = child->LoadTree(store_.keyPath + "\\" + name, store_.root, {}); FAILED(hr))
      return hr;
    children_.push_back(std::move(child));
    return S_OK;
  }

  CRegKeys* FindChild(const std::string& name) const {
    const std::string path = store_.keyPath + "\\" + name;
    for (const CComPtr<CRegKeys>& c : children_)
      if (pel::AsciiEqualNoCase(c->store_.keyPath, path)) return c.Get();
    return nullptr;
  }

  std::string KeyName() const {
    const std::size_t slash = store_.keyPath.rfind('\\');
    if (slash == std::string::npos || slash == 0) return store_.keyPath;
    return store_.keyPath.substr(slash + 1);
  }

  void BuildTable();

  RegValueStore store_;
  LONG createIfMissing_ = 0;
  std::vector<CComPtr<CRegKeys>> children_;
};

// The dispatch side of CRegKeys: each entry reads its arguments and calls the vtable member.
void CRegKeys::BuildTable() {
  using pel::DispArgs;
  auto bstrArg = [](const DispArgs& a, UINT i, CComVariant& v) { return a.Get(i, VT_BSTR, v); };
  auto retBstr = [](HRESULT hr, BSTR b, VARIANT* r) {
    if (SUCCEEDED(hr))
      ResultBstr(r, b);
    else
      SysFreeString(b);
    return hr;
  };
  auto retLong = [](HRESULT hr, LONG v, VARIANT* r) {
    if (SUCCEEDED(hr) && r) CComVariant(v).Detach(r);
    return hr;
  };
  auto retObject = [](HRESULT hr, IDispatch* o, VARIANT* r) {
    if (SUCCEEDED(hr) && r) {
      VariantClear(r);
      r->vt = VT_DISPATCH;
      r->pdispVal = o;  // the reference moves into the result
    } else if (o) {
      o->Release();
    }
    return hr;
  };
  // A name argument: VT_EMPTY/VT_NULL stand for no name.
  auto nameArg = [](const DispArgs& a, UINT i, CComVariant& v, BSTR& out) -> HRESULT {
    VARIANT* raw = a.Raw(i);
    if (!raw) return DISP_E_PARAMNOTFOUND;
    const VARIANT* target =
        (raw->vt & VT_BYREF) && raw->vt == (VT_BYREF | VT_VARIANT) ? raw->pvarVal : raw;
    if (target->vt == VT_EMPTY || target->vt == VT_NULL) {
      out = nullptr;
      return S_OK;
    }
    if (HRESULT hr = a.Get(i, VT_BSTR, v); FAILED(hr)) return hr;
    out = v.bstrVal;
    return S_OK;
  };
  auto longGetter = [this, retLong](HRESULT (CRegKeys::*fn)(LONG*)) {
    return [this, retLong, fn](const DispArgs&, VARIANT* r) {
      LONG v = 0;
      const HRESULT hr = (this->*fn)(&v);
      return retLong(hr, v, r);
    };
  };
  auto bstrGetter = [this, retBstr](HRESULT (CRegKeys::*fn)(BSTR*)) {
    return [this, retBstr, fn](const DispArgs&, VARIANT* r) {
      BSTR b = nullptr;
      const HRESULT hr = (this->*fn)(&b);
      return retBstr(hr, b, r);
    };
  };
  auto valueAt = [this, retObject](HRESULT (CRegKeys::*fn)(ULONG, IRegValue**)) {
    return [this, retObject, fn](const DispArgs& a, VARIANT* r) {
      ULONG i = 0;
      if (HRESULT hr = a.GetUI4(0, i); FAILED(hr)) return hr;
      IRegValue* v = nullptr;
      const HRESULT hr = (this->*fn)(i, &v);
      return retObject(hr, v, r);
    };
  };
  table_ = {
      {"Load", kDispLoad, DISPATCH_METHOD,
       [this, bstrArg](const DispArgs& a, VARIANT*) {
         CComVariant name;
         ULONG root = 0;
         if (HRESULT hr = bstrArg(a, 0, name); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetUI4(1, root); FAILED(hr)) return hr;
         SAFEARRAY* ignore = nullptr;
         CComVariant list;
         if (a.Count() > 2 && SUCCEEDED(a.Get(2, VT_ARRAY | VT_BSTR, list)))
           ignore = list.parray;
         else if (a.Count() > 2 && SUCCEEDED(a.Get(2, VT_ARRAY | VT_VARIANT, list)))
           ignore = list.parray;
         return Load(name.bstrVal, root, ignore);
       }},
      {"Save", kDispSave, DISPATCH_METHOD, [this](const DispArgs&, VARIANT*) { return Save(); }},
      {"KeyPath", kDispKeyPath, DISPATCH_PROPERTYGET, bstrGetter(&CRegKeys::get_KeyPath)},
      {"KeyName", kDispKeyName, DISPATCH_PROPERTYGET, bstrGetter(&CRegKeys::get_KeyName)},
      {"KeyHandle", kDispKeyHandle, DISPATCH_PROPERTYGET,
       [this](const DispArgs&, VARIANT* r) {
         ULONG h = 0;
         HRESULT hr = get_KeyHandle(&h);
         if (SUCCEEDED(hr) && r) CComVariant(static_cast<ULONG>(h)).Detach(r);
         return hr;
       }},
      {"Count", kDispCount, DISPATCH_PROPERTYGET, longGetter(&CRegKeys::get_Count)},
      {"Dirty", kDispDirty, DISPATCH_PROPERTYGET, longGetter(&CRegKeys::get_Dirty)},
      {"Value_SZ", kDispValueSZ, DISPATCH_PROPERTYGET, valueAt(&CRegKeys::get_Value_SZ)},
      {"Value_DWORD", kDispValueDWORD, DISPATCH_PROPERTYGET, valueAt(&CRegKeys::get_Value_DWORD)},
      {"DeleteValue", kDispDeleteValue, DISPATCH_METHOD,
       [this, nameArg](const DispArgs& a, VARIANT*) {
         CComVariant v;
         BSTR n = nullptr;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         return DeleteValue(n);
       }},
      {"DeleteAllValues", kDispDeleteAllValues, DISPATCH_METHOD,
       [this](const DispArgs&, VARIANT*) { return DeleteAllValues(); }},
      {"SetCreateSubKeyIfNothing", kDispSetCreateSubKeyIfNothing, DISPATCH_METHOD,
       [this](const DispArgs& a, VARIANT*) {
         LONG b = 0;
         if (HRESULT hr = a.GetI4(0, b); FAILED(hr)) return hr;
         return SetCreateSubKeyIfNothing(b);
       }},
      {"CreateSubKey", kDispCreateSubKey, DISPATCH_METHOD,
       [this, bstrArg](const DispArgs& a, VARIANT*) {
         CComVariant v;
         if (HRESULT hr = bstrArg(a, 0, v); FAILED(hr)) return hr;
         return CreateSubKey(v.bstrVal);
       }},
      {"SubKey", kDispSubKey, DISPATCH_METHOD,
       [this, bstrArg, retObject](const DispArgs& a, VARIANT* r) {
         CComVariant v;
         if (HRESULT hr = bstrArg(a, 0, v); FAILED(hr)) return hr;
         IRegKeys* k = nullptr;
         const HRESULT hr = SubKey(v.bstrVal, &k);
         return retObject(hr, k, r);
       }},
      {"SubKeyCount", kDispSubKeyCount, DISPATCH_PROPERTYGET,
       longGetter(&CRegKeys::get_SubKeyCount)},
      {"SubKeysAt", kDispSubKeysAt, DISPATCH_PROPERTYGET,
       [this, retBstr](const DispArgs& a, VARIANT* r) {
         LONG i = 0;
         if (HRESULT hr = a.GetI4(0, i); FAILED(hr)) return hr;
         BSTR b = nullptr;
         const HRESULT hr = get_SubKeysAt(i, &b);
         return retBstr(hr, b, r);
       }},
      {"FindSubKey", kDispFindSubKey, DISPATCH_METHOD,
       [this, bstrArg, retObject](const DispArgs& a, VARIANT* r) {
         CComVariant v;
         if (HRESULT hr = bstrArg(a, 0, v); FAILED(hr)) return hr;
         IRegKeys* k = nullptr;
         const HRESULT hr = FindSubKey(v.bstrVal, &k);
         return retObject(hr, k, r);
       }},
      {"LoadPropAway", kDispLoadPropAway, DISPATCH_METHOD,
       [this, nameArg](const DispArgs& a, VARIANT*) {
         CComVariant v;
         BSTR n = nullptr;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         return LoadPropAway(n);
       }},
      {"SavePropAway", kDispSavePropAway, DISPATCH_METHOD,
       [this](const DispArgs&, VARIANT*) { return SavePropAway(nullptr); }},
      {"ExistProp", kDispExistProp, DISPATCH_PROPERTYGET,
       [this, nameArg](const DispArgs& a, VARIANT* r) {
         CComVariant v;
         BSTR n = nullptr;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         VARIANT_BOOL e = 0;
         HRESULT hr = get_ExistProp(n, &e);
         if (SUCCEEDED(hr) && r) {
           VariantClear(r);
           r->vt = VT_BOOL;
           r->boolVal = e;
         }
         return hr;
       }},
      {"longProp", kDispLongProp, DISPATCH_PROPERTYGET,
       [this, nameArg, retLong](const DispArgs& a, VARIANT* r) {
         CComVariant v;
         BSTR n = nullptr;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         LONG value = 0;
         const HRESULT hr = get_longProp(n, &value);
         return retLong(hr, value, r);
       }},
      {"longProp", kDispLongProp, DISPATCH_PROPERTYPUT,
       [this, nameArg](const DispArgs& a, VARIANT*) {
         CComVariant v;
         BSTR n = nullptr;
         LONG value = 0;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, value); FAILED(hr)) return hr;
         return put_longProp(n, value);
       }},
      {"longProp2", kDispLongProp2, DISPATCH_PROPERTYGET,
       [this, nameArg, retLong](const DispArgs& a, VARIANT* r) {
         CComVariant v;
         BSTR n = nullptr;
         LONG def = 0, value = 0;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         if (HRESULT hr = a.GetI4(1, def); FAILED(hr)) return hr;
         const HRESULT hr = get_longProp2(n, def, &value);
         return retLong(hr, value, r);
       }},
      {"strProp", kDispStrProp, DISPATCH_PROPERTYGET,
       [this, nameArg, retBstr](const DispArgs& a, VARIANT* r) {
         CComVariant v;
         BSTR n = nullptr;
         if (HRESULT hr = nameArg(a, 0, v, n); FAILED(hr)) return hr;
         BSTR b = nullptr;
         const HRESULT hr = get_strProp(n, &b);
         return retBstr(hr, b, r);
       }},
      {"strProp", kDispStrProp, DISPATCH_PROPERTYPUT,
       [this, nameArg](const DispArgs& a, VARIANT*) {
         CComVariant nv, vv;
         BSTR n = nullptr, value = nullptr;
         if (HRESULT hr = nameArg(a, 0, nv, n); FAILED(hr)) return hr;
         if (HRESULT hr = nameArg(a, 1, vv, value); FAILED(hr)) return hr;
         return put_strProp(n, value);
       }},
      {"strProp2", kDispStrProp2, DISPATCH_PROPERTYGET,
       [this, nameArg, retBstr](const DispArgs& a, VARIANT* r) {
         CComVariant nv, dv;
         BSTR n = nullptr, def = nullptr;
         if (HRESULT hr = nameArg(a, 0, nv, n); FAILED(hr)) return hr;
         if (HRESULT hr = nameArg(a, 1, dv, def); FAILED(hr)) return hr;
         BSTR b = nullptr;
         const HRESULT hr = get_strProp2(n, def, &b);
         return retBstr(hr, b, r);
       }},
  };
}

}  // namespace

HRESULT CreateRegKeys(REFIID iid, void** out) {
  return NewComObject<CRegKeys>(iid, out);
}

HRESULT CreateRegValue(REFIID iid, void** out) {
  return NewComObject<CRegValue>(iid, out);
}

}  // namespace peloptions
